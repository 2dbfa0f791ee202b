/*
 * Gathers the bytes of one request in memory and hands them to an observer when the request stops.
 * Init records the observer and the calling thread, then starts the source if there is one. The
 * request's callbacks may come on another thread, so the state they share is kept behind mMutex.
 * OnStopRequest either calls Complete directly or posts a CompleteEvent to the queue of Init's
 * thread.
 */
#include "nsStreamLoader.h"

#include <new>

#include "nsIChannel.h"
#include "nsIEventQueueService.h"
#include "nsIInputStream.h"
#include "nsIInputStreamPump.h"
#include "nsPlatformComponents.h"
#include "nsServiceManagerUtils.h"

#define OV_LOG_MODULE "streamloader"

namespace {

struct CompleteEvent {
  // Must stay the first member: Handle and Destroy cast the PLEvent pointer back to the whole
  // struct.
  PLEvent mEvent;
  nsStreamLoader* mLoader;
  nsresult mStatus;

  static void* Handle(PLEvent* aEvent) {
    auto* self = reinterpret_cast<CompleteEvent*>(aEvent);
    self->mLoader->CompleteOnOwner(self->mStatus);
    return nullptr;
  }
  static void Destroy(PLEvent* aEvent) {
    auto* self = reinterpret_cast<CompleteEvent*>(aEvent);
    // Gives back the reference that OnStopRequest added for the event.
    NS_RELEASE(self->mLoader);
    delete self;
  }
};

}  // namespace

NS_IMPL_ISUPPORTS(nsStreamLoader, nsIStreamLoader, nsIStreamListener, nsIRequestObserver)

NS_IMETHODIMP nsStreamLoader::Init(nsIRequest* aSource, nsIStreamLoaderObserver* aObserver, nsISupports* aContext) {
  NS_ENSURE_ARG_POINTER(aObserver);
  nsCOMPtr<nsIInputStreamPump> pump = do_QueryInterface(aSource);
  nsCOMPtr<nsIChannel> channel;
  if (!pump) channel = do_QueryInterface(aSource);
  // A null source is accepted: nothing is started here, and the caller has to attach the loader to
  // a request as its listener.
  if (aSource && !pump && !channel) return NS_ERROR_NO_INTERFACE;
  nsCOMPtr<nsIEventQueue> queue;
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  if (queues) queues->GetSpecialEventQueue(nsIEventQueueService::CURRENT_THREAD_EVENT_QUEUE, getter_AddRefs(queue));
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStarted) return NS_ERROR_ALREADY_INITIALIZED;
    // Stays set even when the start below fails, so a loader accepts one Init only.
    mStarted = true;
    mObserver = aObserver;
    mContext = aContext;
    mOwnerQueue = queue;
    mOwnerThread = PR_GetCurrentThread();
    mOwningThread.Bind();
  }
  // The mutex is free from here on because the source may call OnStartRequest before its start
  // method returns, and that takes the same non-recursive mutex.
  nsresult rv = NS_OK;
  if (pump)
    rv = pump->AsyncRead(this, aContext);
  else if (channel)
    rv = channel->AsyncOpen(this, aContext);
  if (NS_FAILED(rv)) {
    // Nothing started, so nothing will stop: the caller has the failure.
    std::lock_guard<std::mutex> lock(mMutex);
    mObserver = nullptr;
    mContext = nullptr;
  }
  return rv;
}

NS_IMETHODIMP nsStreamLoader::GetNumBytesRead(PRUint32* aNumBytes) {
  NS_ENSURE_ARG_POINTER(aNumBytes);
  std::lock_guard<std::mutex> lock(mMutex);
  *aNumBytes = PRUint32(mData.size());
  return NS_OK;
}

NS_IMETHODIMP nsStreamLoader::GetRequest(nsIRequest** aRequest) {
  NS_ENSURE_ARG_POINTER(aRequest);
  std::lock_guard<std::mutex> lock(mMutex);
  return mRequest.CopyTo(aRequest);
}

NS_IMETHODIMP nsStreamLoader::OnStartRequest(nsIRequest* aRequest, nsISupports*) {
  PRInt32 length = -1;
  if (nsCOMPtr<nsIChannel> channel = do_QueryInterface(aRequest)) channel->GetContentLength(&length);
  std::lock_guard<std::mutex> lock(mMutex);
  mRequest = aRequest;
  // The length stays -1 when the request is no channel, and then the vector just grows as data
  // comes.
  if (length > 0) mData.reserve(size_t(length));
  return NS_OK;
}

NS_IMETHODIMP nsStreamLoader::OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* aInputStream, PRUint32,
                                              PRUint32 aCount) {
  NS_ENSURE_ARG_POINTER(aInputStream);
  std::lock_guard<std::mutex> lock(mMutex);
  // Late data is refused because an insert could move the array whose address Complete gave to the
  // observer.
  if (mStopped) return NS_ERROR_UNEXPECTED;
  char buf[8192];
  while (aCount > 0) {
    PRUint32 got = 0;
    nsresult rv = aInputStream->Read(buf, aCount < sizeof(buf) ? aCount : PRUint32(sizeof(buf)), &got);
    if (NS_FAILED(rv)) return rv;
    if (got == 0) break;
    mData.insert(mData.end(), buf, buf + got);
    aCount -= got;
  }
  return NS_OK;
}

NS_IMETHODIMP nsStreamLoader::OnStopRequest(nsIRequest* aRequest, nsISupports*, nsresult aStatusCode) {
  nsCOMPtr<nsIEventQueue> queue;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStopped) return NS_OK;
    mStopped = true;
    if (!mRequest) mRequest = aRequest;
    // The queue stays null on Init's own thread and also when Init found no queue; in both cases
    // completion happens right here.
    if (PR_GetCurrentThread() != mOwnerThread) queue = mOwnerQueue;
  }
  if (queue) {
    auto* ev = new (std::nothrow) CompleteEvent;
    NS_ENSURE_TRUE(ev, NS_ERROR_OUT_OF_MEMORY);
    ev->mLoader = this;
    ev->mStatus = aStatusCode;
    // The event needs a reference of its own, since the request may drop the loader before the
    // event runs.
    NS_ADDREF(this);
    PL_InitEvent(&ev->mEvent, this, CompleteEvent::Handle, CompleteEvent::Destroy);
    if (NS_SUCCEEDED(queue->PostEvent(&ev->mEvent))) return NS_OK;
    // The refused event still belongs to this method; destroying it runs Destroy, which frees it
    // and drops the added reference.
    PL_DestroyEvent(&ev->mEvent);
    NS_WARNING("stream loader: the opening thread's queue is gone; completing here");
  }
  Complete(aStatusCode);
  return NS_OK;
}

void nsStreamLoader::Complete(nsresult aStatus) {
  nsCOMPtr<nsIStreamLoaderObserver> observer;
  nsCOMPtr<nsISupports> context;
  const PRUint8* data;
  PRUint32 length;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Moving the pointers out makes a second call end without a report. It also stops the loader
    // from holding the observer afterwards, which would be a cycle if the observer holds the
    // loader.
    observer = std::move(mObserver);
    context = std::move(mContext);
    // The bytes are final once the request has stopped.
    length = PRUint32(mData.size());
    data = length ? mData.data() : nullptr;
  }
  if (!observer) return;
  // Called without the mutex, so the observer can use GetNumBytesRead or GetRequest. The data
  // pointer leads into mData and must not be used once the loader is gone.
  nsresult rv = observer->OnStreamComplete(this, context, aStatus, length, data);
  if (NS_FAILED(rv)) NS_WARNING("stream loader: the observer failed in OnStreamComplete");
}

nsresult NS_NewStreamLoader(nsIStreamLoader** aResult, nsIRequest* aSource, nsIStreamLoaderObserver* aObserver,
                            nsISupports* aContext) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsIStreamLoader> loader = new nsStreamLoader();
  nsresult rv = loader->Init(aSource, aObserver, aContext);
  if (NS_FAILED(rv)) return rv;
  *aResult = loader.forget().take();
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsStreamLoader)
NS_PLATFORM_COMPONENT(StreamLoader, "Stream Loader", NS_STREAMLOADER_CID, NS_STREAMLOADER_CONTRACTID,
                      nsStreamLoaderConstructor);
