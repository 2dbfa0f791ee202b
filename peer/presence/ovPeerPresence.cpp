/*
 * Holds one contact's presence values and answers the getters from them, logging what was read.
 * Snapshot copies the name, both statuses and the description into a new object, whose session
 * count stays at its default. GetPeer alone goes beyond the stored values: it asks the peer
 * adapter by common name at each call.
 */
#include "peer/presence/ovPeerPresence.h"

#include "nsServiceManagerUtils.h"
#include "ovIPeerAdapter.h"
#include "ovLog.h"

#define OV_LOG_MODULE "presence"

NS_IMPL_ISUPPORTS(ovPeerPresence, ovIPeerPresence)

ovPeerPresence::ovPeerPresence(const nsACString& aCommonName) : mCommonName(aCommonName) {}

// Takes no lock itself, so the caller must hold the presence service's lock when copying a table
// entry, or the status and description could come from different updates. The caller receives the
// only reference to the copy.
already_AddRefed<ovPeerPresence> ovPeerPresence::Snapshot() const {
  nsCOMPtr<ovPeerPresence> copy = new ovPeerPresence(mCommonName);
  copy->mStatus = mStatus;
  copy->mPreviousStatus = mPreviousStatus;
  copy->mDescription = mDescription;
  return copy.forget();
}

NS_IMETHODIMP ovPeerPresence::GetPeerCommonName(nsACString& aResult) {
  aResult = mCommonName;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "ovPeerPresence::GetPeerCommonName = %s", mCommonName.get());
  return NS_OK;
}

NS_IMETHODIMP ovPeerPresence::GetPeerPresenceStatus(PRInt32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mStatus;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "ovPeerPresence::GetPeerPresenceStatus = %d", mStatus);
  return NS_OK;
}

NS_IMETHODIMP ovPeerPresence::GetPeerPreviousPresenceStatus(PRInt32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mPreviousStatus;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "ovPeerPresence::GetPeerPreviousPresenceStatus = %d", mPreviousStatus);
  return NS_OK;
}

NS_IMETHODIMP ovPeerPresence::GetPeerPresenceStatusDescription(nsACString& aResult) {
  aResult = mDescription;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "ovPeerPresence::GetPeerPresenceStatusDescription = %s",
              mDescription.get());
  return NS_OK;
}

NS_IMETHODIMP ovPeerPresence::GetPeer(ovIResource** aResult) {
  nsresult rv;
  nsCOMPtr<ovIPeerAdapter> peers = do_GetService(OV_PEERADAPTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The adapter's result code is returned unchanged, so how an unknown contact is reported is up
  // to the adapter.
  return peers->GetPeerByCommonName(mCommonName, aResult);
}
