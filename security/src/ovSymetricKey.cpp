/*
 * Holds an AES key and an optional CBC IV as NSS objects that this object owns, and turns both
 * into and out of padded Base64 text. A pair comes in by generation, import or handover, and is
 * lent to the streams through GetNativeKey and GetParam. Replacing the key or the IV also makes
 * the pair claimable again for encryption. Only that claim flag is atomic: the two pointers have
 * no lock, so they must not be replaced while another thread uses them.
 */
#include "security/src/ovSymetricKey.h"

#include <pk11pub.h>
#include <secitem.h>

#include <new>
#include <string>

#include "core/src/ovBase64Utils.h"
#include "core/static/ovRandomHelpers.h"
#include "nsSecretBuffer.h"
#include "ovLog.h"
#include "security/src/ovCryptoConstructors.h"
#include "security/src/ovNSSUtils.h"

#define OV_LOG_MODULE "symmenc"

namespace {

bool IsAESKeyLength(size_t aLength) { return aLength == 16 || aLength == 24 || aLength == 32; }

// Standard Base64 with its "=" padding, a whole number of quantums.
bool DecodeBase64(const nsACString& aText, nsSecretBuffer& aBytes) {
  // Cleared first, so a refused text leaves no earlier bytes behind. Empty text is refused too,
  // which is why Import tests for a missing IV before it decodes.
  aBytes.Clear();
  PRUint32 length = aText.Length();
  if (length == 0 || length % 4 != 0) return false;
  std::string decoded;
  bool ok = false;
  try {
    // Room for the largest result, so that the string need not grow and leave an unwiped copy of
    // the key: 24 characters reserve 18 bytes, enough for a 16-byte key.
    decoded.reserve(length / 4 * 3);
    ok = NS_SUCCEEDED(ovBase64Utils::DecodeTo(aText.BeginReading(), length, false, decoded));
    if (ok) aBytes.Assign(decoded.data(), decoded.size());
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  nsSecretBuffer::Wipe(decoded.data(), decoded.size());
  return ok;
}

nsresult EncodeBase64(const unsigned char* aBytes, PRUint32 aLength, nsACString& aText) {
  std::string text;
  try {
    text.reserve((size_t(aLength) + 2) / 3 * 4);
    ovBase64Utils::EncodeTo(aBytes, aLength, false, text);
    // EncodeTo is asked for no padding, so it is added here: 16 bytes give 22 characters and (3 -
    // 1) % 3 = 2 signs, 24 bytes give 32 and none.
    text.append((3 - aLength % 3) % 3, '=');
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  aText.Assign(text.data(), PRUint32(text.size()));
  nsSecretBuffer::Wipe(text.data(), text.size());
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovSymetricKey, ovISymetricKey, ovSymetricKey)

ovSymetricKey::~ovSymetricKey() {
  FreeKey();
  FreeIV();
}

void ovSymetricKey::FreeKey() {
  if (mKey) PK11_FreeSymKey(mKey);
  mKey = nullptr;
  // A new key makes a new pair with the IV held.
  mIVUsed = false;
}

void ovSymetricKey::FreeIV() {
  if (mIV) SECITEM_ZfreeItem(mIV, PR_TRUE);
  mIV = nullptr;
  mIVUsed = false;
}

// Takes over the caller's reference without adding one, so the caller must not free the key
// afterwards. The IV held stays.
NS_IMETHODIMP
ovSymetricKey::SetNative(PK11SymKey* aKey) {
  FreeKey();
  mKey = aKey;
  return NS_OK;
}

// The key is taken over but the IV is copied, so the caller still owns aIV. The key is already
// held when copying the IV fails, so it belongs to this object even then. A null aIV leaves the
// pair without an IV.
NS_IMETHODIMP
ovSymetricKey::Adopt(PK11SymKey* aKey, SECItem* aIV) {
  FreeKey();
  mKey = aKey;
  FreeIV();
  if (!aIV) return NS_OK;
  mIV = SECITEM_DupItem(aIV);
  if (!mIV || mIV->len == 0) {
    FreeIV();
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

NS_IMETHODIMP
ovSymetricKey::Import(const nsACString& aKeyBase64, const nsACString& aIVBase64) {
  ovSlotPtr slot(PK11_GetBestSlot(CKM_AES_CBC, nullptr));
  NS_ENSURE_TRUE(slot, NS_ERROR_FAILURE);

  // Both texts are checked before anything held is replaced.
  nsSecretBuffer keyBytes, ivBytes;
  if (!DecodeBase64(aKeyBase64, keyBytes) || !IsAESKeyLength(keyBytes.Length())) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Key text of %u characters is no AES key", aKeyBase64.Length());
    return NS_ERROR_FAILURE;
  }
  if (!aIVBase64.IsEmpty() && (!DecodeBase64(aIVBase64, ivBytes) || ivBytes.Length() != kIVLength)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "IV text of %u characters is no AES IV", aIVBase64.Length());
    return NS_ERROR_FAILURE;
  }

  // The item only points into keyBytes, which therefore has to stay filled until the import has
  // returned.
  SECItem keyItem{siBuffer, reinterpret_cast<unsigned char*>(keyBytes.Data()), unsigned(keyBytes.Length())};
  PK11SymKey* key = PK11_ImportSymKey(slot.get(), CKM_AES_CBC, PK11_OriginUnwrap, CKA_ENCRYPT, &keyItem, nullptr);
  keyBytes.Clear();
  NS_ENSURE_TRUE(key, NS_ERROR_FAILURE);

  // The IV is allocated before the old pair is freed, so a failure leaves the object as it was.
  // Until then nothing owns the new key, hence the explicit free. An empty IV text ends with no
  // IV, even if one was held.
  SECItem* iv = nullptr;
  if (!ivBytes.IsEmpty()) {
    iv = SECITEM_AllocItem(nullptr, nullptr, kIVLength);
    if (!iv) {
      PK11_FreeSymKey(key);
      return NS_ERROR_OUT_OF_MEMORY;
    }
    memcpy(iv->data, ivBytes.Data(), kIVLength);
  }
  FreeKey();
  FreeIV();
  mKey = key;
  mIV = iv;
  return NS_OK;
}

// Lends the pointer: it stays valid only while this object keeps the key. Without a key the answer
// is null and NS_OK, so callers check the pointer as well.
NS_IMETHODIMP
ovSymetricKey::GetNativeKey(PK11SymKey** aKey) {
  NS_ENSURE_ARG_POINTER(aKey);
  *aKey = mKey;
  return NS_OK;
}

// Makes a new parameter on each call, which the caller frees. Having no IV is not an error: the
// parameter is then null.
NS_IMETHODIMP
ovSymetricKey::GetParam(SECItem** aParam) {
  NS_ENSURE_ARG_POINTER(aParam);
  *aParam = nullptr;
  if (!mIV) return NS_OK;
  *aParam = PK11_ParamFromIV(CKM_AES_CBC, mIV);
  NS_ENSURE_TRUE(*aParam, NS_ERROR_FAILURE);
  return NS_OK;
}

NS_IMETHODIMP
ovSymetricKey::Generate(PRUint16 aBits, PRBool aMakeIV) {
  // The remainder is tested first because the division rounds down: 129 / 8 is 16 and would pass
  // as a 128-bit key.
  NS_ENSURE_TRUE(aBits % 8 == 0 && IsAESKeyLength(aBits / 8), NS_ERROR_INVALID_ARG);
  ovSlotPtr slot(PK11_GetBestSlot(CKM_AES_CBC, nullptr));
  NS_ENSURE_TRUE(slot, NS_ERROR_FAILURE);
  // The old key goes before the new one is made, so a failure leaves none. Without aMakeIV an IV
  // already held is kept.
  FreeKey();
  mKey = PK11_KeyGen(slot.get(), CKM_AES_KEY_GEN, nullptr, aBits / 8, nullptr);
  NS_ENSURE_TRUE(mKey, NS_ERROR_FAILURE);
  if (aMakeIV) return GenerateIV();
  return NS_OK;
}

NS_IMETHODIMP
ovSymetricKey::GenerateIV() {
  FreeIV();
  int length = PK11_GetIVLength(CKM_AES_CBC);
  NS_ENSURE_TRUE(length > 0, NS_ERROR_FAILURE);
  SECItem* iv = SECITEM_AllocItem(nullptr, nullptr, unsigned(length));
  NS_ENSURE_TRUE(iv, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = OV_GenerateRandomBytes(iv->data, iv->len);
  if (NS_FAILED(rv)) {
    SECITEM_ZfreeItem(iv, PR_TRUE);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Stored only once it is filled with random bytes; a failure before this leaves the object
  // without an IV.
  mIV = iv;
  return NS_OK;
}

NS_IMETHODIMP
ovSymetricKey::ExportKey(nsACString& aKeyBase64) {
  NS_ENSURE_TRUE(mKey, NS_ERROR_NOT_INITIALIZED);
  // Extraction has to come first, as it makes the raw bytes available to PK11_GetKeyData. The item
  // returned there belongs to the key and is not freed here.
  NS_ENSURE_TRUE(PK11_ExtractKeyValue(mKey) == SECSuccess, NS_ERROR_FAILURE);
  SECItem* data = PK11_GetKeyData(mKey);
  NS_ENSURE_TRUE(data && data->data && data->len, NS_ERROR_FAILURE);
  return EncodeBase64(data->data, data->len, aKeyBase64);
}

NS_IMETHODIMP
ovSymetricKey::ExportIV(nsACString& aIVBase64) {
  if (!mIV || !mIV->data || mIV->len == 0) return NS_ERROR_NOT_AVAILABLE;
  return EncodeBase64(mIV->data, mIV->len, aIVBase64);
}

OV_CRYPTO_CONSTRUCTOR(ovSymetricKey)
