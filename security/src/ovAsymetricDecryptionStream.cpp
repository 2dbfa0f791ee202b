/*
 * Pulls cipher text from a source stream and hands out the plain bytes, one RSA block at a time.
 * Read serves bytes from mPlain and calls DecryptBlock when that is used up; DecryptBlock has
 * FillBlock load the current block and the one after it, because only the last block carries
 * filler to cut. Init must come first, with the filler count that
 * ovAsymetricEncryptionStream::GetPadding reports as aPadding. The block size is the key strength,
 * and a block yields at most one byte less than that as data.
 */
#include "security/src/ovAsymetricDecryptionStream.h"

#include <keyhi.h>
#include <pk11pub.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "ovLog.h"
#include "security/src/ovCryptoConstructors.h"

#define OV_LOG_MODULE "security"

NS_IMPL_ISUPPORTS(ovAsymetricDecryptionStream, ovIAsymetricDecryptionStream, nsIInputStream)

ovAsymetricDecryptionStream::~ovAsymetricDecryptionStream() = default;

NS_IMETHODIMP
ovAsymetricDecryptionStream::Init(nsIInputStream* aSource, ovIPrivateKey* aKey, PRInt32 aPadding) {
  NS_ENSURE_TRUE(aSource && aKey, NS_ERROR_NULL_POINTER);
  PRUint32 strength = 0;
  nsresult rv = aKey->GetStrength(&strength);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(strength >= 2, NS_ERROR_INVALID_ARG);
  // The last block keeps at least one data byte.
  NS_ENSURE_TRUE(aPadding >= 0 && PRUint32(aPadding) < strength - 1, NS_ERROR_INVALID_ARG);
  mSource = aSource;
  mKey = aKey;
  mBlockSize = strength;
  mPadding = aPadding;
  mSourceEnded = false;
  mCurrent.clear();
  mAhead.clear();
  mPlain.Clear();
  mPlainOffset = 0;
  return NS_OK;
}

nsresult ovAsymetricDecryptionStream::FillBlock(std::vector<unsigned char>& aBlock) {
  // A source may return fewer bytes than asked for, so reading goes on until the block is full; a
  // read of zero bytes marks the end. On failure the bytes already gathered stay in aBlock and a
  // later call continues after them.
  while (aBlock.size() < mBlockSize && !mSourceEnded) {
    size_t have = aBlock.size();
    aBlock.resize(mBlockSize);
    PRUint32 read = 0;
    nsresult rv = mSource->Read(reinterpret_cast<char*>(aBlock.data() + have), PRUint32(mBlockSize - have), &read);
    aBlock.resize(have + (NS_SUCCEEDED(rv) ? read : 0));
    if (NS_FAILED(rv)) return rv;
    if (read == 0) mSourceEnded = true;
  }
  return NS_OK;
}

nsresult ovAsymetricDecryptionStream::DecryptBlock() {
  mPlain.Clear();
  mPlainOffset = 0;
  nsresult rv = FillBlock(mCurrent);
  if (NS_FAILED(rv)) return rv;
  // No cipher bytes at a block boundary is the normal end; Read sees the empty mPlain and stops.
  if (mCurrent.empty()) return NS_OK;
  if (mCurrent.size() < mBlockSize) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Cipher text ends within a block (%u of %u bytes)",
                 PRUint32(mCurrent.size()), mBlockSize);
    return NS_ERROR_FAILURE;
  }
  // Whether this block is the last decides whether its filler is dropped.
  rv = FillBlock(mAhead);
  // With part of the next block already read, this one cannot be the last, so it is still
  // decrypted and the source is asked again on the next call.
  if (NS_FAILED(rv) && mAhead.empty()) return rv;
  bool last = mAhead.empty() && mSourceEnded;

  SECKEYPrivateKey* key = nullptr;
  rv = mKey->GetNative(&key);
  NS_ENSURE_SUCCESS(rv, rv);
  nsSecretBuffer block;
  try {
    block.Reserve(mBlockSize);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  block.SetLength(mBlockSize);
  unsigned char* plain = reinterpret_cast<unsigned char*>(block.Data());
  unsigned int length = 0;
  SECStatus status = PK11_PubDecryptRaw(key, plain, &length, mBlockSize, mCurrent.data(), mBlockSize);
  if (status != SECSuccess || length > mBlockSize) {
    NS_ENSURE_TRUE(status == SECSuccess, NS_ERROR_FAILURE);
    return NS_ERROR_FAILURE;
  }
  // A shorter result is the same number without its leading zeros.
  if (length < mBlockSize) {
    // For a block of 128 bytes and a result of 126, the bytes move up by 2 and two zeros go in
    // front.
    memmove(plain + (mBlockSize - length), plain, length);
    memset(plain, 0, mBlockSize - length);
  }
  if (plain[0] != 0) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Decrypted block does not start with zero: wrong key or damaged data");
    return NS_ERROR_FAILURE;
  }
  // With 128-byte blocks and a padding of 27, a middle block gives 127 bytes and the last one 100.
  size_t keep = mBlockSize - 1 - (last ? size_t(mPadding) : 0);
  try {
    mPlain.Assign(block.Data() + 1, keep);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  // The block read ahead becomes the current one. This comes after the last step that can fail, so
  // a failed call leaves the cipher bytes in place.
  mCurrent.swap(mAhead);
  mAhead.clear();
  return NS_OK;
}

NS_IMETHODIMP
ovAsymetricDecryptionStream::Available(PRUint32* _retval) {
  NS_ENSURE_TRUE(mSource, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  PRUint64 ahead = mCurrent.size() + mAhead.size();
  if (!mSourceEnded) {
    PRUint32 sourceAvailable = 0;
    nsresult rv = mSource->Available(&sourceAvailable);
    if (rv == NS_BASE_STREAM_CLOSED) rv = NS_OK;
    NS_ENSURE_SUCCESS(rv, rv);
    ahead += sourceAvailable;
  }
  // Whole blocks still to decrypt, less the filler of the last of them.
  PRInt64 plainAhead = PRInt64(ahead / mBlockSize) * (mBlockSize - 1);
  // With 128-byte blocks, 256 cipher bytes ahead and a padding of 27, this gives 2 * 127 - 27 =
  // 227.
  if (plainAhead > 0) plainAhead -= mPadding;
  PRInt64 total = PRInt64(mPlain.Length() - mPlainOffset) + std::max<PRInt64>(plainAhead, 0);
  *_retval = PRUint32(std::min<PRInt64>(total, PR_UINT32_MAX));
  return NS_OK;
}

NS_IMETHODIMP
ovAsymetricDecryptionStream::Read(char* aBuf, PRUint32 aCount, PRUint32* _retval) {
  NS_ENSURE_TRUE(mSource, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(aBuf && _retval, NS_ERROR_INVALID_ARG);
  *_retval = 0;
  while (aCount > 0) {
    if (mPlainOffset == mPlain.Length()) {
      nsresult rv = DecryptBlock();
      if (NS_FAILED(rv)) {
        // Bytes already copied are reported as a success first; a lasting failure comes back at
        // the next Read.
        if (*_retval > 0) return NS_OK;
        return rv;
      }
      if (mPlain.IsEmpty()) break;
    }
    PRUint32 n = PRUint32(std::min<size_t>(aCount, mPlain.Length() - mPlainOffset));
    memcpy(aBuf, mPlain.Data() + mPlainOffset, n);
    mPlainOffset += n;
    aBuf += n;
    aCount -= n;
    *_retval += n;
  }
  return NS_OK;
}

NS_IMETHODIMP
ovAsymetricDecryptionStream::ReadSegments(nsWriteSegmentFun, void*, PRUint32, PRUint32*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP
ovAsymetricDecryptionStream::Close() {
  NS_ENSURE_TRUE(mSource, NS_ERROR_NOT_INITIALIZED);
  return mSource->Close();
}

NS_IMETHODIMP
ovAsymetricDecryptionStream::IsNonBlocking(PRBool* _retval) {
  NS_ENSURE_TRUE(mSource, NS_ERROR_NOT_INITIALIZED);
  return mSource->IsNonBlocking(_retval);
}

OV_CRYPTO_CONSTRUCTOR(ovAsymetricDecryptionStream)
