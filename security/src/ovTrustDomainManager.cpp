#include "security/src/ovTrustDomainManager.h"

#include <cert.h>
#include <certdb.h>
#include <secitem.h>

#include <new>

#include "nsComponentManagerUtils.h"
#include "ovIUserNameUtil.h"
#include "security/src/ovCertificate.h"
#include "security/src/ovCryptoConstructors.h"
#include "security/src/ovNSSUtils.h"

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

// Whether the database marks the certificate as not to be trusted: a field
// with "p" (terminal record) but neither "P" nor "C", as the peer banner
// stores a banned peer. The trust is read from the database's own copy of
// the certificate, so a ban or its lifting counts at once whatever object
// the caller holds (a certificate decoded from a connection, say).
bool Distrusted(CERTCertificate* aCertificate) {
  ovCertPtr stored(CERT_FindCertByDERCert(CERT_GetDefaultCertDB(), &aCertificate->derCert));
  CERTCertTrust trust;
  if (!stored || CERT_GetCertTrust(stored.get(), &trust) != SECSuccess) return false;
  for (unsigned int flags : {trust.sslFlags, trust.emailFlags, trust.objectSigningFlags}) {
    if ((flags & CERTDB_TERMINAL_RECORD) && !(flags & (CERTDB_TRUSTED | CERTDB_TRUSTED_CA))) return true;
  }
  return false;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovTrustDomainManager, ovITrustDomainManager)

NS_IMETHODIMP
ovTrustDomainManager::AddTrustedCertificate(const nsACString& aNickname) {
  nsRefPtr<ovCertificate> certificate = new (std::nothrow) ovCertificate();
  NS_ENSURE_TRUE(certificate, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = certificate->InitFromNickname(aNickname);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  try {
    mTrusted.push_back(Entry{nsCString(aNickname), nsCOMPtr<ovICertificate>(certificate.get())});
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

NS_IMETHODIMP
ovTrustDomainManager::RemoveTrustedCertificate(const nsACString& aNickname) {
  ovMutexLock lock(mLock);
  for (auto it = mTrusted.begin(); it != mTrusted.end(); ++it) {
    nsCString nickname;
    nsresult rv = it->certificate->GetNickname(nickname);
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
  return Check(aCertificate, nullptr, aTrusted);
}

NS_IMETHODIMP
ovTrustDomainManager::IsTrustedAs(ovICertificate* aCertificate, const nsACString& aPeerId, PRBool* aTrusted) {
  NS_ENSURE_TRUE(aTrusted && aCertificate, NS_ERROR_NULL_POINTER);
  *aTrusted = PR_FALSE;
  nsCString name;
  if (NS_FAILED(aCertificate->GetCommonName(name)) || !name.Equals(aPeerId)) return NS_OK;
  nsresult rv;
  nsCOMPtr<ovIUserNameUtil> names = do_CreateInstance(OV_USERNAMEUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString domain;
  if (NS_FAILED(names->Parse(name)) || NS_FAILED(names->GetDomain(domain)) || domain.IsEmpty()) return NS_OK;
  return Check(aCertificate, &domain, aTrusted);
}

nsresult ovTrustDomainManager::Check(ovICertificate* aCertificate, const nsACString* aDomain, PRBool* aTrusted) {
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
  if (Distrusted(certificate)) return NS_OK;

  ovMutexLock lock(mLock);
  for (const Entry& trusted : mTrusted) {
    if (aDomain && !trusted.nickname.Equals(*aDomain)) continue;
    CERTCertificate* authority = nullptr;
    rv = trusted.certificate->GetNative(&authority);
    NS_ENSURE_SUCCESS(rv, rv);
    // A listed authority that the database distrusts vouches for no one.
    if (IssuedBy(certificate, authority, now) && !Distrusted(authority)) {
      *aTrusted = PR_TRUE;
      break;
    }
  }
  return NS_OK;
}

OV_CRYPTO_CONSTRUCTOR(ovTrustDomainManager)
