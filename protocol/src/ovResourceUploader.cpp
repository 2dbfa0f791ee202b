/*
 * Combines the peers receiving one resource into a single upload with a start, an overall progress
 * and a stop. CreatePeerMonitor finds or makes the peer for a common name, and the peer then
 * reports back through the OnPeer methods. These keep the count of active peers and pass each
 * event on with this uploader as the sender. Peers hold the uploader strongly while it holds them
 * weakly, so there is no cycle and dead entries are swept out during lookups.
 */
#include "ovResourceUploader.h"

#include <new>

#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"
#include "nsIWeakReferenceUtils.h"
#include "ovIAppendingEnumerator.h"
#include "ovLog.h"
#include "protocol/src/ovResourceUploaderPeer.h"
#include "core/src/ovListenerVector.h"

#define OV_LOG_MODULE "resource_upload"

OV_IMPL_QUERY_INTERFACE_WEAKREFERENCE(ovResourceUploader, ovIResourceUploader, ovIUploaderPeerListener)

nsresult ovResourceUploader::Init(ovIResource* aResource) {
  if (!aResource) return NS_ERROR_INVALID_POINTER;
  // The resource is asked for its properties before the lock is taken, so no call into it is made
  // under mLock.
  PRInt64 size = 0;
  nsresult rv = aResource->GetInt64Property(NS_LITERAL_CSTRING("Size"), &size);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  mResource = aResource;
  // A negative size is stored as 0. Peers copy the size when they are made, so Init has to come
  // before CreatePeerMonitor.
  mSize = size < 0 ? 0 : static_cast<PRUint64>(size);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "New resource uploader created for resource %s", id.get());
  return NS_OK;
}

nsresult ovResourceUploader::CreatePeerMonitor(const nsACString& aCommonName, ovIUploadMonitor** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  const std::string key(aCommonName.BeginReading(), aCommonName.Length());
  nsRefPtr<ovResourceUploaderPeer> peer;
  {
    // Held from lookup to insertion, so that one common name cannot get two peers at once.
    ovMutexLock lock(mLock);
    auto found = mPeers.find(key);
    if (found != mPeers.end()) {
      nsCOMPtr<ovIResourceUploaderPeer> live = do_QueryReferent(found->second);
      peer = static_cast<ovResourceUploaderPeer*>(live.get());
    }
    if (!peer) {
      peer = new (std::nothrow) ovResourceUploaderPeer(aCommonName, mSize);
      NS_ENSURE_TRUE(peer, NS_ERROR_OUT_OF_MEMORY);
      // The peer takes its own lock in here, which fixes the order as uploader first, peer second.
      // A peer must therefore release its lock before it notifies the uploader.
      nsresult rv = peer->Init(this);
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<nsIWeakReference> weak;
      rv = peer->GetWeakReference(getter_AddRefs(weak));
      NS_ENSURE_SUCCESS(rv, rv);
      // Reached only when the peer is fully set up; a failure above leaves no entry for it.
      mPeers[key] = weak;
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "New peer %s created", key.c_str());
    }
  }
  nsresult rv = peer->CreateMonitor(aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

std::vector<nsCOMPtr<ovIResourceUploadListener>> ovResourceUploader::Listeners() {
  ovMutexLock lock(mLock);
  return mListeners;
}

NS_IMETHODIMP ovResourceUploader::GetResource(ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  ovMutexLock lock(mLock);
  *aResult = mResource;
  NS_IF_ADDREF(*aResult);
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploader::GetSize(PRUint64* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  ovMutexLock lock(mLock);
  *aResult = mSize;
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploader::GetPeers(nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsresult rv;
  nsCOMPtr<ovIAppendingEnumerator> peers = do_CreateInstance(OV_APPENDINGENUMERATOR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<nsCOMPtr<ovIResourceUploaderPeer>> live;
  {
    ovMutexLock lock(mLock);
    // With no active peer the enumerator stays empty, even if idle peers are still alive. With at
    // least one active, all live peers are listed, the idle ones too.
    if (mActivePeers != 0) {
      for (auto it = mPeers.begin(); it != mPeers.end();) {
        nsCOMPtr<ovIResourceUploaderPeer> peer = do_QueryReferent(it->second);
        if (!peer) {
          it = mPeers.erase(it);
          continue;
        }
        live.push_back(peer);
        ++it;
      }
    }
  }
  for (const auto& peer : live) {
    rv = peers->Add(peer);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  *aResult = peers.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploader::IsUploading(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  ovMutexLock lock(mLock);
  *aResult = mActivePeers != 0 ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploader::GetPeer(ovIResource* aPeer, ovIResourceUploaderPeer** aResult) {
  NS_ENSURE_ARG_POINTER(aPeer);
  NS_ENSURE_ARG_POINTER(aResult);
  nsCString name;
  nsresult rv = aPeer->GetProperty(NS_LITERAL_CSTRING("CommonName"), name);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  // The key is the resource's CommonName, so it must equal the name given to CreatePeerMonitor
  // byte for byte. Idle peers are found too, unlike in GetPeers.
  auto found = mPeers.find(std::string(name.BeginReading(), name.Length()));
  if (found == mPeers.end()) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<ovIResourceUploaderPeer> peer = do_QueryReferent(found->second);
  if (!peer) {
    mPeers.erase(found);
    return NS_ERROR_NOT_AVAILABLE;
  }
  *aResult = peer.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploader::AddListener(ovIResourceUploadListener* aListener) {
  NS_ENSURE_ARG_POINTER(aListener);
  ovMutexLock lock(mLock);
  mListeners.push_back(aListener);
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploader::RemoveListener(ovIResourceUploadListener* aListener) {
  nsCOMPtr<ovIResourceUploadListener> gone;
  // The lock is declared after gone and so is destroyed first, which keeps the release of that
  // reference outside mLock.
  ovMutexLock lock(mLock);
  if (!OV_TakeListener(mListeners, aListener, gone)) return NS_ERROR_ILLEGAL_VALUE;
  lock.Unlock();
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploader::OnPeerStarted(ovIResourceUploader*, ovIResourceUploaderPeer* aPeer) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Peer %p started upload", static_cast<void*>(aPeer));
  bool first;
  std::vector<nsCOMPtr<ovIResourceUploadListener>> listeners;
  {
    ovMutexLock lock(mLock);
    // The old value decides: going from 0 to 1 starts the upload, while a second peer going from 1
    // to 2 is announced only as a peer. Counting before the callbacks means IsUploading already
    // answers true inside them.
    first = mActivePeers++ == 0;
    listeners = mListeners;
  }
  if (first) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Notifying upload start");
    // The upload's start goes to all listeners before the peer's start, the mirror image of
    // OnPeerStopped.
    for (const auto& listener : listeners) listener->OnUploadStarted(this);
  }
  for (const auto& listener : listeners) listener->OnPeerStarted(this, aPeer);
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploader::OnPeerProgress(ovIResourceUploader*, ovIResourceUploaderPeer* aPeer,
                                                 PRUint64 aProgress, PRUint64 aSpeed, PRInt32 aPercent,
                                                 PRInt32 aTimeLeft) {
  std::vector<nsCOMPtr<ovIResourceUploaderPeer>> live;
  std::vector<nsCOMPtr<ovIResourceUploadListener>> listeners;
  {
    ovMutexLock lock(mLock);
    // Takes strong references to all live peers, not only the active ones: a peer that has stopped
    // but is still held keeps its last percent in the average.
    for (auto it = mPeers.begin(); it != mPeers.end();) {
      nsCOMPtr<ovIResourceUploaderPeer> peer = do_QueryReferent(it->second);
      if (!peer) {
        it = mPeers.erase(it);
        continue;
      }
      live.push_back(peer);
      ++it;
    }
    listeners = mListeners;
  }
  // The peers' values are read outside this lock: each takes its own.
  PRInt64 sum = 0;
  PRInt32 longest = 0;
  for (const auto& peer : live) {
    PRInt32 percent = 0, timeLeft = 0;
    peer->GetPercent(&percent);
    peer->GetTimeLeft(&timeLeft);
    sum += percent;
    // The slowest peer sets the time left for the whole upload: 4000 and 9000 give 9000. A peer
    // without a measured speed reports 0 and does not raise it.
    if (timeLeft > longest) longest = timeLeft;
  }
  const PRInt32 count = static_cast<PRInt32>(live.size());
  // Integer division rounds down: peers at 50, 25 and 10 percent sum to 85 and average 28. An
  // empty list gives 0 and avoids dividing by zero.
  const PRInt32 average = count ? static_cast<PRInt32>(sum / count) : 0;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Notifying upload progress, %%=%d, time=%d, peers=%d", average, longest,
              count);
  for (const auto& listener : listeners) listener->OnUploadProgress(this, average, longest, count);
  for (const auto& listener : listeners)
    listener->OnPeerProgress(this, aPeer, aProgress, aSpeed, aPercent, aTimeLeft);
  return NS_OK;
}

NS_IMETHODIMP ovResourceUploader::OnPeerStopped(ovIResourceUploader*, ovIResourceUploaderPeer* aPeer) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Peer %p stopped upload", static_cast<void*>(aPeer));
  std::vector<nsCOMPtr<ovIResourceUploadListener>> listeners = Listeners();
  // The count is still unchanged here, so IsUploading answers true while listeners hear of the
  // last peer's stop.
  for (const auto& listener : listeners) listener->OnPeerStopped(this, aPeer);
  bool last;
  {
    ovMutexLock lock(mLock);
    // The test for a positive count keeps a stop without a start from driving it below zero or
    // ending the upload again. The listeners are copied afresh because the callbacks above may
    // have changed the list.
    last = mActivePeers > 0 && --mActivePeers == 0;
    listeners = mListeners;
  }
  if (last) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Notifying upload stop");
    for (const auto& listener : listeners) listener->OnUploadStopped(this);
  }
  return NS_OK;
}
