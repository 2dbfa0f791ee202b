/*
 * Hands out one downloader per data hash and passes the downloaders' notifications on to the
 * manager's own observers and sinks. GetDownloader finds or makes a downloader and links it to the
 * user-interface proxies from CreateProxies, through which its notices come back to
 * OnStartRequest, OnStopRequest, OnProgress and OnStatus. Topics drive the rest: startup makes the
 * proxies, network-up leads to RestartDownloads on a background thread, and going offline or
 * shutting down leads to CancelAll, which sets the flag that OnNetworkUp consumes. Where two locks
 * are needed together, mLock is taken before mQueueLock; keep that order.
 */
#include "ovResourceDownloadManager.h"

#include <algorithm>
#include <new>

#include "nsComponentManagerUtils.h"
#include "nsEnumeratorUtils.h"
#include "nsIEventQueueService.h"
#include "nsIProxyObjectManager.h"
#include "nsISimpleEnumerator.h"
#include "nsIWeakReferenceUtils.h"
#include "nsProxyDecl.h"
#include "nsServiceManagerUtils.h"
#include "ovIBackgroundThreadPool.h"
#include "ovIDatabaseService.h"
#include "ovIHexConverter.h"
#include "ovILocalDataCacheManager.h"
#include "ovINetworkContext.h"
#include "ovIResource.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceQuery.h"
#include "ovLog.h"
#include "protocol/src/ovResourceDownloader.h"
#include "resource/src/ovResourceQuery.h"

#define OV_LOG_MODULE "resource_download"

// The restart runs on the background thread through this proxy.
NS_PROXY_INTERFACE(ovIResourceDownloadManager)
  NS_PROXY_METHOD(RestartDownloads, (), ())
  NS_PROXY_METHOD(GetDownloader, (ovIResource* aResource, ovIResourceDownloader** aResult), (aResource, aResult))
  NS_PROXY_METHOD(GetDownloads, (PRUint32 aMask, nsISimpleEnumerator** aResult), (aMask, aResult))
  NS_PROXY_METHOD(GetDownloadQueue, (ovIHashedQueue** aResult), (aResult))
  NS_PROXY_METHOD(AddProgressSink, (nsIProgressEventSink* aSink), (aSink))
  NS_PROXY_METHOD(RemoveProgressSink, (nsIProgressEventSink* aSink), (aSink))
  NS_PROXY_METHOD(AddRequestObserver, (nsIRequestObserver* aObserver, nsISupports* aContext), (aObserver, aContext))
  NS_PROXY_METHOD(RemoveRequestObserver, (nsIRequestObserver* aObserver), (aObserver))
NS_PROXY_INTERFACE_LISTED_END
NS_PROXY_CLASS_EXPORT(ovIResourceDownloadManager);

namespace {

// Every status but the two finished ones.
const PRUint32 kActiveMask = 0xFFFFF3FF;

}  // namespace

// Several bases derive from nsISupports, so the map names ovIResourceDownloadManager as the one
// path to it. A single fixed path gives the object one identity pointer, which COM comparisons
// depend on.
NS_IMPL_ADDREF(ovResourceDownloadManager)
NS_IMPL_RELEASE(ovResourceDownloadManager)
NS_INTERFACE_MAP_BEGIN(ovResourceDownloadManager)
  NS_INTERFACE_MAP_ENTRY(ovIResourceDownloadManager)
  NS_INTERFACE_MAP_ENTRY(nsIRequestObserver)
  NS_INTERFACE_MAP_ENTRY(nsIProgressEventSink)
  NS_INTERFACE_MAP_ENTRY(nsIObserver)
  NS_INTERFACE_MAP_ENTRY(nsISupportsWeakReference)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, ovIResourceDownloadManager)
NS_INTERFACE_MAP_END

ovResourceDownloadManager::ovResourceDownloadManager() {
  // Each topic is subscribed with this object as owner, and OnTopic gets that pointer back as
  // aOwner. A topic added here also needs its own branch in HandleTopic, or it ends in CancelAll.
  for (const char* topic :
       {"ovelandi-pre-startup", "ovelandi-network-up", "ovelandi-pre-work-offline", "ovelandi-pre-shutdown"})
    Subscribe(topic, this, &ovResourceDownloadManager::OnTopic);
  // Made now, so that no downloader is ever made without it.
  nsCOMPtr<ovIHashedQueue> queue = do_CreateInstance(OV_HASHEDQUEUE_CONTRACTID);
  // The queue may be null here if its creation failed; Queue() tries again on the next request for
  // it.
  ovMutexLock lock(mQueueLock);
  mDownloadQueue = queue;
}

// The void pointer must be the ovResourceDownloadManager pointer given to Subscribe. With several
// base classes, a pointer to one of the bases would have another address and the cast back would
// be wrong.
nsresult ovResourceDownloadManager::OnTopic(void* aOwner, nsISupports*, const char* aTopic, const PRUnichar*) {
  return static_cast<ovResourceDownloadManager*>(aOwner)->HandleTopic(aTopic);
}

// Startup and network-up are matched by name; the last branch takes everything else, which means
// the offline and shutdown topics subscribed in the constructor.
nsresult ovResourceDownloadManager::HandleTopic(const char* aTopic) {
  const std::string topic(aTopic);
  nsresult rv;
  if (topic == "ovelandi-pre-startup")
    rv = CreateProxies();
  else if (topic == "ovelandi-network-up")
    rv = OnNetworkUp();
  else
    rv = CancelAll();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Both proxies are obtained before either member is set, so a failure leaves the old pair
// untouched. PROXY_ALWAYS posts a call even when it is made on the user-interface thread, so a
// downloader never runs the manager's observers inside its own call. GetDownloader links only the
// proxies it finds at that moment, so this has to run before the first downloader is made.
nsresult ovResourceDownloadManager::CreateProxies() {
  nsCOMPtr<nsIRequestObserver> observer;
  nsresult rv = NS_GetProxyForObject(NS_UI_THREAD_EVENTQ, NS_GET_IID(nsIRequestObserver),
                                     static_cast<nsIRequestObserver*>(this), PROXY_ASYNC | PROXY_ALWAYS,
                                     getter_AddRefs(observer));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIProgressEventSink> sink;
  rv = NS_GetProxyForObject(NS_UI_THREAD_EVENTQ, NS_GET_IID(nsIProgressEventSink),
                            static_cast<nsIProgressEventSink*>(this), PROXY_ASYNC | PROXY_ALWAYS,
                            getter_AddRefs(sink));
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mQueueLock);
  mObserverProxy = observer;
  mSinkProxy = sink;
  return NS_OK;
}

// The proxies hold the manager and the manager holds the proxies, a cycle that reference counting
// alone doesn't end. They are swapped into locals so that the releases happen after the lock is
// gone; a caller must hold its own reference if it goes on using the manager.
void ovResourceDownloadManager::DropProxies() {
  nsCOMPtr<nsIRequestObserver> observer;
  nsCOMPtr<nsIProgressEventSink> sink;
  ovMutexLock lock(mQueueLock);
  observer.swap(mObserverProxy);
  sink.swap(mSinkProxy);
  lock.Unlock();  // the last release of a proxy may release the manager
}

nsresult ovResourceDownloadManager::OnNetworkUp() {
  // The exchange reads and clears the flag in one step, so of several network-up calls just one
  // goes on. The flag starts as true and CancelAll sets it again.
  if (!mRestartPending.exchange(false)) return NS_OK;
  nsresult rv;
  nsCOMPtr<ovIBackgroundThreadPool> pool = do_GetService(OV_BACKGROUNDTHREADPOOL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDownloadManager> proxy;
  // RestartDownloads runs a database query and walks its results, so it is called through a proxy
  // to the background thread and not directly.
  rv = pool->GetProxyForObject(static_cast<ovIResourceDownloadManager*>(this), NS_GET_IID(ovIResourceDownloadManager),
                               OV_BACKGROUND_THREAD_NAME, getter_AddRefs(proxy));
  NS_ENSURE_SUCCESS(rv, rv);
  return proxy->RestartDownloads();
}

nsresult ovResourceDownloadManager::Queue(ovIHashedQueue** aResult) {
  ovMutexLock lock(mQueueLock);
  // Made again here if the constructor could not make it. The check and the creation share one
  // lock, so two callers can't end up with different queues.
  if (!mDownloadQueue) {
    nsresult rv;
    mDownloadQueue = do_CreateInstance(OV_HASHEDQUEUE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return mDownloadQueue.CopyTo(aResult);
}

NS_IMETHODIMP ovResourceDownloadManager::GetDownloadQueue(ovIHashedQueue** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  return Queue(aResult);
}

NS_IMETHODIMP ovResourceDownloadManager::GetDownloader(ovIResource* aResource, ovIResourceDownloader** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_ARG_POINTER(aResource);
  // The key is the hex form of the "Hash" property, not the resource id: two resources with the
  // same data get the same downloader. The length is passed explicitly because binary hash bytes
  // may contain zeros.
  nsCString hash;
  nsresult rv = aResource->GetProperty(NS_LITERAL_CSTRING("Hash"), hash);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIHexConverter> hex = do_GetService(OV_HEXCONVERTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString key;
  rv = hex->Encode(reinterpret_cast<const PRUint8*>(hash.BeginReading()), hash.Length(), key);
  NS_ENSURE_SUCCESS(rv, rv);
  const std::string name(key.get(), key.Length());

  // One lookup or creation at a time: two callers never make two
  // downloaders of one hash.
  ovMutexLock lock(mLock);
  // An entry may outlive its downloader because the table holds weak references. If the referent
  // is gone, the entry is erased and a new downloader is made under the same key.
  auto found = mDownloaders.find(name);
  if (found != mDownloaders.end()) {
    nsCOMPtr<ovIResourceDownloader> live = do_QueryReferent(found->second);
    if (live) {
      *aResult = live.forget().take();
      return NS_OK;
    }
    mDownloaders.erase(found);
  }
  nsRefPtr<ovResourceDownloader> downloader = new (std::nothrow) ovResourceDownloader();
  NS_ENSURE_TRUE_LOGGED(downloader, "downloader", NS_ERROR_OUT_OF_MEMORY);
  nsCOMPtr<nsIWeakReference> weak;
  rv = downloader->GetWeakReference(getter_AddRefs(weak));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIHashedQueue> queue;
  nsCOMPtr<nsIRequestObserver> observerProxy;
  nsCOMPtr<nsIProgressEventSink> sinkProxy;
  {
    // The queue and both proxies are copied under one short lock, so the pair of proxies is
    // consistent, and mQueueLock is free again before Init and the Add calls run.
    ovMutexLock queueLock(mQueueLock);
    queue = mDownloadQueue;
    observerProxy = mObserverProxy;
    sinkProxy = mSinkProxy;
  }
  try {
    // The entry is stored before Init and erased again if Init fails, so a downloader without a
    // resource doesn't stay in the table.
    mDownloaders[name] = weak;
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  rv = downloader->Init(context, queue, aResource);
  if (NS_FAILED(rv)) {
    mDownloaders.erase(name);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Linked after Init, so that nothing is repeated for a downloader that failed to initialize.
  // Null proxies are simply skipped.
  if (observerProxy) downloader->AddRequestObserver(observerProxy, nullptr);
  if (sinkProxy) downloader->AddProgressSink(sinkProxy);
  *aResult = static_cast<ovIResourceDownloader*>(downloader.forget().take());
  return NS_OK;
}

NS_IMETHODIMP ovResourceDownloadManager::GetDownloads(PRUint32 aMask, nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  std::vector<nsCOMPtr<ovIResourceDownloader>> live;
  {
    // The strong references collected here keep the downloaders alive once mLock is released;
    // expired entries are passed over but stay in the table until GetDownloader meets them.
    ovMutexLock lock(mLock);
    for (const auto& entry : mDownloaders) {
      nsCOMPtr<ovIResourceDownloader> downloader = do_QueryReferent(entry.second);
      if (downloader) live.push_back(downloader);
    }
  }
  // Outside the lock: determining a status asks the data cache.
  std::vector<nsCOMPtr<nsISupports>> chosen;
  for (const auto& downloader : live) {
    nsresult status = 0;
    if (NS_FAILED(downloader->GetStatus(&status))) continue;
    // Zero is excluded explicitly because (aMask & 0) == 0 holds for any mask. With the mask
    // 0xFFFFF3FF a status of 0x400 gives 0 and is left out, while 0x100 gives 0x100 and is chosen.
    if (status != 0 && (aMask & status) == status) chosen.emplace_back(downloader);
  }
  // Released outside the lock too: a last release ends a downloader.
  live.clear();
  return NS_NewArrayEnumerator(aResult, std::move(chosen));
}

// Finds the files whose persisted "ReceiveStatus" is neither 0 nor COMPLETED and brings each one's
// downloader back to that state. Everything that can fail as a whole is done before the queue is
// paused.
NS_IMETHODIMP ovResourceDownloadManager::RestartDownloads() {
  nsCOMPtr<ovIHashedQueue> queue;
  nsresult rv = Queue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDescManager> descriptions = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceQuery> query;
  nsCOMPtr<ovIQueryClause> root;
  rv = OV_NewResourceQueryOfType(descriptions, NS_LITERAL_CSTRING("File"), getter_AddRefs(query),
                                 getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIQueryClause> metadata;
  rv = root->CreateMetadataSubquery(getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = metadata->AddInt64Condition(NS_LITERAL_CSTRING("ReceiveStatus"), OV_QUERY_NOT_EQUAL, 0);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = metadata->AddInt64Condition(NS_LITERAL_CSTRING("ReceiveStatus"), OV_QUERY_NOT_EQUAL,
                                   ovIResourceDownloader::COMPLETED);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovILocalDataCacheManager> caches = do_GetService(OV_LOCALDATACACHEMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> found;
  rv = database->ExecuteQuery(query, getter_AddRefs(found));
  NS_ENSURE_SUCCESS(rv, rv);
  // From here on there must be no early return: errors inside the loop use continue or break, so
  // that Resume below is reached and the queue does not stay paused.
  queue->Pause();
  PRBool more = PR_FALSE;
  while (found && NS_SUCCEEDED(found->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    if (NS_FAILED(found->GetNext(getter_AddRefs(next)))) break;
    nsCOMPtr<ovIResource> resource = do_QueryInterface(next);
    if (!resource) continue;
    nsCOMPtr<ovIResourceDownloader> downloader;
    // Files with the same hash get the same downloader here, so a second one usually meets a
    // download already restored. The table holds it weakly, so this local reference alone does not
    // keep it beyond the iteration.
    if (NS_FAILED(GetDownloader(resource, getter_AddRefs(downloader))) || !downloader) continue;
    nsCOMPtr<ovIResource> meta;
    PRInt64 status = 0;
    rv = resource->GetMetadata(getter_AddRefs(meta));
    if (NS_SUCCEEDED(rv) && !meta) rv = NS_ERROR_UNEXPECTED;
    if (NS_SUCCEEDED(rv)) rv = meta->GetInt64Property(NS_LITERAL_CSTRING("ReceiveStatus"), &status);
    if (NS_FAILED(rv)) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", unsigned(rv));
      break;
    }
    nsresult acted = NS_OK;
    // DOWNLOADING enqueues with PR_TRUE, so downloads that were running go ahead of those that
    // only waited as ONQUEUE. Suspend and DisplayCompleted restore the state without fetching
    // anything. Other values are left alone.
    switch (status) {
      case ovIResourceDownloader::ONQUEUE:
        acted = downloader->Enqueue(PR_FALSE);
        break;
      case ovIResourceDownloader::DOWNLOADING:
        acted = downloader->Enqueue(PR_TRUE);
        break;
      case ovIResourceDownloader::SUSPENDED:
        acted = downloader->Suspend();
        break;
      case ovIResourceDownloader::DISPLAY_COMPLETED:
        acted = downloader->DisplayCompleted();
        break;
      default:
        break;
    }
    if (NS_FAILED(acted)) {
      nsCString id;
      resource->GetId(id);
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Cannot restart download of a resource %s, result 0x%08x", id.get(),
                     unsigned(acted));
    }
  }
  queue->Resume();
  return NS_OK;
}

// The order matters. The list is taken first, because its strong references keep the downloaders
// alive after the table is emptied; then the queue is paused, so that stopping one download
// doesn't make room for the next. If the list can't be made, nothing has been changed yet.
nsresult ovResourceDownloadManager::CancelAll() {
  nsCOMPtr<nsISimpleEnumerator> listed;
  nsresult rv = GetDownloads(kActiveMask, getter_AddRefs(listed));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIHashedQueue> queue;
  {
    // The member is read directly instead of through Queue(), which would create a queue just to
    // clear it.
    ovMutexLock lock(mQueueLock);
    queue = mDownloadQueue;
  }
  if (queue) queue->Pause();
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Canceling all downloads");
  std::map<std::string, nsCOMPtr<nsIWeakReference>> dropped;
  {
    ovMutexLock lock(mLock);
    // With the table emptied, a later GetDownloader makes a fresh downloader and doesn't hand out
    // one that is being canceled here.
    dropped.swap(mDownloaders);
  }
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(listed->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    if (NS_FAILED(listed->GetNext(getter_AddRefs(next)))) break;
    nsCOMPtr<ovIResourceDownloader> downloader = do_QueryInterface(next);
    // Result 0 persists nothing: the download restarts later.
    if (downloader) downloader->Cancel(NS_OK);
  }
  if (queue) queue->Clear(NS_OK);
  // Set last, after the stops have been issued, so the next "ovelandi-network-up" restarts what
  // the persisted statuses still describe.
  mRestartPending = true;
  return NS_OK;
}

// Duplicates are not looked for: a sink added twice is called twice for each notice and has to be
// removed twice.
NS_IMETHODIMP ovResourceDownloadManager::AddProgressSink(nsIProgressEventSink* aSink) {
  NS_ENSURE_ARG_POINTER(aSink);
  ovMutexLock lock(mFanLock);
  try {
    mProgressSinks.emplace_back(aSink);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

NS_IMETHODIMP ovResourceDownloadManager::RemoveProgressSink(nsIProgressEventSink* aSink) {
  ovMutexLock lock(mFanLock);
  // Pointers are compared as they are, so the caller must pass the same interface pointer it
  // added. The first match goes; an unknown sink is an error.
  auto found = std::find(mProgressSinks.begin(), mProgressSinks.end(), aSink);
  NS_ENSURE_TRUE_LOGGED(found != mProgressSinks.end(), "!(index == -1)", NS_ERROR_FAILURE);
  mProgressSinks.erase(found);
  return NS_OK;
}

// The context is stored with the observer and handed back on each notice, in place of the context
// the downloader sent.
NS_IMETHODIMP ovResourceDownloadManager::AddRequestObserver(nsIRequestObserver* aObserver, nsISupports* aContext) {
  NS_ENSURE_ARG_POINTER(aObserver);
  ovMutexLock lock(mFanLock);
  try {
    mRequestObservers.emplace_back(aObserver, aContext);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

NS_IMETHODIMP ovResourceDownloadManager::RemoveRequestObserver(nsIRequestObserver* aObserver) {
  ovMutexLock lock(mFanLock);
  auto found = std::find_if(mRequestObservers.begin(), mRequestObservers.end(),
                            [&](const auto& aEntry) { return aEntry.first == aObserver; });
  NS_ENSURE_TRUE_LOGGED(found != mRequestObservers.end(), "!(index == -1)", NS_ERROR_FAILURE);
  mRequestObservers.erase(found);
  return NS_OK;
}

// The list is copied under the lock and called outside it, so an observer may add or remove
// entries from within its call. One that is removed meanwhile still gets this notice. The other
// three notification methods work the same way.
NS_IMETHODIMP ovResourceDownloadManager::OnStartRequest(nsIRequest* aRequest, nsISupports*) {
  decltype(mRequestObservers) observers;
  {
    ovMutexLock lock(mFanLock);
    observers = mRequestObservers;
  }
  for (const auto& [observer, context] : observers) observer->OnStartRequest(aRequest, context);
  return NS_OK;
}

NS_IMETHODIMP ovResourceDownloadManager::OnStopRequest(nsIRequest* aRequest, nsISupports*, nsresult aStatusCode) {
  decltype(mRequestObservers) observers;
  {
    ovMutexLock lock(mFanLock);
    observers = mRequestObservers;
  }
  for (const auto& [observer, context] : observers) observer->OnStopRequest(aRequest, context, aStatusCode);
  return NS_OK;
}

// Sinks are registered without a context, so they get null, here and in OnStatus.
NS_IMETHODIMP ovResourceDownloadManager::OnProgress(nsIRequest* aRequest, nsISupports*, PRUint64 aProgress,
                                                    PRUint64 aProgressMax) {
  decltype(mProgressSinks) sinks;
  {
    ovMutexLock lock(mFanLock);
    sinks = mProgressSinks;
  }
  for (const auto& sink : sinks) sink->OnProgress(aRequest, nullptr, aProgress, aProgressMax);
  return NS_OK;
}

NS_IMETHODIMP ovResourceDownloadManager::OnStatus(nsIRequest* aRequest, nsISupports*, nsresult aStatus,
                                                  const PRUnichar* aStatusArg) {
  decltype(mProgressSinks) sinks;
  {
    ovMutexLock lock(mFanLock);
    sinks = mProgressSinks;
  }
  for (const auto& sink : sinks) sink->OnStatus(aRequest, nullptr, aStatus, aStatusArg);
  return NS_OK;
}
