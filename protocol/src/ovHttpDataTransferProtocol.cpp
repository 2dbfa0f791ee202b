/*
 * Downloads one resource over HTTP in chunks and stores the bytes in its file cache. Init collects
 * the collaborators, Resume asks the source provider for a peer, and OnSourceFound leads to
 * StartChunk, which hooks a free range in the cache's validity map and opens the channel. The
 * channel then calls OnStartRequest, OnDataAvailable and OnStopRequest: the body gathers in
 * mBuffer, FlushBuffer checks and writes it, ReleaseChunk gives back what was not stored, and
 * OnStopRequest starts the next chunk or looks for another source. mLock guards the members, which
 * methods copy into locals before calling the observer, provider, cache or map. Where the map's
 * lock wrapper and mLock are both held, the wrapper is taken first.
 */
#include "ovHttpDataTransferProtocol.h"

#include <algorithm>
#include <new>

#include "network/core/src/ovPostedFunction.h"
#include "nsComponentManagerUtils.h"
#include "nsIInputStream.h"
#include "nsIEventQueueService.h"
#include "nsMemory.h"
#include "nsISeekableStream.h"
#include "nsIStorageStream.h"
#include "nsServiceManagerUtils.h"
#include "ovIBinaryStorage.h"
#include "ovIHexConverter.h"
#include "ovIHostVersionService.h"
#include "ovILocalDataCacheManager.h"
#include "ovISourceService.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "protocol/src/ovHttpDataRange.h"
#include "protocol/src/ovSourceClock.h"
#include "protocol/src/ovSourceService.h"

#define OV_LOG_MODULE "http_download"

namespace {

// The stall timer's callback; holds the protocol until it fires or is
// cancelled.
class StallWatch final : public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  explicit StallWatch(ovHttpDataTransferProtocol* aOwner) : mOwner(aOwner) {}
  NS_IMETHOD OnTimer(const char*, nsISupports*) override {
    // The local reference keeps the protocol alive through OnStallCheck even if mOwner was the
    // last one. Emptying mOwner first also makes a second firing do nothing.
    nsRefPtr<ovHttpDataTransferProtocol> owner = mOwner;
    mOwner = nullptr;
    if (owner) owner->OnStallCheck();
    return NS_OK;
  }

 private:
  ~StallWatch() = default;
  nsRefPtr<ovHttpDataTransferProtocol> mOwner;
};
NS_IMPL_ISUPPORTS1(StallWatch, ovITimerCallback)

const PRUint32 kHashMD5 = 2;

// The view borrows the string's memory, so it must not outlive aText. The length is passed
// explicitly, so no terminator is needed.
std::string_view View(const nsACString& aText) { return std::string_view(aText.BeginReading(), aText.Length()); }

}  // namespace

// Interfaces that this class reaches through a derived one are cast by hand along one fixed path.
// A request for nsISupports matches no branch, leaves found null and is answered by
// ovWeakReferenceSupport, as are IDs that FindInterface does not know.
NS_IMETHODIMP ovHttpDataTransferProtocol::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  if (!aInstancePtr) return NS_ERROR_NULL_POINTER;
  nsISupports* found = nullptr;
  if (aIID.Equals(NS_GET_IID(nsIRequest)))
    found = static_cast<nsIRequest*>(static_cast<ovIDataTransferProtocol*>(this));
  else if (aIID.Equals(NS_GET_IID(nsIRequestObserver)))
    found = static_cast<nsIRequestObserver*>(static_cast<nsIStreamListener*>(this));
  else if (!aIID.Equals(NS_GET_IID(nsISupports)))
    found = ns_impl::FindInterface<ovHttpDataTransferProtocol, ovIDataTransferProtocol, nsIStreamListener,
                                   ovISourceProviderCallback>(this, aIID);
  if (found) return ns_impl::FinishQuery(found, aInstancePtr);
  return ovWeakReferenceSupport::QueryInterface(aIID, aInstancePtr);
}

// Decides whether an answer can serve the chunk and sets aStart and aEnd, both inclusive, on
// success alone. For chunk 1000-1999, "bytes 1000-1499/5000" with Content-Length 500 is accepted
// as a shorter answer, while a range starting at 900 or a Content-Length of 501 is refused.
bool ovHttpDataTransferProtocol::AcceptResponse(const nsACString* aContentRange, const nsACString* aContentLength,
                                                PRUint64 aChunkFirst, PRUint64 aChunkLast, PRUint64 aFileLength,
                                                PRUint64* aStart, PRUint64* aEnd) {
  PRUint64 length = 0;
  // Refusing length 0 also keeps length - 1 below from wrapping around.
  if (!aContentLength || !ovHttpDataRange::ParseNumber(View(*aContentLength), length) || length == 0) return false;
  if (!aContentRange) {
    // Only the whole file: its bytes outside the chunk are not taken.
    if (length != aFileLength) return false;
    *aStart = 0;
    *aEnd = length - 1;
    return true;
  }
  PRUint64 start = 0, end = 0;
  if (!ovHttpDataRange::ParseContentRange(View(*aContentRange), start, end)) return false;
  // The order matters: end < start is ruled out first, so end - start + 1 cannot underflow in the
  // last comparison.
  if (end < start || start < aChunkFirst || end > aChunkLast || end - start + 1 != length) return false;
  *aStart = start;
  *aEnd = end;
  return true;
}

// Turns status and headers into one result: status 0 means no answer came, a status outside
// 200-299 becomes an OV_ERROR_HTTP_STATUS code, and headers that do not fit the chunk give
// NS_ERROR_UNEXPECTED. A 206 without Content-range is refused because nothing says which bytes it
// carries.
nsresult ovHttpDataTransferProtocol::ReadAnswer(PRUint32 aHttpStatus, const nsACString* aContentRange,
                                                const nsACString* aContentLength, PRUint64 aChunkFirst,
                                                PRUint64 aChunkLast, PRUint64 aFileLength, PRUint64* aStart,
                                                PRUint64* aEnd) {
  if (aHttpStatus == 0) return NS_BINDING_FAILED;
  if (aHttpStatus < 200 || aHttpStatus > 299) return OV_ERROR_HTTP_STATUS(aHttpStatus);
  // Without "Content-range" only a 200 of the whole file is taken.
  if (!aContentRange && aHttpStatus != 200) return NS_ERROR_UNEXPECTED;
  if (!AcceptResponse(aContentRange, aContentLength, aChunkFirst, aChunkLast, aFileLength, aStart, aEnd))
    return NS_ERROR_UNEXPECTED;
  return NS_OK;
}

// Compares text with text: the digest is encoded and the header is not decoded, so a header with
// different padding or extra spaces counts as a mismatch.
bool ovHttpDataTransferProtocol::DigestMatches(const nsACString& aContentMD5, const PRUint8* aDigest,
                                               PRUint32 aLength) {
  return View(aContentMD5) == ovHttpDataRange::DigestText(aDigest, aLength);
}

// Records the state and tells the observer with mLock released, so the observer may call back into
// this object. With aFinal the observer is detached before the call, so later states reach nobody
// until SetObserver is called again.
void ovHttpDataTransferProtocol::NotifyState(nsresult aState, nsresult aStatus, bool aFinal) {
  nsCOMPtr<ovIDataTransferProtocolObserver> observer;
  nsCOMPtr<nsISupports> context;
  {
    ovMutexLock lock(mLock);
    mState = aState;
    observer = mObserver;
    context = mObserverContext;
    if (aFinal && mObserver) {
      OV_LOG_SPLIT(OV_LOG_MODULE, OV_LOG_SKIN, mObserver.get(), "mObserver");
      mObserver = nullptr;
    }
  }
  if (observer) observer->OnStateChange(this, context, aState, aStatus);
}

// Runs aWork on the thread of mQueue: posted when called from another thread, inline when already
// there.
void ovHttpDataTransferProtocol::OnSocketThread(std::function<void()> aWork) {
  nsCOMPtr<nsIEventQueue> queue;
  {
    ovMutexLock lock(mLock);
    queue = mQueue;
  }
  // Starting from PR_TRUE makes a missing queue or a failed thread check fall through to the
  // inline call. A failed post ends there too, so the work is not lost.
  PRBool here = PR_TRUE;
  if (queue && NS_SUCCEEDED(queue->IsOnCurrentThread(&here)) && !here &&
      NS_SUCCEEDED(OV_PostFunction(queue, aWork)))
    return;
  aWork();
}

// ---- nsIRequest ----

NS_IMETHODIMP ovHttpDataTransferProtocol::GetName(nsACString&) { return NS_OK; }

NS_IMETHODIMP ovHttpDataTransferProtocol::IsPending(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  ovMutexLock lock(mLock);
  *aResult = OvDownloadStateIsPending(mState) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

// Reports the OV_DOWNLOAD_ state last set by NotifyState; the error code passed along with that
// state is not kept.
NS_IMETHODIMP ovHttpDataTransferProtocol::GetStatus(nsresult* aStatus) {
  NS_ENSURE_ARG_POINTER(aStatus);
  ovMutexLock lock(mLock);
  *aStatus = mState;
  return NS_OK;
}

// Stops the download and detaches it from its cache, provider and channel. Since these members end
// up null, the object needs Init before it can download again.
NS_IMETHODIMP ovHttpDataTransferProtocol::Cancel(nsresult aReason) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Cancel with result 0x%08x", static_cast<unsigned>(aReason));
  nsCOMPtr<ovIHttpClientChannel> channel;
  nsCOMPtr<ovIFileCache> cache;
  nsCOMPtr<ovISourceProvider> provider;
  nsCOMPtr<nsISupports> context;
  {
    ovMutexLock lock(mLock);
    if (mChannel) OV_LOG_SPLIT(OV_LOG_MODULE, OV_LOG_SKIN, mChannel.get(), "mChannel");
    channel.swap(mChannel);
    // Taking mCache is what tells the listener methods that the download is over: an OnStopRequest
    // arriving later finds it null, reports OV_DOWNLOAD_IDLE and starts no further chunk.
    cache.swap(mCache);
    provider.swap(mSourceProvider);
    context.swap(mObserverContext);
    mDownloaded = 0;
  }
  if (provider) provider->CancelQuery();
  if (channel) {
    nsCOMPtr<nsIRequest> request = static_cast<nsIRequest*>(channel.get());
    // The lambda holds its own reference to the request, because mChannel has already been emptied
    // and the work may run later on another thread.
    OnSocketThread([request, aReason] { request->Cancel(aReason); });
  } else {
    // Without a channel no OnStopRequest will follow, so the final state is announced here.
    NotifyState(OV_DOWNLOAD_IDLE, aReason, true);
  }
  if (!cache) return NS_OK;
  // OnStopRequest returns before its own flush once mCache is null, so the received part of the
  // chunk is saved here. This must precede closing the stream, which FlushBuffer writes to, and
  // releasing the chunk, which skips the bytes FlushBuffer has committed.
  nsresult rv = FlushBuffer(cache, false);
  if (NS_FAILED(rv))
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Flush of download buffer failed with 0x%08x",
                 static_cast<unsigned>(rv));
  nsCOMPtr<nsIOutputStream> output;
  {
    ovMutexLock lock(mLock);
    output.swap(mOutput);
  }
  if (output) output->Close();
  DropBuffer();
  rv = ReleaseChunkLocked(cache);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Pauses the channel, if there is one, and withdraws a pending source query. Channel, chunk and
// buffer stay in place so that Resume can carry on with the same request.
NS_IMETHODIMP ovHttpDataTransferProtocol::Suspend() {
  nsCOMPtr<ovISourceProvider> provider;
  nsCOMPtr<ovIHttpClientChannel> channel;
  nsCString name, id;
  {
    ovMutexLock lock(mLock);
    provider = mSourceProvider;
    channel = mChannel;
    name = mName;
    id = mId;
  }
  if (channel) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Suspending existing channel, resource %s(%s)", name.get(), id.get());
    nsCOMPtr<nsIRequest> request = static_cast<nsIRequest*>(channel.get());
    OnSocketThread([request] { request->Suspend(); });
  }
  if (provider) provider->CancelQuery();
  NotifyState(OV_DOWNLOAD_SUSPENDED, NS_OK, false);
  return NS_OK;
}

// Continues a suspended channel, or asks for a source when there is none. The second case is also
// how a fresh download begins, since Init creates no channel.
NS_IMETHODIMP ovHttpDataTransferProtocol::Resume() {
  nsCOMPtr<ovIHttpClientChannel> channel;
  nsCString name, id;
  {
    ovMutexLock lock(mLock);
    channel = mChannel;
    mDownloaded = 0;
    name = mName;
    id = mId;
  }
  if (channel) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Resuming existing channel, resource %s(%s)", name.get(), id.get());
    // The state is announced before the channel is resumed, so it cannot overwrite one that the
    // resumed transfer reports.
    NotifyState(OV_DOWNLOAD_DOWNLOADING, NS_OK, false);
    nsCOMPtr<nsIRequest> request = static_cast<nsIRequest*>(channel.get());
    OnSocketThread([request] { request->Resume(); });
    return NS_OK;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Quering source for resource %s(%s)", name.get(), id.get());
  return QuerySource();
}

NS_IMETHODIMP ovHttpDataTransferProtocol::GetLoadGroup(nsILoadGroup** aLoadGroup) {
  NS_ENSURE_ARG_POINTER(aLoadGroup);
  *aLoadGroup = nullptr;
  return NS_OK;
}

NS_IMETHODIMP ovHttpDataTransferProtocol::SetLoadGroup(nsILoadGroup*) { return NS_OK; }

NS_IMETHODIMP ovHttpDataTransferProtocol::GetLoadFlags(nsLoadFlags* aLoadFlags) {
  NS_ENSURE_ARG_POINTER(aLoadFlags);
  *aLoadFlags = 0;
  return NS_OK;
}

NS_IMETHODIMP ovHttpDataTransferProtocol::SetLoadFlags(nsLoadFlags) { return NS_OK; }

// ---- ovIDataTransferProtocol ----

NS_IMETHODIMP ovHttpDataTransferProtocol::SetObserver(ovIDataTransferProtocolObserver* aObserver,
                                                      nsISupports* aContext) {
  ovMutexLock lock(mLock);
  mObserver = aObserver;
  mObserverContext = aContext;
  if (aObserver) OV_LOG_JOINT(OV_LOG_MODULE, OV_LOG_SKIN, aObserver, "mObserver");
  return NS_OK;
}

// Looks up everything into locals first and fills the members together under mLock, so a failed
// lookup leaves the object as it was.
NS_IMETHODIMP ovHttpDataTransferProtocol::Init(ovIResource* aResource) {
  NS_ENSURE_TRUE(aResource, NS_ERROR_NULL_POINTER);
  nsresult rv;
  nsCOMPtr<ovILocalDataCacheManager> caches = do_GetService(OV_LOCALDATACACHEMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIFileCache> cache;
  rv = caches->GetDataCacheAs(aResource, getter_AddRefs(cache));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISourceService> sources = do_GetService(OV_SOURCESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISourceProvider> provider;
  rv = sources->GetSourceProvider(aResource, getter_AddRefs(provider));
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_JOINT(OV_LOG_MODULE, OV_LOG_SKIN, provider.get(), "mSourceProvider");
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> queue;
  rv = context->GetEventQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  // Id and name are used here for log lines, so failing to read them does not fail Init.
  nsCString id, name;
  (void)aResource->GetId(id);
  (void)aResource->GetProperty(NS_LITERAL_CSTRING("Name"), name);
  OV_LOG_JOINT(OV_LOG_MODULE, OV_LOG_SKIN, aResource, "resource");
  ovMutexLock lock(mLock);
  mCache = cache;
  mSourceProvider = provider;
  mNetworkContext = context;
  mQueue = queue;
  mId = id;
  mName = name;
  mResource = aResource;
  return NS_OK;
}

// Counts body bytes as they arrive since the last Resume or Cancel. Bytes outside the chunk count
// too although they are dropped, so the figure can exceed what was stored.
NS_IMETHODIMP ovHttpDataTransferProtocol::GetDownloadedBytes(PRUint64* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  ovMutexLock lock(mLock);
  *aResult = mDownloaded;
  return NS_OK;
}

// ---- sources ----

nsresult ovHttpDataTransferProtocol::QuerySource() {
  nsCOMPtr<ovISourceProvider> provider;
  nsCOMPtr<nsIEventQueue> queue;
  {
    ovMutexLock lock(mLock);
    provider = mSourceProvider;
    queue = mQueue;
  }
  // Cancel takes the provider away, so a late retry after it ends quietly here.
  if (!provider) return NS_OK;
  // Announced before the query: set afterwards, it could overwrite a state that OnSourceFound had
  // already reported.
  NotifyState(OV_DOWNLOAD_FINDINGSOURCES, NS_OK, false);
  nsresult rv = provider->QuerySource(this, queue);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The provider's answer to QuerySource. A failure is reported as OV_DOWNLOAD_NOSOURCES but not as
// final, so the observer stays attached. The return value is NS_OK even when the chunk could not
// be started, since that case is handled here by asking for another source.
NS_IMETHODIMP ovHttpDataTransferProtocol::OnSourceFound(nsresult aStatus, const nsACString& aSource) {
  if (NS_FAILED(aStatus)) {
    NotifyState(OV_DOWNLOAD_NOSOURCES, aStatus, false);
    return NS_OK;
  }
  NotifyState(OV_DOWNLOAD_CONNECTING, NS_OK, false);
  // Must come before StartChunk, which reads the mNewChannel flag set here.
  CheckPeerVersion(aSource);
  nsresult rv = StartChunk(aSource, false);
  if (NS_FAILED(rv)) {
    nsCString name, id, peer(aSource);
    {
      ovMutexLock lock(mLock);
      name = mName;
      id = mId;
    }
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH,
                "Sync failure of download from %s (0x%08x), quering source for resource %s(%s)", peer.get(),
                static_cast<unsigned>(rv), name.get(), id.get());
    QuerySource();
  }
  return NS_OK;
}

// Records a vote against the peer and returns whether to leave it alone. True is also the answer
// whenever the votes cannot be read, so an error never leads to asking the same peer again. Under
// the limits of ovDisvaluedSourceInfo, the first two votes within 600 s leave the peer enabled and
// the third disables it.
bool ovHttpDataTransferProtocol::VoteAgainst(const nsACString& aPeer) {
  nsresult rv;
  nsCOMPtr<ovISourceService> sources = do_GetService(OV_SOURCESERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return true;
  sources->DisvalueSource(aPeer);
  // Without the votes to read, the source is left to the provider.
  nsRefPtr<ovSourceService> own;
  if (NS_FAILED(sources->QueryInterface(NS_GET_IID(ovSourceService), getter_AddRefs(own))) || !own) return true;
  bool disabled = true;
  if (NS_FAILED(own->IsSourceDisabled(aPeer, &disabled))) return true;
  return disabled;
}

// Decides whether the peer's channel may be kept between chunks. A version that cannot be read
// leaves mNewChannel as it was for the previous peer.
void ovHttpDataTransferProtocol::CheckPeerVersion(const nsACString& aPeer) {
  nsresult rv;
  nsCOMPtr<ovIHostVersionService> versions = do_GetService(OV_HOSTVERSIONSERVICE_CONTRACTID, &rv);
  PRInt32 major = 0, minor = 0;
  nsCString rest;
  const nsCString peer(aPeer);
  if (NS_SUCCEEDED(rv)) rv = versions->GetVersion(peer.get(), &major, &minor, rest);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x",
                   static_cast<unsigned>(rv));
    return;
  }
  // Version 0.53 gives false, so each chunk gets a new channel; 0.54 and 1.0 give true, and the
  // channel is reused.
  const bool newer = major > 0 || (major == 0 && minor > 53);
  ovMutexLock lock(mLock);
  mNewChannel = !newer;
}

// ---- chunks ----

nsresult ovHttpDataTransferProtocol::StartChunk(const nsACString& aPeer, bool aFreshChannel) {
  nsCOMPtr<ovIHttpClientChannel> channel;
  nsCOMPtr<ovINetworkContext> context;
  nsCString name, id;
  nsresult rv;
  {
    ovMutexLock lock(mLock);
    if (!mCache) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Cache already released");
      return NS_ERROR_ABORT;
    }
    mReusedConnection = false;
    // A new channel is made when there is none, when the peer's version calls for one, or when the
    // caller wants to avoid a kept connection. Otherwise mReusedConnection records the reuse,
    // which OnStopRequest needs to judge a failure without an answer.
    if (!mChannel || mNewChannel || aFreshChannel) {
      nsCOMPtr<ovIHttpClientChannel> made = do_CreateInstance(OV_HTTPCLIENTCHANNEL_CONTRACTID, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      if (mChannel) OV_LOG_SPLIT(OV_LOG_MODULE, OV_LOG_SKIN, mChannel.get(), "mChannel");
      mChannel = made;
      OV_LOG_JOINT(OV_LOG_MODULE, OV_LOG_SKIN, mChannel.get(), "mChannel");
    } else {
      mReusedConnection = true;
    }
    channel = mChannel;
    context = mNetworkContext;
    mPeer = aPeer;
    // Reset for each request, so that OnStopRequest can tell whether this one was answered.
    mStarted = false;
    name = mName;
    id = mId;
  }
  rv = channel->Init(context);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = channel->SetPeer(aPeer);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString path;
  rv = BuildRequestPath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = channel->SetRequestPath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  // Hooks a range in the map, so it comes after the channel setup and the path: a failure in those
  // steps leaves nothing hooked.
  rv = ChooseChunk(channel);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = channel->SetRequestHeader(NS_LITERAL_CSTRING("Connection"), NS_LITERAL_CSTRING("Keep-Alive"));
  if (NS_SUCCEEDED(rv)) {
    PRUint64 first, last;
    {
      ovMutexLock lock(mLock);
      first = mChunkFirst;
      last = mChunkLast;
    }
    const nsCString peer(aPeer);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH,
                "Start chunk download (%llu-%llu) of resource %s(%s) from peer %s, request is %s",
                static_cast<unsigned long long>(first), static_cast<unsigned long long>(last), name.get(), id.get(),
                peer.get(), path.get());
    rv = channel->AsyncOpen(this, nullptr);
  }
  // Armed once the request is open, so a peer that accepts it and then sends nothing is noticed as
  // well.
  if (NS_SUCCEEDED(rv)) ArmStallCheck();
  if (NS_FAILED(rv)) {
    // Nothing was asked: the chunk goes back.
    nsCOMPtr<ovIFileCache> cache;
    {
      ovMutexLock lock(mLock);
      cache = mCache;
    }
    if (cache) ReleaseChunkLocked(cache);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Builds "/?datarequest=" followed by the resource's "Hash" property in hex. The hash is the only
// thing that names the resource to the peer, so a resource without one cannot be requested.
nsresult ovHttpDataTransferProtocol::BuildRequestPath(nsACString& aPath) {
  nsCOMPtr<ovIResource> resource;
  {
    ovMutexLock lock(mLock);
    mRequestPath.Truncate();
    resource = mResource;
  }
  NS_ENSURE_TRUE(resource, NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIBinaryStorage> hash;
  nsresult rv = resource->GetBinaryProperty(NS_LITERAL_CSTRING("Hash"), getter_AddRefs(hash));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(hash, NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIHexConverter> hex = do_GetService(OV_HEXCONVERTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString text;
  rv = hex->EncodeStorage(hash, text);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString path("/?datarequest=");
  path.Append(text);
  ovMutexLock lock(mLock);
  mRequestPath = path;
  aPath = path;
  return NS_OK;
}

// Picks the first free run of the file, hooks it and writes it into the request headers.
// NS_ERROR_NOT_RESUMABLE means nothing is free, which is also the result for a map of length 0.
nsresult ovHttpDataTransferProtocol::ChooseChunk(ovIHttpClientChannel* aChannel) {
  nsCOMPtr<ovIFileCache> cache;
  nsCString name, id;
  {
    ovMutexLock lock(mLock);
    cache = mCache;
    name = mName;
    id = mId;
  }
  if (!cache) return NS_ERROR_ABORT;
  nsCOMPtr<ovIDataValidity> map;
  nsresult rv = cache->SetValidityMapFile(getter_AddRefs(map));
  NS_ENSURE_SUCCESS(rv, rv);
  // Stays in scope until the method returns, so finding the free run and hooking it happen under
  // one hold of the wrapper.
  nsCOMPtr<nsISupports> mapLock;
  rv = map->GetLockWrapper(getter_AddRefs(mapLock));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint64 length = 0;
  rv = map->GetLength(&length);
  NS_ENSURE_SUCCESS(rv, rv);
  ovValidityRanges free;
  if (length > 0) {
    rv = map->GetRanges(0, length, ovIDataValidity::STATE_FREE, &free.mOffsets, &free.mLengths, &free.mCount);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (free.mCount == 0) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "There are no more free chunks to download, resource %s(%s)",
                name.get(), id.get());
    return NS_ERROR_NOT_RESUMABLE;
  }
  const PRUint64 first = free.mOffsets[0];
  PRUint64 run = free.mLengths[0];
  // Cuts the run to kChunkSize at most; a shorter run is taken whole, so a chunk can be small.
  if (run > kChunkSize - 1) run = kChunkSize;
  // Once hooked, the run is no longer among the free ranges and will not be picked twice.
  // ReleaseChunk has to undo this for the bytes that do not get stored.
  rv = map->SetState(0, 0, first, run, ovIDataValidity::STATE_HOOKED);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    mChunkFirst = first;
    // Last byte, inclusive: first 1000 with run 500 gives 1499, and the header below reads
    // "bytes=1000-1499".
    mChunkLast = first + run - 1;
    mCommitted = 0;
    mCommitStart = first;
    mHasChunk = true;
  }
  char range[64];
  snprintf(range, sizeof range, "bytes=%lld-%lld", static_cast<long long>(first),
           static_cast<long long>(first + run - 1));
  rv = aChannel->SetRequestHeader(NS_LITERAL_CSTRING("Range"), nsDependentCString(range));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint64 valid = 0;
  rv = map->GetStateLength(ovIDataValidity::STATE_VALIDATED, &valid);
  NS_ENSURE_SUCCESS(rv, rv);
  char text[32];
  snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(valid));
  rv = aChannel->SetRequestHeader(NS_LITERAL_CSTRING("OV-data-valid"), nsDependentCString(text));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Gives back the hooked bytes that were not committed; the caller must hold the map's lock
// wrapper. For chunk 1000-1999 with 300 bytes committed from 1200, it releases 200 bytes at 1000
// and 500 bytes at 1500. A fully committed chunk releases nothing.
nsresult ovHttpDataTransferProtocol::ReleaseChunk(ovIDataValidity* aMap) {
  PRUint64 first, last, commitStart, committed;
  {
    ovMutexLock lock(mLock);
    if (!mHasChunk) return NS_OK;
    first = mChunkFirst;
    last = mChunkLast;
    commitStart = mCommitStart;
    committed = mCommitted;
    // Clearing the flag in the same locked block as the copy makes a second call return at once,
    // so the range is not released twice.
    mHasChunk = false;
    mCommitted = 0;
  }
  const PRUint64 chunkLength = last - first + 1;
  nsresult rv = NS_OK;
  if (committed == 0) {
    rv = aMap->ReleaseHooks(first, chunkLength);
  } else if (committed < chunkLength) {
    if (commitStart > first) rv = aMap->ReleaseHooks(first, commitStart - first);
    const PRUint64 tail = commitStart + committed;
    if (NS_SUCCEEDED(rv) && tail <= last) rv = aMap->ReleaseHooks(tail, last - tail + 1);
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// ReleaseChunk for callers that do not hold the map's wrapper; OnStopRequest holds it already and
// calls ReleaseChunk directly.
nsresult ovHttpDataTransferProtocol::ReleaseChunkLocked(ovIFileCache* aCache) {
  {
    ovMutexLock lock(mLock);
    if (!mHasChunk) return NS_OK;
  }
  nsCOMPtr<ovIDataValidity> map;
  nsresult rv = aCache->SetValidityMapFile(getter_AddRefs(map));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISupports> mapLock;
  rv = map->GetLockWrapper(getter_AddRefs(mapLock));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ReleaseChunk(map);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

void ovHttpDataTransferProtocol::DropBuffer() {
  ovMutexLock lock(mLock);
  mHasBuffer = false;
  // Swapping with an empty string gives back the memory reserved for the chunk, which clear()
  // would normally keep.
  std::string().swap(mBuffer);
  mHashUtil = nullptr;
}

// Moves the buffered body into the cache file and marks it validated. Returns
// NS_ERROR_FILE_CORRUPTED, with nothing written, when the digest does not match. With aSucceeded
// false the digest is not compared, because it covers a whole body and this one may have stopped
// midway; what arrived is still stored.
nsresult ovHttpDataTransferProtocol::FlushBuffer(ovIFileCache* aCache, bool aSucceeded) {
  std::string body;
  nsCOMPtr<ovIHashUtil> hasher;
  PRUint32 digestLength;
  PRUint64 start;
  nsCString expected, name, id, peer;
  bool haveExpected;
  nsCOMPtr<nsIOutputStream> output;
  {
    ovMutexLock lock(mLock);
    if (!mHasBuffer) return NS_OK;
    // The buffer is claimed under the lock, so a second flush finds none and returns NS_OK.
    mHasBuffer = false;
    body.swap(mBuffer);
    hasher.swap(mHashUtil);
    digestLength = mDigestLength;
    start = mBufferStart;
    expected = mContentMD5;
    haveExpected = mHaveContentMD5;
    output = mOutput;
    name = mName;
    id = mId;
    peer = mPeer;
  }
  if (aSucceeded) {
    NS_ENSURE_TRUE(hasher, NS_ERROR_UNEXPECTED);
    if (!haveExpected) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Content-MD5 header not provided, no check sum");
    } else {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Getting Content-MD5: %s", expected.get());
      PRUint8 digest[64];
      // Finish is given no buffer size, so the length reported by Init has to be checked against
      // the array first.
      NS_ENSURE_TRUE(digestLength <= sizeof digest, NS_ERROR_UNEXPECTED);
      nsresult rv = hasher->Finish(digest);
      NS_ENSURE_SUCCESS(rv, rv);
      if (!DigestMatches(expected, digest, digestLength)) {
        const std::string text = ovHttpDataRange::DigestText(digest, digestLength);
        OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Assertion failed: equals, MD5 check sum of data failed !!!, sum is %s",
                     text.c_str());
        return NS_ERROR_FILE_CORRUPTED;
      }
    }
  }
  if (body.empty()) return NS_OK;
  NS_ENSURE_TRUE(output, NS_ERROR_UNEXPECTED);
  nsresult rv;
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(output, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The stream is shared by successive chunks, so its position is set for each one.
  rv = seekable->Seek(nsISeekableStream::NS_SEEK_SET, static_cast<PRInt64>(start));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint64 written = 0;
  while (written < body.size()) {
    PRUint32 wrote = 0;
    // Writes at most 1 MiB (1048576 bytes) per call, which keeps the length within PRUint32 for a
    // body of any size.
    const PRUint32 want = static_cast<PRUint32>(std::min<PRUint64>(body.size() - written, 1u << 20));
    rv = output->Write(body.data() + written, want, &wrote);
    // A write that succeeds with 0 bytes would loop forever, so it ends the loop too; the size
    // comparison at the end then turns it into NS_ERROR_FAILURE.
    if (NS_FAILED(rv) || wrote == 0) break;
    written += wrote;
  }
  aCache->PlanFlush();
  // Runs after a failed write as well: the bytes that did reach the stream are kept and counted in
  // mCommitted, so ReleaseChunk gives back just the rest.
  if (written > 0) {
    nsCOMPtr<ovIDataValidity> map;
    nsresult mapRv = aCache->SetValidityMapFile(getter_AddRefs(map));
    NS_ENSURE_SUCCESS(mapRv, mapRv);
    nsCOMPtr<nsISupports> mapLock;
    mapRv = map->GetLockWrapper(getter_AddRefs(mapLock));
    NS_ENSURE_SUCCESS(mapRv, mapRv);
    mapRv = map->SetState(0, 0, start, written, ovIDataValidity::STATE_VALIDATED);
    NS_ENSURE_SUCCESS(mapRv, mapRv);
    ovMutexLock lock(mLock);
    if (mCommitted == 0) mCommitStart = start;
    mCommitted += written;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(written == body.size(), NS_ERROR_FAILURE);
  return NS_OK;
}

// ---- the channel's listener ----

NS_IMETHODIMP ovHttpDataTransferProtocol::OnStartRequest(nsIRequest* aRequest, nsISupports*) {
  // The channel's status is the answer's HTTP status, 0 while none came.
  nsresult code = NS_OK;
  if (aRequest) aRequest->GetStatus(&code);
  const PRUint32 httpStatus = static_cast<PRUint32>(code);
  if (httpStatus == 0) return NS_BINDING_FAILED;
  {
    ovMutexLock lock(mLock);
    // Set before the status is judged, so a 404 counts as an answer: OnStopRequest then votes
    // against the peer instead of treating it as silent.
    mStarted = true;
  }
  if (httpStatus < 200 || httpStatus > 299) return OV_ERROR_HTTP_STATUS(httpStatus);
  nsCOMPtr<ovIFileCache> cache;
  nsCOMPtr<ovIHttpClientChannel> channel;
  PRUint64 chunkFirst, chunkLast;
  nsCString name, id, peer;
  {
    ovMutexLock lock(mLock);
    cache = mCache;
    channel = mChannel;
    chunkFirst = mChunkFirst;
    chunkLast = mChunkLast;
    name = mName;
    id = mId;
    peer = mPeer;
  }
  if (!cache) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Cache already released");
    return NS_ERROR_ABORT;
  }
  NS_ENSURE_TRUE(channel, NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIDataValidity> map;
  nsresult rv = cache->SetValidityMapFile(getter_AddRefs(map));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint64 fileLength = 0;
  rv = map->GetLength(&fileLength);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString range, length, md5;
  // A header counts as present when the lookup succeeds; ReadAnswer gets null for an absent one.
  const bool haveRange = NS_SUCCEEDED(channel->GetResponseHeader(NS_LITERAL_CSTRING("Content-range"), range));
  const bool haveLength = NS_SUCCEEDED(channel->GetResponseHeader(NS_LITERAL_CSTRING("Content-Length"), length));
  const bool haveMD5 = NS_SUCCEEDED(channel->GetResponseHeader(NS_LITERAL_CSTRING("Content-MD5"), md5));
  if (haveRange)
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Received Content-range: %s", range.get());
  else
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH,
                "Download response doesn't contain Content-range header, peer %s, resource %s(%s)", peer.get(),
                name.get(), id.get());
  PRUint64 start = 0, end = 0;
  if (NS_FAILED(ReadAnswer(httpStatus, haveRange ? &range : nullptr, haveLength ? &length : nullptr, chunkFirst,
                           chunkLast, fileLength, &start, &end))) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Response of peer %s does not fit the chunk (%llu-%llu), resource %s(%s)",
                 peer.get(), static_cast<unsigned long long>(chunkFirst), static_cast<unsigned long long>(chunkLast),
                 name.get(), id.get());
    return NS_ERROR_UNEXPECTED;
  }
  nsCOMPtr<ovIHashUtil> hasher = do_CreateInstance(OV_HASHUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 digestLength = 0;
  rv = hasher->Init(kHashMD5, &digestLength);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIOutputStream> output;
  {
    ovMutexLock lock(mLock);
    output = mOutput;
  }
  // The stream stays open across chunks until Cancel or a change of source. It is opened without
  // mLock, hence the second look at mOutput before storing it.
  if (!output) {
    rv = cache->OpenOutputStream(0, getter_AddRefs(output));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  {
    ovMutexLock lock(mLock);
    if (!mOutput) mOutput = output;
    mResponseStart = start;
    mResponseEnd = end;
    mBodyOffset = 0;
    mHasBuffer = true;
    mBuffer.clear();
    // Room for the overlap of chunk and answer. A whole file 0-4999 sent for chunk 1000-1999 gives
    // 1999 - 1000 + 1 = 1000 bytes, with mBufferStart 1000. ReadAnswer has made sure that the
    // answer lies inside the chunk or is the whole file around it.
    mBuffer.reserve(static_cast<size_t>(std::min(chunkLast, end) - std::max(chunkFirst, start) + 1));
    mBufferStart = std::max(chunkFirst, start);
    mHashUtil = hasher;
    mDigestLength = digestLength;
    mContentMD5 = md5;
    mHaveContentMD5 = haveMD5;
  }
  NotifyState(OV_DOWNLOAD_DOWNLOADING, NS_OK, false);
  return NS_OK;
}

// Takes one piece of the body, feeds it to the hash and keeps the part inside the chunk in
// mBuffer. Nothing goes to the file yet, so a body with a wrong digest can still be thrown away.
NS_IMETHODIMP ovHttpDataTransferProtocol::OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* aStream,
                                                          PRUint32, PRUint32 aCount) {
  NS_ENSURE_ARG_POINTER(aStream);
  std::string data(aCount, '\0');
  PRUint32 read = 0;
  // Read may return less than asked for, so it is repeated; a stream that ends early fails the
  // check below.
  while (read < aCount) {
    PRUint32 got = 0;
    nsresult rv = aStream->Read(data.data() + read, aCount - read, &got);
    if (NS_FAILED(rv) || got == 0) break;
    read += got;
  }
  NS_ENSURE_TRUE(read == aCount, NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIFileCache> cache;
  nsCOMPtr<ovIHashUtil> hasher;
  PRUint64 keepFirst = 0, keepLength = 0;
  {
    ovMutexLock lock(mLock);
    mDownloaded += aCount;
    cache = mCache;
    hasher = mHashUtil;
    // There is a buffer only between an accepted OnStartRequest and the flush; data outside that
    // span is refused.
    NS_ENSURE_TRUE(mHasBuffer, NS_ERROR_UNEXPECTED);
    const PRUint64 position = mResponseStart + mBodyOffset;
    mBodyOffset += aCount;
    // More than the answer announced is refused.
    NS_ENSURE_TRUE(mResponseStart + mBodyOffset - 1 <= mResponseEnd, NS_ERROR_UNEXPECTED);
    // Only the bytes inside the chunk are kept.
    const PRUint64 from = std::max(position, mChunkFirst);
    // Whole-file answer for chunk 1000-1999: a first piece of 1500 bytes covers 0-1499, so from is
    // 1000, to is 1499 and 500 bytes are kept from offset 1000 of the piece. A later piece
    // starting at 2500 has from 2500 above to 1999 and keeps nothing.
    const PRUint64 to = std::min(position + aCount - 1, mChunkLast);
    if (from <= to && position + aCount > mChunkFirst) {
      keepFirst = from;
      keepLength = to - from + 1;
      mBuffer.append(data, static_cast<size_t>(from - position), static_cast<size_t>(keepLength));
    }
  }
  if (hasher) {
    // The hash takes the whole piece, dropped bytes included, because Content-MD5 is the digest of
    // the entire body.
    nsresult rv = hasher->Update(reinterpret_cast<const PRUint8*>(data.data()), aCount);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (!cache) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Cache already released");
    return NS_OK;
  }
  if (keepLength == 0) return NS_OK;
  nsCOMPtr<ovIDataValidity> map;
  nsresult rv = cache->SetValidityMapFile(getter_AddRefs(map));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISupports> mapLock;
  rv = map->GetLockWrapper(getter_AddRefs(mapLock));
  NS_ENSURE_SUCCESS(rv, rv);
  // STATE_WRITTEN is set while the bytes still sit in mBuffer; FlushBuffer writes them to the file
  // and moves them on to STATE_VALIDATED.
  rv = map->SetState(0, 0, keepFirst, keepLength, ovIDataValidity::STATE_WRITTEN);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Notes the byte count and schedules a check kStallMs later, replacing an earlier timer. If the
// timer cannot be made, the download goes on without stall detection.
void ovHttpDataTransferProtocol::ArmStallCheck() {
  nsCOMPtr<ovITimerCallback> watch = new (std::nothrow) StallWatch(this);
  if (!watch) return;
  nsCOMPtr<ovITimerHandle> timer, old;
  {
    ovMutexLock lock(mLock);
    mStallMark = mDownloaded;
  }
  nsresult rv = ovSourceClock::Get()->Schedule(kStallMs, NS_CURRENT_EVENTQ, watch, kStallTimerName,
                                               getter_AddRefs(timer));
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Stall timer not armed, 0x%08x", static_cast<unsigned>(rv));
    return;
  }
  {
    ovMutexLock lock(mLock);
    old.swap(mStallTimer);
    mStallTimer = timer;
  }
  // Cancelled after mLock is released, so the timer code is not entered with the lock held.
  if (old) old->Cancel();
}

void ovHttpDataTransferProtocol::DisarmStallCheck() {
  nsCOMPtr<ovITimerHandle> old;
  {
    ovMutexLock lock(mLock);
    old.swap(mStallTimer);
  }
  if (old) old->Cancel();
}

// Compares mDownloaded with the count noted when the timer was armed. If it moved, a new period
// begins; a peer that falls silent just after arming is therefore noticed only at the second
// check, after nearly twice kStallMs.
void ovHttpDataTransferProtocol::OnStallCheck() {
  nsCOMPtr<ovIHttpClientChannel> channel;
  bool stalled = false;
  nsCString peer;
  {
    ovMutexLock lock(mLock);
    mStallTimer = nullptr;
    // With no chunk or no cache there is nothing to watch, and returning without rearming ends the
    // chain of timers.
    if (!mHasChunk || !mCache) return;
    stalled = mDownloaded == mStallMark;
    channel = mChannel;
    peer = mPeer;
  }
  if (!stalled) {
    ArmStallCheck();
    return;
  }
  OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Nothing from %s for %u ms: the chunk is given up", peer.get(),
                 static_cast<unsigned>(kStallMs));
  // The timeout comes back through OnStopRequest as a failed request, so flushing, release and the
  // choice of what to do next stay in one place.
  if (channel) channel->Cancel(NS_ERROR_NET_TIMEOUT);
}

// Ends one request and decides how to go on: the next chunk from the same peer, the same peer
// again over a new channel, or a new source. Stored bytes are settled first, because that choice
// depends on what is still free.
NS_IMETHODIMP ovHttpDataTransferProtocol::OnStopRequest(nsIRequest*, nsISupports*, nsresult aStatus) {
  DisarmStallCheck();
  nsCOMPtr<ovIFileCache> cache;
  nsCString name, id, peer;
  bool reused, started;
  {
    ovMutexLock lock(mLock);
    cache = mCache;
    name = mName;
    id = mId;
    peer = mPeer;
    // Copied now because StartChunk below overwrites both flags for the next request.
    reused = mReusedConnection;
    started = mStarted;
  }
  if (!cache) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Cache already released");
    NotifyState(OV_DOWNLOAD_IDLE, aStatus, true);
    return NS_ERROR_ABORT;
  }
  nsresult status = aStatus;
  bool voted = false, logged = false;
  nsresult rv = FlushBuffer(cache, NS_SUCCEEDED(aStatus));
  const bool corrupted = rv == NS_ERROR_FILE_CORRUPTED;
  if (NS_FAILED(rv) && !corrupted)
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Flush of download buffer failed with 0x%08x",
                 static_cast<unsigned>(rv));
  DropBuffer();
  // A transfer that succeeded but failed its digest counts as a failure from here on. Other flush
  // errors are logged and leave status unchanged.
  if (corrupted) status = rv;

  PRUint64 freeBytes = 0;
  {
    // The wrapper is confined to this block, since StartChunk below takes it again through
    // ChooseChunk. The chunk is released before the free bytes are counted: otherwise a failed
    // last chunk would still be hooked and the download would look finished.
    nsCOMPtr<ovIDataValidity> map;
    rv = cache->SetValidityMapFile(getter_AddRefs(map));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsISupports> mapLock;
    rv = map->GetLockWrapper(getter_AddRefs(mapLock));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = ReleaseChunk(map);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = map->GetStateLength(ovIDataValidity::STATE_FREE, &freeBytes);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Zero means nothing is left to hook, and the download ends with NS_OK whatever aStatus was.
  // Ranges hooked elsewhere are not free either, so this alone does not prove that the file is
  // complete.
  if (freeBytes == 0) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "No more data to download for resource %s(%s)", name.get(), id.get());
    NotifyState(OV_DOWNLOAD_IDLE, NS_OK, true);
    return NS_OK;
  }
  if (NS_SUCCEEDED(status)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Chunk of resource %s(%s) downloaded successfuly from %s", name.get(),
                id.get(), peer.get());
    rv = StartChunk(peer, false);
    if (NS_SUCCEEDED(rv)) return NS_OK;
    status = rv;
  } else if (reused && !started && !corrupted && status != OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE) {
    // A kept connection the holder closed while it lay idle fails the next
    // request before any answer: that says nothing of the source, so the
    // chunk is asked again once over a connection of its own.
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH,
                "Kept connection to %s failed before an answer (0x%08x), asking again on a new one", peer.get(),
                static_cast<unsigned>(status));
    // The new channel leaves mReusedConnection false, so a second failure cannot enter this branch
    // again.
    rv = StartChunk(peer, true);
    if (NS_SUCCEEDED(rv)) return NS_OK;
    status = rv;
  } else if (started && status != OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE) {
    // The source answered, so it is alive, but failed this chunk: one vote
    // against it. While its votes leave it enabled it is asked again at
    // once; its provider would not hand it out again before its wait ran
    // out, and the download would stop for want of a source. One that
    // gave no answer at all goes back to the provider, unvoted.
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Chunk download of resource %s(%s) from %s failed with result 0x%08x",
                name.get(), id.get(), peer.get(), static_cast<unsigned>(status));
    voted = logged = true;
    if (!VoteAgainst(peer)) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Asking %s again for the chunk of resource %s(%s)", peer.get(),
                  name.get(), id.get());
      rv = StartChunk(peer, true);
      if (NS_SUCCEEDED(rv)) return NS_OK;
      status = rv;
      // The failure logged above was the previous one; the failed restart has its own status,
      // which still has to be logged.
      logged = false;
    }
  }
  if (!logged)
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Chunk download of resource %s(%s) from %s failed with result 0x%08x",
                name.get(), id.get(), peer.get(), static_cast<unsigned>(status));
  // An unreachable peer skipped the branches above and gets its vote here. The result is ignored
  // because the provider is asked in either case.
  if (!voted && status == OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE) VoteAgainst(peer);
  nsCOMPtr<ovIHttpClientChannel> channel;
  nsCOMPtr<nsIOutputStream> output;
  {
    ovMutexLock lock(mLock);
    if (mChannel) OV_LOG_SPLIT(OV_LOG_MODULE, OV_LOG_SKIN, mChannel.get(), "mChannel");
    // Dropping the channel makes StartChunk create a new one for the next source, and
    // OnStartRequest opens a new stream.
    channel.swap(mChannel);
    output.swap(mOutput);
  }
  if (output) output->Close();
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Quering source for resource %s(%s)", name.get(), id.get());
  QuerySource();
  return NS_OK;
}
