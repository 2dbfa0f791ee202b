/*
 * Holds one NSS private key and makes RSA key pairs, either in the caller's thread or on a
 * background thread. Generate runs DoGenerate directly. GenerateAsync claims mBusy, sends
 * GenerateInBackground through a proxy and queues a callback behind it. DoGenerate leaves the key
 * in mKey and the outcome in mGenerationResult; OnThreadCallback collects the outcome and the
 * public key, clears mBusy and then tells the listener.
 */
#include "security/src/ovPrivateKey.h"

#include <keyhi.h>
#include <pk11pub.h>

#include <cstring>
#include <new>

#include "core/static/ovRandomHelpers.h"
#include "nsProxyDecl.h"
#include "nsSecretBuffer.h"
#include "nsServiceManagerUtils.h"
#include "ovIBackgroundThreadPool.h"
#include "ovIKeyPairListener.h"
#include "ovLog.h"
#include "ovSecurityErrors.h"
#include "security/src/ovNSSUtils.h"
#include "security/src/ovPublicKey.h"

#define OV_LOG_MODULE "security"

NS_PROXY_INTERFACE(ovIKeyPairGeneration)
NS_PROXY_METHOD(GenerateInBackground, (PRUint32 aBits), (aBits))
NS_PROXY_INTERFACE_END

NS_IMPL_ISUPPORTS(ovPrivateKey, ovIPrivateKey, ovIBackgroundThreadCallback, ovIKeyPairGeneration)

ovPrivateKey::~ovPrivateKey() { ReleaseKey(); }

// Clearing the pointer makes a second call harmless, so a failed generation and the destructor may
// both come through here.
void ovPrivateKey::ReleaseKey() {
  if (mKey) SECKEY_DestroyPrivateKey(mKey);
  mKey = nullptr;
}

NS_IMETHODIMP
ovPrivateKey::SetNative(SECKEYPrivateKey* aKey) {
  // Setting the pointer already held must not destroy the key that is about to be stored. A null
  // aKey simply empties the object.
  if (mKey != aKey) ReleaseKey();
  mKey = aKey;
  return NS_OK;
}

NS_IMETHODIMP
ovPrivateKey::GetNative(SECKEYPrivateKey** aKey) {
  // The caller gets a borrowed pointer: this object still owns the key and destroys it when it is
  // replaced, deleted or generated anew.
  if (!aKey) return NS_ERROR_NULL_POINTER;
  if (!mKey) return NS_ERROR_NOT_INITIALIZED;
  *aKey = mKey;
  return NS_OK;
}

NS_IMETHODIMP
ovPrivateKey::GetPublicKey(ovIPublicKey** aKey) {
  if (!mKey) return NS_ERROR_NOT_INITIALIZED;
  if (!aKey) return NS_ERROR_NULL_POINTER;
  // NSS builds a new public key on each call. The wrapper takes it over, and the added reference
  // belongs to the caller.
  SECKEYPublicKey* key = SECKEY_ConvertToPublicKey(mKey);
  NS_ENSURE_TRUE(key, NS_ERROR_FAILURE);
  NS_ADDREF(*aKey = new ovPublicKey(key));
  return NS_OK;
}

NS_IMETHODIMP
ovPrivateKey::Generate(PRUint32 aBits, ovIPublicKey** aPublicKey) {
  if (!aPublicKey) return NS_ERROR_NULL_POINTER;
  // DoGenerate destroys mKey first, which must not happen while the background thread is writing
  // it.
  if (mBusy.load(std::memory_order_acquire)) return NS_ERROR_ALREADY_INITIALIZED;
  return DoGenerate(aBits, aPublicKey);
}

nsresult ovPrivateKey::DoGenerate(PRUint32 aBits, ovIPublicKey** aPublicKey) {
  *aPublicKey = nullptr;
  // The former key goes before anything can fail, so it is lost even when no new one can be made.
  ReleaseKey();

  nsresult rv = NS_OK;
  PRUint8 noise[kStirBytes];
  // 120 rounds of 60 bytes mix 7200 bytes into NSS's generator; the first failing round ends the
  // loop.
  for (int round = 0; round < kStirRounds && NS_SUCCEEDED(rv); ++round) {
    rv = OV_GenerateRandomBytes(noise, sizeof(noise));
    if (NS_SUCCEEDED(rv) && PK11_RandomUpdate(noise, sizeof(noise)) != SECSuccess) rv = OV_LastNSSError();
  }
  // The loop falls through on failure instead of returning, so the noise is wiped on both paths.
  nsSecretBuffer::Wipe(noise, sizeof(noise));
  if (NS_FAILED(rv)) {
    mGenerationResult = rv;
    return rv;
  }

  PK11RSAGenParams params;
  params.keySizeInBits = int(aBits);
  params.pe = kPublicExponent;
  ovSlotPtr slot(PK11_GetInternalKeySlot());
  SECKEYPublicKey* publicKey = nullptr;
  // Clears any older NSS error, so that the code read after a failure belongs to this attempt.
  PORT_SetError(0);
  if (slot) {
    // The two PR_TRUE arguments make the pair permanent in the token and mark the private key
    // sensitive.
    mKey = PK11_GenerateKeyPair(slot.get(), CKM_RSA_PKCS_KEY_PAIR_GEN, &params, &publicKey, PR_TRUE, PR_TRUE,
                                nullptr);
  }
  if (mKey && publicKey) {
    ovPublicKey* wrapper = new (std::nothrow) ovPublicKey(publicKey);
    if (wrapper) {
      NS_ADDREF(*aPublicKey = wrapper);
      rv = NS_OK;
    } else {
      // Without a wrapper nobody else owns the public key, so it is destroyed here.
      SECKEY_DestroyPublicKey(publicKey);
      rv = NS_ERROR_OUT_OF_MEMORY;
    }
  } else {
    rv = OV_LastNSSError();
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "no %u-bit RSA key pair (NSS error %d)", aBits, PORT_GetError());
    if (publicKey) SECKEY_DestroyPublicKey(publicKey);
    ReleaseKey();
  }
  mGenerationResult = rv;
  return rv;
}

NS_IMETHODIMP
ovPrivateKey::GenerateInBackground(PRUint32 aBits) {
  nsCOMPtr<ovIPublicKey> publicKey;
  DoGenerate(aBits, getter_AddRefs(publicKey));
  // Replaces any earlier pending key; after a failure this is null.
  mPendingPublicKey = publicKey;
  return mGenerationResult;
}

NS_IMETHODIMP
ovPrivateKey::GenerateAsync(PRUint32 aBits, ovIKeyPairListener* aListener) {
  if (!aListener) return NS_ERROR_NULL_POINTER;
  // One generation at a time: a second one would write the key and the
  // result while the first is still being made and delivered.
  bool idle = false;
  if (!mBusy.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) return NS_ERROR_ALREADY_INITIALIZED;
  // Stands as the outcome until the background step writes its own.
  mGenerationResult = NS_ERROR_FAILURE;

  nsresult rv;
  nsCOMPtr<ovIBackgroundThreadPool> pool = do_GetService(OV_BACKGROUNDTHREADPOOL_CONTRACTID, &rv);
  nsCOMPtr<ovIKeyPairGeneration> proxy;
  if (NS_SUCCEEDED(rv)) {
    rv = pool->GetProxyForObject(static_cast<ovIKeyPairGeneration*>(this), NS_GET_IID(ovIKeyPairGeneration),
                                 OV_BACKGROUND_THREAD_NAME, getter_AddRefs(proxy));
  }
  if (NS_SUCCEEDED(rv)) rv = proxy->GenerateInBackground(aBits);
  // Nothing was queued in this case, so no callback will clear the flag and it is given back here.
  if (NS_FAILED(rv)) {
    mBusy.store(false, std::memory_order_release);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Names the same thread as the proxy call, so that the callback queues up behind the generation.
  rv = pool->PostCallback(this, aListener, 0, OV_BACKGROUND_THREAD_NAME);
  // Without the marker the generation still runs, but nobody would learn
  // when: the object stays busy rather than race with it.
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP
ovPrivateKey::OnThreadCallback(nsISupports* aParam, PRUint32 aValue) {
  nsCOMPtr<ovIPublicKey> publicKey = mPendingPublicKey.forget();
  // Both results are taken before mBusy is cleared, because the next GenerateAsync may overwrite
  // them. The flag is cleared before the listener runs, so the listener can start another
  // generation.
  nsresult status = mGenerationResult;
  mBusy.store(false, std::memory_order_release);
  nsresult rv;
  nsCOMPtr<ovIKeyPairListener> listener = do_QueryInterface(aParam, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  if (NS_FAILED(status)) return listener->OnKeyPairGenerated(status, nullptr, nullptr);
  return listener->OnKeyPairGenerated(NS_OK, this, publicKey);
}

NS_IMETHODIMP
ovPrivateKey::DeleteFromToken() {
  if (!mKey) return NS_ERROR_NOT_INITIALIZED;
  // NSS destroys the key object it is given even when it keeps the key in
  // the token, so it gets a copy of its own.
  SECKEYPrivateKey* copy = SECKEY_CopyPrivateKey(mKey);
  NS_ENSURE_TRUE(copy, NS_ERROR_OUT_OF_MEMORY);
  // PR_FALSE means no force: NSS keeps a key that still has a certificate and reports failure, and
  // mKey then stays usable.
  if (PK11_DeleteTokenPrivateKey(copy, PR_FALSE) != SECSuccess) return NS_ERROR_FAILURE;
  ReleaseKey();
  return NS_OK;
}

NS_IMETHODIMP
ovPrivateKey::SetNickname(const nsACString& aNickname) {
  if (!mKey) return NS_ERROR_NOT_INITIALIZED;
  nsCString nickname(aNickname);
  PK11_SetPrivateKeyNickname(mKey, nickname.get());
  return NS_OK;
}

NS_IMETHODIMP
ovPrivateKey::GetStrength(PRUint32* aStrength) {
  if (!aStrength) return NS_ERROR_NULL_POINTER;
  if (!mKey) return NS_ERROR_NOT_INITIALIZED;
  // NSS measures strength on the public half, in bytes: a 2048-bit RSA key gives 256.
  ovPublicKeyPtr key(SECKEY_ConvertToPublicKey(mKey));
  NS_ENSURE_TRUE(key, NS_ERROR_UNEXPECTED);
  *aStrength = SECKEY_PublicKeyStrength(key.get());
  return NS_OK;
}
