#include "bittorrent/src/ovTorrentParticleContext.h"

#include <cstdint>
#include <new>

#include "bittorrent/src/ovBTBinaryData.h"
#include "nsIStorageStream.h"
#include "nsServiceManagerUtils.h"
#include "ovIBinaryStorage.h"
#include "ovIBitTorrentClient.h"
#include "ovIDataSubValidity.h"
#include "ovILocalDataCacheManager.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

namespace {

// Objects are printed by their nsISupports identity.
unsigned long IdentityOf(nsISupports* aObject) {
  if (!aObject) return 0;
  nsCOMPtr<nsISupports> identity = do_QueryInterface(aObject);
  return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(identity.get()));
}

nsresult InfoHashStream(ovIResource* aResource, nsCOMPtr<ovIBinaryStorage>& aStream, PRUint32* aLength) {
  nsCOMPtr<ovIResource> info;
  nsresult rv = aResource->GetChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"),
                                    getter_AddRefs(info));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(info, NS_ERROR_NOT_AVAILABLE);
  rv = info->GetBinaryProperty(NS_LITERAL_CSTRING("InfoHash"), getter_AddRefs(aStream));
  NS_ENSURE_SUCCESS(rv, rv);
  *aLength = 0;
  if (aStream) {
    rv = aStream->GetLength(aLength);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

}  // namespace

NS_IMETHODIMP ovTorrentParticleContext::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  if (!aInstancePtr) return NS_ERROR_NULL_POINTER;
  nsISupports* found = nullptr;
  if (aIID.Equals(NS_GET_IID(nsIRequest)))
    found = static_cast<nsIRequest*>(static_cast<ovIDataTransferProtocol*>(this));
  else if (!aIID.Equals(NS_GET_IID(nsISupports)))
    found = ns_impl::FindInterface<ovTorrentParticleContext, ovIDataTransferProtocol, ovIDataValidityListener,
                                   ovIDataTransferProtocolObserver>(this, aIID);
  if (found) return ns_impl::FinishQuery(found, aInstancePtr);
  return ovWeakReferenceSupport::QueryInterface(aIID, aInstancePtr);
}

PRUint64 ovTorrentParticleContext::FileOffset() {
  ovMutexLock lock(mLock);
  return mFileOffset;
}

PRUint64 ovTorrentParticleContext::FileLength() {
  ovMutexLock lock(mLock);
  return mFileLength;
}

void ovTorrentParticleContext::ReportState(nsresult aState, nsresult aStatus, bool aFinal) {
  nsCOMPtr<ovIDataTransferProtocolObserver> observer;
  nsCOMPtr<nsISupports> context;
  bool changed;
  {
    ovMutexLock lock(mLock);
    changed = mState != aState;
    mState = aState;
    observer = mObserver;
    context = mObserverContext;
    if (aFinal) {
      if (mObserver) OV_LOG_SPLIT(OV_LOG_MODULE, OV_LOG_SKIN, mObserver.get(), "mObserver");
      mObserver = nullptr;
      mObserverContext = nullptr;
    }
  }
  // An unchanged state is not told again.
  if (observer && changed) observer->OnStateChange(this, context, aState, aStatus);
}

// ---- nsIRequest ----

NS_IMETHODIMP ovTorrentParticleContext::GetName(nsACString&) { return NS_OK; }

NS_IMETHODIMP ovTorrentParticleContext::IsPending(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  ovMutexLock lock(mLock);
  *aResult = OvDownloadStateIsPending(mState) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovTorrentParticleContext::GetStatus(nsresult* aStatus) {
  NS_ENSURE_ARG_POINTER(aStatus);
  ovMutexLock lock(mLock);
  *aStatus = mSuspended ? OV_DOWNLOAD_SUSPENDED : mState;
  return NS_OK;
}

NS_IMETHODIMP ovTorrentParticleContext::Cancel(nsresult aStatus) {
  {
    ovMutexLock lock(mLock);
    if (mRegionRegistered) {
      NS_ENSURE_TRUE(mTorrentContext, NS_ERROR_NOT_INITIALIZED);
      nsresult rv = mTorrentContext->RemoveRegionOfInterest(mFileOffset, mFileLength);
      NS_ENSURE_SUCCESS(rv, rv);
      mRegionRegistered = false;
    }
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Releasing 0x%08lx TorrentContext and 0x%08lx TorrentContextLock",
                IdentityOf(mTorrentContext), IdentityOf(mTorrentContextLock));
    mTorrentContext = nullptr;
    mTorrentContextLock = nullptr;
  }
  ReportState(OV_DOWNLOAD_IDLE, aStatus, true);
  return NS_OK;
}

NS_IMETHODIMP ovTorrentParticleContext::Suspend() {
  {
    ovMutexLock lock(mLock);
    if (!mRegionRegistered) return NS_OK;
    NS_ENSURE_TRUE(mTorrentContext, NS_ERROR_NOT_INITIALIZED);
    nsresult rv = mTorrentContext->RemoveRegionOfInterest(mFileOffset, mFileLength);
    NS_ENSURE_SUCCESS(rv, rv);
    mRegionRegistered = false;
    mSuspended = true;
  }
  ReportState(OV_DOWNLOAD_SUSPENDED, NS_OK, false);
  return NS_OK;
}

NS_IMETHODIMP ovTorrentParticleContext::Resume() {
  nsresult status = NS_OK;
  {
    ovMutexLock lock(mLock);
    if (!mSuspended) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Resume called while (!mSuspended)");
      return NS_OK;
    }
    NS_ENSURE_TRUE(mTorrentContext, NS_ERROR_NOT_INITIALIZED);
    nsresult rv = mTorrentContext->AddRegionOfInterest(mFileOffset, mFileLength);
    NS_ENSURE_SUCCESS(rv, rv);
    mRegionRegistered = true;
    rv = mTorrentContext->GetStatus(&status);
    NS_ENSURE_SUCCESS(rv, rv);
    mSuspended = false;
  }
  ReportState(status, NS_OK, false);
  return NS_OK;
}

NS_IMETHODIMP ovTorrentParticleContext::GetLoadGroup(nsILoadGroup** aLoadGroup) {
  NS_ENSURE_ARG_POINTER(aLoadGroup);
  *aLoadGroup = nullptr;
  return NS_OK;
}

NS_IMETHODIMP ovTorrentParticleContext::SetLoadGroup(nsILoadGroup*) { return NS_OK; }

NS_IMETHODIMP ovTorrentParticleContext::GetLoadFlags(nsLoadFlags* aLoadFlags) {
  NS_ENSURE_ARG_POINTER(aLoadFlags);
  *aLoadFlags = 0;
  return NS_OK;
}

NS_IMETHODIMP ovTorrentParticleContext::SetLoadFlags(nsLoadFlags) { return NS_OK; }

// ---- ovIDataTransferProtocol ----

NS_IMETHODIMP ovTorrentParticleContext::SetObserver(ovIDataTransferProtocolObserver* aObserver,
                                                    nsISupports* aContext) {
  ovMutexLock lock(mLock);
  mObserver = aObserver;
  mObserverContext = aContext;
  if (aObserver) OV_LOG_JOINT(OV_LOG_MODULE, OV_LOG_SKIN, aObserver, "mObserver");
  return NS_OK;
}

NS_IMETHODIMP ovTorrentParticleContext::Init(ovIResource* aResource) {
  NS_ENSURE_TRUE(aResource, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  return InitLocked(aResource);
}

nsresult ovTorrentParticleContext::InitLocked(ovIResource* aResource) {
  nsCOMPtr<ovIBinaryStorage> stream;
  PRUint32 length = 0;
  nsresult rv = InfoHashStream(aResource, stream, &length);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBitTorrentClient> client = do_GetService(OV_BITTORRENTCLIENT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  if (length == 0) {
    // A tracker-less file of our own: its info hash is its own hash.
    rv = client->FillTorrentInfoFromFile(aResource);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = InfoHashStream(aResource, stream, &length);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  NS_ENSURE_TRUE(stream, NS_ERROR_NOT_AVAILABLE);
  nsRefPtr<ovBTBinaryData> infoHash = new (std::nothrow) ovBTBinaryData();
  NS_ENSURE_TRUE_LOGGED(infoHash, "bthash", NS_ERROR_OUT_OF_MEMORY);
  rv = infoHash->InitWithStorageStream(stream);
  NS_ENSURE_SUCCESS(rv, rv);

  mTorrentContext = nullptr;
  mTorrentContextLock = nullptr;
  rv = client->GetTorrentContext(infoHash, PR_TRUE, getter_AddRefs(mTorrentContext),
                                 getter_AddRefs(mTorrentContextLock));
  if (rv == NS_ERROR_NOT_AVAILABLE) return rv;
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString hex;
  infoHash->GetHexString(hex);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Got 0x%08lx TorrentContext and 0x%08lx TorrentContextLock for info hash %s",
              IdentityOf(mTorrentContext), IdentityOf(mTorrentContextLock), hex.get());

  nsCOMPtr<ovILocalDataCacheManager> caches = do_GetService(OV_LOCALDATACACHEMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = caches->GetDataCacheAs(aResource, getter_AddRefs(mCache));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(mCache, NS_ERROR_UNEXPECTED);
  rv = mCache->GetValidity(getter_AddRefs(mValidity));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(mValidity, NS_ERROR_UNEXPECTED);
  rv = mValidity->AddListener(this);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mValidity->GetLength(&mFileLength);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDataSubValidity> window;
  rv = mValidity->QueryInterface(NS_GET_IID(ovIDataSubValidity), getter_AddRefs(window));
  if (rv == NS_NOINTERFACE || rv == NS_ERROR_NO_INTERFACE) {
    mFileOffset = 0;
  } else {
    NS_ENSURE_SUCCESS(rv, rv);
    // A window, for this file, on the whole torrent's map.
    rv = window->GetOffset(&mFileOffset);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = mTorrentContext->AddStatusListener(this);
  NS_ENSURE_SUCCESS(rv, rv);
  mState = OV_DOWNLOAD_SUSPENDED;
  mSuspended = true;
  return NS_OK;
}

NS_IMETHODIMP ovTorrentParticleContext::GetDownloadedBytes(PRUint64* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // The torrent context counts the bytes; a particle counts none.
  *aResult = 0;
  return NS_OK;
}

// ---- ovIDataValidityListener ----

NS_IMETHODIMP ovTorrentParticleContext::OnValidityChanged(ovIDataValidity* aValidity, PRUint64, PRUint64,
                                                          PRUint32 aState) {
  if (aState != ovIDataValidity::STATE_VALIDATED) return NS_OK;
  NS_ENSURE_TRUE(aValidity, NS_ERROR_INVALID_ARG);
  PRUint32 state = 0;
  nsresult rv = aValidity->GetState(&state);
  NS_ENSURE_SUCCESS(rv, rv);
  if (state != ovIDataValidity::STATE_VALIDATED) return NS_OK;
  {
    // Two last validations racing: only the first one finishes.
    ovMutexLock lock(mLock);
    if (!mValidity) return NS_OK;
    mValidity = nullptr;
  }
  aValidity->RemoveListener(this);
  ReportState(OV_DOWNLOAD_IDLE, NS_OK, true);
  return NS_OK;
}

// ---- ovIDataTransferProtocolObserver: the torrent context's status ----

NS_IMETHODIMP ovTorrentParticleContext::OnStateChange(ovIDataTransferProtocol*, nsISupports*, nsresult aState,
                                                      nsresult aStatus) {
  {
    ovMutexLock lock(mLock);
    if (mSuspended) return NS_OK;
  }
  if (aState == OV_DOWNLOAD_SUSPENDED) return NS_OK;
  ReportState(aState, aStatus, false);
  return NS_OK;
}
