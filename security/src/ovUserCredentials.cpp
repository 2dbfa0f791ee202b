#include "security/src/ovUserCredentials.h"

#include <plbase64.h>
#include <prmem.h>
#include <strings.h>

#include <cstring>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsMemory.h"
#include "ovIUserNameUtil.h"
#include "security/src/ovCertificate.h"
#include "security/src/ovCryptoConstructors.h"
#include "security/src/ovHashUtil.h"

#define OV_LOG_MODULE "security"

NS_IMPL_ISUPPORTS(ovUserCredentials, ovIUserCredentials)

ovUserCredentials::~ovUserCredentials() {
  WipePassword();
  nsMemory::Free(mPassword);
}

void ovUserCredentials::WipePassword() {
  if (mPassword) explicit_bzero(mPassword, strlen(mPassword));
}

nsresult ovUserCredentials::LoadUserId(nsACString& aUserId) {
  nsRefPtr<ovCertificate> certificate = new (std::nothrow) ovCertificate();
  NS_ENSURE_TRUE(certificate, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = certificate->InitFromNickname(mNickname);
  if (NS_FAILED(rv)) return rv;
  return certificate->GetCommonName(aUserId);
}

NS_IMETHODIMP
ovUserCredentials::Init(const nsACString& aNickname, const nsACString& aDomain) {
  mNickname = aNickname;
  mDomain = aDomain;
  nsRefPtr<ovCertificate> certificate = new (std::nothrow) ovCertificate();
  NS_ENSURE_TRUE(certificate, NS_ERROR_OUT_OF_MEMORY);
  // Before sign-up there is no certificate yet: nothing else to do.
  if (NS_FAILED(certificate->InitFromNickname(mNickname))) return NS_OK;
  nsCString userId;
  nsresult rv = certificate->GetCommonName(userId);
  NS_ENSURE_SUCCESS(rv, rv);
  mUserId = userId;
  WipePassword();
  return NS_OK;
}

NS_IMETHODIMP
ovUserCredentials::GetUserName(nsACString& aName) {
  NS_ENSURE_TRUE(!mNickname.IsEmpty(), NS_ERROR_NOT_INITIALIZED);
  if (mUserId.IsEmpty()) {
    nsCString userId;
    nsresult rv = LoadUserId(userId);
    NS_ENSURE_SUCCESS(rv, rv);
    mUserId = userId;
  }
  nsresult rv;
  nsCOMPtr<ovIUserNameUtil> names = do_CreateInstance(OV_USERNAMEUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = names->Parse(mUserId);
  NS_ENSURE_SUCCESS(rv, rv);
  return names->GetName(aName);
}

NS_IMETHODIMP
ovUserCredentials::SetUserName(const nsACString& aName) {
  if (aName.IsEmpty()) {
    mUserId.Truncate();
    return NS_OK;
  }
  nsresult rv;
  nsCOMPtr<ovIUserNameUtil> names = do_CreateInstance(OV_USERNAMEUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = names->Set(aName, mDomain);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString userId;
  rv = names->GetFullId(userId);
  NS_ENSURE_SUCCESS(rv, rv);
  mUserId = userId;
  return NS_OK;
}

NS_IMETHODIMP
ovUserCredentials::GetPassword(char** aPassword) {
  NS_ENSURE_ARG_POINTER(aPassword);
  const char* password = mPassword ? mPassword : "";
  *aPassword = static_cast<char*>(nsMemory::Clone(password, strlen(password) + 1));
  NS_ENSURE_TRUE(*aPassword, NS_ERROR_OUT_OF_MEMORY);
  return NS_OK;
}

NS_IMETHODIMP
ovUserCredentials::SetPassword(const char* aPassword) {
  char* copy = nullptr;
  if (aPassword) {
    copy = static_cast<char*>(nsMemory::Clone(aPassword, strlen(aPassword) + 1));
    NS_ENSURE_TRUE(copy, NS_ERROR_OUT_OF_MEMORY);
  }
  WipePassword();
  nsMemory::Free(mPassword);
  mPassword = copy;
  return NS_OK;
}

NS_IMETHODIMP
ovUserCredentials::GetNickname(nsACString& aNickname) {
  aNickname = mNickname;
  return NS_OK;
}

NS_IMETHODIMP
ovUserCredentials::GetDomain(nsACString& aDomain) {
  aDomain = mDomain;
  return NS_OK;
}

NS_IMETHODIMP
ovUserCredentials::GetAltName(nsACString& aAltName) {
  nsRefPtr<ovCertificate> certificate = new (std::nothrow) ovCertificate();
  NS_ENSURE_TRUE(certificate, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = certificate->InitFromNickname(mNickname);
  NS_ENSURE_SUCCESS(rv, rv);
  return certificate->GetFirstAltName(aAltName);
}

NS_IMETHODIMP
ovUserCredentials::GetUserId(nsACString& aUserId) {
  if (mUserId.IsEmpty()) {
    aUserId.Truncate();
    nsRefPtr<ovCertificate> certificate = new (std::nothrow) ovCertificate();
    NS_ENSURE_TRUE(certificate, NS_ERROR_OUT_OF_MEMORY);
    // Before sign-up there is no id: an empty one, not a failure.
    nsCString userId;
    if (NS_SUCCEEDED(certificate->InitFromNickname(mNickname)) && NS_SUCCEEDED(certificate->GetCommonName(userId)))
      mUserId = userId;
  }
  aUserId = mUserId;
  return NS_OK;
}

NS_IMETHODIMP
ovUserCredentials::HashPassword() {
  nsRefPtr<ovHashUtil> hash = new (std::nothrow) ovHashUtil();
  NS_ENSURE_TRUE(hash, NS_ERROR_OUT_OF_MEMORY);
  PRUint32 length = 0;
  nsresult rv = hash->Init(OV_HASH_SHA1, &length);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(length > 0 && length <= 64, NS_ERROR_UNEXPECTED);
  const char* password = mPassword ? mPassword : "";
  rv = hash->Update(reinterpret_cast<const PRUint8*>(password), PRUint32(strlen(password)));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint8 digest[64];
  rv = hash->Finish(digest);
  NS_ENSURE_SUCCESS(rv, rv);

  // The padded Base64 text without its final character: 27 for SHA-1.
  PRUint32 textLength = (4 * length + 2) / 3;
  char* text = static_cast<char*>(nsMemory::Alloc(textLength + 3 + 1));
  if (!text) {
    explicit_bzero(digest, sizeof(digest));
    return NS_ERROR_OUT_OF_MEMORY;
  }
  memset(text, 0, textLength + 4);
  bool encoded = PL_Base64Encode(reinterpret_cast<const char*>(digest), length, text) != nullptr;
  explicit_bzero(digest, sizeof(digest));
  if (!encoded) {
    nsMemory::Free(text);
    return NS_ERROR_OUT_OF_MEMORY;
  }
  text[textLength] = '\0';
  WipePassword();
  nsMemory::Free(mPassword);
  mPassword = text;
  return NS_OK;
}

OV_CRYPTO_CONSTRUCTOR(ovUserCredentials)
