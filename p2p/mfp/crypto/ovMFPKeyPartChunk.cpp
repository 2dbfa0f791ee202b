/*
 * Converts a key part between its wire form and memory: nonce half, data length and key size as
 * big-endian 16-bit values, then the key bytes. A chunk gets its bytes either from Parse, for a
 * received payload, or from AllocKeyPart, which makes a zeroed buffer to fill. Write needs one of
 * the two to have succeeded.
 */
#include "p2p/mfp/crypto/ovMFPKeyPartChunk.h"

#include <cstring>

#include "nsDebug.h"
#include "nsError.h"
#include "ovLog.h"

#define OV_LOG_MODULE "mfpcrypto"

namespace {
PRUint16 Get16(const PRUint8* aBytes) { return PRUint16((aBytes[0] << 8) | aBytes[1]); }
PRUint8* Put16(PRUint8* aOut, PRUint16 aValue) {
  aOut[0] = PRUint8(aValue >> 8);
  aOut[1] = PRUint8(aValue);
  return aOut + 2;
}
}  // namespace

ovMFPKeyPartChunk::~ovMFPKeyPartChunk() {
  // Key material: wiped before the memory goes back.
  if (!mKeyPart.empty()) memset(mKeyPart.data(), 0, mKeyPart.size());
}

nsresult ovMFPKeyPartChunk::Parse(const PRUint8* aPayload, PRUint32 aLength) {
  NS_ENSURE_TRUE_LOGGED(!mHasKeyPart, "!(mSymmetricKeyPart)", NS_ERROR_ALREADY_INITIALIZED);
  if (aLength < kMinPayload) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Payload length must be at least %u but have %u", kMinPayload,
                 aLength);
    return NS_ERROR_FAILURE;
  }
  PRUint16 nonce = Get16(aPayload);
  PRUint16 length = Get16(aPayload + 2);
  PRUint16 keySize = Get16(aPayload + 4);
  // Sizes that pass are 128, 160, 192, 224 and 256 bits.
  if (keySize < 128 || keySize > 256 || keySize % 32) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Invalid symmetric key size : %u bits", unsigned(keySize));
    return NS_ERROR_FAILURE;
  }
  // Integer division, so e is 1 for 128 to 224 bits and 2 for 256: the data may be 10 to 64 bytes
  // in the first case and 20 to 128 in the second.
  unsigned e = keySize / 128;
  if (length < 10 * e || length > 64 * e) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Invalid symmetric key data length %u, must be within <%u; %u>",
                 unsigned(length), 10 * e, 64 * e);
    return NS_ERROR_FAILURE;
  }
  // The match must be exact, so the copy below stays inside the payload and no trailing bytes are
  // accepted.
  if (aLength != PRUint32(length) + kHeadSize) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Symmetric key data length %u doesn't match remaining payload bounds %u",
                 unsigned(length), aLength - kHeadSize);
    return NS_ERROR_FAILURE;
  }
  // Members change only after every check has passed, so a failed Parse leaves the chunk as it
  // was.
  mNonceHalf = nonce;
  mKeySize = keySize;
  mKeyPart.assign(aPayload + kHeadSize, aPayload + kHeadSize + length);
  mHasKeyPart = true;
  return NS_OK;
}

nsresult ovMFPKeyPartChunk::AllocKeyPart(PRUint16 aLength) {
  // Widened to 32 bits so that a length near 65535 cannot wrap past the limit.
  if (PRUint32(aLength) + kHeadSize > kMaxPayload) return NS_ERROR_INVALID_ARG;
  // Old bytes are zeroed first because assign may move to a new block and free this one.
  if (!mKeyPart.empty()) memset(mKeyPart.data(), 0, mKeyPart.size());
  mKeyPart.assign(aLength, 0);
  mHasKeyPart = true;
  return NS_OK;
}

nsresult ovMFPKeyPartChunk::Write(PRUint8* aOut) {
  NS_ENSURE_TRUE_LOGGED(mHasKeyPart, "mSymmetricKeyPart", NS_ERROR_NOT_INITIALIZED);
  PRUint8* p = WriteHeader(aOut);
  p = Put16(p, mNonceHalf);
  p = Put16(p, GetKeyPartLength());
  p = Put16(p, mKeySize);
  if (!mKeyPart.empty()) memcpy(p, mKeyPart.data(), mKeyPart.size());
  return NS_OK;
}
