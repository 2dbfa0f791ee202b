/*
 * Keeps one shared uploader per resource id and repeats the uploaders' reports to the manager's
 * own listeners. CreateMonitor finds or makes the uploader, registers the manager as its listener
 * and asks it for a monitor. Strong references run upward: a monitor holds its peer, the peer its
 * uploader, and the uploader the manager. The table points down through weak references, so an
 * entry can go stale and must be turned into a strong reference before use.
 */
#include "ovResourceUploadManager.h"

#include <new>

#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"
#include "nsIWeakReferenceUtils.h"
#include "ovIAppendingEnumerator.h"
#include "ovIResource.h"
#include "ovLog.h"
#include "protocol/src/ovResourceUploader.h"
#include "core/src/ovListenerVector.h"

#define OV_LOG_MODULE "resource_upload"

NS_IMPL_ADDREF(ovResourceUploadManager)
NS_IMPL_RELEASE(ovResourceUploadManager)
// The listener identity is left out on purpose: callers see the manager
// only as a manager and a monitor factory.
NS_INTERFACE_MAP_BEGIN(ovResourceUploadManager)
  NS_INTERFACE_MAP_ENTRY(ovIResourceUploadManager)
  NS_INTERFACE_MAP_ENTRY(ovIUploadMonitorFactory)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, ovIResourceUploadManager)
NS_INTERFACE_MAP_END

std::vector<nsCOMPtr<ovIResourceUploadListener>> ovResourceUploadManager::Listeners() {
  // Callers loop over this copy with the lock released, so a listener may add or remove listeners
  // from inside its callback. One removed during the loop can still get that notification.
  ovMutexLock lock(mLock);
  return mListeners;
}

std::vector<nsCOMPtr<ovIResourceUploader>> ovResourceUploadManager::LiveUploaders() {
  std::vector<nsCOMPtr<ovIResourceUploader>> live;
  ovMutexLock lock(mLock);
  for (auto it = mUploaders.begin(); it != mUploaders.end();) {
    // The strong reference keeps the uploader alive once the lock is gone. erase returns the
    // following entry, so only the live branch steps the iterator.
    nsCOMPtr<ovIResourceUploader> uploader = do_QueryReferent(it->second);
    if (!uploader) {
      it = mUploaders.erase(it);
      continue;
    }
    live.push_back(uploader);
    ++it;
  }
  return live;
}

NS_IMETHODIMP ovResourceUploadManager::CreateMonitor(ovIResource* aResource, const nsACString& aPeer,
                                                     ovIUploadMonitor** aResult) {
  NS_ENSURE_ARG_POINTER(aResource);
  NS_ENSURE_ARG_POINTER(aResult);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  const std::string key(id.BeginReading(), id.Length());
  nsRefPtr<ovResourceUploader> uploader;
  {
    // Lookup, creation and insertion share one hold of the lock, so two callers asking for the
    // same id cannot make two uploaders.
    ovMutexLock lock(mLock);
    auto found = mUploaders.find(key);
    if (found != mUploaders.end()) {
      nsCOMPtr<ovIResourceUploader> live = do_QueryReferent(found->second);
      // The cast holds because only this method fills the table, and only with ovResourceUploader
      // objects. A dead entry gives null and leads to creation below.
      uploader = static_cast<ovResourceUploader*>(live.get());
    }
    if (!uploader) {
      nsRefPtr<ovResourceUploader> made = new (std::nothrow) ovResourceUploader();
      NS_ENSURE_TRUE(made, NS_ERROR_OUT_OF_MEMORY);
      rv = made->Init(aResource);
      NS_ENSURE_SUCCESS(rv, rv);
      // The interface map does not answer for the listener interface, so the manager is passed by
      // a cast. Init and AddListener take the uploader's lock inside this one, so an uploader must
      // not call the manager while holding its own.
      rv = made->AddListener(static_cast<ovIResourceUploadListener*>(this));
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<nsIWeakReference> weak;
      rv = made->GetWeakReference(getter_AddRefs(weak));
      NS_ENSURE_SUCCESS(rv, rv);
      // Stored only once every step has succeeded, so a failure leaves the table as it was. A dead
      // entry under the same id is overwritten.
      mUploaders[key] = weak;
      uploader = made;
    }
  }
  rv = uploader->CreatePeerMonitor(aPeer, aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploadManager::GetUploaders(nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsresult rv;
  nsCOMPtr<ovIAppendingEnumerator> all = do_CreateInstance(OV_APPENDINGENUMERATOR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const auto& uploader : LiveUploaders()) {
    rv = all->Add(uploader);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  *aResult = all.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploadManager::GetUploader(ovIResource* aResource, ovIResourceUploader** aResult) {
  NS_ENSURE_ARG_POINTER(aResource);
  NS_ENSURE_ARG_POINTER(aResult);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceUploader> uploader;
  {
    ovMutexLock lock(mLock);
    auto found = mUploaders.find(std::string(id.BeginReading(), id.Length()));
    // Unlike CreateMonitor, this makes no uploader: an unknown id and a dead entry give the same
    // error.
    if (found == mUploaders.end()) return NS_ERROR_NOT_AVAILABLE;
    uploader = do_QueryReferent(found->second);
    if (!uploader) {
      mUploaders.erase(found);
      return NS_ERROR_NOT_AVAILABLE;
    }
  }
  *aResult = uploader.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploadManager::AddUploadListener(ovIResourceUploadListener* aListener) {
  NS_ENSURE_ARG_POINTER(aListener);
  ovMutexLock lock(mLock);
  // Duplicates are not checked: a listener added twice hears each event twice.
  mListeners.push_back(aListener);
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploadManager::RemoveUploadListener(ovIResourceUploadListener* aListener) {
  // Declared before the lock, so a reference placed here is dropped only after mLock is free.
  nsCOMPtr<ovIResourceUploadListener> gone;
  ovMutexLock lock(mLock);
  if (!OV_TakeListener(mListeners, aListener, gone)) return NS_ERROR_ILLEGAL_VALUE;
  lock.Unlock();
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploadManager::HasActiveUploads(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  for (const auto& uploader : LiveUploaders()) {
    PRBool uploading = PR_FALSE;
    if (NS_SUCCEEDED(uploader->IsUploading(&uploading)) && uploading) {
      *aResult = PR_TRUE;
      break;
    }
  }
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploadManager::GetActiveUploadCount(PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // Counts resources, not transfers: one resource going to three peers adds 1. An uploader that
  // fails to answer counts as idle.
  PRUint32 count = 0;
  for (const auto& uploader : LiveUploaders()) {
    PRBool uploading = PR_FALSE;
    if (NS_SUCCEEDED(uploader->IsUploading(&uploading)) && uploading) ++count;
  }
  *aResult = count;
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploadManager::OnPeerStarted(ovIResourceUploader* aUploader, ovIResourceUploaderPeer* aPeer) {
  // Results are ignored, so one failing listener does not keep the event from the next.
  for (const auto& listener : Listeners()) listener->OnPeerStarted(aUploader, aPeer);
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploadManager::OnPeerProgress(ovIResourceUploader* aUploader, ovIResourceUploaderPeer* aPeer,
                                                      PRUint64 aProgress, PRUint64 aSpeed, PRInt32 aPercent,
                                                      PRInt32 aTimeLeft) {
  for (const auto& listener : Listeners())
    listener->OnPeerProgress(aUploader, aPeer, aProgress, aSpeed, aPercent, aTimeLeft);
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploadManager::OnPeerStopped(ovIResourceUploader* aUploader, ovIResourceUploaderPeer* aPeer) {
  for (const auto& listener : Listeners()) listener->OnPeerStopped(aUploader, aPeer);
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploadManager::OnUploadStarted(ovIResourceUploader* aUploader) {
  for (const auto& listener : Listeners()) listener->OnUploadStarted(aUploader);
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploadManager::OnUploadProgress(ovIResourceUploader* aUploader, PRInt32 aPercent,
                                                        PRInt32 aTimeLeft, PRInt32 aPeers) {
  for (const auto& listener : Listeners()) listener->OnUploadProgress(aUploader, aPercent, aTimeLeft, aPeers);
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploadManager::OnUploadStopped(ovIResourceUploader* aUploader) {
  for (const auto& listener : Listeners()) listener->OnUploadStopped(aUploader);
  return NS_OK;
}
