// Stand-ins for what the chat service, its sessions and their protocols
// call: packet channels both ways, the host versions, chat messages that
// record what is done to them, a protocol listener, the window, the
// history, the user-interface service, the Peer adapter and presence.
// Every double records its calls as text lines under its own lock, so a
// case compares what happened with what it expects.
#ifndef OV_TESTS_CHAT_SRC_CHATDOUBLES_H_
#define OV_TESTS_CHAT_SRC_CHATDOUBLES_H_

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "RefusingResource.h"
#include "PeerAdapterDoubleBase.h"
#include "nsCOMPtr.h"
#include "nsIFactory.h"
#include "ovIChatHistory.h"
#include "ovIChatMessage.h"
#include "ovIChatProtocol.h"
#include "ovIChatUIService.h"
#include "ovIChatWindow.h"
#include "ovIHostVersionService.h"
#include "ovIPacketChannelService.h"
#include "ovIPresenceService.h"
#include "ovIXmlPacket.h"

namespace chattest {

std::string Str(const nsACString& aText);

// A log of lines shared by a double and the case.
class Journal {
 public:
  void Add(const std::string& aLine);
  std::vector<std::string> Lines();
  // Lines that start with aPrefix.
  std::vector<std::string> With(const std::string& aPrefix);
  void Clear();

 private:
  std::mutex mLock;
  std::vector<std::string> mLines;
};

// --- channels ---

class OutputChannelDouble final : public ovIPacketOutputChannel {
 public:
  NS_DECL_ISUPPORTS
  explicit OutputChannelDouble(const std::string& aPeer) : mPeer(aPeer) {}
  NS_IMETHOD SendPacket(ovIXmlPacket* aPacket, ovIPacketStatusListener* aListener, PRUint32 aReliability) override {
    return Send(aPacket, aListener, aReliability);
  }
  NS_IMETHOD SetTimeout(PRUint32) override { return NS_OK; }
  NS_IMETHOD Send(ovIXmlPacket* aPacket, ovIPacketStatusListener* aListener, PRUint32 aReliability) override;
  NS_IMETHOD Call(const nsACString& aNamespace) override;
  NS_IMETHOD Close(nsresult aResult) override;
  NS_IMETHOD GetPeerIdentification(ovIPeerIdentification**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPeerName(nsACString& aResult) override;

  struct Sent {
    nsCOMPtr<ovIXmlPacket> mPacket;
    nsCOMPtr<ovIPacketStatusListener> mListener;
    PRUint32 mReliability;
  };
  std::vector<Sent> SentPackets();
  // Reports aStatus for the index-th sent packet as the channel would.
  nsresult Acknowledge(size_t aIndex, nsresult aStatus);
  // Drops the packets and their listeners, as a channel does at the end.
  void Forget();
  Journal mJournal;
  nsresult mSendResult = NS_OK;

 private:
  ~OutputChannelDouble() = default;
  std::string mPeer;
  std::mutex mLock;
  std::vector<Sent> mSent;
};

class ChannelServiceDouble final : public ovIPacketChannelService {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  NS_IMETHOD Start() override { return NS_OK; }
  NS_IMETHOD Stop() override { return NS_OK; }
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetNetworkContext(ovINetworkContext**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD OpenChannel(const nsACString& aPeerName, PRBool aKeepOnline, ovIPacketOutputChannel** aResult) override;

  std::vector<nsCOMPtr<OutputChannelDouble>> Opened();
  void Clear();
  nsresult mOpenResult = NS_OK;

 private:
  ~ChannelServiceDouble() = default;
  std::mutex mLock;
  std::vector<nsCOMPtr<OutputChannelDouble>> mOpened;
};

class InputChannelDouble final : public ovIPacketInputChannel {
 public:
  NS_DECL_ISUPPORTS
  explicit InputChannelDouble(const std::string& aPeer) : mPeer(aPeer) {}
  NS_IMETHOD AddListener(ovIPacketChannelListener* aListener, const nsACString& aNamespace) override;
  NS_IMETHOD RemoveListener(ovIPacketChannelListener*) override { return NS_ERROR_FAILURE; }
  NS_IMETHOD GetPeerIdentification(ovIPeerIdentification**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPeerId(nsACString& aResult) override;

  // The listener that was added, or null.
  nsCOMPtr<ovIPacketChannelListener> Listener();
  std::string mNamespace;

 private:
  ~InputChannelDouble() = default;
  std::string mPeer;
  std::mutex mLock;
  nsCOMPtr<ovIPacketChannelListener> mListener;
};

// --- versions ---

class VersionDouble final : public ovIHostVersionService {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHOSTVERSIONSERVICE
  // Peers not set give NS_ERROR_NOT_AVAILABLE.
  void Set(const std::string& aPeer, PRInt32 aMajor, PRInt32 aMinor);
  void Clear();

 private:
  ~VersionDouble() = default;
  std::mutex mLock;
  std::map<std::string, std::pair<PRInt32, PRInt32>> mVersions;
};

// --- messages ---

// Records Create, SetBody, SetParty and SetTimestamp; ToElement gives a
// ChatEvent element with the type, body, owner and conversation.
class MessageDouble final : public ovIChatMessage {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICHATMESSAGE
  MessageDouble();

  std::string mType, mOwner, mParent, mBody;
  std::vector<std::string> mShare;
  PRTime mTimestamp = 0;
  bool mCreated = false;
  nsCOMPtr<ovIChatProtocolListener> mListener;
  // IsLocal compares the owner with it.
  static inline std::string sLocalId;

 private:
  ~MessageDouble() = default;
};

// Makes a new MessageDouble for every creation and keeps them all.
class MessageFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) override;
  NS_IMETHOD LockFactory(PRBool) override { return NS_OK; }
  std::vector<nsCOMPtr<MessageDouble>> Made();
  void Clear();

 private:
  ~MessageFactory() = default;
  std::mutex mLock;
  std::vector<nsCOMPtr<MessageDouble>> mMade;
};

// --- the protocol's listener ---

class ListenerDouble final : public ovIChatProtocolListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICHATPROTOCOLLISTENER
  Journal mJournal;
  std::vector<nsCOMPtr<ovIChatMessage>> mReceived;
  nsresult mReceiveResult = NS_OK;

 private:
  ~ListenerDouble() = default;
};

// --- the window, its user-interface service and the history ---

// Records every call; the case calls the listener's SetWindow itself.
class WindowDouble final : public ovIChatWindow {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICHATWINDOW
  Journal mJournal;
  nsCOMPtr<ovIChatWindowListener> mListener;
  int mOpened = 0;

 private:
  ~WindowDouble() = default;
};

// Makes one window per creation, keeping them in order.
class WindowFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) override;
  NS_IMETHOD LockFactory(PRBool) override { return NS_OK; }
  std::vector<nsCOMPtr<WindowDouble>> Made();
  void Clear();

 private:
  ~WindowFactory() = default;
  std::mutex mLock;
  std::vector<nsCOMPtr<WindowDouble>> mMade;
};

class UIServiceDouble final : public ovIChatUIService {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICHATUISERVICE
  int mInits = 0;
  nsresult mInitResult = NS_OK;

 private:
  ~UIServiceDouble() = default;
};

// Keeps added messages in memory; counts and slices over them.
class HistoryDouble final : public ovIChatHistory {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICHATHISTORY
  // The stored resources, oldest first.
  std::vector<nsCOMPtr<ovIResource>> mStored;
  std::string mOwn, mParty;

 private:
  ~HistoryDouble() = default;
};

class HistoryFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) override;
  NS_IMETHOD LockFactory(PRBool) override { return NS_OK; }
  std::vector<nsCOMPtr<HistoryDouble>> Made();
  void Clear();

 private:
  ~HistoryFactory() = default;
  std::mutex mLock;
  std::vector<nsCOMPtr<HistoryDouble>> mMade;
};

// --- contacts and presence ---

// Text properties and an optional metadata object.
class ResourceDouble final : public restest::RefusingResource {
 public:
  NS_DECL_ISUPPORTS
  explicit ResourceDouble(const std::string& aId) : mId(aId) {}
  NS_IMETHOD GetId(nsACString& aResult) override;
  NS_IMETHOD GetMetadata(ovIResource** aResult) override;
  NS_IMETHOD GetProperty(const nsACString& aName, nsACString& aResult) override;
  NS_IMETHOD SetProperty(const nsACString& aName, const nsACString& aValue) override;
  nsCOMPtr<ResourceDouble> mMetadata;

 private:
  ~ResourceDouble() = default;
  std::string mId;
  std::mutex mLock;
  std::map<std::string, std::string> mProperties;
};

class PeerAdapterDouble final : public restest::PeerAdapterDoubleBase {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD IsEmailOnly(ovIResource* aPeer, PRBool* aResult) override;
  NS_IMETHOD GetMyPeer(ovIResource** aResult) override;
  NS_IMETHOD GetPeerByCommonName(const nsACString& aCommonName, ovIResource** aResult) override;
  // A contact with a relation status and its Name.
  nsCOMPtr<ResourceDouble> Add(const std::string& aCommonName, const std::string& aId, const std::string& aName,
                               const std::string& aRelation);
  void Remove(const std::string& aCommonName);
  void Clear();
  nsCOMPtr<ResourceDouble> mMe;

 private:
  ~PeerAdapterDouble() = default;
  std::mutex mLock;
  std::map<std::string, nsCOMPtr<ResourceDouble>> mPeers;
};

class PresenceDouble final : public ovIPresenceService {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  NS_IMETHOD Start() override { return NS_OK; }
  NS_IMETHOD Stop() override { return NS_OK; }
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetNetworkContext(ovINetworkContext**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetMyPresenceStatus(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetMyPresenceStatus(const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD AddPresenceListener(const nsACString& aCommonName, ovIPresenceListener* aListener) override;
  NS_IMETHOD RemovePresenceListener(const nsACString& aCommonName, ovIPresenceListener* aListener) override;
  NS_IMETHOD SendMyPresence(ovIResource*, PRBool) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SendPresenceStatus(ovIResource*, const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPeerPresenceByResource(ovIResource* aPeer, ovIPresenceListener* aListener,
                                       ovIPeerPresence** aResult) override;
  NS_IMETHOD GetPeerPresence(const nsACString& aCommonName, ovIPresenceListener* aListener,
                             ovIPeerPresence** aResult) override;
  NS_IMETHOD ResetPeerPresence(ovIResource*) override { return NS_ERROR_NOT_IMPLEMENTED; }

  void Set(const std::string& aCommonName, PRInt32 aStatus);
  // A presence object as the service hands one to its listeners.
  static nsCOMPtr<ovIPeerPresence> Presence(const std::string& aCommonName, PRInt32 aStatus);
  size_t ListenerCount();
  void Clear();

 private:
  ~PresenceDouble() = default;
  std::mutex mLock;
  std::map<std::string, PRInt32> mStatus;
  std::vector<nsCOMPtr<ovIPresenceListener>> mListeners;
};

// Registers a factory under a contract ID (a new CID each call).
nsresult RegisterFactory(const char* aContractID, nsIFactory* aFactory);
// Registers a factory that hands out aObject for every creation: a
// service stand-in.
nsresult RegisterService(const char* aContractID, nsISupports* aObject);

// A "Message" packet holding a ChatEvent element with these properties
// (empty ones left out); aElementName other than "ChatEvent" gives
// another element.
nsCOMPtr<ovIXmlPacket> ChatPacket(const std::map<std::string, std::string>& aProperties,
                                  const char* aElementName = "ChatEvent");

}  // namespace chattest

#endif  // OV_TESTS_CHAT_SRC_CHATDOUBLES_H_
