/*
 * Holds a peer id with an optional certificate and compares two such identities, letting the
 * certificates decide when both sides have one.
 */
#include "network/core/src/ovPeerIdentification.h"

#define OV_LOG_MODULE "peeridentification"

NS_IMPL_ISUPPORTS(ovPeerIdentification, ovIPeerIdentification)

NS_IMETHODIMP ovPeerIdentification::GetPeerId(nsACString& aPeerId) {
  aPeerId.Assign(mPeerId);
  return NS_OK;
}

NS_IMETHODIMP ovPeerIdentification::SetPeerId(const nsACString& aPeerId) {
  mPeerId.Assign(aPeerId);
  return NS_OK;
}

NS_IMETHODIMP ovPeerIdentification::GetCertificate(ovICertificate** aCertificate) {
  NS_ENSURE_TRUE(aCertificate, NS_ERROR_INVALID_ARG);
  *aCertificate = nullptr;
  // A missing certificate is an error with a null result, which Equals relies on for the other
  // side.
  if (!mCertificate) return NS_ERROR_NOT_AVAILABLE;
  NS_ADDREF(*aCertificate = mCertificate);
  return NS_OK;
}

NS_IMETHODIMP ovPeerIdentification::SetCertificate(ovICertificate* aCertificate) {
  // Null is refused, so a certificate can be replaced but not removed.
  NS_ENSURE_TRUE(aCertificate, NS_ERROR_INVALID_ARG);
  mCertificate = aCertificate;
  return NS_OK;
}

NS_IMETHODIMP ovPeerIdentification::Equals(ovIPeerIdentification* aOther, PRBool* aResult) {
  NS_ENSURE_TRUE(aOther, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  nsCString otherId;
  nsresult rv = aOther->GetPeerId(otherId);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = mPeerId.Equals(otherId);
  // The id comparison stands if either side lacks a certificate; otherwise the certificates'
  // answer overwrites it, even where the ids differ.
  if (!mCertificate) return NS_OK;
  nsCOMPtr<ovICertificate> otherCertificate;
  if (NS_FAILED(aOther->GetCertificate(getter_AddRefs(otherCertificate))) || !otherCertificate) return NS_OK;
  return mCertificate->Equals(otherCertificate, aResult);
}
