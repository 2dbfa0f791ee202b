/*
 * Drives downloader and uploader tests without a network or a real manager. A token request passes
 * through Take, which counts it and queues its listener; Complete later takes the oldest entry and
 * calls that listener with whatever token and status the test chose. When a download ends,
 * OnDownloadFinished appends its result, which tests poll through Finished(). Everything
 * ScriptedManager records sits behind one mutex, while the channel's counters and answer fields
 * are plain public members without a lock. TestSource supplies the key and address the token is
 * asked for, and needs a key before GetSymKey succeeds.
 */
#include "S3DownloadDoubles.h"

#include "nsComponentManagerUtils.h"

namespace s3test {

NS_IMPL_ISUPPORTS(FakeHttpChannel, nsIHttpChannel, nsIChannel, nsIRequest)

NS_IMETHODIMP FakeHttpChannel::GetName(nsACString& aName) {
  aName.AssignLiteral("fake");
  return NS_OK;
}
// Pending means not cancelled yet. The double does not notice the end of a body, so after a
// complete feed it still reports pending until Cancel is called.
NS_IMETHODIMP FakeHttpChannel::IsPending(PRBool* aResult) {
  *aResult = mCancels == 0;
  return NS_OK;
}
// The method itself succeeds; the channel's status goes through aStatus and stays NS_OK until a
// cancel replaces it.
NS_IMETHODIMP FakeHttpChannel::GetStatus(nsresult* aStatus) {
  *aStatus = mCancelStatus;
  return NS_OK;
}
// Only records the call: no OnStopRequest follows by itself, so a test has to deliver the stop.
// With several cancels the count grows and the last status wins.
NS_IMETHODIMP FakeHttpChannel::Cancel(nsresult aStatus) {
  ++mCancels;
  mCancelStatus = aStatus;
  return NS_OK;
}
NS_IMETHODIMP FakeHttpChannel::Suspend() {
  ++mSuspends;
  return NS_OK;
}
NS_IMETHODIMP FakeHttpChannel::Resume() {
  ++mResumes;
  return NS_OK;
}
// From here on the unsupported members fail without touching their out-parameters, so a caller
// must look at the result before the value.
NS_IMETHODIMP FakeHttpChannel::GetLoadGroup(nsILoadGroup**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::SetLoadGroup(nsILoadGroup*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::GetLoadFlags(nsLoadFlags*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::SetLoadFlags(nsLoadFlags) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP FakeHttpChannel::GetOriginalURI(nsIURI**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::SetOriginalURI(nsIURI*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::GetURI(nsIURI**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::GetOwner(nsISupports**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::SetOwner(nsISupports*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::GetNotificationCallbacks(nsIInterfaceRequestor**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::SetNotificationCallbacks(nsIInterfaceRequestor*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::GetSecurityInfo(nsISupports**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::GetContentType(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::SetContentType(const nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::GetContentCharset(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::SetContentCharset(const nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::GetContentLength(PRInt32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::SetContentLength(PRInt32) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::Open(nsIInputStream**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::AsyncOpen(nsIStreamListener*, nsISupports*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP FakeHttpChannel::GetRequestMethod(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::SetRequestMethod(const nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::GetReferrer(nsIURI**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::SetReferrer(nsIURI*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::GetRequestHeader(const nsACString&, nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::SetRequestHeader(const nsACString&, const nsACString&, PRBool) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP FakeHttpChannel::VisitRequestHeaders(nsIHttpHeaderVisitor*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::GetAllowPipelining(PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::SetAllowPipelining(PRBool) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::GetRedirectionLimit(PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::SetRedirectionLimit(PRUint32) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::GetResponseStatus(PRUint32* aStatus) {
  // Status 0 stands for an answer that has not arrived. aStatus is left untouched then.
  if (mHttpStatus == 0) return NS_ERROR_NOT_AVAILABLE;
  *aStatus = mHttpStatus;
  return NS_OK;
}
NS_IMETHODIMP FakeHttpChannel::GetResponseStatusText(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::GetRequestSucceeded(PRBool* aSucceeded) {
  // Without an answer this is an error rather than a false. With one, the whole 2xx range counts:
  // 206 succeeds, 304 and 404 do not.
  if (mHttpStatus == 0) return NS_ERROR_NOT_AVAILABLE;
  *aSucceeded = mHttpStatus >= 200 && mHttpStatus <= 299;
  return NS_OK;
}
NS_IMETHODIMP FakeHttpChannel::GetResponseHeader(const nsACString& aHeader, nsACString& aValue) {
  if (mHttpStatus == 0) return NS_ERROR_NOT_AVAILABLE;
  // The map compares names byte for byte, although HTTP header names ignore case. A test must
  // store a header under the exact spelling the caller asks for, such as "Content-Length".
  auto found = mHeaders.find(std::string(aHeader.BeginReading(), aHeader.Length()));
  if (found == mHeaders.end()) return NS_ERROR_NOT_AVAILABLE;
  // Copies by length, so a value containing a zero byte arrives whole.
  aValue.Assign(found->second.data(), PRUint32(found->second.size()));
  return NS_OK;
}
NS_IMETHODIMP FakeHttpChannel::SetResponseHeader(const nsACString&, const nsACString&, PRBool) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP FakeHttpChannel::VisitResponseHeaders(nsIHttpHeaderVisitor*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::IsNoStoreResponse(PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakeHttpChannel::IsNoCacheResponse(PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }

// Both interfaces are listed because the one object serves as the token service and as the
// observer told of finished transfers.
NS_IMPL_ISUPPORTS(ScriptedManager, ovIS3ManagerClientService, ovIExternalStorageObserver)

nsresult ScriptedManager::Take(ovIAsyncCallListener* aListener, const char* aCall, bool aArgumentsGiven) {
  std::lock_guard<std::mutex> lock(mLock);
  // Counted before either check below, so Requests() also covers calls that are turned away and
  // never reach mWaiting.
  ++mRequests;
  // A scripted failure wins over missing arguments. A success code other than NS_OK is not passed
  // on: the request is queued and the caller gets NS_OK.
  if (NS_FAILED(mRequestResult)) return mRequestResult;
  if (!aArgumentsGiven || !aListener) return NS_ERROR_NULL_POINTER;
  // The entry holds a reference to the listener until it is completed or reset. The label is kept
  // as a bare pointer, so it must outlive the request; both callers pass constants.
  mWaiting.push_back({aListener, aCall});
  return NS_OK;
}
NS_IMETHODIMP ScriptedManager::getDownloadToken(ovIExternalSource* aSource, ovIAsyncCallListener* aListener) {
  // A null source is reported through the flag instead of being refused here, so that Take still
  // counts the call.
  return Take(aListener, OV_S3_GET_DOWNLOAD_TOKEN_CALL, aSource != nullptr);
}
NS_IMETHODIMP ScriptedManager::getUploadToken(ovIResource* aFile, ovIResource* aMessage,
                                              ovIAsyncCallListener* aListener) {
  return Take(aListener, OV_S3_GET_UPLOAD_TOKEN_CALL, aFile && aMessage);
}
NS_IMETHODIMP ScriptedManager::OnDownloadFinished(ovIExternalStorageDownloader*, nsresult aResult) {
  // Shares the lock with Finished(), so a test can poll for the result while a download is
  // reporting it.
  std::lock_guard<std::mutex> lock(mLock);
  mFinished.push_back(aResult);
  return NS_OK;
}
// Upload results are dropped; Finished() holds downloads alone.
NS_IMETHODIMP ScriptedManager::OnUploadFinished(ovIExternalStorageUploader*, nsresult) { return NS_OK; }
bool ScriptedManager::Complete(nsISupports* aToken, nsresult aStatus, nsresult* aReturned) {
  // A local copy, because the queue entry is gone before the listener is called. Its reference
  // keeps the listener alive through the call.
  Request request;
  {
    // The scope ends the lock before the callback. The mutex is not recursive, so a listener that
    // asked for another token would block in Take.
    std::lock_guard<std::mutex> lock(mLock);
    if (mWaiting.empty()) return false;
    request = mWaiting.front();
    // Taking from the front while Take adds at the back keeps requests in the order they came.
    mWaiting.erase(mWaiting.begin());
  }
  // Outside the lock: the listener may ask for the next token.
  const nsresult rv = request.mListener->OnCallComplete(aToken, nullptr, nsDependentCString(request.mCall), aStatus);
  if (aReturned) *aReturned = rv;
  // True says that a request was completed, even if the listener failed; its own result is seen
  // only through aReturned.
  return true;
}
size_t ScriptedManager::Requests() {
  std::lock_guard<std::mutex> lock(mLock);
  return mRequests;
}
size_t ScriptedManager::Waiting() {
  std::lock_guard<std::mutex> lock(mLock);
  return mWaiting.size();
}
// Returns a copy, so the caller can go through it without the lock while further results arrive.
std::vector<nsresult> ScriptedManager::Finished() {
  std::lock_guard<std::mutex> lock(mLock);
  return mFinished;
}
// Waiting listeners are released without being called. mRequestResult keeps its value, so a
// scripted refusal stays in force.
void ScriptedManager::Reset() {
  std::lock_guard<std::mutex> lock(mLock);
  mWaiting.clear();
  mRequests = 0;
  mFinished.clear();
}

NS_IMPL_ISUPPORTS(TestSource, ovIExternalSource)

NS_IMETHODIMP TestSource::GetType(nsACString& aType) {
  aType.Assign(mType.data(), PRUint32(mType.size()));
  return NS_OK;
}
NS_IMETHODIMP TestSource::GetUri(nsACString& aUri) {
  aUri.Assign(mUri.data(), PRUint32(mUri.size()));
  return NS_OK;
}
NS_IMETHODIMP TestSource::GetSymKey(ovISymetricKey** aKey) {
  // There is no key until the constructor was given one or Make succeeded.
  if (!mKey) return NS_ERROR_NOT_INITIALIZED;
  return mKey.CopyTo(aKey);
}
NS_IMETHODIMP TestSource::GetResource(ovIResource** aResource) {
  *aResource = mResource.get();
  // A source without a resource hands out null with NS_OK. A non-null resource gets a reference
  // that the caller must release.
  NS_IF_ADDREF(*aResource);
  return NS_OK;
}
NS_IMETHODIMP TestSource::SetResource(ovIResource* aResource) {
  mResource = aResource;
  return NS_OK;
}
nsresult TestSource::Make(const std::string& aKey, const std::string& aIV) {
  nsresult rv;
  nsCOMPtr<ovISymetricKey> key = do_CreateInstance(OV_SYMETRICKEY_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  // The c_str conversion stops at a zero byte, which Base64 text does not contain; raw key bytes
  // must be encoded first.
  rv = key->Import(nsCString(aKey.c_str()), nsCString(aIV.c_str()));
  if (NS_FAILED(rv)) return rv;
  // Stored only after the import worked, so a failed Make leaves an earlier key in place.
  mKey = key;
  return NS_OK;
}

}  // namespace s3test
