#include "security/src/ovSecuredRandomGenerator.h"

#include <pk11pub.h>
#include <cstring>

#include "nsComponentManagerUtils.h"
#include "ovLog.h"
#include "security/src/ovHashUtil.h"
#include "security/src/ovNSSUtils.h"

#define OV_LOG_MODULE "security"

NS_IMPL_ISUPPORTS(ovSecuredRandomGenerator, ovIRandomGenerator)

ovSecuredRandomGenerator::ovSecuredRandomGenerator() {
  nsresult rv;
  mInner = do_CreateInstance(OV_RANDOMGENERATOR_CONTRACTID, &rv);
  if (NS_FAILED(rv) || !mInner) {
    mInner = nullptr;
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "no core random generator (0x%08x)", rv);
    return;
  }
  mInner->Init();
}

NS_IMETHODIMP
ovSecuredRandomGenerator::Init() {
  if (!mInner) return NS_ERROR_FACTORY_NOT_REGISTERED;
  if (mInitialized.load(std::memory_order_acquire)) return NS_OK;
  nsresult psm = OV_EnsureNSS();

  PRUint8 seed[kSeedLength];
  if (PK11_GenerateRandom(seed, sizeof(seed)) != SECSuccess) {
    // Never seed from anything weaker: the serials, IVs and keys made from
    // these bytes would be predictable.
    explicit_bzero(seed, sizeof(seed));
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "NSS gives no random seed (NSS error %d, security manager 0x%08x)",
                 PORT_GetError(), psm);
    return NS_FAILED(psm) ? psm : NS_ERROR_NOT_AVAILABLE;
  }
  nsresult rv = mInner->SetSeed(seed, sizeof(seed));
  explicit_bzero(seed, sizeof(seed));
  NS_ENSURE_SUCCESS(rv, rv);
  mInitialized.store(true, std::memory_order_release);
  return NS_OK;
}

NS_IMETHODIMP
ovSecuredRandomGenerator::SetSeed(const PRUint8* aBytes, PRUint32 aLength) {
  if (!mInner) return NS_ERROR_FACTORY_NOT_REGISTERED;
  if (!aBytes) return NS_ERROR_NULL_POINTER;
  return mInner->SetSeed(aBytes, aLength);
}

NS_IMETHODIMP
ovSecuredRandomGenerator::GetRandomInt(PRUint32* aResult) {
  if (!mInner) return NS_ERROR_FACTORY_NOT_REGISTERED;
  if (!aResult) return NS_ERROR_INVALID_ARG;
  if (!mInitialized.load(std::memory_order_acquire)) return NS_ERROR_NOT_INITIALIZED;
  PRUint32 value = 0;
  nsresult rv = mInner->GetRandomInt(&value);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint8 mask[64];
  rv = GetRandomSequence(mask, sizeof(mask));
  if (NS_SUCCEEDED(rv))
    *aResult = value ^ (PRUint32(mask[0]) | PRUint32(mask[1]) << 8 | PRUint32(mask[2]) << 16 | PRUint32(mask[3]) << 24);
  explicit_bzero(mask, sizeof(mask));
  return rv;
}

NS_IMETHODIMP
ovSecuredRandomGenerator::GetRandomSequence(PRUint8* aBuffer, PRUint32 aLength) {
  if (!mInner) return NS_ERROR_FACTORY_NOT_REGISTERED;
  if (!aBuffer) return NS_ERROR_NULL_POINTER;
  if (!mInitialized.load(std::memory_order_acquire)) return NS_ERROR_NOT_INITIALIZED;
  if (aLength == 0) return NS_OK;

  nsCOMPtr<ovIHashUtil> hash = new ovHashUtil();
  PRUint32 digestLength = 0;
  nsresult rv = hash->Init(OV_HASH_SHA1, &digestLength);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(digestLength > 0 && digestLength <= 64, NS_ERROR_UNEXPECTED);

  PRUint8 inner[kInnerBlock];
  PRUint8 digest[64];
  for (PRUint32 done = 0; done < aLength && NS_SUCCEEDED(rv); done += digestLength) {
    rv = mInner->GetRandomSequence(inner, sizeof(inner));
    if (NS_FAILED(rv)) break;
    rv = hash->Reset();
    if (NS_SUCCEEDED(rv)) rv = hash->Update(inner, sizeof(inner));
    explicit_bzero(inner, sizeof(inner));
    if (NS_SUCCEEDED(rv)) rv = hash->Finish(digest);
    if (NS_FAILED(rv)) break;
    PRUint32 take = aLength - done < digestLength ? aLength - done : digestLength;
    memcpy(aBuffer + done, digest, take);
  }
  explicit_bzero(inner, sizeof(inner));
  explicit_bzero(digest, sizeof(digest));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
