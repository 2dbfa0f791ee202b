/*
 * Keeps the local user's nickname, domain, user id and password, and takes the id from the
 * certificate stored under the nickname when none is held. Init sets the nickname and domain that
 * the other calls build on. mLock guards all four fields but is released around certificate
 * loading, so results are stored under a second lock. A name set by the caller fills the same id
 * field as one read from the certificate.
 */
#include "security/src/ovUserCredentials.h"

#include <cstring>
#include <new>
#include <string>

#include "core/src/ovBase64Utils.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsMemory.h"
#include "ovIUserNameUtil.h"
#include "security/src/ovCertificate.h"
#include "security/src/ovCryptoConstructors.h"
#include "security/src/ovHashUtil.h"

#define OV_LOG_MODULE "security"

namespace {

// The common name of the certificate of aNickname.
nsresult LoadUserId(const nsACString& aNickname, nsACString& aUserId) {
  nsRefPtr<ovCertificate> certificate = new (std::nothrow) ovCertificate();
  NS_ENSURE_TRUE(certificate, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = certificate->InitFromNickname(aNickname);
  if (NS_FAILED(rv)) return rv;
  return certificate->GetCommonName(aUserId);
}

}  // namespace

NS_IMPL_ISUPPORTS(ovUserCredentials, ovIUserCredentials)

nsresult ovUserCredentials::FilledUserId(nsACString& aUserId) {
  nsCString nickname;
  {
    ovMutexLock lock(mLock);
    if (!mUserId.IsEmpty()) {
      aUserId = mUserId;
      return NS_OK;
    }
    // Copied so that the load can run unlocked and its result be matched against the nickname held
    // afterwards.
    nickname = mNickname;
  }
  nsCString loaded;
  nsresult rv = LoadUserId(nickname, loaded);
  if (NS_FAILED(rv)) return rv;
  ovMutexLock lock(mLock);
  // Another thread may have set or loaded it meanwhile: that one stays.
  if (mUserId.IsEmpty() && mNickname.Equals(nickname)) mUserId = loaded;
  // If the id is still empty because the nickname changed during the load, the caller gets the id
  // of the nickname read at the start, and it is not kept.
  aUserId = mUserId.IsEmpty() ? loaded : mUserId;
  return NS_OK;
}

// The nickname and domain are stored before the certificate is looked up, so they hold even when
// there is none. When one is found, its common name replaces any id set earlier and the password
// held is dropped.
NS_IMETHODIMP
ovUserCredentials::Init(const nsACString& aNickname, const nsACString& aDomain) {
  {
    ovMutexLock lock(mLock);
    // An id loaded or set for another nickname is not this user's.
    if (!mNickname.Equals(aNickname)) mUserId.Truncate();
    mNickname = aNickname;
    mDomain = aDomain;
  }
  nsRefPtr<ovCertificate> certificate = new (std::nothrow) ovCertificate();
  NS_ENSURE_TRUE(certificate, NS_ERROR_OUT_OF_MEMORY);
  // Before sign-up there is no certificate yet: nothing else to do.
  if (NS_FAILED(certificate->InitFromNickname(aNickname))) return NS_OK;
  nsCString userId;
  nsresult rv = certificate->GetCommonName(userId);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  mUserId = userId;
  mPassword.Clear();
  return NS_OK;
}

NS_IMETHODIMP
ovUserCredentials::GetUserName(nsACString& aName) {
  {
    // Checked in a block of its own because FilledUserId takes mLock itself and must be called
    // without it.
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE(!mNickname.IsEmpty(), NS_ERROR_NOT_INITIALIZED);
  }
  nsCString userId;
  nsresult rv = FilledUserId(userId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIUserNameUtil> names = do_CreateInstance(OV_USERNAMEUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The id held is the full one; parsing it yields the name part alone.
  rv = names->Parse(userId);
  NS_ENSURE_SUCCESS(rv, rv);
  return names->GetName(aName);
}

// Builds the full id from the name and the domain given to Init, so Init has to come first. The id
// is stored only if each step succeeds.
NS_IMETHODIMP
ovUserCredentials::SetUserName(const nsACString& aName) {
  // An empty name drops the id, and the next reader loads it from the certificate again.
  if (aName.IsEmpty()) {
    ovMutexLock lock(mLock);
    mUserId.Truncate();
    return NS_OK;
  }
  nsCString domain;
  {
    ovMutexLock lock(mLock);
    domain = mDomain;
  }
  nsresult rv;
  nsCOMPtr<ovIUserNameUtil> names = do_CreateInstance(OV_USERNAMEUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = names->Set(aName, domain);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString userId;
  rv = names->GetFullId(userId);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  mUserId = userId;
  return NS_OK;
}

NS_IMETHODIMP
ovUserCredentials::GetPassword(char** aPassword) {
  NS_ENSURE_ARG_POINTER(aPassword);
  ovMutexLock lock(mLock);
  *aPassword = static_cast<char*>(nsMemory::Clone(mPassword.CString(), mPassword.Length() + 1));
  NS_ENSURE_TRUE(*aPassword, NS_ERROR_OUT_OF_MEMORY);
  return NS_OK;
}

NS_IMETHODIMP
ovUserCredentials::SetPassword(const char* aPassword) {
  // Copied before the lock is taken, so running out of memory leaves the old password in place. A
  // null pointer leaves the copy empty and so clears the password.
  nsSecretBuffer copy;
  try {
    if (aPassword) copy.Assign(aPassword, strlen(aPassword));
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  ovMutexLock lock(mLock);
  // The old block is wiped as it goes.
  mPassword = std::move(copy);
  return NS_OK;
}

NS_IMETHODIMP
ovUserCredentials::GetNickname(nsACString& aNickname) {
  ovMutexLock lock(mLock);
  aNickname = mNickname;
  return NS_OK;
}

NS_IMETHODIMP
ovUserCredentials::GetDomain(nsACString& aDomain) {
  ovMutexLock lock(mLock);
  aDomain = mDomain;
  return NS_OK;
}

NS_IMETHODIMP
ovUserCredentials::GetAltName(nsACString& aAltName) {
  nsCString nickname;
  {
    ovMutexLock lock(mLock);
    nickname = mNickname;
  }
  // Read from the certificate on each call and not kept. Unlike GetUserId, this fails when there
  // is no certificate.
  nsRefPtr<ovCertificate> certificate = new (std::nothrow) ovCertificate();
  NS_ENSURE_TRUE(certificate, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = certificate->InitFromNickname(nickname);
  NS_ENSURE_SUCCESS(rv, rv);
  return certificate->GetFirstAltName(aAltName);
}

NS_IMETHODIMP
ovUserCredentials::GetUserId(nsACString& aUserId) {
  // Before sign-up there is no id: an empty one, not a failure.
  if (NS_FAILED(FilledUserId(aUserId))) aUserId.Truncate();
  return NS_OK;
}

// Replaces the password with the unpadded Base64 text of its SHA-1 hash. A second call would hash
// that text, so call it once for each password set.
NS_IMETHODIMP
ovUserCredentials::HashPassword() {
  nsRefPtr<ovHashUtil> hash = new (std::nothrow) ovHashUtil();
  NS_ENSURE_TRUE(hash, NS_ERROR_OUT_OF_MEMORY);
  PRUint32 length = 0;
  nsresult rv = hash->Init(OV_HASH_SHA1, &length);
  NS_ENSURE_SUCCESS(rv, rv);
  // The digest goes into a fixed buffer of 64 bytes, so a longer hash must be refused before
  // Finish writes it.
  NS_ENSURE_TRUE(length > 0 && length <= 64, NS_ERROR_UNEXPECTED);

  // Held from reading the password to replacing it, so a password set by another thread meanwhile
  // is not overwritten with the hash of the old one.
  ovMutexLock lock(mLock);
  rv = hash->Update(reinterpret_cast<const PRUint8*>(mPassword.CString()), PRUint32(mPassword.Length()));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint8 digest[64];
  rv = hash->Finish(digest);
  NS_ENSURE_SUCCESS(rv, rv);

  // Base64 without fill is the padded text cut after its
  // floor((4 * length + 2) / 3) characters: 27 for SHA-1.
  nsSecretBuffer hashed;
  std::string text;
  try {
    // Reserved in full so that the text need not move and leave a copy that the wipe below would
    // miss.
    text.reserve((4 * length + 2) / 3);
    ovBase64Utils::EncodeTo(digest, length, false, text);
    hashed.Assign(text.data(), text.size());
  } catch (const std::bad_alloc&) {
    rv = NS_ERROR_OUT_OF_MEMORY;
  }
  nsSecretBuffer::Wipe(digest, sizeof(digest));
  nsSecretBuffer::Wipe(text.data(), text.size());
  NS_ENSURE_SUCCESS(rv, rv);
  mPassword = std::move(hashed);
  return NS_OK;
}

OV_CRYPTO_CONSTRUCTOR(ovUserCredentials)
