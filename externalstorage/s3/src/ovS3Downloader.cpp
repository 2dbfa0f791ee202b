/*
 * Downloads one encrypted object over HTTP into a local file cache, decrypting it and checking it
 * against the resource's piece hashes on the way. The caller sets the source, then the resource,
 * then calls Resume, which asks the manager for a token; OnCallComplete turns that token into a
 * GET channel whose listener is this object. StartResponse claims the missing ranges in the
 * validity map and builds the chain of decryptor, writer and cache file, TakeData feeds it, and
 * EndResponse judges the outcome. Finish is the common end: its first call fixes the result,
 * releases the claims and tells the observers. State shared between calls sits under mLock, which
 * is let go before observers, the manager or the channel are called.
 */
#include "externalstorage/s3/src/ovS3Downloader.h"

#include <algorithm>
#include <new>
#include <string>

#include "externalstorage/s3/src/ovS3Token.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsIIOService.h"
#include "nsIInputStream.h"
#include "nsIProxyObjectManager.h"
#include "nsIURI.h"
#include "nsMemory.h"
#include "nsNetCID.h"
#include "nsServiceManagerUtils.h"
#include "ovExternalStorageErrors.h"
#include "ovILocalDataCacheManager.h"
#include "ovIResource.h"
#include "ovISymetricDecryptionStream.h"
#include "ovISymetricKey.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "protocol/src/ovHttpDataRange.h"

#define OV_LOG_MODULE "extstorage"

namespace {

// Upper bound on what one Discard call reads. Of a notice of 70000 bytes, 65536 are read and 4464
// stay in the stream.
const PRUint32 kDiscardStep = 65536;

}  // namespace

NS_IMPL_ADDREF(ovS3Downloader)
NS_IMPL_RELEASE(ovS3Downloader)

NS_IMETHODIMP ovS3Downloader::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  if (!aInstancePtr) return NS_ERROR_NULL_POINTER;
  nsISupports* found = nullptr;
  // nsISupports is a base along several paths, so one path has to be named. Keep it the same one:
  // COM identity needs each query for nsISupports to give the same pointer. nsIRequest and
  // nsIRequestObserver are likewise reached through the interfaces derived from them.
  if (aIID.Equals(NS_GET_IID(nsISupports)))
    found = static_cast<ovIExternalStorageDownloader*>(this);
  else if (aIID.Equals(NS_GET_IID(nsIRequest)))
    found = static_cast<nsIRequest*>(static_cast<ovIDataTransferProtocol*>(this));
  else if (aIID.Equals(NS_GET_IID(nsIRequestObserver)))
    found = static_cast<nsIRequestObserver*>(static_cast<nsIStreamListener*>(this));
  else
    found = ns_impl::FindInterface<ovS3Downloader, ovIExternalStorageDownloader, ovIDataTransferProtocol,
                                   ovIAsyncCallListener, nsIStreamListener, nsIHttpEventSink,
                                   nsIInterfaceRequestor>(this, aIID);
  return ns_impl::FinishQuery(found, aInstancePtr);
}

// URLs go to the log only through here, both the request's own and a redirect's target.
nsCString ovS3Downloader::LoggableUrl(const nsACString& aUrl) { return ovS3Token::LoggableUrl(aUrl); }

// ---- ovIExternalStorageDownloader ----

NS_IMETHODIMP ovS3Downloader::Init(ovIExternalSource* aSource) {
  // A set mSource is the mark of an initialized object. This call has to come before Init with a
  // resource, which refuses to run without a source.
  NS_ENSURE_TRUE_LOGGED(aSource, "source", NS_ERROR_NULL_POINTER);
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE(!(mSource), NS_ERROR_ALREADY_INITIALIZED);
  }
  nsresult rv;
  nsCOMPtr<ovIS3ManagerClientService> manager = do_GetService(OV_S3MANAGERCLIENTSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The service lookup ran without the lock, so another Init may have got in since the first
  // check. The test is repeated under the same lock that stores the source.
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(!(mSource), NS_ERROR_ALREADY_INITIALIZED);
  mSource = aSource;
  mManager = manager;
  mState = NS_OK;
  mDownloaded = 0;
  mReceived = 0;
  mClaimed = mCancelled = mTokenPending = mFinished = false;
  mFinalResult = NS_OK;
  return NS_OK;
}

NS_IMETHODIMP ovS3Downloader::GetSource(ovIExternalSource** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  *aResult = nullptr;
  NS_ENSURE_TRUE_LOGGED(mSource, "mSource", NS_ERROR_NOT_INITIALIZED);
  // CopyTo adds a reference, which the caller must release.
  return mSource.CopyTo(aResult);
}

// ---- nsIRequest ----

NS_IMETHODIMP ovS3Downloader::GetName(nsACString& aName) {
  aName.AssignLiteral("S3 downloader");
  return NS_OK;
}

NS_IMETHODIMP ovS3Downloader::IsPending(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  ovMutexLock lock(mLock);
  *aResult = OvDownloadStateIsPending(mState) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

// Gives the download state code, not the error a download ended with; that error reaches the
// observer as the last argument of OnStateChange.
NS_IMETHODIMP ovS3Downloader::GetStatus(nsresult* aStatus) {
  NS_ENSURE_ARG_POINTER(aStatus);
  ovMutexLock lock(mLock);
  *aStatus = mState;
  return NS_OK;
}

// Works once, and does nothing after the end. What to do depends on what is under way: a channel
// is cancelled and OnStopRequest finishes the download, a pending token is left to OnCallComplete,
// and with neither the download finishes here.
NS_IMETHODIMP ovS3Downloader::Cancel(nsresult aReason) {
  nsCOMPtr<nsIHttpChannel> channel;
  bool pending;
  {
    ovMutexLock lock(mLock);
    if (mCancelled || mFinished) return NS_OK;
    mCancelled = true;
    channel = mHttpChannel;
    pending = mTokenPending;
  }
  if (channel) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Canceled with result 0x%08x", static_cast<unsigned>(aReason));
    // The channel's end finishes the download; a request ends with a
    // failure status, also for a caller's success.
    nsresult rv = channel->Cancel(NS_FAILED(aReason) ? aReason : NS_BINDING_ABORTED);
    // A channel that refuses to cancel can't be relied on to end the download, so it is finished
    // here. If the whole object is already in, that still counts as success.
    if (NS_FAILED(rv)) Finish(TakenWhole() ? NS_OK : OV_ERROR_EXTSTORAGE_STOPPED);
    return NS_OK;
  }
  // A pending token completion turns into OV_ERROR_EXTSTORAGE_STOPPED;
  // with none, nothing more would come.
  if (!pending) Finish(OV_ERROR_EXTSTORAGE_STOPPED);
  return NS_OK;
}

// Only the channel is paused; mState stays as it was, so IsPending gives the same answer as
// before. Before a channel exists there is nothing to pause and the call fails.
NS_IMETHODIMP ovS3Downloader::Suspend() {
  nsCOMPtr<nsIHttpChannel> channel;
  {
    ovMutexLock lock(mLock);
    channel = mHttpChannel;
  }
  NS_ENSURE_TRUE_LOGGED(channel, "mHttpChannel", NS_ERROR_NOT_INITIALIZED);
  return channel->Suspend();
}

// Serves both the first start and going on after Suspend. Either way a new token is asked for, and
// OnCallComplete then picks between opening a channel and resuming the one it finds in
// mHttpChannel.
NS_IMETHODIMP ovS3Downloader::Resume() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Resuming HTTP download");
  nsCOMPtr<ovIExternalSource> source;
  nsCOMPtr<ovIS3ManagerClientService> manager;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mSource, "mSource", NS_ERROR_NOT_INITIALIZED);
    NS_ENSURE_TRUE_LOGGED(mResource, "mResource", NS_ERROR_NOT_INITIALIZED);
    // A finished downloader is not reused.
    NS_ENSURE_TRUE_LOGGED(!mFinished, "!mFinished", NS_ERROR_UNEXPECTED);
    NS_ENSURE_TRUE_LOGGED(!mTokenPending, "!mTokenPending", NS_ERROR_IN_PROGRESS);
    source = mSource;
    manager = mManager;
    // Set under the same lock as the test above, so of two concurrent calls one asks for the token
    // and the other gets NS_ERROR_IN_PROGRESS. Cancel also reads it to learn whether a completion
    // is still to come.
    mTokenPending = true;
  }
  SetState(OV_DOWNLOAD_FINDINGSOURCES, NS_OK);
  nsCOMPtr<ovIAsyncCallListener> proxy;
  // PROXY_ASYNC with PROXY_ALWAYS posts the completion to the UI thread's event queue even when
  // the call is made on that thread, so OnCallComplete doesn't run nested inside this method.
  nsresult rv = NS_GetProxyForObject(NS_UI_THREAD_EVENTQ, NS_GET_IID(ovIAsyncCallListener),
                                     static_cast<ovIAsyncCallListener*>(this), PROXY_ASYNC | PROXY_ALWAYS,
                                     getter_AddRefs(proxy));
  if (NS_SUCCEEDED(rv)) rv = manager->getDownloadToken(source, proxy);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x",
                 static_cast<unsigned>(rv));
    // No completion will come, so the flag is taken back. The download isn't marked finished, and
    // a later Resume may ask again.
    ovMutexLock lock(mLock);
    mTokenPending = false;
    return rv;
  }
  return NS_OK;
}

NS_IMETHODIMP ovS3Downloader::GetLoadGroup(nsILoadGroup** aLoadGroup) {
  NS_ENSURE_ARG_POINTER(aLoadGroup);
  *aLoadGroup = nullptr;
  return NS_OK;
}
// Load groups and load flags are not kept: the setters report success and drop the value, the
// getters give null and 0.
NS_IMETHODIMP ovS3Downloader::SetLoadGroup(nsILoadGroup*) { return NS_OK; }
NS_IMETHODIMP ovS3Downloader::GetLoadFlags(nsLoadFlags* aLoadFlags) {
  NS_ENSURE_ARG_POINTER(aLoadFlags);
  *aLoadFlags = 0;
  return NS_OK;
}
NS_IMETHODIMP ovS3Downloader::SetLoadFlags(nsLoadFlags) { return NS_OK; }

// ---- ovIDataTransferProtocol ----

NS_IMETHODIMP ovS3Downloader::SetObserver(ovIDataTransferProtocolObserver* aObserver, nsISupports* aContext) {
  // The observer may be replaced at any time before the end; Finish drops it after the last state
  // change.
  ovMutexLock lock(mLock);
  mObserver = aObserver;
  mObserverContext = aContext;
  return NS_OK;
}

// Gathers the cache, the size and the piece hashes without holding mLock, then leaves it to Bind
// to store them together. A failure on the way leaves the object unbound, so the call can be
// repeated.
NS_IMETHODIMP ovS3Downloader::Init(ovIResource* aResource) {
  NS_ENSURE_TRUE_LOGGED(aResource, "resource", NS_ERROR_NULL_POINTER);
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mSource, "mSource", NS_ERROR_NOT_INITIALIZED);
    NS_ENSURE_TRUE(!(mResource), NS_ERROR_ALREADY_INITIALIZED);
  }
  nsCString id;
  aResource->GetId(id);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Preparing to download resource %s", id.get());
  nsresult rv;
  nsCOMPtr<ovILocalDataCacheManager> caches = do_GetService(OV_LOCALDATACACHEMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIFileCache> cache;
  rv = caches->GetDataCacheAs(aResource, getter_AddRefs(cache));
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt64 size = 0;
  rv = aResource->GetInt64Property(NS_LITERAL_CSTRING("Size"), &size);
  NS_ENSURE_SUCCESS(rv, rv);
  // Has to come before the cast below: a size of -1 would turn into 18446744073709551615 as a
  // PRUint64.
  NS_ENSURE_TRUE(size >= 0, NS_ERROR_UNEXPECTED);
  ovS3PieceTable pieces;
  rv = ovS3PieceTable::Read(aResource, PRUint64(size), &pieces);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Resource %s has no piece hashes to check a download by (0x%08x)",
                 id.get(), static_cast<unsigned>(rv));
    return rv;
  }
  return Bind(aResource, cache, pieces);
}

// Checks source and resource again, since Init let go of the lock after its own test. The id is
// fetched before locking so that the resource isn't called under mLock.
nsresult ovS3Downloader::Bind(ovIResource* aResource, ovIFileCache* aCache, const ovS3PieceTable& aPieces) {
  NS_ENSURE_TRUE_LOGGED(aResource, "resource", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aCache, "cache", NS_ERROR_NULL_POINTER);
  nsCString id;
  aResource->GetId(id);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mSource, "mSource", NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(!(mResource), NS_ERROR_ALREADY_INITIALIZED);
  mResource = aResource;
  mResourceId = id;
  mCache = aCache;
  mPieces = aPieces;
  return NS_OK;
}

// The count the writer reported after the latest TakeData, not the encrypted bytes received, which
// mReceived holds.
NS_IMETHODIMP ovS3Downloader::GetDownloadedBytes(PRUint64* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  ovMutexLock lock(mLock);
  *aResult = mDownloaded;
  return NS_OK;
}

// Returns false and tells nobody when the state is unchanged, even if aError differs. Takes mLock
// itself, so callers must not hold it. The observer is copied out and called unlocked, which lets
// it call back into this object.
bool ovS3Downloader::SetState(nsresult aState, nsresult aError) {
  nsCOMPtr<ovIDataTransferProtocolObserver> observer;
  nsCOMPtr<nsISupports> context;
  {
    ovMutexLock lock(mLock);
    if (mState == aState) return false;
    mState = aState;
    observer = mObserver;
    context = mObserverContext;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Data download state set to 0x%08x, error 0x%08x",
              static_cast<unsigned>(aState), static_cast<unsigned>(aError));
  if (observer) observer->OnStateChange(this, context, aState, aError);
  return true;
}

// ---- the token ----

NS_IMETHODIMP ovS3Downloader::OnCallComplete(nsISupports* aSubject, nsISupports*, const nsACString& aCall,
                                             nsresult aStatus) {
  // The listener interface is shared by the manager's calls, so completions of other calls are
  // ignored.
  if (!aCall.Equals(NS_LITERAL_CSTRING(OV_S3_GET_DOWNLOAD_TOKEN_CALL))) return NS_OK;
  nsCOMPtr<nsIHttpChannel> channel;
  {
    ovMutexLock lock(mLock);
    mTokenPending = false;
    if (mFinished) return NS_OK;
    // A token granted after Cancel is not used: the status is replaced and the failure branch
    // below finishes the download.
    if (mCancelled) aStatus = OV_ERROR_EXTSTORAGE_STOPPED;
    channel = mHttpChannel;
  }
  // OV_SUCCESS_EXTSTORAGE_NOT_GRANTED is a success code that NS_FAILED lets through, so it is
  // tested by name. Finish turns it into OV_DOWNLOAD_NOSOURCES.
  if (NS_FAILED(aStatus) || aStatus == OV_SUCCESS_EXTSTORAGE_NOT_GRANTED) {
    Finish(aStatus);
    return NS_OK;
  }
  // The download was suspended midway. The open request goes on as it is and the new token is left
  // unused.
  if (channel) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Resuming existing HTTP channel");
    nsresult rv = channel->Resume();
    if (NS_FAILED(rv)) Finish(rv);
    return NS_OK;
  }
  // The manager hands an ovS3Token as the subject.
  ovS3Token* token = static_cast<ovS3Token*>(aSubject);
  if (!token) {
    Finish(NS_ERROR_INVALID_ARG);
    return NS_OK;
  }
  SetState(OV_DOWNLOAD_CONNECTING, NS_OK);
  nsresult rv = OpenGetChannel(token);
  if (NS_SUCCEEDED(rv)) {
    {
      // OpenGetChannel hands its result over through mHttpChannel, so it is read back under the
      // lock.
      ovMutexLock lock(mLock);
      channel = mHttpChannel;
    }
    rv = channel ? channel->AsyncOpen(this, nullptr) : NS_ERROR_UNEXPECTED;
  }
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x",
                 static_cast<unsigned>(rv));
    // When AsyncOpen fails, the listener gets no OnStopRequest, so the end has to be declared
    // here. The caller still gets NS_OK; errors travel through Finish.
    Finish(rv);
  }
  return NS_OK;
}

// Builds the request from the token's URL and headers without opening it.
nsresult ovS3Downloader::OpenGetChannel(ovS3Token* aToken) {
  const nsCString url = aToken->RequestUrl();
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Opening GET HTTP channel to %s", LoggableUrl(url).get());
  nsresult rv;
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIChannel> channel;
  rv = io->NewChannel(url, nullptr, nullptr, getter_AddRefs(channel));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(channel, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Redirects come to this object, which refuses them.
  rv = http->SetNotificationCallbacks(static_cast<nsIInterfaceRequestor*>(this));
  NS_ENSURE_SUCCESS(rv, rv);
  for (PRUint32 i = 0; i < aToken->GetHeaderCount(); ++i) {
    nsCString name, value;
    rv = aToken->GetHeader(i, name, value);
    NS_ENSURE_SUCCESS(rv, rv);
    // PR_FALSE replaces a value the channel may already have under that name instead of merging
    // the two.
    rv = http->SetRequestHeader(name, value, PR_FALSE);
    if (NS_FAILED(rv)) {
      // The value is a credential of the store: only the name is told.
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Header %s of the token refused, 0x%08x", name.get(),
                   static_cast<unsigned>(rv));
      return rv;
    }
  }
  rv = http->SetRequestMethod(NS_LITERAL_CSTRING("GET"));
  NS_ENSURE_SUCCESS(rv, rv);
  // The channel is published only when it is fully set up, so an error above leaves mHttpChannel
  // null and Cancel or Suspend never see a half-made request.
  ovMutexLock lock(mLock);
  mHttpChannel = http;
  return NS_OK;
}

// Takes a channel made elsewhere in place of the token and OpenGetChannel steps. It is not opened
// here. The resource must be bound first, and a second channel or a finished download is refused.
nsresult ovS3Downloader::AdoptChannel(nsIHttpChannel* aChannel) {
  NS_ENSURE_TRUE_LOGGED(aChannel, "channel", NS_ERROR_NULL_POINTER);
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mResource, "mResource", NS_ERROR_NOT_INITIALIZED);
    NS_ENSURE_TRUE_LOGGED(!mHttpChannel, "!mHttpChannel", NS_ERROR_UNEXPECTED);
    NS_ENSURE_TRUE_LOGGED(!mFinished, "!mFinished", NS_ERROR_UNEXPECTED);
    mHttpChannel = aChannel;
  }
  SetState(OV_DOWNLOAD_CONNECTING, NS_OK);
  return NS_OK;
}

// ---- the channel ----

NS_IMETHODIMP ovS3Downloader::GetInterface(REFNSIID aIID, void** aResult) { return QueryInterface(aIID, aResult); }

// A failure code returned from OnRedirect vetoes the redirect. The new channel is looked at just
// for the log; if its URL can't be had, an empty one is logged.
NS_IMETHODIMP ovS3Downloader::OnRedirect(nsIHttpChannel*, nsIChannel* aNewChannel) {
  nsCString url;
  nsCOMPtr<nsIURI> uri;
  if (aNewChannel && NS_SUCCEEDED(aNewChannel->GetURI(getter_AddRefs(uri))) && uri) uri->GetSpec(url);
  OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "About to be redirected to %s, disallowing", LoggableUrl(url).get());
  return NS_ERROR_ABORT;
}

// Turns the HTTP answer into one nsresult. A 404 gives OV_ERROR_HTTP_STATUS(404) and sets
// aHttpStatus to 404; a success leaves it 0. A request that isn't HTTP, or has no readable status,
// counts as NS_BINDING_FAILED.
nsresult ovS3Downloader::AnswerVerdict(nsIRequest* aRequest, PRUint32* aHttpStatus) {
  *aHttpStatus = 0;
  nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(aRequest);
  if (!http) return NS_BINDING_FAILED;
  PRBool succeeded = PR_FALSE;
  if (NS_FAILED(http->GetRequestSucceeded(&succeeded))) return NS_BINDING_FAILED;
  if (succeeded) return NS_OK;
  PRUint32 status = 0;
  if (NS_FAILED(http->GetResponseStatus(&status)) || status == 0) return NS_BINDING_FAILED;
  *aHttpStatus = status;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "HTTP request response status is %u", status);
  return OV_ERROR_HTTP_STATUS(status);
}

NS_IMETHODIMP ovS3Downloader::OnStartRequest(nsIRequest* aRequest, nsISupports*) {
  // Finish runs before the failure is returned, so the exact cause is recorded first. The
  // OnStopRequest that follows calls Finish again, without effect.
  nsresult rv = StartResponse(aRequest);
  if (NS_FAILED(rv)) {
    Finish(rv);
    // Ends the request; what still comes is thrown away.
    return rv;
  }
  return NS_OK;
}

// Checks the answer, claims the missing ranges, then builds the output chain. Claims made before a
// later step fails are given back by the Finish call in OnStartRequest.
nsresult ovS3Downloader::StartResponse(nsIRequest* aRequest) {
  nsCOMPtr<ovIFileCache> cache;
  nsCOMPtr<ovIExternalSource> source;
  ovS3PieceTable pieces;
  PRUint64 downloaded;
  {
    ovMutexLock lock(mLock);
    // The caller ends the request only on a failure code, so a download that already finished with
    // success answers NS_BINDING_ABORTED.
    if (mFinished) return NS_FAILED(mFinalResult) ? mFinalResult : NS_BINDING_ABORTED;
    cache = mCache;
    source = mSource;
    pieces = mPieces;
    downloaded = mDownloaded;
  }
  NS_ENSURE_TRUE_LOGGED(cache, "mCache", NS_ERROR_NOT_INITIALIZED);
  PRUint32 httpStatus = 0;
  nsresult rv = AnswerVerdict(aRequest, &httpStatus);
  if (NS_FAILED(rv)) return rv;

  nsCOMPtr<ovIDataValidity> map;
  rv = cache->SetValidityMapFile(getter_AddRefs(map));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint64 length = 0;
  std::vector<ovS3ObjectWriter::Range> claims;
  {
    // Held to the end of this block so that finding free ranges and hooking them is one step;
    // otherwise another download could hook the same range in between. mLock is taken inside the
    // map's lock here and in ReleaseClaims; the opposite order could deadlock.
    nsCOMPtr<nsISupports> mapLock;
    rv = map->GetLockWrapper(getter_AddRefs(mapLock));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = map->GetLength(&length);
    NS_ENSURE_SUCCESS(rv, rv);
    {
      ovMutexLock lock(mLock);
      mLength = length;
    }
    nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(aRequest);
    nsCString announced;
    // The announced count is compared with the encrypted length, not the file's. A missing header
    // is accepted, as EndResponse compares the bytes that really came; an unreadable one is
    // refused.
    if (http && NS_SUCCEEDED(http->GetResponseHeader(NS_LITERAL_CSTRING("Content-Length"), announced))) {
      PRUint64 count = 0;
      const bool read =
          ovHttpDataRange::ParseNumber(std::string_view(announced.BeginReading(), announced.Length()), count);
      if (!read || count != CipherLength(length)) {
        OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "The object announces %s bytes, %llu expected",
                     read ? announced.get() : "an unreadable count of",
                     static_cast<unsigned long long>(CipherLength(length)));
        return OV_ERROR_EXTSTORAGE_CORRUPT;
      }
    }
    // The hashes were read for the resource's Size property, while this length comes from the map,
    // so the two have to be matched before any piece is checked.
    if (!pieces.Covers(length)) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "The piece hashes do not cover the %llu bytes of the file",
                   static_cast<unsigned long long>(length));
      return OV_ERROR_EXTSTORAGE_CORRUPT;
    }
    ovValidityRanges missing;
    // Guards the unsigned subtraction below: with a length of 100 and 120 downloaded it would wrap
    // to a huge range. When nothing is asked, mCount stays the test for having no work.
    if (length > downloaded) {
      rv = map->GetRanges(downloaded, length - downloaded, ovIDataValidity::STATE_FREE, &missing.mOffsets,
                          &missing.mLengths, &missing.mCount);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    // Only free ranges were asked for, so this also happens when the missing bytes are hooked by
    // another download.
    if (missing.mCount == 0) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Nothing to download");
      return NS_ERROR_NOT_RESUMABLE;
    }
    for (PRUint32 i = 0; i < missing.mCount; ++i) {
      rv = map->SetState(0, 0, missing.mOffsets[i], missing.mLengths[i], ovIDataValidity::STATE_HOOKED);
      // Leaves the loop instead of returning, so claims lists exactly the ranges hooked so far. If
      // the second of three fails, one claim is recorded.
      if (NS_FAILED(rv)) break;
      claims.push_back({missing.mOffsets[i], missing.mLengths[i]});
    }
    {
      ovMutexLock lock(mLock);
      mClaims = claims;
      mClaimed = !claims.empty();
    }
    // Checked only after the claims are stored in mClaims; returning earlier would leave those
    // hooks with no one to release them.
    NS_ENSURE_SUCCESS(rv, rv);
  }

  nsCOMPtr<ovISymetricKey> key;
  rv = source->GetSymKey(getter_AddRefs(key));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(key, "key", NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<nsIOutputStream> output;
  // Opened at offset 0 because the object is taken from its start, even if only some ranges are
  // missing. The writer gets the claims to know which ranges belong to this download.
  rv = cache->OpenOutputStream(0, getter_AddRefs(output));
  NS_ENSURE_SUCCESS(rv, rv);
  nsRefPtr<ovS3ObjectWriter> writer = new (std::nothrow) ovS3ObjectWriter();
  NS_ENSURE_TRUE_LOGGED(writer, "writer", NS_ERROR_OUT_OF_MEMORY);
  rv = writer->Init(output, map, length, pieces, claims);
  if (NS_FAILED(rv)) {
    output->Close();
    return rv;
  }
  nsCOMPtr<ovISymetricDecryptionStream> decryptor = do_CreateInstance(OV_SYMETRICDECRYPTIONSTREAM_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv)) rv = decryptor->Init(writer, key, PRInt64(length));
  // Once the writer is set up, cleanup goes through it and no longer through output.
  if (NS_FAILED(rv)) {
    writer->Close();
    return rv;
  }
  {
    // Stored only when the whole chain stands: OnDataAvailable takes a null mDecryptor as the sign
    // to throw data away.
    ovMutexLock lock(mLock);
    mWriter = writer;
    mDecryptor = decryptor;
  }
  SetState(OV_DOWNLOAD_DOWNLOADING, NS_OK);
  return NS_OK;
}

// Reads and drops up to kDiscardStep bytes. Read errors and an early end are ignored, since nobody
// wants the data; only a count of zero is reported as an error.
nsresult ovS3Downloader::Discard(nsIInputStream* aStream, PRUint32 aCount) {
  if (aCount == 0) return NS_ERROR_UNEXPECTED;
  char buffer[4096];
  PRUint32 left = std::min(aCount, kDiscardStep);
  while (left > 0) {
    PRUint32 got = 0;
    nsresult rv = aStream->Read(buffer, std::min<PRUint32>(left, sizeof buffer), &got);
    if (NS_FAILED(rv) || got == 0) break;
    left -= got;
  }
  return NS_OK;
}

NS_IMETHODIMP ovS3Downloader::OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* aStream, PRUint32 aOffset,
                                              PRUint32 aCount) {
  NS_ENSURE_ARG_POINTER(aStream);
  bool drop;
  {
    ovMutexLock lock(mLock);
    // mDecryptor is null before StartResponse succeeds and again once Finish or EndResponse has
    // taken it.
    drop = mFinished || !mDecryptor;
  }
  if (drop) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Throwing away data from HTTP response, we are in failure condition");
    return Discard(aStream, aCount);
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Received data from offset %u, length %u", aOffset, aCount);
  nsresult rv = TakeData(aStream, aCount);
  if (NS_FAILED(rv)) {
    Finish(rv);
    return rv;
  }
  return NS_OK;
}

// Works on references copied under the lock, so the stream objects stay alive even if Finish
// clears the member meanwhile. Reading and decrypting run unlocked.
nsresult ovS3Downloader::TakeData(nsIInputStream* aStream, PRUint32 aCount) {
  nsCOMPtr<nsIOutputStream> decryptor;
  nsRefPtr<ovS3ObjectWriter> writer;
  nsCOMPtr<ovIFileCache> cache;
  PRUint64 received, length;
  {
    ovMutexLock lock(mLock);
    decryptor = mDecryptor;
    writer = mWriter;
    cache = mCache;
    received = mReceived;
    length = mLength;
  }
  // Refuses surplus before a byte of this notice is decrypted. If the encrypted length were 1000
  // with 900 received, 100 more would pass and 101 would not.
  if (received + aCount > CipherLength(length)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "The object is longer than its %llu bytes",
                 static_cast<unsigned long long>(CipherLength(length)));
    Discard(aStream, aCount);
    return OV_ERROR_EXTSTORAGE_CORRUPT;
  }
  char buffer[16384];
  PRUint32 left = aCount;
  nsresult rv = NS_OK;
  while (left > 0) {
    PRUint32 got = 0;
    rv = aStream->Read(buffer, std::min<PRUint32>(left, sizeof buffer), &got);
    // Not an error: the bytes read so far are kept and the loop ends with left above zero.
    if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Stream blocks");
      rv = NS_OK;
      break;
    }
    if (NS_FAILED(rv)) break;
    // The stream ended before delivering the announced count; without this test the loop would
    // never end.
    if (got == 0) {
      rv = NS_ERROR_UNEXPECTED;
      break;
    }
    {
      // Counts encrypted bytes as they are read, before decryption, because the length checks
      // compare it with CipherLength.
      ovMutexLock lock(mLock);
      mReceived += got;
    }
    left -= got;
    PRUint32 offset = 0;
    // Write may take only part of the buffer, so the rest is offered again. A write that takes
    // nothing counts as an error, or this loop would spin forever.
    while (offset < got) {
      PRUint32 took = 0;
      rv = decryptor->Write(buffer + offset, got - offset, &took);
      if (NS_FAILED(rv)) break;
      if (took == 0) {
        rv = NS_ERROR_UNEXPECTED;
        break;
      }
      offset += took;
    }
    // The breaks above leave only the inner loop; this one stops the reading too.
    if (NS_FAILED(rv)) break;
  }
  // Progress is updated after a failure as well, since earlier writes may have gone through.
  const PRUint64 written = writer->Written();
  PRUint64 total;
  {
    ovMutexLock lock(mLock);
    total = mDownloaded = written;
  }
  cache->PlanFlush();
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Written %u bytes to the file stream, total %llu", aCount - left,
              static_cast<unsigned long long>(total));
  // Damaged content reaches this point as a failed write like any other. The writer's own flag
  // tells it apart from, say, a failure to write the file.
  if (NS_FAILED(rv)) return writer->Corrupt() ? OV_ERROR_EXTSTORAGE_CORRUPT : rv;
  return NS_OK;
}

// The order matters: EndResponse closes the chain and judges the result, then the channel is
// cleared so that Finish doesn't cancel a request that has ended.
NS_IMETHODIMP ovS3Downloader::OnStopRequest(nsIRequest* aRequest, nsISupports*, nsresult aStatus) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Inner HTTP request finished with 0x%08x", static_cast<unsigned>(aStatus));
  const nsresult result = EndResponse(aRequest, aStatus);
  {
    // The request is over: nothing to cancel any more.
    ovMutexLock lock(mLock);
    mHttpChannel = nullptr;
  }
  Finish(result);
  return NS_OK;
}

// Success needs the right number of encrypted bytes, no corruption, a clean close and no claimed
// range still hooked.
nsresult ovS3Downloader::EndResponse(nsIRequest* aRequest, nsresult aStatus) {
  nsCOMPtr<nsIOutputStream> decryptor;
  nsRefPtr<ovS3ObjectWriter> writer;
  nsCOMPtr<ovIFileCache> cache;
  PRUint64 received, length;
  std::vector<ovS3ObjectWriter::Range> claims;
  bool finished;
  {
    ovMutexLock lock(mLock);
    // Swapping the pointer out under the lock lets either this method or Finish close the
    // decryptor, not both.
    decryptor.swap(mDecryptor);
    writer = mWriter;
    cache = mCache;
    received = mReceived;
    length = mLength;
    claims = mClaims;
    finished = mFinished;
  }
  // Writes the last block (or finds it missing).
  const nsresult closed = decryptor ? decryptor->Close() : NS_OK;
  // The result is already fixed, so the value returned here has no effect; only the close above
  // was still needed.
  if (finished) return aStatus;
  // A request cancelled once the whole object was in and checked (the file
  // completed, and its downloader let the protocols go) still succeeded.
  if (NS_FAILED(aStatus) && !TakenWhole()) return aStatus;
  PRUint32 httpStatus = 0;
  nsresult rv = AnswerVerdict(aRequest, &httpStatus);
  if (NS_FAILED(rv)) return rv;
  if (!writer) return NS_ERROR_UNEXPECTED;
  // Tested before other close errors so that damage is reported as OV_ERROR_EXTSTORAGE_CORRUPT.
  // Too long an object was stopped in TakeData, so here the count catches one that is too short.
  if (received != CipherLength(length) || writer->Corrupt() || closed == NS_ERROR_FILE_CORRUPTED) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "The object brought %llu bytes, %llu expected",
                 static_cast<unsigned long long>(received), static_cast<unsigned long long>(CipherLength(length)));
    return OV_ERROR_EXTSTORAGE_CORRUPT;
  }
  if (NS_FAILED(closed)) return closed;
  nsCOMPtr<ovIDataValidity> map;
  rv = cache->SetValidityMapFile(getter_AddRefs(map));
  NS_ENSURE_SUCCESS(rv, rv);
  // Sums what is still hooked inside this download's claims. With claims of 100 and 50 bytes and
  // 30 of the second still hooked, the sum is 30 and the download is incomplete.
  PRUint64 hooked = 0;
  for (const auto& claim : claims) {
    ovValidityRanges left;
    rv = map->GetRanges(claim.mOffset, claim.mLength, ovIDataValidity::STATE_HOOKED, &left.mOffsets, &left.mLengths,
                        &left.mCount);
    NS_ENSURE_SUCCESS(rv, rv);
    for (PRUint32 i = 0; i < left.mCount; ++i) hooked += left.mLengths[i];
  }
  if (hooked > 0) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "There are still %llu bytes to be downloaded",
                 static_cast<unsigned long long>(hooked));
    return OV_ERROR_EXTSTORAGE_INCOMPLETE;
  }
  return NS_OK;
}

// Compares both ends of the chain: encrypted bytes received and the writer's position in the file.
// It takes mLock itself, so call it unlocked. mWriter is kept after the decryptor is gone, so
// EndResponse can ask after closing, when the last block is counted.
bool ovS3Downloader::TakenWhole() {
  ovMutexLock lock(mLock);
  return mWriter && !mWriter->Corrupt() && mWriter->Position() == mLength && mReceived == CipherLength(mLength);
}

// Does nothing when no range was claimed. Needed after success as well as failure, since Finish
// calls it for either.
nsresult ovS3Downloader::ReleaseClaims() {
  nsCOMPtr<ovIFileCache> cache;
  std::vector<ovS3ObjectWriter::Range> claims;
  {
    ovMutexLock lock(mLock);
    if (!mClaimed) return NS_OK;
    cache = mCache;
    claims = mClaims;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Releasing all hooks");
  nsCOMPtr<ovIDataValidity> map;
  nsresult rv = cache->SetValidityMapFile(getter_AddRefs(map));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISupports> mapLock;
  rv = map->GetLockWrapper(getter_AddRefs(mapLock));
  NS_ENSURE_SUCCESS(rv, rv);
  // Only this download's claims: present bytes stay, others' hooks too.
  for (const auto& claim : claims) {
    rv = map->ReleaseHooks(claim.mOffset, claim.mLength);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  ovMutexLock lock(mLock);
  // Cleared only after each claim was released; an error on the way leaves the flag set.
  mClaimed = false;
  return NS_OK;
}

// May be called from several places for one download. The first call wins and later ones return at
// once, so the observers hear of a single end.
void ovS3Downloader::Finish(nsresult aResult) {
  nsCOMPtr<nsIHttpChannel> channel;
  nsCOMPtr<nsIOutputStream> decryptor;
  nsCOMPtr<ovIS3ManagerClientService> manager;
  {
    ovMutexLock lock(mLock);
    if (mFinished) return;
    mFinished = true;
    mFinalResult = aResult;
    channel = mHttpChannel;
    decryptor.swap(mDecryptor);
    manager = mManager;
  }
  // HTTP failures occupy the codes from the base up to base plus 0xFFFF; subtracting the base
  // gives back the status, such as 403. The casts make the comparison unsigned.
  if (PRUint32(aResult) >= PRUint32(OV_ERROR_HTTP_STATUS_BASE) && PRUint32(aResult) <= PRUint32(OV_ERROR_HTTP_STATUS(0xFFFF)))
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "S3 downloader HTTP request failed with response %d",
                 static_cast<int>(PRUint32(aResult) - PRUint32(OV_ERROR_HTTP_STATUS_BASE)));
  else if (NS_FAILED(aResult))
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "S3 downloader finished with 0x%08x", static_cast<unsigned>(aResult));
  else
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "S3 downloader finished with 0x%08x", static_cast<unsigned>(aResult));
  // Only a failure stops the transfer. The OnStopRequest this brings finds mFinished set and
  // changes nothing.
  if (NS_FAILED(aResult) && channel) {
    nsresult rv = channel->Cancel(aResult);
    if (NS_FAILED(rv))
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Unable to cancel HTTP request, failed with 0x%08x",
                   static_cast<unsigned>(rv));
  }
  // A download ended midway closes the file it wrote (its last block is
  // not wanted then).
  if (decryptor) decryptor->Close();
  // Comes after the decryptor is closed, so its last writes fall while the ranges are still
  // claimed, and before the state change, so an observer that reacts to it finds them free again.
  nsresult rv = ReleaseClaims();
  if (NS_FAILED(rv))
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Unable to release hooks, failed with 0x%08x", static_cast<unsigned>(rv));
  SetState(aResult == OV_SUCCESS_EXTSTORAGE_NOT_GRANTED ? OV_DOWNLOAD_NOSOURCES : OV_DOWNLOAD_IDLE, aResult);
  {
    // Dropped only now because SetState above still had to deliver the final state.
    ovMutexLock lock(mLock);
    mObserver = nullptr;
    mObserverContext = nullptr;
  }
  // The manager is told last, when the hooks, the state and the observer are settled. One that
  // doesn't offer the observer interface is skipped, and its error is only logged.
  nsCOMPtr<ovIExternalStorageObserver> observer = do_QueryInterface(manager);
  if (observer) {
    rv = observer->OnDownloadFinished(this, aResult);
    if (NS_FAILED(rv))
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "OnDownloadFinished() failed with 0x%08x", static_cast<unsigned>(rv));
  }
}
