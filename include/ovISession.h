// A session: one conversation with one peer over one XML stream, with
// reliability levels, acknowledgements, keep-alive and the idle shutdown.
// Users hold the session's referent, never the session; the last user's
// release starts the 30 s idle timer, after which both sides agree by
// "Shutdown" to close.
//
// Every operation may be called on any thread. Listeners, filters and
// status listeners are called on the network context's socket thread,
// without a session lock held. Each packet sent at level 1 to 3 ends with
// exactly one status for its listener.
#ifndef OV_INCLUDE_OVISESSION_H_
#define OV_INCLUDE_OVISESSION_H_

#include "nsString.h"
#include "ovIPacketSender.h"

class ovIPacketReceiveListener;
class ovIPeerIdentification;
class ovISession;

#define OV_SESSION_NAMESPACE "urn:Ovelandi:Session"
#define OV_SESSION_IDLE_MS 30000u
#define OV_SESSION_ACK_TIMEOUT_MS 60000u

#define OV_ISESSIONLISTENER_IID \
  { 0xfac099a9, 0x7620, 0x45d5, { 0x91, 0x39, 0xd0, 0x4a, 0x70, 0x15, 0xd1, 0x37 } }

class ovISessionListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISESSIONLISTENER_IID)
  NS_IMETHOD OnSessionOpened(ovISession* aSession) = 0;
  NS_IMETHOD OnSessionClosed(ovISession* aSession, nsresult aStatus) = 0;
};

#define OV_DECL_OVISESSIONLISTENER                              \
  NS_IMETHOD OnSessionOpened(ovISession* aSession) override; \
  NS_IMETHOD OnSessionClosed(ovISession* aSession, nsresult aStatus) override;

#define OV_ISESSION_IID \
  { 0x44474f41, 0x5314, 0x4ba5, { 0x99, 0xea, 0x9b, 0x0f, 0x15, 0x04, 0x24, 0x9a } }

class ovISession : public ovIPacketSender {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISESSION_IID)
  // An open session tells a newly added listener at once.
  NS_IMETHOD AddSessionListener(ovISessionListener* aListener) = 0;
  NS_IMETHOD RemoveSessionListener(ovISessionListener* aListener) = 0;
  NS_IMETHOD Close() = 0;
  NS_IMETHOD GetPeerIdentification(ovIPeerIdentification** aResult) = 0;
  NS_IMETHOD GetPeerId(nsACString& aResult) = 0;
  NS_IMETHOD GetKeepAlive(PRBool* aResult) = 0;
  // Tells the peer to pin (or unpin) its side too.
  NS_IMETHOD SetKeepAlive(PRBool aKeep) = 0;
};

#define OV_DECL_OVISESSION                                                    \
  NS_IMETHOD AddSessionListener(ovISessionListener* aListener) override;      \
  NS_IMETHOD RemoveSessionListener(ovISessionListener* aListener) override;   \
  NS_IMETHOD Close() override;                                                \
  NS_IMETHOD GetPeerIdentification(ovIPeerIdentification** aResult) override; \
  NS_IMETHOD GetPeerId(nsACString& aResult) override;                         \
  NS_IMETHOD GetKeepAlive(PRBool* aResult) override;                          \
  NS_IMETHOD SetKeepAlive(PRBool aKeep) override;

#define OV_IPACKETFILTERREGISTRY_IID \
  { 0x50d117b1, 0x33e2, 0x4154, { 0x9f, 0x67, 0x58, 0x7b, 0x37, 0x45, 0x6b, 0x0e } }

// A session's filters, created on first use by contract ID (null: the raw
// filter) and run in ascending priority.
class ovIPacketFilterRegistry : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPACKETFILTERREGISTRY_IID)
  NS_IMETHOD AddFilteredListener(const char* aFilterContractID, const nsACString& aKey,
                                 ovIPacketReceiveListener* aListener) = 0;
  NS_IMETHOD RemoveFilteredListener(ovIPacketReceiveListener* aListener) = 0;
};

#define OV_DECL_OVIPACKETFILTERREGISTRY                                                    \
  NS_IMETHOD AddFilteredListener(const char* aFilterContractID, const nsACString& aKey, \
                                 ovIPacketReceiveListener* aListener) override;         \
  NS_IMETHOD RemoveFilteredListener(ovIPacketReceiveListener* aListener) override;

// The peer subsystem's offline packet storage, found in the network
// context's interface registry.
#define OV_IOFFLINEPACKETSTORAGE_IID \
  { 0xde071402, 0x3f3b, 0x41cb, { 0xa2, 0xb1, 0x61, 0x85, 0x9c, 0x6a, 0x1d, 0xe5 } }

class ovIOfflinePacketStorage : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IOFFLINEPACKETSTORAGE_IID)
  NS_IMETHOD StorePacket(const nsACString& aPeerId, nsISupports* aPacket) = 0;
};

#endif  // OV_INCLUDE_OVISESSION_H_
