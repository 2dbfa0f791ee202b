// Presence of contacts, `@ovelandi/peer/presence-service;1` (a service
// started through the namespace dispatcher in "urn:Ovelandi:Presence.Service").
//
// Status codes: 0 undetermined, 1 pending (my presence just went out, no
// answer yet), 2 offline, 3 online. Callers and listeners get copies of a
// contact's entry taken at one moment; a copy never changes.
//
// Threads: any thread may call. Listeners are called on the thread that
// made the change, with no service lock held, so they may add or remove
// listeners while being called; their results are ignored. The service
// answers a contact's presence only when the contact shows a relation
// certificate that this user issued to it.
#ifndef OV_INCLUDE_OVIPRESENCESERVICE_H_
#define OV_INCLUDE_OVIPRESENCESERVICE_H_

#include "nsString.h"
#include "ovINamespacePacketDispatcher.h"

class ovIResource;

#define OV_PRESENCESERVICE_CONTRACTID "@ovelandi/peer/presence-service;1"
#define OV_PRESENCE_NAMESPACE "urn:Ovelandi:Presence.Service"
#define OV_NETWORK_INFO_NAMESPACE "urn:Ovelandi:Network.Info"

enum : PRInt32 {
  OV_PRESENCE_UNDETERMINED = 0,
  OV_PRESENCE_PENDING = 1,
  OV_PRESENCE_OFFLINE = 2,
  OV_PRESENCE_ONLINE = 3
};

#define OV_IPEERPRESENCE_IID \
  { 0xa1351d10, 0x6802, 0x4291, { 0xa8, 0xa0, 0x79, 0xb1, 0x60, 0xa3, 0xa2, 0xe2 } }

class ovIPeerPresence : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPEERPRESENCE_IID)
  NS_IMETHOD GetPeerCommonName(nsACString& aResult) = 0;
  NS_IMETHOD GetPeerPresenceStatus(PRInt32* aResult) = 0;
  NS_IMETHOD GetPeerPreviousPresenceStatus(PRInt32* aResult) = 0;
  // The text the contact sent; empty while offline.
  NS_IMETHOD GetPeerPresenceStatusDescription(nsACString& aResult) = 0;
  // The contact's Peer resource, through the Peer adapter.
  NS_IMETHOD GetPeer(ovIResource** aResult) = 0;
};

#define OV_IPRESENCELISTENER_IID \
  { 0xebf7d7a7, 0x5f91, 0x4c6e, { 0x88, 0xef, 0x49, 0x92, 0xf0, 0x24, 0xae, 0x62 } }

class ovIPresenceListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPRESENCELISTENER_IID)
  NS_IMETHOD OnPresenceChanged(ovIPeerPresence* aPresence) = 0;
};

#define OV_DECL_OVIPRESENCELISTENER NS_IMETHOD OnPresenceChanged(ovIPeerPresence* aPresence) override;

#define OV_IPRESENCESERVICE_IID \
  { 0x879b835d, 0xc640, 0x4583, { 0x90, 0x0b, 0x1f, 0x89, 0x03, 0x06, 0xd9, 0xf0 } }

class ovIPresenceService : public ovINetworkService {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPRESENCESERVICE_IID)
  NS_IMETHOD GetMyPresenceStatus(nsACString& aResult) = 0;
  // Sets my status text and announces it to the subscribed contacts.
  NS_IMETHOD SetMyPresenceStatus(const nsACString& aStatus) = 0;
  // An empty common name: every contact's changes.
  NS_IMETHOD AddPresenceListener(const nsACString& aCommonName, ovIPresenceListener* aListener) = 0;
  // NS_ERROR_INVALID_ARG when the listener is not in that list.
  NS_IMETHOD RemovePresenceListener(const nsACString& aCommonName, ovIPresenceListener* aListener) = 0;
  NS_IMETHOD SendMyPresence(ovIResource* aPeer, PRBool aFull) = 0;
  NS_IMETHOD SendPresenceStatus(ovIResource* aPeer, const nsACString& aStatus) = 0;
  NS_IMETHOD GetPeerPresenceByResource(ovIResource* aPeer, ovIPresenceListener* aListener,
                                       ovIPeerPresence** aResult) = 0;
  // A non-null listener is added to that contact's listeners.
  NS_IMETHOD GetPeerPresence(const nsACString& aCommonName, ovIPresenceListener* aListener,
                             ovIPeerPresence** aResult) = 0;
  // Back to undetermined without telling any listener.
  NS_IMETHOD ResetPeerPresence(ovIResource* aPeer) = 0;
};

#define OV_DECL_OVIPRESENCESERVICE                                                                        \
  NS_IMETHOD GetMyPresenceStatus(nsACString& aResult) override;                                           \
  NS_IMETHOD SetMyPresenceStatus(const nsACString& aStatus) override;                                     \
  NS_IMETHOD AddPresenceListener(const nsACString& aCommonName, ovIPresenceListener* aListener) override; \
  NS_IMETHOD RemovePresenceListener(const nsACString& aCommonName, ovIPresenceListener* aListener) override; \
  NS_IMETHOD SendMyPresence(ovIResource* aPeer, PRBool aFull) override;                                   \
  NS_IMETHOD SendPresenceStatus(ovIResource* aPeer, const nsACString& aStatus) override;                  \
  NS_IMETHOD GetPeerPresenceByResource(ovIResource* aPeer, ovIPresenceListener* aListener,                \
                                       ovIPeerPresence** aResult) override;                               \
  NS_IMETHOD GetPeerPresence(const nsACString& aCommonName, ovIPresenceListener* aListener,               \
                             ovIPeerPresence** aResult) override;                                         \
  NS_IMETHOD ResetPeerPresence(ovIResource* aPeer) override;

#endif  // OV_INCLUDE_OVIPRESENCESERVICE_H_
