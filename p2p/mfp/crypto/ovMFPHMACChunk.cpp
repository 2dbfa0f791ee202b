/*
 * Reads and writes the two-byte HMAC payload, flags first and then tag length.
 */
#include "p2p/mfp/crypto/ovMFPHMACChunk.h"

#include "nsError.h"
#include "ovLog.h"

#define OV_LOG_MODULE "mfpcrypto"

nsresult ovMFPHMACChunk::Parse(const PRUint8* aPayload, PRUint32 aLength) {
  if (aLength != 2) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Expected payload length 2, have %u", aLength);
    return NS_ERROR_FAILURE;
  }
  mFlags = aPayload[0];
  mLength = aPayload[1];
  // Without bit 2 or 4 the length is ignored: flags 1 with length 50 parses as length 0, while
  // flags 2 with length 3 fails below.
  if ((mFlags & 6) == 0) {
    mLength = 0;
    return NS_OK;
  }
  if (mLength < kMinLength || mLength > kMaxLength) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Invalid HMAC length %u", unsigned(mLength));
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

nsresult ovMFPHMACChunk::Write(PRUint8* aOut) {
  PRUint8* p = WriteHeader(aOut);
  p[0] = mFlags;
  p[1] = mLength;
  return NS_OK;
}
