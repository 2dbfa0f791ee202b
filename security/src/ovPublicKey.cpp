/*
 * Owns one NSS public key and offers its strength and a comparison with another key. The key
 * arrives through the constructor or SetNative, and until then the methods that need it answer
 * NS_ERROR_NOT_INITIALIZED.
 */
#include "security/src/ovPublicKey.h"

#include <keyhi.h>

#include "security/src/ovNSSUtils.h"

#define OV_LOG_MODULE "security"

NS_IMPL_ISUPPORTS(ovPublicKey, ovIPublicKey)

ovPublicKey::~ovPublicKey() {
  if (mKey) SECKEY_DestroyPublicKey(mKey);
}

NS_IMETHODIMP
ovPublicKey::SetNative(SECKEYPublicKey* aKey) {
  // Setting the same pointer again must not free the key being kept.
  if (mKey && mKey != aKey) SECKEY_DestroyPublicKey(mKey);
  mKey = aKey;
  return NS_OK;
}

NS_IMETHODIMP
ovPublicKey::GetNative(SECKEYPublicKey** aKey) {
  // The pointer handed out stays owned by this object, so it must not be destroyed by the caller.
  if (!aKey) return NS_ERROR_NULL_POINTER;
  if (!mKey) return NS_ERROR_NOT_INITIALIZED;
  *aKey = mKey;
  return NS_OK;
}

NS_IMETHODIMP
ovPublicKey::GetStrength(PRUint32* aStrength) {
  if (!aStrength) return NS_ERROR_NULL_POINTER;
  if (!mKey) return NS_ERROR_NOT_INITIALIZED;
  *aStrength = SECKEY_PublicKeyStrength(mKey);
  return NS_OK;
}

NS_IMETHODIMP
ovPublicKey::Equals(ovIPublicKey* aOther, PRBool* aEqual) {
  if (!mKey) return NS_ERROR_NOT_INITIALIZED;
  if (!aOther || !aEqual) return NS_ERROR_NULL_POINTER;
  SECKEYPublicKey* other = nullptr;
  nsresult rv = aOther->GetNative(&other);
  NS_ENSURE_SUCCESS(rv, rv);
  *aEqual = PR_FALSE;
  // Two separately built key objects can hold the same key, so their DER encodings, algorithm and
  // key bits together, are compared instead of pointers.
  ovSecretItemPtr mine(SECKEY_EncodeDERSubjectPublicKeyInfo(mKey));
  ovSecretItemPtr theirs(SECKEY_EncodeDERSubjectPublicKeyInfo(other));
  NS_ENSURE_TRUE(mine && theirs, NS_ERROR_FAILURE);
  *aEqual = SECITEM_ItemsAreEqual(mine.get(), theirs.get()) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}
