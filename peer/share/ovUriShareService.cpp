#include "peer/share/ovUriShareService.h"

#include <new>

#include "nsComponentManagerUtils.h"
#include "nsIProxyObjectManager.h"
#include "nsISimpleEnumerator.h"
#include "nsIURI.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovCoreErrors.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceFactory.h"
#include "ovIResourceQuery.h"
#include "ovIResourceValueEditor.h"
#include "ovITimer.h"
#include "ovLog.h"
#include "peer/share/ovUriShare.h"
#include "resource/src/ovResourceQuery.h"

#define OV_LOG_MODULE "urishare"

NS_IMPL_ADDREF(ovUriShareService)
NS_IMPL_RELEASE(ovUriShareService)
NS_INTERFACE_MAP_BEGIN(ovUriShareService)
  NS_INTERFACE_MAP_ENTRY(ovIUriShareService)
  NS_INTERFACE_MAP_ENTRY(ovIBackgroundProcess)
  NS_INTERFACE_MAP_ENTRY(ovITimerCallback)
  NS_INTERFACE_MAP_ENTRY(nsIObserver)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, ovIUriShareService)
NS_INTERFACE_MAP_END

ovUriShareService::ovUriShareService() {
  for (const char* topic : {"ovelandi-network-up", "ovelandi-pre-work-offline", "ovelandi-pre-shutdown"})
    Subscribe(topic, this, &ovUriShareService::OnTopic);
}

nsresult ovUriShareService::OnTopic(void* aOwner, nsISupports*, const char* aTopic, const PRUnichar*) {
  ovUriShareService* self = static_cast<ovUriShareService*>(aOwner);
  const nsDependentCString topic(aTopic);
  if (topic.EqualsLiteral("ovelandi-network-up")) return self->OnNetworkUp();
  if (topic.EqualsLiteral("ovelandi-pre-work-offline")) return self->OnPreWorkOffline();
  if (topic.EqualsLiteral("ovelandi-pre-shutdown")) return self->OnPreShutdown();
  return NS_OK;
}

nsresult ovUriShareService::OnNetworkUp() {
  nsresult rv;
  nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  if (mNetworkUp) return NS_OK;
  mNetworkUp = true;
  if (mTimerHandle) {
    mTimerHandle->Cancel();
    mTimerHandle = nullptr;
  }
  rv = timer->ScheduleOnTimer(kRestoreDelayMs, NS_CURRENT_EVENTQ, this, getter_AddRefs(mTimerHandle));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovUriShareService::OnPreWorkOffline() {
  nsCOMPtr<ovIBackgroundProcessRunner> runner;
  nsCOMPtr<ovITimerHandle> handle;
  {
    ovMutexLock lock(mLock);
    mNetworkUp = false;
    runner = mRestoreRunner;
    handle.swap(mTimerHandle);
  }
  if (runner) runner->Cancel(NS_ERROR_ABORT);
  if (handle) handle->Cancel();
  return NS_OK;
}

nsresult ovUriShareService::OnPreShutdown() {
  nsCOMPtr<ovIBackgroundProcessRunner> runner;
  nsCOMPtr<ovITimerHandle> handle;
  nsCOMPtr<ovISimpleQueue> queue;
  {
    ovMutexLock lock(mLock);
    runner = mRestoreRunner;
    handle.swap(mTimerHandle);
    queue = mQueue;
  }
  if (runner) runner->Cancel(NS_ERROR_ABORT);
  if (handle) handle->Cancel();
  if (!queue) return NS_OK;
  nsresult rv = queue->Clear(OV_SUCCESS_QUEUE_SHUTDOWN);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovUriShareService::EnsureQueue(ovISimpleQueue** aResult) {
  ovMutexLock lock(mLock);
  if (!mQueue) {
    nsresult rv;
    mQueue = do_CreateInstance(OV_QUEUE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  NS_ADDREF(*aResult = mQueue);
  return NS_OK;
}

// --- ovIUriShareService ---

NS_IMETHODIMP ovUriShareService::AddListener(ovIBackgroundProcessProgressSink* listener) {
  NS_ENSURE_TRUE(listener, NS_ERROR_INVALID_POINTER);
  nsCOMPtr<ovIBackgroundProcessProgressSink> proxy;
  nsresult rv = NS_GetProxyForObject(NS_CURRENT_EVENTQ, NS_GET_IID(ovIBackgroundProcessProgressSink), listener,
                                     PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(proxy));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISupports> identity = do_QueryInterface(listener);
  ovMutexLock lock(mLock);
  try {
    mListeners.emplace_back(identity, proxy);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

NS_IMETHODIMP ovUriShareService::RemoveListener(ovIBackgroundProcessProgressSink* aListener) {
  NS_ENSURE_ARG_POINTER(aListener);
  nsCOMPtr<nsISupports> identity = do_QueryInterface(aListener);
  ovMutexLock lock(mLock);
  for (auto it = mListeners.begin(); it != mListeners.end(); ++it) {
    if (it->first == identity) {
      mListeners.erase(it);
      return NS_OK;
    }
  }
  return NS_ERROR_FAILURE;
}

NS_IMETHODIMP ovUriShareService::Share(nsISimpleEnumerator* aPeers, nsISimpleEnumerator* aUris,
                                       const nsACString& aSubject, const nsACString& aBody, ovIResource** aMessage) {
  NS_ENSURE_ARG_POINTER(aMessage);
  *aMessage = nullptr;
  nsresult rv;
  nsCOMPtr<ovIResourceDescManager> descriptions = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISimpleQueue> queue;
  rv = EnsureQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> message;
  rv = factory->CreateResourceByName(nsCString(OV_RESOURCE_NS), nsCString("Message"), getter_AddRefs(message));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = message->SetProperty(nsCString("Subject"), aSubject);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = message->SetProperty(nsCString("Body"), aBody);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> metadata;
  rv = message->GetMetadata(getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(metadata, NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIResourceValueEditor> uris;
  rv = metadata->GetPropertyEditor(nsCString("RemainingUris"), getter_AddRefs(uris));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  while (aUris && NS_SUCCEEDED(aUris->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = aUris->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIURI> uri = do_QueryInterface(next, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString uriText;
    rv = uri->GetSpec(uriText);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = uris->AddValue(uriText);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = metadata->SetProperty(nsCString("Progress"), nsCString("Import"));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceValueEditor> peers;
  rv = metadata->GetPropertyEditor(nsCString("RemainingPeers"), getter_AddRefs(peers));
  NS_ENSURE_SUCCESS(rv, rv);
  while (aPeers && NS_SUCCEEDED(aPeers->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = aPeers->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> peer = do_QueryInterface(next, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    PRBool isPeer = PR_FALSE;
    rv = descriptions->IsResourceOfType(peer, nsCString("Peer"), &isPeer);
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(isPeer, NS_ERROR_UNEXPECTED);
    nsCString id;
    rv = peer->GetId(id);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = peers->AddValue(id);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = source->Persist(message);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = QueueJob(message, false);
  NS_ENSURE_SUCCESS(rv, rv);
  *aMessage = message;
  NS_ADDREF(*aMessage);
  return NS_OK;
}

nsresult ovUriShareService::QueueJob(ovIResource* aMessage, bool aRestored) {
  nsCOMPtr<ovISimpleQueue> queue;
  nsresult rv = EnsureQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  rv = aMessage->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsRefPtr<ovUriShare> share = new (std::nothrow) ovUriShare();
  NS_ENSURE_TRUE(share, NS_ERROR_OUT_OF_MEMORY);
  rv = share->Init(this, aMessage);
  if (NS_FAILED(rv)) {
    if (!aRestored) return rv;
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Assertion failed: NS_SUCCEEDED(rv), Cannot restart share");
  }
  {
    ovMutexLock lock(mLock);
    mLiveRecords.insert(id.get());
  }
  rv = share->EnqueueInto(queue);
  if (NS_FAILED(rv)) {
    ovMutexLock lock(mLock);
    mLiveRecords.erase(id.get());
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovUriShareService::GetActiveShare(ovIUriShare** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<ovISimpleQueue> queue;
  nsresult rv = EnsureQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> active;
  rv = queue->EnumerateActive(getter_AddRefs(active));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISupports> first;
  rv = active->GetNext(getter_AddRefs(first));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIUriShare> share = do_QueryInterface(first, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = share;
  NS_ADDREF(*aResult);
  return NS_OK;
}

NS_IMETHODIMP ovUriShareService::GetShareCount(PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsCOMPtr<ovISimpleQueue> queue;
  nsresult rv = EnsureQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  return queue->GetCount(aResult);
}

// --- called by the jobs ---

nsresult ovUriShareService::RemoveShare(ovUriShare* aShare) {
  nsCOMPtr<ovISimpleQueue> queue;
  {
    ovMutexLock lock(mLock);
    queue = mQueue;
  }
  NS_ENSURE_TRUE(queue, NS_ERROR_FAILURE);
  return queue->Remove(aShare);
}

nsresult ovUriShareService::CopyListeners(std::vector<nsCOMPtr<ovIBackgroundProcessProgressSink>>& aResult) {
  ovMutexLock lock(mLock);
  if (mListeners.empty()) return NS_ERROR_NOT_AVAILABLE;
  for (const auto& listener : mListeners) aResult.push_back(listener.second);
  return NS_OK;
}

void ovUriShareService::ShareEnded(ovUriShare* aShare) {
  nsCOMPtr<ovIResource> message;
  aShare->GetMessage(getter_AddRefs(message));
  if (!message) return;
  nsCString id;
  message->GetId(id);
  ovMutexLock lock(mLock);
  mLiveRecords.erase(id.get());
}

// --- the restore ---

NS_IMETHODIMP ovUriShareService::OnTimer(const char*, nsISupports*) {
  nsresult rv;
  nsCOMPtr<ovIBackgroundProcessRunner> runner;
  {
    ovMutexLock lock(mLock);
    if (!mNetworkUp) return NS_OK;
    runner = do_CreateInstance(OV_BACKGROUNDPROCESSRUNNER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = runner->SetProcess(this, PR_TRUE);
    NS_ENSURE_SUCCESS(rv, rv);
    mRestoreRunner = runner;
    mTimerHandle = nullptr;
  }
  return runner->Start(OV_BACKGROUND_THREAD_EVENTQ);
}

NS_IMETHODIMP ovUriShareService::GetProgress(PRInt64*) { return NS_ERROR_NOT_AVAILABLE; }

NS_IMETHODIMP ovUriShareService::ProcessInit() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Restoring URI share queue");
  nsCOMPtr<ovISimpleQueue> queue;
  nsresult rv = EnsureQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDescManager> descriptions = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceQuery> query;
  nsCOMPtr<ovIQueryClause> root;
  rv = OV_NewResourceQueryOfType(descriptions, nsCString("Message"), getter_AddRefs(query), getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIQueryClause> metadata;
  rv = root->CreateMetadataSubquery(getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = metadata->AddCondition(nsCString("Progress"), OV_QUERY_NOT_EQUAL, nsCString());
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> messages;
  rv = database->ExecuteQuery(query, getter_AddRefs(messages));
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  mRestoreEnumerator = messages;
  return NS_OK;
}

NS_IMETHODIMP ovUriShareService::GetLoopCondition(PRBool* aContinue) {
  NS_ENSURE_ARG_POINTER(aContinue);
  ovMutexLock lock(mLock);
  *aContinue = PR_FALSE;
  if (!mRestoreEnumerator) return NS_OK;
  nsresult rv = mRestoreEnumerator->HasMoreElements(aContinue);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!*aContinue) mRestoreEnumerator = nullptr;
  return NS_OK;
}

NS_IMETHODIMP ovUriShareService::ProcessLoop(nsISupports** aItem) {
  NS_ENSURE_ARG_POINTER(aItem);
  *aItem = nullptr;
  nsCOMPtr<nsISimpleEnumerator> messages;
  {
    ovMutexLock lock(mLock);
    messages = mRestoreEnumerator;
  }
  NS_ENSURE_TRUE(messages, NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsISupports> next;
  nsresult rv = messages->GetNext(getter_AddRefs(next));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> message = do_QueryInterface(next, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> metadata;
  rv = message->GetMetadata(getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  rv = message->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    // A record whose job still lives (queued, or waiting for the network
    // since before a work-offline) is not queued twice.
    ovMutexLock lock(mLock);
    if (mLiveRecords.count(id.get())) return NS_OK;
  }
  return QueueJob(message, true);
}

NS_IMETHODIMP ovUriShareService::ProcessFinish(nsresult, nsISupports** aItem) {
  NS_ENSURE_ARG_POINTER(aItem);
  *aItem = nullptr;
  ovMutexLock lock(mLock);
  mRestoreRunner = nullptr;
  mRestoreEnumerator = nullptr;
  return NS_OK;
}
