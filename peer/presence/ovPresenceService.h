// The presence table and its traffic (see ovIPresenceService.h).
//
// It learns a contact's presence from the contact's Presence packets, from
// the sessions with it (the last one closing takes it offline) and from
// its own announcements; answers a full Presence of a contact that shows a
// relation certificate this user issued, never an answer; and announces my
// status text to the subscribed contacts, one contact per step on the
// background pool, when the network comes up.
//
// One lock guards the table, its entries, both listener lists, the network
// context and the announcement; listeners and updaters are called after it
// is released. Observer topics arrive on the main thread.
#ifndef OV_PEER_PRESENCE_OVPRESENCESERVICE_H_
#define OV_PEER_PRESENCE_OVPRESENCESERVICE_H_

#include <string>
#include <unordered_map>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "nsISimpleEnumerator.h"
#include "nsWeakReference.h"
#include "ovIBackgroundProcess.h"
#include "ovIBackgroundProcessRunner.h"
#include "ovINetworkContext.h"
#include "ovIPacketReceiveListener.h"
#include "ovIPeerAdapter.h"
#include "ovIPresenceService.h"
#include "ovISession.h"
#include "peer/presence/ovPeerPresence.h"

class ovPresenceService final : public ovIPresenceService,
                                public ovIPacketReceiveListener,
                                public nsIObserver,
                                public ovISessionListener,
                                public ovIBackgroundProcess,
                                public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext* aContext) override;
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD Start() override;
  NS_IMETHOD Stop() override;
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aResult) override;
  OV_DECL_OVIPRESENCESERVICE
  OV_DECL_OVIPACKETRECEIVELISTENER
  NS_DECL_NSIOBSERVER
  OV_DECL_OVISESSIONLISTENER
  OV_DECL_OVIBACKGROUNDPROCESS

  ovPresenceService();

  // The Presence packet's handling, also reached by the fuzz target.
  nsresult HandlePresence(ovIPacketSender* aSession, ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer);

 private:
  ~ovPresenceService() = default;
  using Listeners = std::vector<nsCOMPtr<ovIPresenceListener>>;

  ovPeerPresence* GetOrCreateEntry(const nsACString& aCommonName) OV_REQUIRES(mLock);
  // Status 0 or 2 becomes 1; listeners are not told.
  void MarkPeerPending(const nsACString& aCommonName) OV_REQUIRES(mLock);
  // The entry's listeners, then the global ones, and one copy of it.
  void Notification(ovPeerPresence* aEntry, Listeners& aListeners, nsCOMPtr<ovIPeerPresence>& aCopy)
      OV_REQUIRES(mLock);
  static void Tell(const Listeners& aListeners, ovIPeerPresence* aCopy);
  void SetPeerStatus(const nsACString& aCommonName, PRInt32 aStatus, const nsACString& aText) OV_EXCLUDES(mLock);
  nsresult SendTo(ovIResource* aPeer, const nsACString* aStatus, PRBool aFull);
  nsresult Observers(bool aAdd);

  ovMutex mLock;
  nsCOMPtr<ovINetworkContext> mContext OV_GUARDED_BY(mLock);
  nsCString mNamespace OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIPeerAdapter> mPeers OV_GUARDED_BY(mLock);
  Listeners mGlobalListeners OV_GUARDED_BY(mLock);
  std::unordered_map<std::string, nsCOMPtr<ovPeerPresence>> mTable OV_GUARDED_BY(mLock);
  nsCString mMyStatus OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIBackgroundProcessRunner> mRunner OV_GUARDED_BY(mLock);
  nsCOMPtr<nsISimpleEnumerator> mContacts OV_GUARDED_BY(mLock);
  // The main-thread proxy registered for the topics.
  nsCOMPtr<nsIObserver> mObserverProxy OV_GUARDED_BY(mLock);
};

#endif  // OV_PEER_PRESENCE_OVPRESENCESERVICE_H_
