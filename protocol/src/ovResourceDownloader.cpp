/*
 * Runs the download of one resource as a state machine. Enqueue puts it in the queue or starts it
 * at once; OnActivated calls Resume, which prepares the transfer protocols and starts them. Their
 * reports come in through OnStateChange, completion through the data cache's OnDataComplete, and
 * Stop takes a run down again. SetStatus announces a status to observers and sinks, while
 * SetReceiveStatus persists it separately. mLock guards the shared state and is released before
 * sinks and observers are notified, which work on copies of the lists.
 */
#include "ovResourceDownloader.h"

#include <algorithm>
#include <limits>
#include <new>

#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsIStorageStream.h"
#include "nsIWeakReferenceUtils.h"
#include "nsISimpleEnumerator.h"
#include "nsProxyDecl.h"
#include "nsServiceManagerUtils.h"
#include "nsVariant.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIDataValidity.h"
#include "ovIFileAdapter.h"
#include "ovILocalDataCacheManager.h"
#include "ovITimer.h"
#include "ovLog.h"

#define OV_LOG_MODULE "resource_download"

// Protocol instances may report from threads that want to post.
NS_PROXY_INTERFACE(ovIDataTransferProtocolObserver)
  NS_PROXY_METHOD(OnStateChange,
                  (ovIDataTransferProtocol* aProtocol, nsISupports* aContext, nsresult aState, nsresult aStatus),
                  (aProtocol, aContext, aState, aStatus))
NS_PROXY_INTERFACE_LISTED_END
NS_PROXY_CLASS_EXPORT(ovIDataTransferProtocolObserver);

// The download manager's sink is reached on the user-interface thread.
NS_PROXY_INTERFACE(nsIProgressEventSink)
  NS_PROXY_METHOD(OnProgress, (nsIRequest* aRequest, nsISupports* aContext, PRUint64 aProgress, PRUint64 aProgressMax),
                  (aRequest, aContext, aProgress, aProgressMax))
  NS_PROXY_METHOD(OnStatus, (nsIRequest* aRequest, nsISupports* aContext, nsresult aStatus, const PRUnichar* aStatusArg),
                  (aRequest, aContext, aStatus, aStatusArg))
NS_PROXY_INTERFACE_LISTED_END
NS_PROXY_CLASS_EXPORT(nsIProgressEventSink);

namespace {

// Half a second between progress ticks, so a sink hears OnProgress at most about twice a second.
const PRUint32 kTimerMilliseconds = 500;

// Both values mean that the data is there; they differ in whether the finished download is still
// displayed. DisplayCompleted enters the first, HideCompleted moves to the second.
bool IsCompleted(PRUint32 aStatus) {
  return aStatus == ovIResourceDownloader::DISPLAY_COMPLETED || aStatus == ovIResourceDownloader::COMPLETED;
}

// Covers the stop in progress as well as the stop reached. OnStateChange uses it to keep late
// reports of protocols from reviving a download that is being halted.
bool IsHalting(PRUint32 aStatus) {
  return aStatus == ovIResourceDownloader::SUSPENDING || aStatus == ovIResourceDownloader::SUSPENDED ||
         aStatus == ovIResourceDownloader::CANCELING || aStatus == ovIResourceDownloader::CANCELED;
}

// COM promises the same nsISupports pointer for one object whichever interface is asked, so these
// results can be compared where plain interface pointers can't. A null object gives null.
nsCOMPtr<nsISupports> IdentityOf(nsISupports* aObject) {
  nsCOMPtr<nsISupports> identity = do_QueryInterface(aObject);
  return identity;
}

// aIdentity must itself come from IdentityOf; another interface pointer of the same object might
// not match.
bool Holds(const std::vector<nsCOMPtr<ovIDataTransferProtocol>>& aList, nsISupports* aIdentity) {
  for (const auto& protocol : aList)
    if (IdentityOf(protocol) == aIdentity) return true;
  return false;
}


}  // namespace

// nsIRequest and ovIQueueItem are bases of listed interfaces, so the list doesn't find them and
// they are cast by hand along one path. nsISupports is left to the base class, which keeps the
// identity pointer the same for every question.
NS_IMETHODIMP ovResourceDownloader::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  if (!aInstancePtr) return NS_ERROR_NULL_POINTER;
  nsISupports* found = nullptr;
  if (aIID.Equals(NS_GET_IID(nsIRequest)))
    found = static_cast<nsIRequest*>(static_cast<ovIResourceDownloader*>(this));
  else if (aIID.Equals(NS_GET_IID(ovIQueueItem)))
    found = static_cast<ovIQueueItem*>(static_cast<ovIHashedQueueItem*>(this));
  else if (!aIID.Equals(NS_GET_IID(nsISupports)))
    found = ns_impl::FindInterface<ovResourceDownloader, ovIResourceDownloader, nsICancelable,
                                   ovIDataTransferProtocolObserver, ovIFileCacheObserver, ovIHashedQueueItem,
                                   ovITimerCallback>(this, aIID);
  if (found) return ns_impl::FinishQuery(found, aInstancePtr);
  return ovWeakReferenceSupport::QueryInterface(aIID, aInstancePtr);
}

nsresult ovResourceDownloader::Init(ovINetworkContext* aContext, ovIHashedQueue* aQueue, ovIResource* aResource) {
  NS_ENSURE_ARG_POINTER(aResource);
  nsresult rv;
  nsCString id;
  nsCString name;
  {
    ovMutexLock lock(mLock);
    // An object serves one resource for life: a second Init is refused. The members are set after
    // GetId has succeeded, so a failed Init can be repeated. mId and mName are later read without
    // the lock and must not change once set.
    if (mResource) return NS_ERROR_ALREADY_INITIALIZED;
    rv = aResource->GetId(id);
    NS_ENSURE_SUCCESS(rv, rv);
    // A missing name is tolerated; it serves GetName and the log messages.
    if (NS_FAILED(aResource->GetProperty(NS_LITERAL_CSTRING("Name"), name))) name.Truncate();
    mNetworkContext = aContext;
    mDownloadQueue = aQueue;
    mResource = aResource;
    mStatus = INACTIVE;
    // With the flag cleared, the first GetStatus asks the data cache whether the data is already
    // there.
    mFlags &= ~STATUS_DETERMINED;
    mId = id;
    mName = name;
  }
  return NS_OK;
}

PRUint32 ovResourceDownloader::Flags() {
  ovMutexLock lock(mLock);
  return mFlags;
}

// nsIRequest

NS_IMETHODIMP ovResourceDownloader::GetName(nsACString& aName) {
  ovMutexLock lock(mLock);
  if (!mResource) return NS_ERROR_NOT_AVAILABLE;
  aName = mName;
  return NS_OK;
}

// Defined by what is not pending, so ONQUEUE, NOSOURCES and also SUSPENDING and CANCELING count as
// pending until the stop is complete.
NS_IMETHODIMP ovResourceDownloader::IsPending(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  ovMutexLock lock(mLock);
  *aResult = !(mStatus == INACTIVE || mStatus == SUSPENDED || mStatus == CANCELED || IsCompleted(mStatus));
  return NS_OK;
}

// The text goes to the log, yet callers depend on it: GetStatus returns this method's error, and
// NotifyStatus gives up before calling its sinks.
nsresult ovResourceDownloader::StatusText(PRUint32 aStatus, nsACString& aText) {
  nsresult rv;
  nsCOMPtr<ovIFileAdapter> adapter = do_GetService(OV_FILEADAPTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return adapter->GetStatusText(aStatus, PR_FALSE, aText);
}

// Answers from memory when it can and otherwise asks the data cache. In the second case it writes
// mStatus itself, without SetStatus, so a mere question notifies nobody.
NS_IMETHODIMP ovResourceDownloader::GetStatus(nsresult* aStatus) {
  NS_ENSURE_ARG_POINTER(aStatus);
  PRUint32 remembered;
  {
    ovMutexLock lock(mLock);
    // A finished status is not trusted from memory, because the data may have been removed since;
    // it is checked against the cache on each call.
    if ((mFlags & STATUS_DETERMINED) && !IsCompleted(mStatus)) {
      remembered = mStatus;
      lock.Unlock();
      nsCString text;
      nsresult rv = StatusText(remembered, text);
      NS_ENSURE_SUCCESS(rv, rv);
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Resource %s(%s), status is \"%s\"", mName.get(), mId.get(),
                  text.get());
      *aStatus = remembered;
      return NS_OK;
    }
    remembered = mStatus;
  }
  nsCOMPtr<ovIFileCache> cache;
  nsresult rv = DataCache(getter_AddRefs(cache));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool complete = PR_FALSE;
  rv = cache->Validate(OV_FILECACHE_VALIDATE_EXISTS, &complete);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 status = INACTIVE;
  // If the data exists, DISPLAY_COMPLETED is kept and any other remembered status becomes
  // COMPLETED. If it doesn't, the result is INACTIVE, even when COMPLETED was remembered.
  if (complete) status = remembered == DISPLAY_COMPLETED ? DISPLAY_COMPLETED : COMPLETED;
  {
    ovMutexLock lock(mLock);
    mStatus = status;
    mFlags |= STATUS_DETERMINED;
  }
  nsCString text;
  rv = StatusText(status, text);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Resource %s(%s), status determined as \"%s\"", mName.get(), mId.get(),
              text.get());
  *aStatus = status;
  return NS_OK;
}

NS_IMETHODIMP ovResourceDownloader::Cancel(nsresult aStatus) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Canceling download due to user request, resource %s(%s), result %x",
              mName.get(), mId.get(), unsigned(aStatus));
  // Just NS_ERROR_ABORT means giving the download up: the data is invalidated and INACTIVE is
  // persisted. Any other result, NS_OK included, ends the run but keeps the data and the persisted
  // status, which is what lets the manager restart it later.
  if (aStatus == NS_ERROR_ABORT) {
    // Set before Stop, because IdleStep turns CANCELING into CANCELED and would otherwise make it
    // INACTIVE without an OnStopRequest.
    SetStatus(CANCELING);
    Stop(aStatus, true);
    nsCOMPtr<ovIResource> resource;
    {
      ovMutexLock lock(mLock);
      resource = mResource;
    }
    nsresult rv = SetReceiveStatus(resource, INACTIVE);
    if (NS_FAILED(rv))
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Resource %s(%s), cannot persist status, result 0x%08x",
                     mName.get(), mId.get(), unsigned(rv));
    return NS_OK;
  }
  Stop(aStatus, false);
  return NS_OK;
}

NS_IMETHODIMP ovResourceDownloader::Suspend() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Suspending download of resource %s(%s)", mName.get(), mId.get());
  // Must come before Stop: IdleStep turns SUSPENDING into SUSPENDED. With no protocols, as after a
  // restart, that already happens inside Stop; otherwise it waits for the last protocol's idle
  // report.
  SetStatus(SUSPENDING);
  Stop(NS_OK, false);
  nsCOMPtr<ovIResource> resource;
  {
    ovMutexLock lock(mLock);
    resource = mResource;
  }
  nsresult rv = SetReceiveStatus(resource, SUSPENDED);
  if (NS_FAILED(rv))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Resource %s(%s), cannot persist status, result 0x%08x", mName.get(),
                   mId.get(), unsigned(rv));
  nsCOMPtr<ovIFileCache> cache;
  // Stop has dropped the cache and its observer, so both are taken up again. A suspended download
  // still has to hear when its data is invalidated.
  rv = DataCache(getter_AddRefs(cache));
  NS_ENSURE_SUCCESS(rv, rv);
  ObserveCache(cache);
  return NS_OK;
}

NS_IMETHODIMP ovResourceDownloader::Resume() {
  nsresult status = INACTIVE;
  nsresult rv = GetStatus(&status);
  NS_ENSURE_SUCCESS(rv, rv);
  if (IsCompleted(status)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Cannot resume download of resource %s(%s) because it is already downloaded",
                   mName.get(), mId.get());
    return NS_ERROR_ABORT;
  }
  // The result is looked at only after the RUNNING test, so a call for a download that already
  // runs succeeds whether or not a meter could be made.
  nsCOMPtr<ovISpeedMeter> meter = do_CreateInstance(OV_SPEEDMETER_CONTRACTID, &rv);
  {
    ovMutexLock lock(mLock);
    // RUNNING is tested and set under one lock, so of two simultaneous calls one starts the
    // protocols and the other returns NS_OK.
    if (mFlags & RUNNING) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Download of resource %s(%s) is already resumed", mName.get(),
                  mId.get());
      return NS_OK;
    }
    mResult = NS_OK;
    mFlags |= RUNNING;
    // The meter is new, so the first timer tick has to reset it with the bytes that remain before
    // it can measure.
    mFlags &= ~SPEED_METER_PRIMED;
    mSpeedMeter = meter;
  }
  auto fail = [this](nsresult aResult) {
    // SetStatus takes mLock itself and therefore has to come before the lock below. Clearing
    // RUNNING lets a later Resume try again.
    SetStatus(INACTIVE);
    ovMutexLock lock(mLock);
    mFlags &= ~RUNNING;
    return aResult;
  };
  if (NS_FAILED(rv)) return fail(rv);
  SetStatus(STARTING);
  rv = PrepareProtocols();
  if (NS_FAILED(rv)) return fail(rv);
  nsCOMPtr<ovIFileCache> cache;
  rv = DataCache(getter_AddRefs(cache));
  if (NS_FAILED(rv)) return fail(rv);
  // Done before the protocols resume, so that ranges still reserved by an earlier run are free for
  // them to request.
  ResetTransientStates(cache);
  std::vector<nsCOMPtr<ovIDataTransferProtocol>> protocols;
  nsCOMPtr<ovIResource> resource;
  {
    ovMutexLock lock(mLock);
    protocols = mProtocols;
    resource = mResource;
  }
  bool failed = false;
  // The loop runs to its end even after a failure, so each failing protocol is logged; a single
  // failure then fails the whole call.
  for (const auto& protocol : protocols) {
    nsresult resumed = protocol->Resume();
    if (NS_FAILED(resumed)) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH,
                     "Resource %s(%s), failed to resume download protocol %p, result is 0x%08x", mName.get(),
                     mId.get(), static_cast<void*>(protocol.get()), unsigned(resumed));
      failed = true;
    }
  }
  if (failed) return fail(NS_ERROR_FAILURE);
  // Persisted once every protocol has resumed. After a restart this value makes RestartDownloads
  // enqueue the resource ahead of the waiting ones. A failure to persist does not stop the
  // transfer.
  rv = SetReceiveStatus(resource, DOWNLOADING);
  if (NS_FAILED(rv))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Resource %s(%s), cannot persist status, result 0x%08x", mName.get(),
                   mId.get(), unsigned(rv));
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Resumed download of resource %s(%s)", mName.get(), mId.get());
  return NS_OK;
}

NS_IMETHODIMP ovResourceDownloader::GetLoadGroup(nsILoadGroup** aLoadGroup) {
  NS_ENSURE_ARG_POINTER(aLoadGroup);
  *aLoadGroup = nullptr;
  return NS_OK;
}

// Accepted and dropped, as are the load flags below: the getters answer null and 0 whatever was
// set.
NS_IMETHODIMP ovResourceDownloader::SetLoadGroup(nsILoadGroup*) { return NS_OK; }

NS_IMETHODIMP ovResourceDownloader::GetLoadFlags(nsLoadFlags* aLoadFlags) {
  NS_ENSURE_ARG_POINTER(aLoadFlags);
  *aLoadFlags = 0;
  return NS_OK;
}

NS_IMETHODIMP ovResourceDownloader::SetLoadFlags(nsLoadFlags) { return NS_OK; }

// Status and notifications

void ovResourceDownloader::SetStatusSilently(PRUint32 aStatus) {
  // Leaves timer, flags, sinks and observers alone. IdleStep uses it to return to INACTIVE after
  // CANCELED or NOSOURCES, so that the last status announced remains the meaningful one.
  ovMutexLock lock(mLock);
  mStatus = aStatus;
}

void ovResourceDownloader::SetStatus(PRUint32 aStatus) {
  bool final = false;
  {
    ovMutexLock lock(mLock);
    // Repeated reports end here: three DOWNLOADING reports in a row give one OnStatus and arm the
    // timer once.
    if (aStatus == mStatus) return;
    mStatus = aStatus;
    // The progress timer is started by DOWNLOADING and stopped by the resting states; statuses in
    // the default branch leave it as it is. ArmTimer and StopTimer expect mLock to be held, as it
    // is here.
    switch (aStatus) {
      case INACTIVE:
      case NOSOURCES:
        StopTimer();
        break;
      case DOWNLOADING:
        ArmTimer();
        break;
      case SUSPENDED:
        mFlags |= STATUS_DETERMINED;
        StopTimer();
        break;
      case CANCELED:
      case DISPLAY_COMPLETED:
      case COMPLETED:
        mFlags |= STATUS_DETERMINED;
        StopTimer();
        final = true;
        break;
      default:
        break;
    }
  }
  // Observers see the start before the first status and the stop after the last one. SUSPENDED is
  // not final, so a download that is suspended and resumed remains a single request to them.
  if (!final) NotifyStart();
  NotifyStatus(aStatus);
  if (final) NotifyStop();
}

void ovResourceDownloader::NotifyStart() {
  ObserverList observers;
  {
    ovMutexLock lock(mLock);
    // Testing and setting the flag under the lock lets one thread announce the start; it stays set
    // until NotifyStop, so a status change in between sends no second OnStartRequest.
    if (mFlags & REQUEST_STARTED) return;
    mFlags |= REQUEST_STARTED;
    observers = mRequestObservers;
  }
  for (const auto& [observer, context] : observers) observer->OnStartRequest(this, context);
}

void ovResourceDownloader::NotifyStop() {
  ObserverList observers;
  nsresult result;
  {
    ovMutexLock lock(mLock);
    if (!(mFlags & REQUEST_STARTED)) return;
    mFlags &= ~REQUEST_STARTED;
    observers = mRequestObservers;
    // The result was stored earlier, by Resume as NS_OK or by Stop as the cancel reason. An abort
    // therefore reports NS_ERROR_ABORT, because Stop stores it before IdleStep announces CANCELED.
    result = mResult;
  }
  for (const auto& [observer, context] : observers) observer->OnStopRequest(this, context, result);
}

void ovResourceDownloader::NotifyStatus(PRUint32 aStatus) {
  std::vector<nsCOMPtr<nsIProgressEventSink>> sinks;
  {
    ovMutexLock lock(mLock);
    sinks = mProgressSinks;
  }
  nsCString text;
  nsresult rv = StatusText(aStatus, text);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Resource %s(%s), no status text, result 0x%08x", mName.get(),
                   mId.get(), unsigned(rv));
    return;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH,
              "Resource %s(%s), notifing nsIProgressEventSink::OnStatus, status is \"%s\"", mName.get(), mId.get(),
              text.get());
  // aStatus carries one of the downloader's own status values, not an error code, so a sink must
  // not test it with NS_FAILED.
  for (const auto& sink : sinks) sink->OnStatus(this, nullptr, aStatus, nullptr);
}

// The queue

NS_IMETHODIMP ovResourceDownloader::Enqueue(PRBool aFirst) {
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mDownloadQueue, "mDownloadQueue", NS_ERROR_INVALID_POINTER);
  }
  nsresult status = INACTIVE;
  nsresult rv = GetStatus(&status);
  NS_ENSURE_SUCCESS(rv, rv);
  if (IsCompleted(status)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Cannot enqueue download of resource %s(%s) because it is already downloaded",
                mName.get(), mId.get());
    return NS_ERROR_ABORT;
  }
  nsCOMPtr<ovIDataProtocolRegistrar> registrar = do_GetService(OV_DATAPROTOCOLREGISTRAR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> resource;
  {
    ovMutexLock lock(mLock);
    resource = mResource;
  }
  PRBool hasInformation = PR_FALSE;
  rv = registrar->HasProtocolInformation(resource, &hasInformation);
  NS_ENSURE_SUCCESS(rv, rv);
  // A resource that has protocol information bypasses the queue and starts at once.
  if (hasInformation) return Resume();
  {
    ovMutexLock lock(mLock);
    // Kept as a flag because EnqueueStep also runs from EnqueueInto, which has no such argument
    // and so follows the last choice made here.
    if (aFirst)
      mFlags |= ENQUEUE_FIRST;
    else
      mFlags &= ~ENQUEUE_FIRST;
  }
  return EnqueueStep();
}

nsresult ovResourceDownloader::EnqueueStep() {
  nsCOMPtr<ovIHashedQueue> queue;
  nsCOMPtr<ovIResource> resource;
  bool first;
  {
    ovMutexLock lock(mLock);
    // One entry in the queue is enough: a second request succeeds without touching the queue or
    // the position chosen before.
    if (mStatus == ONQUEUE) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Download of resource %s(%s) alraedy enqued", mName.get(), mId.get());
      return NS_OK;
    }
    queue = mDownloadQueue;
    resource = mResource;
    first = (mFlags & ENQUEUE_FIRST) != 0;
  }
  NS_ENSURE_TRUE_LOGGED(queue, "mDownloadQueue", NS_ERROR_INVALID_POINTER);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Enque download of resource %s(%s)", mName.get(), mId.get());
  nsCOMPtr<ovIFileCache> cache;
  // Nothing has been changed yet at this point, so a resource without a usable data cache fails
  // before any status is persisted or announced.
  nsresult rv = DataCache(getter_AddRefs(cache));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = SetReceiveStatus(resource, ONQUEUE);
  NS_ENSURE_SUCCESS(rv, rv);
  // Set before the queue is called. Were the queue to activate the item during the call, Resume's
  // STARTING would otherwise be overwritten by ONQUEUE.
  SetStatus(ONQUEUE);
  rv = first ? queue->EnqueueNext(this) : queue->Enqueue(this);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The queue passed in is not used; the item goes into mDownloadQueue, the one given to Init.
NS_IMETHODIMP ovResourceDownloader::EnqueueInto(ovIQueue*) { return EnqueueStep(); }

NS_IMETHODIMP ovResourceDownloader::OnActivated(ovIQueue*) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Activating enqueued download of resource %s(%s)", mName.get(),
              mId.get());
  nsresult rv = Resume();
  if (NS_FAILED(rv)) {
    // Resume may fail before it changes the status, for instance in GetStatus. Left at ONQUEUE,
    // the download would be taken for queued by EnqueueStep and could not be enqueued again.
    SetStatus(INACTIVE);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// The reason decides how much is lost: NS_ERROR_ABORT also invalidates the data, other reasons
// just end the run (see Cancel).
NS_IMETHODIMP ovResourceDownloader::OnRemoved(ovIQueue*, nsresult aReason) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Queue canceled download of resource %s(%s) with result 0x%08x",
              mName.get(), mId.get(), unsigned(aReason));
  return Cancel(aReason);
}

NS_IMETHODIMP ovResourceDownloader::GetEventQueue(nsIEventQueue** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
  }
  // The item has no event queue of its own and hands out the network context's, so it needs a
  // context from Init.
  NS_ENSURE_TRUE_LOGGED(context, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  return context->GetEventQueue(aResult);
}

NS_IMETHODIMP ovResourceDownloader::GetKey(nsACString& aKey) {
  // The queue tells items apart by resource id, whereas the manager's table goes by data hash.
  aKey = mId;
  return NS_OK;
}

// Protocols

nsresult ovResourceDownloader::PrepareProtocols() {
  bool regular;
  nsCOMPtr<ovIResource> resource;
  {
    ovMutexLock lock(mLock);
    // PREPARED is cleared by Stop and by NoSourcesStep. While it is set, the existing protocol
    // instances are used again as they are.
    if (mFlags & PREPARED) return NS_OK;
    mProtocols.clear();
    regular = (mFlags & REGULAR_PROTOCOLS) != 0;
    resource = mResource;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Preparing start of resource download %s(%s)", mName.get(), mId.get());
  nsresult rv;
  nsCOMPtr<ovIDataProtocolRegistrar> registrar = do_GetService(OV_DATAPROTOCOLREGISTRAR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> instances;
  // The flag selects which set of protocols to ask for; NoSourcesStep clears it to switch to the
  // fallback ones.
  rv = regular ? registrar->GetProtocolInstances(resource, getter_AddRefs(instances))
               : registrar->GetFallbackProtocolInstances(resource, getter_AddRefs(instances));
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<nsCOMPtr<ovIDataTransferProtocol>> protocols;
  PRBool more = PR_FALSE;
  while (instances && NS_SUCCEEDED(instances->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = instances->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIDataTransferProtocol> protocol = do_QueryInterface(next, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    protocols.push_back(protocol);
  }
  if (protocols.empty()) {
    ovMutexLock lock(mLock);
    // With no instance to run, the flag is set back so that the next attempt begins with the
    // regular protocols. This also covers an empty fallback set.
    mFlags |= REGULAR_PROTOCOLS;
    return NS_ERROR_NOT_INITIALIZED;
  }
  {
    ovMutexLock lock(mLock);
    // Stored before the protocols get their observer: OnStateChange recognizes a reporter by its
    // place in mProtocols and would ignore one that isn't listed yet.
    mProtocols = protocols;
  }
  nsCOMPtr<ovIFileCache> cache;
  rv = DataCache(getter_AddRefs(cache));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = cache->SetTermination(PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  // Observed before any protocol runs, so that completion can't be missed.
  ObserveCache(cache);
  rv = UpdateSizes();
  NS_ENSURE_SUCCESS(rv, rv);
  for (const auto& protocol : protocols) {
    // The observer is set before Init, so that a state reported during Init arrives.
    rv = protocol->SetObserver(this, nullptr);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = protocol->Init(resource);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  ovMutexLock lock(mLock);
  // Reached when every instance is initialized. After a failure above the flag stays clear, and
  // the next call empties mProtocols and builds the list anew.
  mFlags |= PREPARED;
  return NS_OK;
}

NS_IMETHODIMP ovResourceDownloader::OnStateChange(ovIDataTransferProtocol* aProtocol, nsISupports*, nsresult aState,
                                                  nsresult) {
  // Reports come from current protocols or from stopped ones that are still winding down, and the
  // two are treated differently. mStopping lists those whose idle report completes a stop;
  // mStopped lists those that may still hold reserved data, which ResetTransientStates asks about.
  nsCOMPtr<nsISupports> reporter = IdentityOf(aProtocol);
  std::vector<nsCOMPtr<ovIDataTransferProtocol>> protocols;
  bool current;
  bool lastStopped = false;
  PRUint32 status;
  {
    ovMutexLock lock(mLock);
    // State codes are compared as plain numbers, here and for the top state below, so their
    // numeric order must go from resting to active.
    if (PRUint32(aState) < PRUint32(OV_DOWNLOAD_FINDINGSOURCES)) {
      // A stopped instance that no longer runs holds no data any more.
      auto stopped = std::find_if(mStopped.begin(), mStopped.end(),
                                  [&](const auto& aEntry) { return IdentityOf(aEntry) == reporter; });
      if (stopped != mStopped.end()) mStopped.erase(stopped);
    }
    current = Holds(mProtocols, reporter);
    if (!current) {
      // A stopped instance: its idle report ends its part of the stop, and
      // the last one runs the idle step unless a new run has begun.
      auto stopping = std::find_if(mStopping.begin(), mStopping.end(),
                                   [&](const auto& aEntry) { return IdentityOf(aEntry) == reporter; });
      if (stopping == mStopping.end() || aState != OV_DOWNLOAD_IDLE) return NS_OK;
      mStopping.erase(stopping);
      // With two protocols stopped, the first idle report leaves one in mStopping and returns; the
      // second empties it and goes on. mProtocols is empty then, so the top state stays IDLE and
      // IdleStep finishes the stop. If a new run has filled mProtocols, the late report is
      // dropped.
      lastStopped = mStopping.empty() && mProtocols.empty();
      if (!lastStopped) return NS_OK;
    }
    protocols = mProtocols;
    status = mStatus;
  }
  // The most active protocol decides, not the one reporting: if one goes idle while another still
  // downloads, the top state is DOWNLOADING and nothing changes. If a protocol can't tell its
  // state, the reported one is used.
  PRUint32 top = PRUint32(OV_DOWNLOAD_IDLE);
  for (const auto& protocol : protocols) {
    nsresult state = OV_DOWNLOAD_IDLE;
    if (NS_FAILED(protocol->GetStatus(&state))) {
      top = PRUint32(aState);
      break;
    }
    top = std::max(top, PRUint32(state));
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "State notification from protocol %08x, state=0x%08x, top state=0x%08x",
              unsigned(reinterpret_cast<uintptr_t>(aProtocol)), unsigned(aState), unsigned(top));
  if (aState == OV_DOWNLOAD_SUSPENDED) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Ignoring DOWNLOAD_SUSPENDED state notification, see bug 1004");
    return NS_OK;
  }
  switch (nsresult(top)) {
    case OV_DOWNLOAD_IDLE:
      IdleStep(status);
      break;
    case OV_DOWNLOAD_SUSPENDED:
      SetStatus(SUSPENDED);
      break;
    case OV_DOWNLOAD_NOSOURCES:
      NoSourcesStep(status);
      break;
    case OV_DOWNLOAD_FINDINGSOURCES:
      // A late report must not replace SUSPENDING or CANCELING. IdleStep would then no longer see
      // that a halt was asked for and would end in INACTIVE.
      if (!IsHalting(status)) SetStatus(FINDINGSOURCES);
      break;
    case OV_DOWNLOAD_CONNECTING:
      if (!IsHalting(status)) SetStatus(CONNECTING);
      break;
    case OV_DOWNLOAD_DOWNLOADING:
      if (!IsHalting(status)) SetStatus(DOWNLOADING);
      break;
    default:
      break;
  }
  return NS_OK;
}

// Decides where a download comes to rest once no protocol runs. aStatus is the status the caller
// read under its lock, not a fresh look at mStatus. Statuses already at rest stay as they are.
void ovResourceDownloader::IdleStep(PRUint32 aStatus) {
  switch (aStatus) {
    case INACTIVE:
    case SUSPENDED:
    case CANCELED:
    case DISPLAY_COMPLETED:
    case COMPLETED:
      break;
    case NOSOURCES:
      // NOSOURCES has been announced already; the return to INACTIVE is silent, so sinks keep
      // showing why the download ended.
      SetStatusSilently(INACTIVE);
      break;
    case SUSPENDING:
      SetStatus(SUSPENDED);
      break;
    case CANCELING:
      // CANCELED is announced and brings OnStopRequest; the silent step after it makes the
      // download ready to be started again.
      SetStatus(CANCELED);
      SetStatusSilently(INACTIVE);
      break;
    default:
      // A run or queue entry that ended without suspend or cancel, such as DOWNLOADING stopped
      // with NS_OK, goes back to INACTIVE and says so.
      SetStatus(INACTIVE);
      break;
  }
}

// Runs in up to two passes. The first finds REGULAR_PROTOCOLS set and resumes with the fallback
// protocols; if that fails, or the fallback finds no sources either, the download ends as
// NOSOURCES.
void ovResourceDownloader::NoSourcesStep(PRUint32 aStatus) {
  if (IsHalting(aStatus)) return;
  std::vector<nsCOMPtr<ovIDataTransferProtocol>> regular;
  bool tryFallback;
  {
    ovMutexLock lock(mLock);
    tryFallback = (mFlags & REGULAR_PROTOCOLS) != 0;
    if (tryFallback) {
      // All three have to go: with RUNNING set Resume would return at once, with PREPARED set
      // PrepareProtocols would keep the old instances, and with REGULAR_PROTOCOLS set it would ask
      // for the regular ones again.
      mFlags &= ~(REGULAR_PROTOCOLS | RUNNING | PREPARED);
      regular.swap(mProtocols);
      // Put into mStopped but not into mStopping: these instances may still hold reserved data,
      // but their idle reports must not end the new run.
      mStopped.insert(mStopped.end(), regular.begin(), regular.end());
    }
  }
  if (tryFallback) {
    for (const auto& protocol : regular) {
      protocol->SetObserver(nullptr, nullptr);
      protocol->Cancel(NS_OK);
    }
    if (NS_SUCCEEDED(Resume())) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Bypassing no-sources state, we are trying sheet anchor protocol");
      return;
    }
  }
  {
    ovMutexLock lock(mLock);
    // The fallback protocols are tried once: the next run starts with the
    // regular ones again.
    mFlags &= ~STATUS_DETERMINED;
    mFlags |= REGULAR_PROTOCOLS;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Canceling download due to no-sources state, resource %s(%s)", mName.get(),
              mId.get());
  // Set before Stop, so that IdleStep sees NOSOURCES and goes to INACTIVE silently.
  SetStatus(NOSOURCES);
  Stop(NS_OK, false);
}

// Detaches everything that belongs to the run under one lock, then cleans up outside it.
// aInvalidate also discards the data. Since mProtocols is empty before any Cancel goes out,
// reports from the old instances are no longer taken as current.
void ovResourceDownloader::Stop(nsresult aResult, bool aInvalidate) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Canceling download of resource %s(%s), result 0x%08x", mName.get(),
              mId.get(), unsigned(aResult));
  nsCOMPtr<ovIHashedQueue> queue;
  {
    ovMutexLock lock(mLock);
    queue = mDownloadQueue;
  }
  if (queue) queue->Remove(this);  // fails when it was not queued
  std::vector<nsCOMPtr<ovIDataTransferProtocol>> protocols;
  nsCOMPtr<ovIFileCache> cache;
  ovIFileCacheObserver* const observer = this;
  bool observing;
  PRUint32 remembered;
  {
    ovMutexLock lock(mLock);
    StopTimer();
    mFlags &= ~(RUNNING | PREPARED | SPEED_METER_PRIMED);
    mResult = aResult;
    // Kept for the case without protocols below; with protocols, OnStateChange reads the status
    // when the last idle report arrives.
    remembered = mStatus;
    protocols.swap(mProtocols);
    mStopping = protocols;
    mStopped.insert(mStopped.end(), protocols.begin(), protocols.end());
    mSpeedMeter = nullptr;
    // A zero length makes UpdateSizes ask the validity map again in the next run.
    mLength = 0;
    cache.swap(mDataCache);
    observing = (mFlags & OBSERVING_CACHE) != 0;
    // Without a cache at hand the observer can't be removed, so the flag remains as it was.
    if (cache) mFlags &= ~OBSERVING_CACHE;
  }
  if (cache) {
    // On a success result the validity map is flushed, so that a later run can go on from the data
    // already received. An abort skips this, since its data is thrown away.
    if (NS_SUCCEEDED(aResult)) {
      nsCOMPtr<ovIDataValidity> validity;
      if (NS_SUCCEEDED(cache->SetValidityMapFile(getter_AddRefs(validity))) && validity) validity->Flush();
    }
    // Removed before Invalidate, or our own invalidation could come back as OnDataInvalidated and
    // cancel a second time.
    if (observing) cache->RemoveObserver(observer);
    if (aInvalidate) cache->Invalidate(PR_TRUE);
  }
  if (protocols.empty()) {
    // No protocol is left to report idle, so the closing step is taken here.
    IdleStep(remembered);
    return;
  }
  for (const auto& protocol : protocols) protocol->Cancel(aResult);
}

// Frees the ranges that earlier protocols had reserved, but not while one of them may still use
// its range. Stopped instances are asked outside the lock; one that can't answer counts as
// running.
void ovResourceDownloader::ResetTransientStates(ovIFileCache* aCache) {
  std::vector<nsCOMPtr<ovIDataTransferProtocol>> stopping;
  {
    ovMutexLock lock(mLock);
    stopping = mStopped;
  }
  std::vector<nsCOMPtr<ovIDataTransferProtocol>> finished;
  bool stillRunning = false;
  for (const auto& protocol : stopping) {
    PRBool pending = PR_TRUE;
    if (NS_FAILED(protocol->IsPending(&pending)) || pending)
      stillRunning = true;
    else
      finished.push_back(protocol);
  }
  if (!finished.empty()) {
    ovMutexLock lock(mLock);
    for (const auto& done : finished) {
      // Looked up again because the lock was released meanwhile and OnStateChange may have removed
      // the entry already.
      auto found = std::find(mStopped.begin(), mStopped.end(), done);
      if (found != mStopped.end()) mStopped.erase(found);
    }
  }
  // The release below covers the whole file, from 0 to the largest offset, and can't spare single
  // ranges. One instance still running therefore keeps all reservations in place.
  if (stillRunning) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH,
                "Resource %s(%s), a stopped protocol still runs, its reserved data is kept", mName.get(), mId.get());
    return;
  }
  nsCOMPtr<ovIDataValidity> validity;
  if (NS_SUCCEEDED(aCache->GetValidity(getter_AddRefs(validity))) && validity)
    validity->ReleaseHooks(0, std::numeric_limits<PRUint64>::max());
}

// The data cache

nsresult ovResourceDownloader::DataCache(ovIFileCache** aResult) {
  nsCOMPtr<ovIResource> resource;
  {
    ovMutexLock lock(mLock);
    if (mDataCache) return mDataCache.CopyTo(aResult);
    resource = mResource;
  }
  NS_ENSURE_TRUE_LOGGED(resource, "mResource", NS_ERROR_NOT_INITIALIZED);
  nsresult rv;
  nsCOMPtr<ovILocalDataCacheManager> manager = do_GetService(OV_LOCALDATACACHEMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIFileCache> cache;
  rv = manager->GetDataCacheAs(resource, getter_AddRefs(cache));
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  // The manager was asked without the lock, so another thread may have stored a cache in the
  // meantime. The first one stays, so that callers share it and the observer is removed from the
  // cache it was added to.
  if (!mDataCache) mDataCache = cache;
  return mDataCache.CopyTo(aResult);
}

void ovResourceDownloader::ObserveCache(ovIFileCache* aCache) {
  ovIFileCacheObserver* const observer = this;
  {
    ovMutexLock lock(mLock);
    if (mFlags & OBSERVING_CACHE) return;
    // The flag is set before AddObserver is called, so two threads can't both register.
    mFlags |= OBSERVING_CACHE;
  }
  nsresult rv = aCache->AddObserver(observer);
  if (NS_FAILED(rv) && rv != NS_ERROR_ALREADY_INITIALIZED)
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Resource %s(%s), cannot observe the data cache, result 0x%08x",
                   mName.get(), mId.get(), unsigned(rv));
}

NS_IMETHODIMP ovResourceDownloader::OnDataComplete(ovIResource*, ovIFileCache* aCache) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Download of resource %s(%s) has just finished, notifying completed state",
              mName.get(), mId.get());
  // Announced before Stop. OnStopRequest thus carries the NS_OK that Resume stored, and IdleStep
  // finds a status at rest and changes nothing.
  SetStatus(DISPLAY_COMPLETED);
  nsCOMPtr<ovIResource> resource;
  {
    ovMutexLock lock(mLock);
    resource = mResource;
  }
  nsresult rv = SetReceiveStatus(resource, DISPLAY_COMPLETED);
  if (NS_FAILED(rv))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Resource %s(%s), cannot persist status, result 0x%08x", mName.get(),
                   mId.get(), unsigned(rv));
  Stop(NS_OK, false);
  if (!aCache) return NS_OK;
  {
    ovMutexLock lock(mLock);
    // Stop let go of the cache. The completed one takes its place and is observed, so that a later
    // loss of the data is noticed. Without aCache, DataCache fetches it when needed.
    mDataCache = aCache;
  }
  ObserveCache(aCache);
  return NS_OK;
}

NS_IMETHODIMP ovResourceDownloader::OnDataInvalidated(ovIResource*, ovIFileCache*) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Canceling download of resource %s(%s) because data has been invalidated",
              mName.get(), mId.get());
  {
    ovMutexLock lock(mLock);
    // The remembered status no longer holds; the next GetStatus asks the cache.
    mFlags &= ~STATUS_DETERMINED;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "OnInvalidate - status of resource %s(%s) is now indetermined",
              mName.get(), mId.get());
  // NS_OK and not NS_ERROR_ABORT: the data is already invalid, and the persisted status stays
  // untouched.
  return Cancel(NS_OK);
}

NS_IMETHODIMP ovResourceDownloader::DisplayCompleted() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Displaying completed download of resource %s(%s)", mName.get(),
              mId.get());
  // Taken on without looking at the data, as when the manager restores a persisted status;
  // GetStatus checks the cache on each call anyway.
  SetStatus(DISPLAY_COMPLETED);
  nsCOMPtr<ovIFileCache> cache;
  nsresult rv = DataCache(getter_AddRefs(cache));
  NS_ENSURE_SUCCESS(rv, rv);
  ObserveCache(cache);
  return NS_OK;
}

NS_IMETHODIMP ovResourceDownloader::HideCompleted() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Hiding (completing) completed download of resource %s(%s)", mName.get(),
              mId.get());
  nsresult status = INACTIVE;
  nsresult rv = GetStatus(&status);
  NS_ENSURE_SUCCESS(rv, rv);
  // GetStatus has just checked the cache, so a download whose data is gone shows up as INACTIVE
  // and is refused as well.
  if (status != DISPLAY_COMPLETED) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH,
                   "Cannot complete download of resource %s(%s) because it is not is status DISPLAY_COMLETED",
                   mName.get(), mId.get());
    return NS_ERROR_ABORT;
  }
  nsCOMPtr<ovIFileCache> cache;
  rv = DataCache(getter_AddRefs(cache));
  NS_ENSURE_SUCCESS(rv, rv);
  ovIFileCacheObserver* const observer = this;
  nsCOMPtr<ovIResource> resource;
  bool observing;
  {
    ovMutexLock lock(mLock);
    observing = (mFlags & OBSERVING_CACHE) != 0;
    mFlags &= ~OBSERVING_CACHE;
    resource = mResource;
  }
  if (observing) cache->RemoveObserver(observer);
  // Persisted before it is announced: if this fails, the status remains DISPLAY_COMPLETED. Once
  // COMPLETED is stored, the query in RestartDownloads passes the file over.
  rv = SetReceiveStatus(resource, COMPLETED);
  NS_ENSURE_SUCCESS(rv, rv);
  SetStatus(COMPLETED);
  return NS_OK;
}

// Sinks and observers

NS_IMETHODIMP ovResourceDownloader::AddProgressSink(nsIProgressEventSink* aSink) {
  NS_ENSURE_ARG_POINTER(aSink);
  ovMutexLock lock(mLock);
  try {
    mProgressSinks.emplace_back(aSink);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

// An unknown sink is no error here, unlike in the manager's method of the same name.
NS_IMETHODIMP ovResourceDownloader::RemoveProgressSink(nsIProgressEventSink* aSink) {
  ovMutexLock lock(mLock);
  auto found = std::find(mProgressSinks.begin(), mProgressSinks.end(), aSink);
  if (found != mProgressSinks.end()) mProgressSinks.erase(found);
  return NS_OK;
}

NS_IMETHODIMP ovResourceDownloader::AddRequestObserver(nsIRequestObserver* aObserver, nsISupports* aContext) {
  if (!aObserver) return NS_OK;
  ovMutexLock lock(mLock);
  // There is one entry per observer: adding it again replaces its context. An observer added after
  // the start was announced gets no OnStartRequest for it, but does get the stop.
  for (auto& entry : mRequestObservers) {
    if (entry.first == aObserver) {
      entry.second = aContext;
      return NS_OK;
    }
  }
  try {
    mRequestObservers.emplace_back(aObserver, aContext);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

NS_IMETHODIMP ovResourceDownloader::RemoveRequestObserver(nsIRequestObserver* aObserver) {
  ovMutexLock lock(mLock);
  auto found = std::find_if(mRequestObservers.begin(), mRequestObservers.end(),
                            [&](const auto& aEntry) { return aEntry.first == aObserver; });
  if (found != mRequestObservers.end()) mRequestObservers.erase(found);
  return NS_OK;
}

// Progress

nsresult ovResourceDownloader::UpdateSizes() {
  nsCOMPtr<ovIResource> resource;
  {
    ovMutexLock lock(mLock);
    resource = mResource;
  }
  // Empty data has no map: nothing to fetch.
  PRInt64 size = -1;
  if (resource && NS_SUCCEEDED(resource->GetInt64Property(NS_LITERAL_CSTRING("Size"), &size)) && size == 0) {
    ovMutexLock lock(mLock);
    mLength = 0;
    mRemaining = 0;
    return NS_OK;
  }
  nsCOMPtr<ovIFileCache> cache;
  nsresult rv = DataCache(getter_AddRefs(cache));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDataValidity> validity;
  rv = cache->GetValidity(getter_AddRefs(validity));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint64 present = 0;
  // Validated, downloaded and written bytes all count as present. With a length of 1000 and 300,
  // 100 and 50 bytes in these states, present is 450 and mRemaining becomes 550.
  for (PRUint32 state : {PRUint32(ovIDataValidity::STATE_VALIDATED), PRUint32(ovIDataValidity::STATE_DOWNLOADED),
                         PRUint32(ovIDataValidity::STATE_WRITTEN)}) {
    PRUint64 length = 0;
    rv = validity->GetStateLength(state, &length);
    NS_ENSURE_SUCCESS(rv, rv);
    present += length;
  }
  bool known;
  {
    ovMutexLock lock(mLock);
    // The length is asked for once and kept until Stop sets it to zero; the present bytes are
    // counted on each call.
    known = mLength != 0;
  }
  PRUint64 length = 0;
  if (!known) {
    rv = validity->GetLength(&length);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  ovMutexLock lock(mLock);
  if (mLength == 0) mLength = length;
  // These are unsigned numbers: without the test, a present count above the length would wrap to a
  // huge remainder.
  mRemaining = mLength > present ? mLength - present : 0;
  return NS_OK;
}

void ovResourceDownloader::ArmTimer() {
  // Call with mLock held: this method changes mFlags and mTimerHandle and does not lock. Any
  // earlier timer is canceled first, so there is one at a time. Without a timer service the
  // download still runs, just without progress notices.
  nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID);
  if (!timer) return;
  if (mTimerHandle) mTimerHandle->Cancel();
  mTimerHandle = nullptr;
  // The thread that armed it, or the network's when it has no queue.
  nsresult rv = timer->ScheduleOnTimer(kTimerMilliseconds, NS_CURRENT_EVENTQ, this, getter_AddRefs(mTimerHandle));
  if (NS_FAILED(rv) && mNetworkContext) {
    nsCOMPtr<nsIEventQueue> queue;
    if (NS_SUCCEEDED(mNetworkContext->GetEventQueue(getter_AddRefs(queue))) && queue)
      rv = timer->ScheduleOnTimer(kTimerMilliseconds, queue, this, getter_AddRefs(mTimerHandle));
  }
  if (NS_SUCCEEDED(rv)) mFlags |= TIMER_ARMED;
}

void ovResourceDownloader::StopTimer() {
  // Also needs mLock. A tick already on its way when the timer is canceled finds the flag cleared
  // in OnTimer and does nothing.
  mFlags &= ~TIMER_ARMED;
  if (mTimerHandle) mTimerHandle->Cancel();
  mTimerHandle = nullptr;
}

NS_IMETHODIMP ovResourceDownloader::OnTimer(const char*, nsISupports*) {
  // Called before the lock is taken, because UpdateSizes locks mLock itself.
  UpdateSizes();
  std::vector<nsCOMPtr<nsIProgressEventSink>> sinks;
  PRUint64 downloaded;
  PRUint64 length;
  {
    ovMutexLock lock(mLock);
    // Ticking ends when the timer was stopped, the run has no meter or nothing remains. The meter
    // test also catches a Stop that came after UpdateSizes and zeroed mLength, which the
    // subtraction below could not stand.
    if (!(mFlags & TIMER_ARMED) || !mSpeedMeter || mRemaining == 0) {
      mFlags &= ~TIMER_ARMED;
      return NS_OK;
    }
    ArmTimer();
    // The meter is given the bytes still missing, not those received since the last tick; the
    // first tick sets the starting value and later ones pass the shrinking total.
    if (mFlags & SPEED_METER_PRIMED) {
      mSpeedMeter->AddBytes(PRInt64(mRemaining), OV_SPEEDMETER_SHRINKING_TOTAL);
    } else {
      mSpeedMeter->Reset(PRInt64(mRemaining));
      mFlags |= SPEED_METER_PRIMED;
    }
    downloaded = mLength - mRemaining;
    length = mLength;
    // Without new bytes the sinks are not called, but the timer has already been armed for the
    // next tick. At 1000 bytes in all with 550 remaining, 450 is reported once and not again until
    // it changes.
    if (downloaded == mLastReported) return NS_OK;
    mLastReported = downloaded;
    sinks = mProgressSinks;
  }
  for (const auto& sink : sinks) sink->OnProgress(this, nullptr, downloaded, length);
  return NS_OK;
}

NS_IMETHODIMP ovResourceDownloader::GetDownloadedBytes(PRUint64* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // Refreshes the counts, so the answer is current even when no timer runs. UpdateSizes keeps
  // mRemaining within mLength, which the subtraction relies on.
  nsresult rv = UpdateSizes();
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  *aResult = mLength - mRemaining;
  return NS_OK;
}

NS_IMETHODIMP ovResourceDownloader::GetTotalBytes(PRUint64* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsresult rv = UpdateSizes();
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  *aResult = mLength;
  return NS_OK;
}

// 450 of 1000 bytes give 45. The smallest answer is 1: 3 of 1000 rounds down to 0 and is returned
// as 1, and so is an unknown total. The wide type is needed because 64 bits overflow at about
// 1.8e17 bytes times 100.
NS_IMETHODIMP ovResourceDownloader::GetPercentComplete(PRUint8* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  PRUint64 downloaded = 0;
  PRUint64 total = 0;
  nsresult rv = GetDownloadedBytes(&downloaded);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = GetTotalBytes(&total);
  NS_ENSURE_SUCCESS(rv, rv);
  // Whole numbers: no division by a zero total, never above 100.
  unsigned __int128 percent = total == 0 ? 0 : (static_cast<unsigned __int128>(downloaded) * 100) / total;
  if (percent > 100) percent = 100;
  *aResult = percent == 0 ? 1 : PRUint8(percent);
  return NS_OK;
}

NS_IMETHODIMP ovResourceDownloader::GetResource(ovIResource** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "aResource", NS_ERROR_INVALID_POINTER);
  *aResult = nullptr;
  ovMutexLock lock(mLock);
  if (!mResource) return NS_ERROR_NOT_AVAILABLE;
  return mResource.CopyTo(aResult);
}

NS_IMETHODIMP ovResourceDownloader::GetTimeLeft(PRInt32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = -1;
  // Callers get -1 for "not known" instead of an error, also when there is no running meter or
  // nothing is left to fetch.
  if (NS_FAILED(UpdateSizes())) return NS_OK;
  nsCOMPtr<ovISpeedMeter> meter;
  PRUint64 remaining;
  {
    ovMutexLock lock(mLock);
    meter = mSpeedMeter;
    remaining = mRemaining;
  }
  if (!meter || remaining == 0) return NS_OK;
  PRUint32 milliseconds = 0;
  // The answer is in milliseconds and capped at 2147483647, about 24.8 days, because a larger
  // value would turn negative in the signed result.
  if (NS_SUCCEEDED(meter->GetTimeToTransfer(remaining, &milliseconds)))
    *aResult = PRInt32(std::min<PRUint32>(milliseconds, std::numeric_limits<PRInt32>::max()));
  return NS_OK;
}

NS_IMETHODIMP ovResourceDownloader::GetSpeed(PRInt64* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = -1;
  nsCOMPtr<ovISpeedMeter> meter;
  {
    ovMutexLock lock(mLock);
    meter = mSpeedMeter;
  }
  PRUint64 speed = 0;
  // Without a run there is no meter and the answer stays -1. The cap keeps a large unsigned speed
  // from looking like that value.
  if (meter && NS_SUCCEEDED(meter->GetSpeed(&speed)))
    *aResult = PRInt64(std::min<PRUint64>(speed, std::numeric_limits<PRInt64>::max()));
  return NS_OK;
}

// Persisting

NS_IMETHODIMP ovResourceDownloader::SetReceiveStatus(ovIResource* aResource, PRUint32 aStatus) {
  // Writes the status to the metadata of every file that has the same data hash, not just
  // aResource, because one downloader serves them all. mStatus is not touched; announcing is up to
  // SetStatus.
  NS_ENSURE_ARG_POINTER(aResource);
  nsCString hash;
  nsresult rv = aResource->GetProperty(NS_LITERAL_CSTRING("Hash"), hash);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBasicTypeConverterService> converter = do_GetService(OV_BASICTYPECONVERTERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStorageStream> bytes;
  // The lookup by hash takes a variant that holds a binary stream, so the string property is
  // converted and wrapped first.
  rv = converter->StringToBinary(hash, getter_AddRefs(bytes));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIWritableVariant> variant = new (std::nothrow) nsVariant();
  NS_ENSURE_TRUE_LOGGED(variant, "variant", NS_ERROR_OUT_OF_MEMORY);
  rv = variant->SetAsISupports(bytes);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIFileAdapter> adapter = do_GetService(OV_FILEADAPTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> files;
  rv = adapter->GetResourcesByHash(variant, getter_AddRefs(files));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  // An error ends the loop at once, and files handled before it keep the new status. If no file is
  // found, the call succeeds without writing anything.
  while (files && NS_SUCCEEDED(files->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = files->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> file = do_QueryInterface(next, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> metadata;
    rv = file->GetMetadata(getter_AddRefs(metadata));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(metadata, "metadata", NS_ERROR_UNEXPECTED);
    rv = metadata->SetInt64Property(NS_LITERAL_CSTRING("ReceiveStatus"), PRInt64(aStatus));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}
