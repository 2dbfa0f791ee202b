/*
 * Keeps the stored contacts and their groups in memory for lookups, and clears "New" markers once
 * nothing new is left behind them. LoadCache fills both caches from queries and then registers
 * this object with the data source, whose notifications keep the caches current until Observe
 * hears the shutdown topic. Init must have succeeded first, because the queries use the two
 * services it fetches without testing them again. The marker rules go upwards, from a file to the
 * lists that hold it and from a message to its sharer. mBaseLock covers two unrelated pointers,
 * the base adapter and the data source.
 */
#include "peer/contacts/ovPeerAdapter.h"

#include "nsComponentManagerUtils.h"
#include "nsEnumeratorUtils.h"
#include "nsIObserverService.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovIBinaryStorage.h"
#include "ovICertificate.h"
#include "ovIPeerRelationService.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceItemQuery.h"
#include "ovIResourceQuery.h"
#include "ovIUserCredentials.h"
#include "ovLog.h"
#include "resource/src/ovResourceQuery.h"

#define OV_LOG_MODULE "peer_adapter"

namespace {

const char kShutdownTopic[] = "xpcom-shutdown";

// Copies by length, so the key owns its bytes and a zero byte inside the name does not cut it
// short.
std::string Key(const nsACString& aText) { return std::string(aText.BeginReading(), aText.Length()); }

// The comparison is exact: "0" and "false" match, while "False" or an empty value does not, and
// OnValueAdded then leaves the "New" rules alone.
bool IsFalse(const nsACString& aValue) { return aValue.EqualsLiteral("0") || aValue.EqualsLiteral("false"); }

// Takes one element and hands the caller an owned reference. Callers ask HasMoreElements first. An
// element that is not an ovIResource ends in the QueryInterface error, and *aResult is then left
// untouched.
nsresult NextResource(nsISimpleEnumerator* aItems, ovIResource** aResult) {
  nsCOMPtr<nsISupports> next;
  nsresult rv = aItems->GetNext(getter_AddRefs(next));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> resource = do_QueryInterface(next, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = resource.forget().take();
  return NS_OK;
}

}  // namespace

// ovIResourceAdapter is named by itself although the class reaches it through ovIPeerAdapter:
// QueryInterface answers only for the interfaces in this list.
NS_IMPL_ISUPPORTS(ovPeerAdapter, ovIPeerAdapter, ovIResourceAdapter, ovIDatabasePersistObserver,
                  ovIDatabaseValueObserver, nsIObserver)

ovPeerAdapter::ovPeerAdapter() = default;

// The object must not be used after a failure here. The relation service is not fetched at this
// point but by Unpersist on each call, since that service's own Init asks for this adapter.
nsresult ovPeerAdapter::Init() {
  nsresult rv;
  mDescManager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mDatabase = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// --- the resource adapter's part ---

NS_IMETHODIMP ovPeerAdapter::GetBaseAdapter(ovIResourceAdapter** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  ovMutexLock lock(mBaseLock);
  // With no base set this gives NS_OK and a null pointer, so callers test the pointer and not the
  // code.
  return mBase.CopyTo(aResult);
}

NS_IMETHODIMP ovPeerAdapter::SetBaseAdapter(ovIResourceAdapter* aBase) {
  ovMutexLock lock(mBaseLock);
  mBase = aBase;
  return NS_OK;
}

// Passes the event on when there is a base adapter and succeeds otherwise. GetBaseAdapter copies
// the pointer out, so mBaseLock is free again while the base runs.
NS_IMETHODIMP ovPeerAdapter::OnCreate(ovIResource* aResource, nsISupports* aContext) {
  nsCOMPtr<ovIResourceAdapter> base;
  GetBaseAdapter(getter_AddRefs(base));
  return base ? base->OnCreate(aResource, aContext) : NS_OK;
}

// The FileLists the contact owns.
NS_IMETHODIMP ovPeerAdapter::GetComputedProperty(ovIResource* aResource, const nsACString&, nsISupports** aResult) {
  // Whatever property name is passed, the answer is an enumerator over the FileList resources
  // whose "OwnerId" equals this resource's id.
  NS_ENSURE_ARG(aResource);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceQuery> query;
  nsCOMPtr<ovIQueryClause> root;
  rv = OV_NewResourceQueryOfType(mDescManager, nsCString("FileList"), getter_AddRefs(query), getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = root->AddCondition(nsCString("OwnerId"), OV_QUERY_EQUAL, id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> lists;
  rv = mDatabase->ExecuteQuery(query, getter_AddRefs(lists));
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = lists.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovPeerAdapter::GetCustomData(ovIResource*, const nsACString&, nsIURI*, nsIChannel**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

// The relation is broken before the Peer goes: the contact hears
// "Offline" while it is still known.
NS_IMETHODIMP ovPeerAdapter::Unpersist(ovIResource* aResource, PRBool aFlag) {
  NS_ENSURE_ARG(aResource);
  nsresult rv;
  nsCOMPtr<ovIPeerRelationService> relations = do_GetService(OV_PEERRELATIONSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // An error here ends the call before the base adapter is asked to remove anything. BreakRelation
  // writes to the Peer's metadata, which is another reason for it to run while the Peer is still
  // there.
  rv = relations->BreakRelation(aResource);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceAdapter> base;
  GetBaseAdapter(getter_AddRefs(base));
  if (base) {
    rv = base->Unpersist(aResource, aFlag);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// --- caches ---

nsresult ovPeerAdapter::RunQuery(const char* aType, nsISimpleEnumerator** aResult) {
  // The root clause that comes with the new query gets no condition, so the result is every stored
  // resource of the type.
  nsCOMPtr<ovIResourceQuery> query;
  nsCOMPtr<ovIQueryClause> root;
  nsresult rv = OV_NewResourceQueryOfType(mDescManager, nsCString(aType), getter_AddRefs(query), getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mDatabase->ExecuteQuery(query, aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Caches the Peer under its "CommonName", in place of any Peer that held that name. The property
// is read before mPeersLock is taken, so the resource is not called under the lock.
nsresult ovPeerAdapter::PutPeer(ovIResource* aPeer) {
  nsCString name;
  nsresult rv = aPeer->GetProperty(nsCString("CommonName"), name);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mPeersLock);
  mPeers[Key(name)] = aPeer;
  return NS_OK;
}

// An entry of the same name is dropped and the new one goes to the end: with A, B and C cached,
// putting another B gives A, C, B. The order matters because EnumerateGroups reports it.
nsresult ovPeerAdapter::PutGroup(ovIResource* aGroup) {
  nsCString name;
  nsresult rv = aGroup->GetProperty(nsCString("Name"), name);
  NS_ENSURE_SUCCESS(rv, rv);
  const std::string key = Key(name);
  ovMutexLock lock(mGroupsLock);
  for (auto it = mGroups.begin(); it != mGroups.end(); ++it) {
    if (it->first == key) {
      mGroups.erase(it);
      break;
    }
  }
  mGroups.emplace_back(key, aGroup);
  return NS_OK;
}

// The Peer query runs before mPeers is emptied, so a failing query leaves the earlier cache as it
// was. Each put takes its lock for one entry only, and a lookup that runs meanwhile can meet a
// partly filled cache.
NS_IMETHODIMP ovPeerAdapter::LoadCache() {
  nsCOMPtr<nsISimpleEnumerator> peers;
  nsresult rv = RunQuery("Peer", getter_AddRefs(peers));
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mPeersLock);
    mPeers.clear();
    mPeers.reserve(100);
    mPeersLoaded = true;
  }
  PRBool more = PR_FALSE;
  // The assignment inside the condition keeps the last code, so the check after the loop tells an
  // ordinary end from an enumerator that failed.
  while (NS_SUCCEEDED(rv = peers->HasMoreElements(&more)) && more) {
    nsCOMPtr<ovIResource> peer;
    rv = NextResource(peers, getter_AddRefs(peer));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(NS_SUCCEEDED(PutPeer(peer)), NS_ERROR_FAILURE);
  }
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> groups;
  rv = RunQuery("PeerList", getter_AddRefs(groups));
  NS_ENSURE_SUCCESS(rv, rv);
  while (NS_SUCCEEDED(rv = groups->HasMoreElements(&more)) && more) {
    nsCOMPtr<ovIResource> group;
    rv = NextResource(groups, getter_AddRefs(group));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(NS_SUCCEEDED(PutGroup(group)), NS_ERROR_FAILURE);
  }
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mBaseLock);
    // A repeated LoadCache refreshes the caches and stops here, so the observers are not added
    // twice. Test and assignment share one lock scope, so two callers cannot both find mSource
    // null.
    if (mSource) return NS_OK;  // already following
    mSource = source;
  }
  rv = source->AddValueObserver(this);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = source->AddPersistObserver(this);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // PR_FALSE asks for a strong reference: the observer service keeps this object alive until
  // Observe removes it.
  rv = observers->AddObserver(this, kShutdownTopic, PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Undoes the registrations that LoadCache made. Swapping mSource out under the lock gives the
// pointer to one caller only, and the observers are then removed with mBaseLock free.
NS_IMETHODIMP ovPeerAdapter::Observe(nsISupports*, const char* aTopic, const PRUnichar*) {
  if (!aTopic || strcmp(aTopic, kShutdownTopic) != 0) return NS_OK;
  nsCOMPtr<ovIDatabaseDataSource> source;
  {
    ovMutexLock lock(mBaseLock);
    source.swap(mSource);
  }
  if (source) {
    source->RemoveValueObserver(this);
    source->RemovePersistObserver(this);
  }
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  if (observers) observers->RemoveObserver(this, kShutdownTopic);
  ovMutexLock lock(mPeersLock);
  mPeers.clear();
  return NS_OK;
}

// A false answer can mean "another type" or "could not tell", so callers look at *aRv after it
// before they try the next type.
bool ovPeerAdapter::IsOfType(ovIResource* aResource, const char* aType, nsresult* aRv) {
  PRBool is = PR_FALSE;
  *aRv = aResource->IsOfType(nsCString(aType), &is);
  return NS_SUCCEEDED(*aRv) && is;
}

// A resource whose type cannot be found out is only logged and counts as success. A Peer or group
// that cannot be cached gives NS_ERROR_FAILURE, whatever the inner error was.
NS_IMETHODIMP ovPeerAdapter::OnPersisted(ovIResource* aResource) {
  NS_ENSURE_ARG(aResource);
  nsresult rv;
  bool peer = IsOfType(aResource, "Peer", &rv);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Fixme");
    return NS_OK;
  }
  if (peer) return NS_SUCCEEDED(PutPeer(aResource)) ? NS_OK : NS_ERROR_FAILURE;
  bool group = IsOfType(aResource, "PeerList", &rv);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Fixme");
    return NS_OK;
  }
  if (group) return NS_SUCCEEDED(PutGroup(aResource)) ? NS_OK : NS_ERROR_FAILURE;
  return NS_OK;
}

// A Peer leaves its cache by common name, a group by object identity, so the group is found
// whatever key it is under. A removed Message may have been its sharer's last new one, so the
// message rule runs for it too.
NS_IMETHODIMP ovPeerAdapter::OnUnpersisted(ovIResource* aResource) {
  NS_ENSURE_ARG(aResource);
  nsresult rv;
  if (IsOfType(aResource, "Peer", &rv)) {
    nsCString name;
    rv = aResource->GetProperty(nsCString("CommonName"), name);
    NS_ENSURE_SUCCESS(rv, rv);
    ovMutexLock lock(mPeersLock);
    mPeers.erase(Key(name));
    return NS_OK;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  if (IsOfType(aResource, "PeerList", &rv)) {
    ovMutexLock lock(mGroupsLock);
    for (auto it = mGroups.begin(); it != mGroups.end(); ++it) {
      if (it->second.get() == aResource) {
        mGroups.erase(it);
        break;
      }
    }
    return NS_OK;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  if (IsOfType(aResource, "Message", &rv)) return ApplyMessageRule(aResource);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovPeerAdapter::OnValueAdded(ovIResource* aResource, const nsACString& aProperty,
                                          const nsACString& aValue) {
  NS_ENSURE_ARG(aResource);
  nsresult rv;
  if (aProperty.EqualsLiteral("Name")) {
    nsCOMPtr<ovIDatabaseDataSource> source;
    {
      ovMutexLock lock(mBaseLock);
      source = mSource;
    }
    // Without a source the caches are not being followed. A name set before the resource is
    // persisted is skipped as well: the group enters mGroups later, through OnPersisted and
    // PutGroup.
    if (!source) return NS_OK;
    PRBool persisted = PR_FALSE;
    rv = source->IsPersisted(aResource, &persisted);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!persisted) return NS_OK;
    PRBool group = PR_FALSE;
    rv = mDescManager->IsResourceOfType(aResource, nsCString("PeerList"), &group);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!group) return NS_OK;
    // Re-keyed in place: the group keeps its position.
    ovMutexLock lock(mGroupsLock);
    const std::string key = Key(aValue);
    auto at = mGroups.end();
    for (auto it = mGroups.begin(); it != mGroups.end(); ++it) {
      if (it->second.get() == aResource) {
        at = mGroups.erase(it);
        break;
      }
    }
    for (auto it = mGroups.begin(); it != mGroups.end(); ++it) {
      if (it->first == key) {
        if (at != mGroups.end() && at > it) --at;
        mGroups.erase(it);
        break;
      }
    }
    mGroups.insert(at, {key, nsCOMPtr<ovIResource>(aResource)});
    return NS_OK;
  }
  if (aProperty.EqualsLiteral("New") && IsFalse(aValue)) {
    // The notification names the metadata object.
    nsCString id;
    rv = aResource->GetSubjectId(id);
    NS_ENSURE_SUCCESS(rv, rv);
    // Without a subject id there is no owner whose lists or sharer could be affected.
    if (id.IsEmpty()) return NS_OK;
    nsCOMPtr<ovIResource> owner;
    rv = mDatabase->GetResource(id, getter_AddRefs(owner));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(owner, NS_ERROR_UNEXPECTED);
    // A file can sit in several lists, and each of them may have lost its last new item, so the
    // rule runs for every FileList that holds it. The first error ends the walk.
    if (IsOfType(owner, "File", &rv)) {
      nsCOMPtr<nsISimpleEnumerator> lists;
      rv = ListsHolding(owner, "FileList", getter_AddRefs(lists));
      NS_ENSURE_SUCCESS(rv, rv);
      PRBool more = PR_FALSE;
      while (NS_SUCCEEDED(rv = lists->HasMoreElements(&more)) && more) {
        nsCOMPtr<ovIResource> list;
        rv = NextResource(lists, getter_AddRefs(list));
        NS_ENSURE_SUCCESS(rv, rv);
        rv = ApplyListRule(list, owner);
        NS_ENSURE_SUCCESS(rv, rv);
      }
      return rv;
    }
    NS_ENSURE_SUCCESS(rv, rv);
    if (IsOfType(owner, "Message", &rv)) return ApplyMessageRule(owner);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovPeerAdapter::OnValueRemoved(ovIResource* aResource, const nsACString& aProperty,
                                            const nsACString& aValue) {
  NS_ENSURE_ARG(aResource);
  // Taking an item out can leave a list without new items just as well as reading it can. aValue
  // is the id of the item that was taken out.
  if (!aProperty.EqualsLiteral("Item")) return NS_OK;
  nsCOMPtr<ovIResource> item;
  nsresult rv = mDatabase->GetResource(aValue, getter_AddRefs(item));
  NS_ENSURE_SUCCESS(rv, rv);
  return ApplyListRule(aResource, item);
}

// Builds a query inside a query: SetItemDesc on the outer one picks the type of list wanted, and
// the condition on "Id" goes to the root clause of the inner one, which describes the items. With
// "PeerList" and a Peer, the result is the groups that contain the Peer.
nsresult ovPeerAdapter::ListsHolding(ovIResource* aItem, const char* aListType, nsISimpleEnumerator** aResult) {
  nsCString id;
  nsresult rv = aItem->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDesc> desc;
  rv = mDescManager->GetDescription(nsCString(aListType), getter_AddRefs(desc));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceListQuery> lists = do_CreateInstance(OV_RESOURCELISTQUERY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = lists->SetItemDesc(desc);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceQuery> items;
  rv = lists->GetItemQuery(getter_AddRefs(items));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIQueryClause> root;
  rv = items->GetRootClause(getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = root->AddCondition(nsCString("Id"), OV_QUERY_EQUAL, id);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mDatabase->ExecuteQuery(lists, aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Asks the store for the list's items whose metadata still has "New" true. If item 7 is reported,
// an answer of nothing or of 7 alone clears the list's marker, while 9 alone, or 7 and 9, leaves
// it. Item 7 is allowed because the store may still count it as new. With a null aItem only the
// empty answer clears.
nsresult ovPeerAdapter::ApplyListRule(ovIResource* aList, ovIResource* aItem) {
  NS_ENSURE_ARG(aList);
  nsresult rv;
  nsCOMPtr<ovIResourceDesc> desc;
  rv = mDescManager->GetDescription(nsCString("Resource"), getter_AddRefs(desc));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceItemQuery> query = do_CreateInstance(OV_RESOURCEITEMQUERY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = query->SetItemDesc(desc);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = query->SetList(aList);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIQueryClause> root, metadata;
  rv = query->GetRootClause(getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = root->CreateMetadataSubquery(getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = metadata->AddBoolCondition(nsCString("New"), OV_QUERY_EQUAL, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> items;
  rv = mDatabase->ExecuteQuery(query, getter_AddRefs(items));
  NS_ENSURE_SUCCESS(rv, rv);
  bool lastOne = false;
  PRBool more = PR_FALSE;
  rv = items->HasMoreElements(&more);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!more) {
    lastOne = true;
  } else if (aItem) {
    nsCOMPtr<ovIResource> first;
    rv = NextResource(items, getter_AddRefs(first));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString firstId, itemId;
    first->GetId(firstId);
    aItem->GetId(itemId);
    // Meeting aItem first is not enough; a second element means that another item is still new.
    rv = items->HasMoreElements(&more);
    NS_ENSURE_SUCCESS(rv, rv);
    lastOne = firstId.Equals(itemId) && !more;
  }
  if (!lastOne) return NS_OK;
  nsCOMPtr<ovIResource> listMetadata;
  rv = aList->GetMetadata(getter_AddRefs(listMetadata));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(listMetadata, NS_ERROR_UNEXPECTED);
  return listMetadata->SetBoolProperty(nsCString("New"), PR_FALSE);
}

// The sharer's id, read from the message's metadata, does two jobs: it is the "OwnerId" in the
// search for messages that are still new, and the id of the Peer whose marker is cleared when
// there are none.
nsresult ovPeerAdapter::ApplyMessageRule(ovIResource* aMessage) {
  nsCOMPtr<ovIResource> metadata;
  nsresult rv = aMessage->GetMetadata(getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(metadata, NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIDatabaseDataSource> source;
  {
    ovMutexLock lock(mBaseLock);
    source = mSource;
  }
  // mSource is null until LoadCache has set it and again after shutdown; the service is then
  // fetched directly.
  if (!source) source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  NS_ENSURE_TRUE(source, NS_ERROR_UNEXPECTED);
  std::vector<nsCString> sharers;
  rv = source->GetValueList(metadata, nsCString("SharedBy"), sharers);
  NS_ENSURE_SUCCESS(rv, rv);
  // With no sharer or several there is no single contact whose marker could be judged, so both end
  // in an error.
  NS_ENSURE_TRUE(sharers.size() == 1, NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIResourceQuery> query;
  nsCOMPtr<ovIQueryClause> root, metaClause;
  rv = OV_NewResourceQueryOfType(mDescManager, nsCString("Message"), getter_AddRefs(query), getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = root->AddCondition(nsCString("OwnerId"), OV_QUERY_EQUAL, sharers[0]);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = root->CreateMetadataSubquery(getter_AddRefs(metaClause));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = metaClause->AddBoolCondition(nsCString("New"), OV_QUERY_EQUAL, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool exists = PR_FALSE;
  rv = mDatabase->QueryExists(query, &exists);
  NS_ENSURE_SUCCESS(rv, rv);
  if (exists) return NS_OK;
  nsCOMPtr<ovIResource> peer;
  rv = mDatabase->GetResource(sharers[0], getter_AddRefs(peer));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(peer, NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIResource> peerMetadata;
  rv = peer->GetMetadata(getter_AddRefs(peerMetadata));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(peerMetadata, NS_ERROR_UNEXPECTED);
  return peerMetadata->SetBoolProperty(nsCString("New"), PR_FALSE);
}

// --- lookups ---

NS_IMETHODIMP ovPeerAdapter::GetPeerCertificate(ovIResource* aPeer, ovICertificate** aResult) {
  NS_ENSURE_ARG(aPeer);
  NS_ENSURE_ARG_POINTER(aResult);
  nsCOMPtr<ovIBinaryStorage> stored;
  nsresult rv = aPeer->GetBinaryProperty(nsCString("Certificate"), getter_AddRefs(stored));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(stored, NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovICertificate> certificate = do_CreateInstance(OV_CERTIFICATE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = certificate->InitFromStorage(stored);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = certificate.forget().take();
  return NS_OK;
}

// A contact known only by its address carries that address as its name too, so comparing the two
// is the whole test. Letter case counts, and two empty values are equal. The relation service
// chooses between Inviting and Request by this answer.
NS_IMETHODIMP ovPeerAdapter::IsEmailOnly(ovIResource* aPeer, PRBool* aResult) {
  NS_ENSURE_ARG(aPeer);
  NS_ENSURE_ARG_POINTER(aResult);
  nsCString name, email;
  nsresult rv = aPeer->GetProperty(nsCString("Name"), name);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aPeer->GetProperty(nsCString("Email"), email);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = name.Equals(email) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

// Copies the references under the lock and enumerates the copy, so the caller can walk it while
// groups come and go.
NS_IMETHODIMP ovPeerAdapter::EnumerateGroups(nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  std::vector<nsCOMPtr<nsISupports>> groups;
  {
    ovMutexLock lock(mGroupsLock);
    for (const auto& [name, group] : mGroups) {
      NS_ENSURE_TRUE(group, NS_ERROR_UNEXPECTED);
      groups.emplace_back(group);
    }
  }
  return NS_NewArrayEnumerator(aResult, std::move(groups));
}

NS_IMETHODIMP ovPeerAdapter::GetGroupByName(const nsACString& aName, ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  const std::string key = Key(aName);
  ovMutexLock lock(mGroupsLock);
  for (const auto& [name, group] : mGroups)
    if (name == key) return group.CopyTo(aResult);
  return NS_ERROR_NOT_AVAILABLE;
}

// Asks the store and not mGroups, which holds the groups but not who is in them. The first group
// found is the answer.
NS_IMETHODIMP ovPeerAdapter::GetPeerGroup(ovIResource* aPeer, ovIResource** aResult) {
  NS_ENSURE_ARG(aPeer);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsISimpleEnumerator> groups;
  nsresult rv = ListsHolding(aPeer, "PeerList", getter_AddRefs(groups));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  rv = groups->HasMoreElements(&more);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!more) return NS_ERROR_NOT_AVAILABLE;
  return NextResource(groups, aResult);
}

// Finds the user's own Peer by the id that GetAltName gives. An empty id and a Peer that is not
// stored give the same code, NS_ERROR_NOT_AVAILABLE.
NS_IMETHODIMP ovPeerAdapter::GetMyPeer(ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsresult rv;
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  rv = credentials->GetAltName(id);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(!id.IsEmpty(), NS_ERROR_NOT_AVAILABLE);
  rv = mDatabase->GetResource(id, aResult);
  // Not stored yet (before the sign-up's Credentials): said, not logged.
  if (rv == NS_ERROR_NOT_AVAILABLE || (NS_SUCCEEDED(rv) && !*aResult)) return NS_ERROR_NOT_AVAILABLE;
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovPeerAdapter::GetPeerByCommonName(const nsACString& aCommonName, ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // Answers from the cache alone: until LoadCache has put a contact there, or once shutdown has
  // emptied the cache, a stored contact is reported as not available.
  ovMutexLock lock(mPeersLock);
  auto found = mPeers.find(Key(aCommonName));
  if (found == mPeers.end()) return NS_ERROR_NOT_AVAILABLE;
  return found->second.CopyTo(aResult);
}

// The match is by the certificate's common name only. aResult is checked by GetPeerByCommonName.
NS_IMETHODIMP ovPeerAdapter::GetPeerByCertificate(ovICertificate* aCertificate, ovIResource** aResult) {
  NS_ENSURE_ARG(aCertificate);
  nsCString name;
  nsresult rv = aCertificate->GetCommonName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  return GetPeerByCommonName(name, aResult);
}
