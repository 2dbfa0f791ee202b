/*
 * Answers the transfer interfaces from plain fields that a test fills in, with no real transfer
 * behind them. The two managers hand out the objects in their vectors, either as an enumerator or
 * singly by resource id, and those objects report their own fields back unchanged. Nothing links
 * the fields to each other, so a test has to set a consistent picture itself. The provider at the
 * end builds its texts from its arguments, unless a failure code has been set to replace them.
 */
#include "TransferDoubles.h"

#include "nsEnumeratorUtils.h"
#include "nsISimpleEnumerator.h"

namespace transfertest {

namespace {

// A null resource gives an empty id, so the lookups below can compare without a null check of
// their own. Two null resources therefore count as equal.
std::string IdOf(ovIResource* aResource) {
  nsCString id;
  if (aResource) aResource->GetId(id);
  return id.get();
}

template <class T>
nsresult Enumerate(const std::vector<nsCOMPtr<T>>& aItems, nsISimpleEnumerator** aResult) {
  // The strong references are copied into a vector of their own, so changing the test's list
  // afterwards does not disturb an enumerator already handed out.
  std::vector<nsCOMPtr<nsISupports>> items;
  for (const nsCOMPtr<T>& item : aItems) items.emplace_back(static_cast<nsISupports*>(item.get()));
  return NS_NewArrayEnumerator(aResult, std::move(items));
}

}  // namespace

// nsIRequest is named although ovIResourceDownloader derives from it, because QueryInterface
// answers only for the interfaces listed here.
NS_IMPL_ISUPPORTS(Downloader, ovIResourceDownloader, nsIRequest)

NS_IMETHODIMP Downloader::GetName(nsACString& aName) {
  aName.Assign(IdOf(mResource).c_str());
  return NS_OK;
}
// True whatever mStatus holds; the state of a download has to be read from GetStatus.
NS_IMETHODIMP Downloader::IsPending(PRBool* aResult) {
  *aResult = PR_TRUE;
  return NS_OK;
}
// The nsresult carries the status bits that GetDownloads filters by, not an error code, so
// NS_FAILED on it says nothing about the download.
NS_IMETHODIMP Downloader::GetStatus(nsresult* aStatus) {
  *aStatus = nsresult(mStatus);
  return NS_OK;
}
// Operations that the double does not model return an error, so a caller that comes to depend on
// one sees a failure instead of a silent success.
NS_IMETHODIMP Downloader::Cancel(nsresult) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP Downloader::Suspend() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP Downloader::Resume() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP Downloader::GetLoadGroup(nsILoadGroup** aLoadGroup) {
  *aLoadGroup = nullptr;
  return NS_OK;
}
// Accepted but dropped: GetLoadGroup keeps answering null, just as GetLoadFlags keeps answering 0
// after SetLoadFlags.
NS_IMETHODIMP Downloader::SetLoadGroup(nsILoadGroup*) { return NS_OK; }
NS_IMETHODIMP Downloader::GetLoadFlags(nsLoadFlags* aLoadFlags) {
  *aLoadFlags = 0;
  return NS_OK;
}
NS_IMETHODIMP Downloader::SetLoadFlags(nsLoadFlags) { return NS_OK; }
NS_IMETHODIMP Downloader::Enqueue(PRBool) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP Downloader::DisplayCompleted() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP Downloader::HideCompleted() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP Downloader::AddProgressSink(nsIProgressEventSink*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP Downloader::RemoveProgressSink(nsIProgressEventSink*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP Downloader::AddRequestObserver(nsIRequestObserver*, nsISupports*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP Downloader::RemoveRequestObserver(nsIRequestObserver*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP Downloader::GetDownloadedBytes(PRUint64* aResult) {
  *aResult = mDone;
  return NS_OK;
}
NS_IMETHODIMP Downloader::GetTotalBytes(PRUint64* aResult) {
  *aResult = mTotal;
  return NS_OK;
}
// Not computed from the byte counts: with mDone 50 and mTotal 100 this still answers 0 until the
// test sets mPercent.
NS_IMETHODIMP Downloader::GetPercentComplete(PRUint8* aResult) {
  *aResult = mPercent;
  return NS_OK;
}
NS_IMETHODIMP Downloader::GetResource(ovIResource** aResult) {
  *aResult = mResource;
  // The caller owns the reference it receives. With no resource it gets null together with
  // NS_ERROR_NOT_AVAILABLE.
  NS_IF_ADDREF(*aResult);
  return mResource ? NS_OK : NS_ERROR_NOT_AVAILABLE;
}
NS_IMETHODIMP Downloader::GetTimeLeft(PRInt32* aResult) {
  *aResult = mTimeLeft;
  return NS_OK;
}
NS_IMETHODIMP Downloader::GetSpeed(PRInt64* aResult) {
  *aResult = mSpeed;
  return NS_OK;
}
NS_IMETHODIMP Downloader::SetReceiveStatus(ovIResource*, PRUint32) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMPL_ISUPPORTS(DownloadManager, ovIResourceDownloadManager)

NS_IMETHODIMP DownloadManager::RestartDownloads() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP DownloadManager::GetDownloader(ovIResource* aResource, ovIResourceDownloader** aResult) {
  *aResult = nullptr;
  for (const nsCOMPtr<Downloader>& download : mDownloads) {
    // Compared by id and not by pointer, so another object for the same resource finds its
    // download too. The first match wins if an id is listed twice.
    if (IdOf(download->mResource) != IdOf(aResource)) continue;
    NS_ADDREF(*aResult = download);
    return NS_OK;
  }
  // An unknown resource is NS_ERROR_FAILURE here but NS_ERROR_NOT_AVAILABLE from
  // UploadManager::GetUploader.
  return NS_ERROR_FAILURE;
}
NS_IMETHODIMP DownloadManager::GetDownloads(PRUint32 aMask, nsISimpleEnumerator** aResult) {
  // Recorded before filtering, so a test sees the mask of a call that lists nothing as well.
  mMasks.push_back(aMask);
  std::vector<nsCOMPtr<Downloader>> listed;
  // One shared bit is enough: status 4 is listed under mask 6 (4 & 6 is 4) but not under mask 3 (4
  // & 3 is 0). Status 0 shares no bit with any mask.
  for (const nsCOMPtr<Downloader>& download : mDownloads)
    if (download->mStatus & aMask) listed.push_back(download);
  return Enumerate(listed, aResult);
}
NS_IMETHODIMP DownloadManager::GetDownloadQueue(ovIHashedQueue**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP DownloadManager::AddProgressSink(nsIProgressEventSink*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP DownloadManager::RemoveProgressSink(nsIProgressEventSink*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP DownloadManager::AddRequestObserver(nsIRequestObserver*, nsISupports*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP DownloadManager::RemoveRequestObserver(nsIRequestObserver*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMPL_ISUPPORTS(UploaderPeer, ovIResourceUploaderPeer)

NS_IMETHODIMP UploaderPeer::GetPeer(ovIResource** aResult) {
  *aResult = mPeer;
  NS_IF_ADDREF(*aResult);
  return mPeer ? NS_OK : NS_ERROR_NOT_AVAILABLE;
}
NS_IMETHODIMP UploaderPeer::GetCommonName(nsACString& aResult) {
  aResult.Assign(mCommonName.c_str());
  return NS_OK;
}
NS_IMETHODIMP UploaderPeer::GetProgress(PRUint64* aResult) {
  *aResult = mSent;
  return NS_OK;
}
NS_IMETHODIMP UploaderPeer::GetSpeed(PRUint64* aResult) {
  *aResult = mSpeed;
  return NS_OK;
}
NS_IMETHODIMP UploaderPeer::GetPercent(PRInt32* aResult) {
  *aResult = mPercent;
  return NS_OK;
}
NS_IMETHODIMP UploaderPeer::GetTimeLeft(PRInt32* aResult) {
  *aResult = mTimeLeft;
  return NS_OK;
}
NS_IMETHODIMP UploaderPeer::AddListener(ovIUploaderPeerListener*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP UploaderPeer::RemoveListener(ovIUploaderPeerListener*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMPL_ISUPPORTS(Uploader, ovIResourceUploader)

NS_IMETHODIMP Uploader::GetResource(ovIResource** aResult) {
  *aResult = mResource;
  NS_IF_ADDREF(*aResult);
  // Succeeds even when the resource is null, unlike Downloader::GetResource and
  // UploaderPeer::GetPeer, so callers have to check the pointer.
  return NS_OK;
}
NS_IMETHODIMP Uploader::GetSize(PRUint64* aResult) {
  *aResult = mSize;
  return NS_OK;
}
NS_IMETHODIMP Uploader::GetPeers(nsISimpleEnumerator** aResult) { return Enumerate(mPeers, aResult); }
// Follows from mPeers alone; removing the last peer ends the upload without a flag to reset.
NS_IMETHODIMP Uploader::IsUploading(PRBool* aResult) {
  *aResult = !mPeers.empty();
  return NS_OK;
}
// By the Peer's "CommonName", as the real uploader finds its peers.
NS_IMETHODIMP Uploader::GetPeer(ovIResource* aPeer, ovIResourceUploaderPeer** aResult) {
  *aResult = nullptr;
  nsCString commonName;
  // A null aPeer leaves the name empty, which matches only a peer whose mCommonName is empty. A
  // receiver without a stored contact can still be found, since mPeer plays no part.
  if (aPeer) aPeer->GetProperty(nsCString("CommonName"), commonName);
  for (const nsCOMPtr<UploaderPeer>& peer : mPeers) {
    if (peer->mCommonName != commonName.get()) continue;
    NS_ADDREF(*aResult = peer);
    return NS_OK;
  }
  return NS_ERROR_NOT_AVAILABLE;
}
NS_IMETHODIMP Uploader::AddListener(ovIResourceUploadListener*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP Uploader::RemoveListener(ovIResourceUploadListener*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMPL_ISUPPORTS(UploadManager, ovIResourceUploadManager)

NS_IMETHODIMP UploadManager::GetUploaders(nsISimpleEnumerator** aResult) { return Enumerate(mUploads, aResult); }
NS_IMETHODIMP UploadManager::GetUploader(ovIResource* aResource, ovIResourceUploader** aResult) {
  *aResult = nullptr;
  for (const nsCOMPtr<Uploader>& upload : mUploads) {
    if (IdOf(upload->mResource) != IdOf(aResource)) continue;
    NS_ADDREF(*aResult = upload);
    return NS_OK;
  }
  return NS_ERROR_NOT_AVAILABLE;
}
NS_IMETHODIMP UploadManager::AddUploadListener(ovIResourceUploadListener*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP UploadManager::RemoveUploadListener(ovIResourceUploadListener*) { return NS_ERROR_NOT_IMPLEMENTED; }
// Counts listed uploaders without asking them: one with no peers makes this true although its own
// IsUploading is false.
NS_IMETHODIMP UploadManager::HasActiveUploads(PRBool* aResult) {
  *aResult = !mUploads.empty();
  return NS_OK;
}
NS_IMETHODIMP UploadManager::GetActiveUploadCount(PRUint32* aResult) {
  *aResult = PRUint32(mUploads.size());
  return NS_OK;
}

NS_IMPL_ISUPPORTS(FileResourceProvider, ovIFileResourceValueProvider, ovIFileResourceIconProvider)

NS_IMETHODIMP FileResourceProvider::GetValue(ovIResource* aResource, const nsACString& aName, nsACString& aResult) {
  // A set failure returns before aResult is touched, so the caller's string keeps its earlier
  // content.
  if (NS_FAILED(mFailure)) return mFailure;
  aResult.Assign(nsCString(aName));
  aResult.Append(':');
  aResult.Append(IdOf(aResource).c_str());
  return NS_OK;
}

NS_IMETHODIMP FileResourceProvider::GetIconUrl(ovIResource* aResource, const nsACString& aSize, nsACString& aResult) {
  if (NS_FAILED(mFailure)) return mFailure;
  // The size follows the word directly: size "32" and id "a" give "icon32:a", and a null resource
  // gives "icon32:".
  aResult.AssignLiteral("icon");
  aResult.Append(nsCString(aSize));
  aResult.Append(':');
  aResult.Append(IdOf(aResource).c_str());
  return NS_OK;
}

}  // namespace transfertest
