// The Peer type's adapter (see ovIPeerAdapter.h). It follows the data
// source once LoadCache ran: Peers and groups persisted or removed enter
// and leave the caches, a persisted group's new "Name" re-keys it in place,
// and the "New" markers of lists and contacts are cleared when their last
// new item stops being new. Removing a Peer breaks the relation first.
//
// Both caches have a lock of their own; data-source notifications may come
// on any thread. No lock is held while the store or another service is
// called.
#ifndef OV_PEER_CONTACTS_OVPEERADAPTER_H_
#define OV_PEER_CONTACTS_OVPEERADAPTER_H_

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIPeerAdapter.h"
#include "ovIResourceDescManager.h"

class ovPeerAdapter final : public ovIPeerAdapter,
                            public ovIDatabasePersistObserver,
                            public ovIDatabaseValueObserver,
                            public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIRESOURCEADAPTER
  OV_DECL_OVIPEERADAPTER
  NS_IMETHOD OnPersisted(ovIResource* aResource) override;
  NS_IMETHOD OnUnpersisted(ovIResource* aResource) override;
  NS_IMETHOD OnValueAdded(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue) override;
  NS_IMETHOD OnValueRemoved(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue) override;
  NS_DECL_NSIOBSERVER

  ovPeerAdapter();
  // The description manager and the database service; either failing
  // fails the creation.
  nsresult Init();

 private:
  ~ovPeerAdapter() = default;
  nsresult PutPeer(ovIResource* aPeer);
  nsresult PutGroup(ovIResource* aGroup);
  nsresult RunQuery(const char* aType, nsISimpleEnumerator** aResult);
  // Clears the list's "New" when aItem was its last new item (or none is).
  nsresult ApplyListRule(ovIResource* aList, ovIResource* aItem);
  // Clears the sharer's "New" when no new Message of it is left.
  nsresult ApplyMessageRule(ovIResource* aMessage);
  nsresult ListsHolding(ovIResource* aItem, const char* aListType, nsISimpleEnumerator** aResult);
  bool IsOfType(ovIResource* aResource, const char* aType, nsresult* aRv);

  ovMutex mBaseLock;
  nsCOMPtr<ovIResourceAdapter> mBase OV_GUARDED_BY(mBaseLock);
  nsCOMPtr<ovIResourceDescManager> mDescManager;
  nsCOMPtr<ovIDatabaseService> mDatabase;
  nsCOMPtr<ovIDatabaseDataSource> mSource OV_GUARDED_BY(mBaseLock);

  ovMutex mPeersLock;
  bool mPeersLoaded OV_GUARDED_BY(mPeersLock) = false;
  std::unordered_map<std::string, nsCOMPtr<ovIResource>> mPeers OV_GUARDED_BY(mPeersLock);

  // Insertion order kept; putting an existing name moves it to the end.
  ovMutex mGroupsLock;
  std::vector<std::pair<std::string, nsCOMPtr<ovIResource>>> mGroups OV_GUARDED_BY(mGroupsLock);
};

#endif  // OV_PEER_CONTACTS_OVPEERADAPTER_H_
