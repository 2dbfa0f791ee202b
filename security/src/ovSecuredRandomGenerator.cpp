/*
 * Hands out random bytes from NSS once Init has shown that NSS can deliver them. Init sets
 * mInitialized, which SetSeed and GetRandomSequence check before they touch NSS; GetRandomInt
 * draws through GetRandomSequence and so obeys the same rule.
 */
#include "security/src/ovSecuredRandomGenerator.h"

#include <pk11pub.h>

#include "nsSecretBuffer.h"
#include "ovLog.h"
#include "security/src/ovNSSUtils.h"

#define OV_LOG_MODULE "security"

namespace {

// NSS takes at most this many bytes a call.
constexpr PRUint32 kNSSChunk = 1u << 16;

}  // namespace

NS_IMPL_ISUPPORTS(ovSecuredRandomGenerator, ovIRandomGenerator)

NS_IMETHODIMP
ovSecuredRandomGenerator::Init() {
  if (mInitialized.load(std::memory_order_acquire)) return NS_OK;
  // This result does not decide on its own: if the probe below succeeds, Init succeeds too. It
  // only selects the error returned when the probe fails.
  nsresult psm = OV_EnsureNSS();
  PRUint8 probe[4];
  SECStatus status = PK11_GenerateRandom(probe, sizeof(probe));
  nsSecretBuffer::Wipe(probe, sizeof(probe));
  if (status != SECSuccess) {
    // Nothing weaker stands in: serials, IVs and keys would be predictable.
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "NSS gives no random bytes (NSS error %d, security manager 0x%08x)",
                 PORT_GetError(), psm);
    return NS_FAILED(psm) ? psm : NS_ERROR_NOT_AVAILABLE;
  }
  mInitialized.store(true, std::memory_order_release);
  return NS_OK;
}

NS_IMETHODIMP
ovSecuredRandomGenerator::SetSeed(const PRUint8* aBytes, PRUint32 aLength) {
  if (!aBytes) return NS_ERROR_NULL_POINTER;
  if (!mInitialized.load(std::memory_order_acquire)) return NS_ERROR_NOT_INITIALIZED;
  for (PRUint32 done = 0; done < aLength;) {
    // A length of 150000 goes in as 65536, 65536 and 18928 bytes; a length of 0 never enters the
    // loop and succeeds.
    PRUint32 n = aLength - done < kNSSChunk ? aLength - done : kNSSChunk;
    if (PK11_RandomUpdate(const_cast<PRUint8*>(aBytes + done), n) != SECSuccess) return OV_LastNSSError();
    done += n;
  }
  return NS_OK;
}

NS_IMETHODIMP
ovSecuredRandomGenerator::GetRandomInt(PRUint32* aResult) {
  if (!aResult) return NS_ERROR_INVALID_ARG;
  PRUint8 bytes[4];
  nsresult rv = GetRandomSequence(bytes, sizeof(bytes));
  // The first byte is the lowest: 01 02 03 04 gives 0x04030201 on any platform. On failure
  // *aResult is left untouched.
  if (NS_SUCCEEDED(rv))
    *aResult = PRUint32(bytes[0]) | PRUint32(bytes[1]) << 8 | PRUint32(bytes[2]) << 16 | PRUint32(bytes[3]) << 24;
  nsSecretBuffer::Wipe(bytes, sizeof(bytes));
  return rv;
}

NS_IMETHODIMP
ovSecuredRandomGenerator::GetRandomSequence(PRUint8* aBuffer, PRUint32 aLength) {
  if (!aBuffer) return NS_ERROR_NULL_POINTER;
  if (!mInitialized.load(std::memory_order_acquire)) return NS_ERROR_NOT_INITIALIZED;
  for (PRUint32 done = 0; done < aLength;) {
    PRUint32 n = aLength - done < kNSSChunk ? aLength - done : kNSSChunk;
    // A failure in a later chunk leaves the earlier ones in the buffer, so the result code must be
    // checked before the bytes are used.
    if (PK11_GenerateRandom(aBuffer + done, int(n)) != SECSuccess) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "NSS gives no random bytes (NSS error %d)", PORT_GetError());
      return OV_LastNSSError();
    }
    done += n;
  }
  return NS_OK;
}
