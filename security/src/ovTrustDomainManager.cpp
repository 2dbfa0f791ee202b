#include "security/src/ovTrustDomainManager.h"

#include <cert.h>
#include <certdb.h>
#include <secitem.h>

#include <new>

#include "security/src/ovCertificate.h"
#include "security/src/ovCryptoConstructors.h"

#define OV_LOG_MODULE "security"

namespace {

// Whether aAuthority issued aCertificate: its subject is the certificate's
// issuer and its key verifies the certificate's signature. A name alone
// can be copied by anyone.
bool IssuedBy(CERTCertificate* aCertificate, CERTCertificate* aAuthority, PRTime aNow) {
  if (SECITEM_CompareItem(&aCertificate->derIssuer, &aAuthority->derSubject) != SECEqual) return false;
  if (CERT_CheckCertValidTimes(aAuthority, aNow, PR_FALSE) != secCertTimeValid) return false;
  return CERT_VerifySignedData(&aCertificate->signatureWrap, aAuthority, aNow, nullptr) == SECSuccess;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovTrustDomainManager, ovITrustDomainManager)

NS_IMETHODIMP
ovTrustDomainManager::AddTrustedCertificate(const nsACString& aNickname) {
  nsRefPtr<ovCertificate> certificate = new (std::nothrow) ovCertificate();
  NS_ENSURE_TRUE(certificate, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = certificate->InitFromNickname(aNickname);
  NS_ENSURE_SUCCESS(rv, rv);
  std::lock_guard<std::mutex> lock(mLock);
  try {
    mTrusted.emplace_back(certificate.get());
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

NS_IMETHODIMP
ovTrustDomainManager::RemoveTrustedCertificate(const nsACString& aNickname) {
  std::lock_guard<std::mutex> lock(mLock);
  for (auto it = mTrusted.begin(); it != mTrusted.end(); ++it) {
    nsCString nickname;
    nsresult rv = (*it)->GetNickname(nickname);
    NS_ENSURE_SUCCESS(rv, rv);
    if (nickname.Equals(aNickname)) {
      mTrusted.erase(it);
      return NS_OK;
    }
  }
  return NS_ERROR_NOT_AVAILABLE;
}

NS_IMETHODIMP
ovTrustDomainManager::IsTrusted(ovICertificate* aCertificate, PRBool* aTrusted) {
  NS_ENSURE_TRUE(aTrusted && aCertificate, NS_ERROR_NULL_POINTER);
  *aTrusted = PR_FALSE;
  // An issuer unknown to the database is an error, not a plain "no".
  nsCOMPtr<ovICertificate> issuer;
  nsresult rv = aCertificate->GetIssuer(getter_AddRefs(issuer));
  if (NS_FAILED(rv)) return rv;
  CERTCertificate* certificate = nullptr;
  rv = aCertificate->GetNative(&certificate);
  NS_ENSURE_SUCCESS(rv, rv);

  PRTime now = PR_Now();
  if (CERT_CheckCertValidTimes(certificate, now, PR_FALSE) != secCertTimeValid) return NS_OK;

  std::lock_guard<std::mutex> lock(mLock);
  for (const nsCOMPtr<ovICertificate>& trusted : mTrusted) {
    CERTCertificate* authority = nullptr;
    rv = trusted->GetNative(&authority);
    NS_ENSURE_SUCCESS(rv, rv);
    if (IssuedBy(certificate, authority, now)) {
      *aTrusted = PR_TRUE;
      break;
    }
  }
  return NS_OK;
}

OV_CRYPTO_CONSTRUCTOR(ovTrustDomainManager)
