/*
 * Feeds a cached file to a stream listener block by block, as fast as the cache's validity map
 * fills. AsyncOpen records the listener, registers for validity changes and posts the first Step.
 * Each Step copies the state under mLock, delivers the start or one block and posts the next; when
 * it cannot go on, it returns and leaves the posting to OnValidityChanged or Resume. The last
 * block, a cancel and a failure all end in Stop, which gives up the data cache. Init must succeed
 * before Open or AsyncOpen, and mLock is not held during calls to the listener, the cache or the
 * map.
 */
#include "protocol/src/ovLocalCacheChannel.h"

#include <algorithm>
#include <new>

#include "network/core/src/ovPostedFunction.h"
#include "nsIBufferedInputStream.h"
#include "nsIEventQueueService.h"
#include "nsISeekableStream.h"
#include "nsServiceManagerUtils.h"
#include "ovILocalDataCacheManager.h"
#include "ovIResource.h"
#include "ovLog.h"
#include "protocol/src/ovURI.h"

#define OV_LOG_MODULE "resource_view"

NS_IMPL_ISUPPORTS(ovLocalCacheChannel, ovILocalCacheChannel, nsIChannel, nsIRequest, ovIDataValidityListener)

ovLocalCacheChannel::~ovLocalCacheChannel() {
  // Stop logs the split itself when it takes the cache away, so this covers only a channel
  // destroyed while it still holds one.
  ovMutexLock lock(mLock);
  if (mDataCache) OV_LOG_SPLIT(OV_LOG_MODULE, OV_LOG_BONE, mDataCache, "mDataCache");
}

NS_IMETHODIMP ovLocalCacheChannel::Init(ovIResource* aResource) {
  NS_ENSURE_ARG_POINTER(aResource);
  nsresult rv;
  nsCOMPtr<ovILocalDataCacheManager> manager = do_GetService(OV_LOCALDATACACHEMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIFileCache> cache;
  rv = manager->GetDataCacheAs(aResource, getter_AddRefs(cache));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString type;
  rv = aResource->GetProperty(NS_LITERAL_CSTRING("MimeType"), type);
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt64 size = 0;
  rv = aResource->GetInt64Property(NS_LITERAL_CSTRING("Size"), &size);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIURI> uri = new (std::nothrow) ovURI();
  NS_ENSURE_TRUE_LOGGED(uri, "ovURI", NS_ERROR_OUT_OF_MEMORY);
  rv = uri->Init(id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> queue;
  rv = queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(queue, NS_ERROR_NOT_AVAILABLE);
  // Members are written only after every step that can fail. A first Init that fails therefore
  // leaves mDataCache null, and Open and AsyncOpen then answer NS_ERROR_NOT_INITIALIZED.
  mEventQueue = queue;
  ovMutexLock lock(mLock);
  mDataCache = cache;
  OV_LOG_JOINT(OV_LOG_MODULE, OV_LOG_BONE, mDataCache, "mDataCache");
  mContentType = type;
  mContentLength = size;
  mURI = do_QueryInterface(uri);
  return NS_OK;
}

// The cached file's reader from its start, through the 6144-byte buffer.
nsresult ovLocalCacheChannel::OpenReader(nsIInputStream** aResult) {
  // The local reference keeps the cache usable after the lock is left, even if Stop clears
  // mDataCache while the file is being opened.
  nsCOMPtr<ovIFileCache> cache;
  {
    ovMutexLock lock(mLock);
    cache = mDataCache;
  }
  NS_ENSURE_TRUE_LOGGED(cache, "mDataCache", NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<nsIInputStream> reader;
  nsresult rv = cache->OpenInputStream(0, getter_AddRefs(reader));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = NS_NewBufferedInputStream(aResult, reader, kBufferSize);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Queues one Step on the channel's thread. It takes mLock itself, so callers leave the lock first.
// Once the channel is done it posts nothing and still reports success, which makes a late Cancel
// or Resume harmless.
nsresult ovLocalCacheChannel::PostStep() {
  {
    ovMutexLock lock(mLock);
    if (mDone) return NS_OK;
  }
  NS_ENSURE_TRUE_LOGGED(mEventQueue, "mEventQueue", NS_ERROR_NOT_INITIALIZED);
  // The posted function owns a reference, so the channel lives until the step has run even if its
  // user lets go earlier.
  nsCOMPtr<ovLocalCacheChannel> self = this;
  nsresult rv = OV_PostFunction(mEventQueue, [self] { self->Step(); });
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// More than one step may be queued, for instance after two validity changes in a row. Each reads
// the position and flags afresh, so a surplus step delivers the next block if it is ready or
// returns.
void ovLocalCacheChannel::Step() {
  nsCOMPtr<nsIStreamListener> listener;
  nsCOMPtr<nsISupports> context;
  nsCOMPtr<ovIDataValidity> validity;
  nsCOMPtr<nsIInputStream> input;
  PRUint64 position = 0;
  PRUint64 length = 0;
  bool start = false;
  {
    ovMutexLock lock(mLock);
    // Cancel is tested before suspension so that a suspended channel can still be stopped. The
    // open failure must also be caught early, because validity and input were not stored in that
    // case.
    if (mCanceled) {
      lock.Unlock();
      Stop(NS_ERROR_ABORT);
      return;
    }
    if (NS_FAILED(mOpenFailure)) {
      nsresult failure = mOpenFailure;
      lock.Unlock();
      Stop(failure);
      return;
    }
    // A suspended step is dropped, not queued again; Resume posts its replacement. mStartPending
    // has not been touched yet, so a start that is still due is not lost.
    if (mSuspended || mDone) return;
    listener = mListener;
    context = mListenerContext;
    start = mStartPending;
    // Cleared before the listener is called, so that later steps of the same open go on to the
    // data instead of repeating OnStartRequest.
    mStartPending = false;
    validity = mValidity;
    input = mInput;
    position = mPosition;
    length = mDataLength;
  }
  if (!listener) return;
  nsresult rv;
  if (start) {
    rv = listener->OnStartRequest(this, context);
    if (NS_SUCCEEDED(rv)) rv = PostStep();
    if (NS_FAILED(rv)) Stop(rv);
    return;
  }
  // This test must come before the map is used: for empty data AsyncOpen leaves validity null and
  // length 0, and the channel stops here right after the start.
  if (position >= length) {
    Stop(NS_OK);
    return;
  }
  PRUint32 state = 0;
  // The position is a multiple of the block size here, since only the last block can be shorter.
  // With 300000 bytes the third block starts at 262144, has index 2 and a count of 37856.
  rv = validity->GetPieceState(kBlockSize, PRUint32(position / kBlockSize), &state);
  if (NS_FAILED(rv)) {
    NS_LOG_FAILED_CHECK("NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", rv);
    Stop(rv);
    return;
  }
  // The validity listener posts the next step once the block is filled.
  if (state != ovIDataValidity::STATE_VALIDATED) return;
  const PRUint32 count = PRUint32(std::min<PRUint64>(kBlockSize, length - position));
  // The buffer reads ahead past the block just delivered, into bytes that
  // may not have been written yet: start each block afresh at its offset.
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(input);
  rv = seekable ? seekable->Seek(nsISeekableStream::NS_SEEK_SET, PRInt64(position)) : NS_ERROR_NO_INTERFACE;
  if (NS_FAILED(rv)) {
    NS_LOG_FAILED_CHECK("NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", rv);
    Stop(rv);
    return;
  }
  rv = listener->OnDataAvailable(this, context, input, PRUint32(position), count);
  // A listener can end the load by returning a failure, which comes back to it as the status of
  // OnStopRequest.
  if (NS_FAILED(rv)) {
    Stop(rv);
    return;
  }
  bool more = false;
  {
    ovMutexLock lock(mLock);
    // The position moves by the whole block however much the listener read, since the next step
    // seeks to it anyway.
    mPosition = position + count;
    more = mPosition < length;
  }
  if (!more) {
    Stop(NS_OK);
    return;
  }
  rv = PostStep();
  if (NS_FAILED(rv)) Stop(rv);
}

// Ends the load and releases what it used. Everything is swapped out under the lock, so a second
// call finds null pointers and does not notify the listener again. With mDataCache gone, a later
// AsyncOpen is refused.
void ovLocalCacheChannel::Stop(nsresult aStatus) {
  nsCOMPtr<nsIStreamListener> listener;
  nsCOMPtr<nsISupports> context;
  nsCOMPtr<ovIDataValidity> validity;
  nsCOMPtr<nsIInputStream> input;
  nsCOMPtr<ovIFileCache> cache;
  {
    ovMutexLock lock(mLock);
    if (mDataCache) {
      validity.swap(mValidity);
      input.swap(mInput);
      cache.swap(mDataCache);
    }
    // From here on PostStep posts nothing and validity changes are ignored, also while the calls
    // below are running.
    mDone = true;
    mPending = false;
    listener.swap(mListener);
    context.swap(mListenerContext);
  }
  // The map and the input are let go before the listener is told, so OnStopRequest finds the load
  // fully closed and IsPending false.
  if (validity) validity->RemoveListener(this);
  if (input) input->Close();
  if (cache) OV_LOG_SPLIT(OV_LOG_MODULE, OV_LOG_BONE, cache, "mDataCache");
  if (listener) listener->OnStopRequest(this, context, aStatus);
}

NS_IMETHODIMP ovLocalCacheChannel::OnValidityChanged(ovIDataValidity*, PRUint64 aOffset, PRUint64 aLength,
                                                     PRUint32 aState) {
  if (aState != ovIDataValidity::STATE_VALIDATED || aLength == 0) return NS_OK;
  {
    ovMutexLock lock(mLock);
    if (mDone || !mPending) return NS_OK;
    // Any overlap with the next block wakes the channel: a piece that starts
    // before the position can complete the block as well as one inside it.
    const PRUint64 blockEnd = mPosition + kBlockSize;
    // The end is capped when the sum overflows, since a wrapped value would look like a piece
    // before the position. With the position at 131072, a piece at 100000 of 50000 bytes ends at
    // 150000 and wakes the channel; one at 0 of 131072 bytes does not. Step still checks that the
    // whole block is validated.
    const PRUint64 end = aOffset + aLength < aOffset ? PR_UINT64_MAX : aOffset + aLength;
    if (aOffset >= blockEnd || end <= mPosition) return NS_OK;
  }
  return PostStep();
}

// nsIRequest

NS_IMETHODIMP ovLocalCacheChannel::GetName(nsACString& aName) {
  // Without a URI, as before Init, the caller's string is left untouched and the call succeeds.
  nsCOMPtr<nsIURI> uri;
  {
    ovMutexLock lock(mLock);
    uri = mURI;
  }
  if (!uri) return NS_OK;
  return uri->GetAsciiSpec(aName);
}

NS_IMETHODIMP ovLocalCacheChannel::IsPending(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  ovMutexLock lock(mLock);
  *aResult = mPending ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovLocalCacheChannel::GetStatus(nsresult* aStatus) {
  NS_ENSURE_ARG_POINTER(aStatus);
  *aStatus = NS_OK;
  return NS_OK;
}

// Only sets the flag; the stop itself comes from a posted step, so the listener is not called from
// inside Cancel. That step reports NS_ERROR_ABORT whatever status was passed in.
NS_IMETHODIMP ovLocalCacheChannel::Cancel(nsresult) {
  {
    ovMutexLock lock(mLock);
    mCanceled = true;
  }
  return PostStep();
}

// Takes effect at the next step: a block already being delivered is finished first.
NS_IMETHODIMP ovLocalCacheChannel::Suspend() {
  ovMutexLock lock(mLock);
  mSuspended = true;
  return NS_OK;
}

NS_IMETHODIMP ovLocalCacheChannel::Resume() {
  {
    ovMutexLock lock(mLock);
    mSuspended = false;
  }
  // The step that met the suspension posted no successor, so without this one the load would stay
  // where it was.
  return PostStep();
}

NS_IMETHODIMP ovLocalCacheChannel::GetLoadGroup(nsILoadGroup** aLoadGroup) {
  NS_ENSURE_ARG_POINTER(aLoadGroup);
  ovMutexLock lock(mLock);
  *aLoadGroup = mLoadGroup;
  NS_IF_ADDREF(*aLoadGroup);
  return NS_OK;
}

NS_IMETHODIMP ovLocalCacheChannel::SetLoadGroup(nsILoadGroup* aLoadGroup) {
  ovMutexLock lock(mLock);
  mLoadGroup = aLoadGroup;
  return NS_OK;
}

NS_IMETHODIMP ovLocalCacheChannel::GetLoadFlags(nsLoadFlags* aLoadFlags) {
  NS_ENSURE_ARG_POINTER(aLoadFlags);
  ovMutexLock lock(mLock);
  *aLoadFlags = mLoadFlags;
  return NS_OK;
}

NS_IMETHODIMP ovLocalCacheChannel::SetLoadFlags(nsLoadFlags aLoadFlags) {
  ovMutexLock lock(mLock);
  // The flag is added to whatever the caller passes, so the value mLoadFlags starts with cannot be
  // cleared.
  mLoadFlags = aLoadFlags | nsIRequest::INHIBIT_PERSISTENT_CACHING;
  return NS_OK;
}

// nsIChannel

NS_IMETHODIMP ovLocalCacheChannel::GetOriginalURI(nsIURI** aOriginalURI) { return GetURI(aOriginalURI); }

// One field serves as both URIs: setting the original one also changes what GetURI and GetName
// return.
NS_IMETHODIMP ovLocalCacheChannel::SetOriginalURI(nsIURI* aOriginalURI) {
  NS_ENSURE_TRUE_LOGGED(aOriginalURI, "aOriginalURI", NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  mURI = aOriginalURI;
  return NS_OK;
}

NS_IMETHODIMP ovLocalCacheChannel::GetURI(nsIURI** aURI) {
  NS_ENSURE_ARG_POINTER(aURI);
  // The lock is held until the reference is added; otherwise a setter on another thread could
  // release the URI between the copy and NS_IF_ADDREF.
  ovMutexLock lock(mLock);
  *aURI = mURI;
  NS_IF_ADDREF(*aURI);
  return NS_OK;
}

NS_IMETHODIMP ovLocalCacheChannel::GetOwner(nsISupports** aOwner) {
  NS_ENSURE_ARG_POINTER(aOwner);
  ovMutexLock lock(mLock);
  *aOwner = mOwner;
  NS_IF_ADDREF(*aOwner);
  return NS_OK;
}

NS_IMETHODIMP ovLocalCacheChannel::SetOwner(nsISupports* aOwner) {
  ovMutexLock lock(mLock);
  mOwner = aOwner;
  return NS_OK;
}

NS_IMETHODIMP ovLocalCacheChannel::GetNotificationCallbacks(nsIInterfaceRequestor** aCallbacks) {
  NS_ENSURE_ARG_POINTER(aCallbacks);
  ovMutexLock lock(mLock);
  *aCallbacks = mCallbacks;
  NS_IF_ADDREF(*aCallbacks);
  return NS_OK;
}

NS_IMETHODIMP ovLocalCacheChannel::SetNotificationCallbacks(nsIInterfaceRequestor* aCallbacks) {
  ovMutexLock lock(mLock);
  mCallbacks = aCallbacks;
  return NS_OK;
}

NS_IMETHODIMP ovLocalCacheChannel::GetSecurityInfo(nsISupports** aSecurityInfo) {
  NS_ENSURE_ARG_POINTER(aSecurityInfo);
  *aSecurityInfo = nullptr;
  return NS_OK;
}

NS_IMETHODIMP ovLocalCacheChannel::GetContentType(nsACString& aContentType) {
  ovMutexLock lock(mLock);
  aContentType.Assign(mContentType);
  return NS_OK;
}

NS_IMETHODIMP ovLocalCacheChannel::SetContentType(const nsACString& aContentType) {
  ovMutexLock lock(mLock);
  mContentType.Assign(aContentType);
  return NS_OK;
}

NS_IMETHODIMP ovLocalCacheChannel::GetContentCharset(nsACString& aContentCharset) {
  aContentCharset.Truncate();
  return NS_OK;
}

NS_IMETHODIMP ovLocalCacheChannel::SetContentCharset(const nsACString&) { return NS_OK; }

// A length the 32-bit attribute cannot hold reads as unknown, never as its
// low bits (a 5 GiB file would claim 1 GiB).
NS_IMETHODIMP ovLocalCacheChannel::GetContentLength(PRInt32* aContentLength) {
  NS_ENSURE_ARG_POINTER(aContentLength);
  ovMutexLock lock(mLock);
  *aContentLength = (mContentLength < 0 || mContentLength > PR_INT32_MAX) ? -1 : PRInt32(mContentLength);
  return NS_OK;
}

// AsyncOpen reads the same field. A length of 0 set here makes it skip the validity map, so the
// listener gets a start and a stop without data; other values do not change how much is delivered,
// which comes from the map.
NS_IMETHODIMP ovLocalCacheChannel::SetContentLength(PRInt32 aContentLength) {
  ovMutexLock lock(mLock);
  mContentLength = aContentLength;
  return NS_OK;
}

NS_IMETHODIMP ovLocalCacheChannel::Open(nsIInputStream** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_INVALID_ARG);
  *aResult = nullptr;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mDataCache, "mDataCache", NS_ERROR_NOT_INITIALIZED);
    mDone = mPending = mSuspended = mStartPending = false;
    // No step delivers anything to a channel read synchronously.
    mCanceled = true;
  }
  return OpenReader(aResult);
}

NS_IMETHODIMP ovLocalCacheChannel::AsyncOpen(nsIStreamListener* aListener, nsISupports* aContext) {
  NS_ENSURE_ARG_POINTER(aListener);
  nsCOMPtr<ovIFileCache> cache;
  {
    ovMutexLock lock(mLock);
    // Tested before any member is changed, so a second open does not disturb the one under way.
    if (mPending) return NS_ERROR_IN_PROGRESS;
    // After the stop the data cache is gone: a channel is opened once.
    NS_ENSURE_TRUE_LOGGED(mDataCache, "mDataCache", NS_ERROR_NOT_INITIALIZED);
    mListener = aListener;
    mListenerContext = aContext;
    mPending = mStartPending = true;
    mDone = mCanceled = mSuspended = false;
    mOpenFailure = NS_OK;
    mPosition = 0;
    cache = mDataCache;
  }
  nsCOMPtr<ovIDataValidity> validity;
  nsCOMPtr<nsIInputStream> input;
  PRUint64 length = 0;
  nsresult rv = NS_OK;
  PRInt64 size = 0;
  {
    ovMutexLock lock(mLock);
    size = mContentLength;
  }
  // Empty data has no validity map: there is nothing to wait for.
  if (size != 0) {
    rv = cache->GetValidity(getter_AddRefs(validity));
    if (NS_SUCCEEDED(rv)) rv = validity->GetLength(&length);
  }
  // OpenReader takes mLock itself and is therefore called between the two locked parts.
  if (NS_SUCCEEDED(rv)) rv = OpenReader(getter_AddRefs(input));
  // Registered last, so that a failure of the earlier calls leaves no listener behind in the map.
  if (NS_SUCCEEDED(rv) && validity) rv = validity->AddListener(this);
  {
    ovMutexLock lock(mLock);
    if (NS_FAILED(rv)) {
      NS_LOG_FAILED_CHECK("NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", rv);
      // The listener hears of it as the stop, on the channel's thread.
      mOpenFailure = rv;
    } else {
      mValidity = validity;
      mInput = input;
      mDataLength = length;
    }
  }
  rv = PostStep();
  if (NS_FAILED(rv)) {
    // A channel that cannot be opened calls no listener.
    {
      ovMutexLock lock(mLock);
      // Clearing the listener first lets Stop release the map, the input and the cache without
      // calling OnStopRequest; the caller learns of the failure from the return value alone.
      mListener = nullptr;
      mListenerContext = nullptr;
    }
    Stop(rv);
    return rv;
  }
  return NS_OK;
}
