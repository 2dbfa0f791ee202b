/*
 * Builds counter mode by hand on NSS's ECB operation. Key size and both key parts must be set
 * before Init, which derives a raw key and a context for each direction; the nonce halves are read
 * per packet and must be in before the first one. Encrypt and Decrypt handle the packet number in
 * front of the data and leave the rest to Transform, which is the same for both since XOR undoes
 * itself.
 */
#include "p2p/mfp/crypto/ovMFPAESCTRCipher.h"

#include <cstring>

#include "nsComponentManagerUtils.h"
#include "nsCOMPtr.h"
#include "nsDebug.h"
#include "nsError.h"
#include "ovIHashUtil.h"
#include "ovLog.h"

#define OV_LOG_MODULE "mfpcrypto"

namespace {

// Zeroes the bytes but keeps the size. The check is there because data() of an empty vector may be
// null, which memset must not get.
void Wipe(std::vector<PRUint8>& aBytes) {
  if (!aBytes.empty()) memset(aBytes.data(), 0, aBytes.size());
}

// Counter blocks of the largest packet the engine sends, on the stack.
constexpr PRUint32 kStackBlocks = 288;

}  // namespace

ovMFPAESCTRCipher::~ovMFPAESCTRCipher() {
  // Contexts go before the keys they were made from. Each pointer is still null if Init did not
  // get that far.
  if (mDecryptionContext) PK11_DestroyContext(mDecryptionContext, PR_TRUE);
  if (mEncryptionContext) PK11_DestroyContext(mEncryptionContext, PR_TRUE);
  if (mDecryptionKey) PK11_FreeSymKey(mDecryptionKey);
  if (mEncryptionKey) PK11_FreeSymKey(mEncryptionKey);
  Wipe(mFarKeyPart);
  Wipe(mNearKeyPart);
  Wipe(mRawEncryptionKey);
  Wipe(mRawDecryptionKey);
}

nsresult ovMFPAESCTRCipher::SetFarKeyPart(const PRUint8* aBytes, PRUint16 aLength) {
  // A part can be set once. The flag, not the vector's size, records this, so a part of zero
  // length also counts as set.
  NS_ENSURE_TRUE_LOGGED(!mHasFar, "!(mFarKeyPart)", NS_ERROR_ALREADY_INITIALIZED);
  mFarKeyPart.assign(aBytes, aBytes + aLength);
  mHasFar = true;
  return NS_OK;
}

nsresult ovMFPAESCTRCipher::SetNearKeyPart(const PRUint8* aBytes, PRUint16 aLength) {
  NS_ENSURE_TRUE_LOGGED(!mHasNear, "!(mNearKeyPart)", NS_ERROR_ALREADY_INITIALIZED);
  mNearKeyPart.assign(aBytes, aBytes + aLength);
  mHasNear = true;
  return NS_OK;
}

PRUint32 ovMFPAESCTRCipher::GetDecryptedSize(PRUint32 aLength) const {
  // A 40-byte packet holds 32 bytes of data; one shorter than its number holds none.
  return aLength < kNumberSize ? 0 : aLength - kNumberSize;
}

nsresult ovMFPAESCTRCipher::DeriveKey(bool aNearFirst, std::vector<PRUint8>& aRaw) {
  nsresult rv;
  nsCOMPtr<ovIHashUtil> hash = do_CreateInstance(OV_HASHUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 digestLength = 0;
  rv = hash->Init(OV_HASH_SHA1, &digestLength);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(digestLength >= kHashPartSizePerBlock, "digestLen >= HASH_PART_SIZE_PER_BLOCK",
                        NS_ERROR_FAILURE);
  // The part's bytes that go into each 128-bit block of the key. A 64-byte part with a 256-bit key
  // gives 64 * 128 / 256 = 32: block 0 hashes bytes 0 to 31, block 1 bytes 32 to 63. With a
  // 128-bit key the single block hashes all 64.
  PRUint32 farShare = PRUint32(mFarKeyPart.size()) * 128 / mKeySize;
  PRUint32 nearShare = PRUint32(mNearKeyPart.size()) * 128 / mKeySize;
  const std::vector<PRUint8>& first = aNearFirst ? mNearKeyPart : mFarKeyPart;
  const std::vector<PRUint8>& second = aNearFirst ? mFarKeyPart : mNearKeyPart;
  // Shares are swapped along with the parts, so each part is still cut by its own share.
  PRUint32 firstShare = aNearFirst ? nearShare : farShare;
  PRUint32 secondShare = aNearFirst ? farShare : nearShare;
  aRaw.assign(mRawKeyLength, 0);
  std::vector<PRUint8> digest(digestLength);
  for (PRUint32 i = 0; i < mBlocks; ++i) {
    // Each block is a hash of its own. A share of 0 adds nothing, and the first failing step skips
    // the rest of the chain.
    rv = hash->Reset();
    // Shares never pass the parts: share * blocks <= length.
    if (NS_SUCCEEDED(rv) && firstShare) rv = hash->Update(first.data() + i * firstShare, firstShare);
    if (NS_SUCCEEDED(rv) && secondShare) rv = hash->Update(second.data() + i * secondShare, secondShare);
    if (NS_SUCCEEDED(rv)) rv = hash->Finish(digest.data());
    NS_ENSURE_SUCCESS(rv, rv);
    // SHA-1 gives 20 bytes; the last 4 are dropped.
    memcpy(aRaw.data() + i * kHashPartSizePerBlock, digest.data(), kHashPartSizePerBlock);
  }
  // The digest still holds the last block of the key.
  Wipe(digest);
  return NS_OK;
}

nsresult ovMFPAESCTRCipher::Init() {
  NS_ENSURE_TRUE_LOGGED(mHasFar && mHasNear && mKeySize > 0, "mFarKeyPart && mNearKeyPart && mKeySize > 0",
                        NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(!mEncryptionContext, "!(mEncryptionContext)", NS_ERROR_ALREADY_INITIALIZED);
  mPacketCounter = 0;
  // Rounds up to whole blocks: 128 bits give one block and a 16-byte raw key, 256 bits give two
  // and 32 bytes.
  mBlocks = (mKeySize + 127) / 128;
  // AES takes 16- or 32-byte keys; sizes past 256 bits would need more.
  NS_ENSURE_TRUE_LOGGED(mBlocks <= 2, "mKeySize <= 256", NS_ERROR_FAILURE);
  mRawKeyLength = mBlocks * kHashPartSizePerBlock;
  nsresult rv = DeriveKey(false, mRawDecryptionKey);
  NS_ENSURE_SUCCESS(rv, rv);
  // CKA_ENCRYPT for the incoming direction too: counter mode encrypts counter blocks whichever way
  // the data goes.
  rv = ImportKey(mRawDecryptionKey.data(), mRawKeyLength, CKA_ENCRYPT, &mDecryptionKey, &mDecryptionContext);
  NS_ENSURE_TRUE_LOGGED(NS_SUCCEEDED(rv), "mDecryptionContext", NS_ERROR_FAILURE);
  rv = DeriveKey(true, mRawEncryptionKey);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ImportKey(mRawEncryptionKey.data(), mRawKeyLength, CKA_ENCRYPT, &mEncryptionKey, &mEncryptionContext);
  NS_ENSURE_TRUE_LOGGED(NS_SUCCEEDED(rv), "mEncryptionContext", NS_ERROR_FAILURE);
  return NS_OK;
}

nsresult ovMFPAESCTRCipher::Transform(PK11Context* aContext, PRUint32 aNonce, const PRUint8 aNumber[kNumberSize],
                                      const PRUint8* aIn, PRUint32 aLength, PRUint8* aOut) {
  NS_ENSURE_NO_OBJECT;
  if (aLength == 0) return NS_OK;
  // A 20-byte input needs 2 blocks; the last 12 bytes of keystream go unused.
  PRUint32 blocks = (aLength + 15) / 16;
  PRUint8 stack[kStackBlocks * 16];
  std::vector<PRUint8> heap;
  PRUint8* stream = stack;
  // The stack buffer serves inputs up to 288 * 16 = 4608 bytes.
  if (blocks > kStackBlocks) {
    heap.resize(size_t(blocks) * 16);
    stream = heap.data();
  }
  for (PRUint32 i = 0; i < blocks; ++i) {
    PRUint8* block = stream + size_t(i) * 16;
    // Block layout, big-endian: bytes 0 to 3 nonce, 4 to 11 packet number, 12 to 15 block counter.
    // Both peers must build it alike or the keystreams differ.
    block[0] = PRUint8(aNonce >> 24);
    block[1] = PRUint8(aNonce >> 16);
    block[2] = PRUint8(aNonce >> 8);
    block[3] = PRUint8(aNonce);
    memcpy(block + 4, aNumber, kNumberSize);
    PRUint32 counter = i + 1;
    block[12] = PRUint8(counter >> 24);
    block[13] = PRUint8(counter >> 16);
    block[14] = PRUint8(counter >> 8);
    block[15] = PRUint8(counter);
  }
  int produced = 0;
  int length = int(blocks * 16);
  // ECB over the counter blocks in place: the keystream of the packet.
  SECStatus ss = PK11_CipherOp(aContext, stream, &produced, length, stream, length);
  // Short output counts as failure: since the cipher works in place, the remainder would still be
  // plain counter blocks.
  if (ss != SECSuccess || produced != length) {
    unsigned error = unsigned(PORT_GetError());
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "PK11_CipherOp(..) failed with 0x%08x", error);
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Encrypting of block #%u using %p failed with 0x%08x", 1u,
                 static_cast<void*>(aContext), error);
    return NS_ERROR_FAILURE;
  }
  for (PRUint32 i = 0; i < aLength; ++i) aOut[i] = aIn[i] ^ stream[i];
  memset(stream, 0, size_t(blocks) * 16);
  return NS_OK;
}

nsresult ovMFPAESCTRCipher::Encrypt(const PRUint8* aIn, PRUint32 aLength, PRUint8* aOut, PRUint32* aOutLength) {
  NS_ENSURE_TRUE(mEncryptionContext, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE((aIn || !aLength) && aOut && aOutLength, NS_ERROR_NULL_POINTER);
  // The output is 8 bytes longer than the input. For 20 bytes it needs 28, and GetEncryptedSize
  // offers 40.
  if (*aOutLength < aLength + kNumberSize) return NS_ERROR_FAILURE;
  // Without this the increment would wrap to 0; numbering restarts at 1 instead.
  if (mPacketCounter == ~PRUint64(0)) mPacketCounter = 0;
  ++mPacketCounter;
  // The number is written before the input is read, so aOut must not overlap the start of aIn.
  for (int i = 0; i < 8; ++i) aOut[i] = PRUint8(mPacketCounter >> (56 - 8 * i));
  nsresult rv = Transform(mEncryptionContext, mNonce, aOut, aIn, aLength, aOut + kNumberSize);
  if (NS_FAILED(rv)) return rv;
  *aOutLength = aLength + kNumberSize;
  return NS_OK;
}

nsresult ovMFPAESCTRCipher::Decrypt(const PRUint8* aIn, PRUint32 aLength, PRUint8* aOut, PRUint32* aOutLength) {
  NS_ENSURE_TRUE(mDecryptionContext, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(aIn && aOut && aOutLength, NS_ERROR_NULL_POINTER);
  // The smallest packet is the 8-byte number and 16 bytes of data.
  if (aLength < 24) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "AES-CTR encrypted packet size %u is too small", aLength);
    return NS_ERROR_FAILURE;
  }
  if (*aOutLength < aLength - kNumberSize) return NS_ERROR_FAILURE;
  // The number comes from the packet itself, so packets decrypt in whatever order they arrive.
  nsresult rv = Transform(mDecryptionContext, mNonce, aIn, aIn + kNumberSize, aLength - kNumberSize, aOut);
  if (NS_FAILED(rv)) return rv;
  *aOutLength = aLength - kNumberSize;
  return NS_OK;
}
