/*
 * Cuts the data written to it into blocks, encrypts each with raw RSA and writes the cipher blocks
 * to a sink. Write gathers bytes in mHeld and calls EncryptBlock whenever a block's worth is
 * there; Close encrypts the remainder, filled up with random bytes, and closes the sink. The
 * filler count is known only from Close on, when GetPadding gives the number the decrypting stream
 * needs in its Init. Init comes first, and after Close the stream refuses writes until it is
 * initialised again.
 */
#include "security/src/ovAsymetricEncryptionStream.h"

#include <keyhi.h>
#include <pk11pub.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/static/ovRandomHelpers.h"
#include "nsIInputStream.h"
#include "security/src/ovCryptoConstructors.h"
#include "security/src/ovNSSUtils.h"

#define OV_LOG_MODULE "security"

NS_IMPL_ISUPPORTS(ovAsymetricEncryptionStream, ovIAsymetricEncryptionStream, nsIOutputStream)

ovAsymetricEncryptionStream::~ovAsymetricEncryptionStream() = default;

NS_IMETHODIMP
ovAsymetricEncryptionStream::Init(nsIOutputStream* aSink, ovIPublicKey* aKey) {
  NS_ENSURE_TRUE(aSink && aKey, NS_ERROR_INVALID_ARG);
  PRUint32 strength = 0;
  nsresult rv = aKey->GetStrength(&strength);
  NS_ENSURE_SUCCESS(rv, rv);
  // A block carries a leading zero byte and at least one data byte.
  NS_ENSURE_TRUE(strength >= 2, NS_ERROR_INVALID_ARG);
  mHeld.Clear();
  try {
    // Reserved before the key, sink and block size change, so that running out of memory leaves
    // those as they were.
    mHeld.Reserve(strength - 1);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  mBlockSize = strength;
  mKey = aKey;
  mSink = aSink;
  mPadding = -1;
  return NS_OK;
}

nsresult ovAsymetricEncryptionStream::EncryptBlock() {
  if (mHeld.IsEmpty()) return NS_OK;
  SECKEYPublicKey* key = nullptr;
  nsresult rv = mKey->GetNative(&key);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<unsigned char> cipher(mBlockSize, 0);
  nsSecretBuffer block;
  try {
    // The first byte stays zero: the block is then below the modulus,
    // whatever the data.
    block.Append('\0');
    block.Append(mHeld.Data(), mHeld.Length());
    block.Reserve(mBlockSize);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  mHeld.Clear();
  PRUint32 filled = PRUint32(block.Length());
  block.SetLength(mBlockSize);
  unsigned char* plain = reinterpret_cast<unsigned char*>(block.Data());
  // Only the last block can be short: 100 held bytes in a 128-byte block make filled 101, and 27
  // random bytes follow.
  if (filled < mBlockSize) rv = OV_GenerateRandomBytes(plain + filled, mBlockSize - filled);
  if (NS_SUCCEEDED(rv) && PK11_PubEncryptRaw(key, cipher.data(), plain, mBlockSize, nullptr) != SECSuccess)
    rv = NS_ERROR_FAILURE;
  block.Clear();
  NS_ENSURE_SUCCESS(rv, rv);
  return OV_WriteAll(mSink, cipher.data(), mBlockSize);
}

NS_IMETHODIMP
ovAsymetricEncryptionStream::Write(const char* aBuf, PRUint32 aCount, PRUint32* _retval) {
  NS_ENSURE_TRUE(mSink, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  *_retval = 0;
  // Checked before aBuf, so WriteFrom may pass the null pointer of an empty buffer.
  if (aCount == 0) return NS_OK;
  NS_ENSURE_TRUE(aBuf, NS_ERROR_INVALID_ARG);
  const PRUint32 data = mBlockSize - 1;
  while (aCount > 0) {
    // Takes no more than the block still lacks: with 127 data bytes per block and 100 held, at
    // most 27.
    PRUint32 n = std::min<PRUint32>(data - PRUint32(mHeld.Length()), aCount);
    mHeld.Append(aBuf, n);
    aBuf += n;
    aCount -= n;
    *_retval += n;
    if (mHeld.Length() == data) {
      nsresult rv = EncryptBlock();
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  return NS_OK;
}

NS_IMETHODIMP
ovAsymetricEncryptionStream::WriteFrom(nsIInputStream* aFromStream, PRUint32 aCount, PRUint32* _retval) {
  NS_ENSURE_TRUE(mSink, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(aFromStream && _retval, NS_ERROR_INVALID_ARG);
  *_retval = 0;
  PRUint32 available = 0;
  nsresult rv = aFromStream->Available(&available);
  NS_ENSURE_SUCCESS(rv, rv);
  // Bounded by what the source says it has, so the count written can be below aCount. Reading
  // finishes before Write is called, so a failing read encrypts none of it.
  std::vector<char> buffer(std::min(available, aCount));
  PRUint32 read = 0;
  while (read < buffer.size()) {
    PRUint32 n = 0;
    rv = aFromStream->Read(buffer.data() + read, PRUint32(buffer.size()) - read, &n);
    NS_ENSURE_SUCCESS(rv, rv);
    if (n == 0) break;
    read += n;
  }
  rv = Write(buffer.data(), read, _retval);
  nsSecretBuffer::Wipe(buffer.data(), buffer.size());
  return rv;
}

NS_IMETHODIMP
ovAsymetricEncryptionStream::Close() {
  NS_ENSURE_TRUE(mSink, NS_ERROR_NOT_INITIALIZED);
  const PRUint32 data = mBlockSize - 1;
  // Worked out before EncryptBlock empties mHeld. With 127 data bytes per block, 100 held give 27;
  // none held give 127 % 127 = 0, as no block is then written.
  mPadding = PRInt32((data - PRUint32(mHeld.Length())) % data);
  nsresult rv = EncryptBlock();
  // The sink is let go and closed even when the last block failed; the encryption error is then
  // the one returned.
  nsCOMPtr<nsIOutputStream> sink = std::move(mSink);
  nsresult closed = sink->Close();
  NS_ENSURE_SUCCESS(rv, rv);
  return closed;
}

NS_IMETHODIMP
ovAsymetricEncryptionStream::GetPadding(PRInt32* aPadding) {
  if (mPadding < 0) return NS_ERROR_NOT_AVAILABLE;
  NS_ENSURE_TRUE(aPadding, NS_ERROR_INVALID_ARG);
  *aPadding = mPadding;
  return NS_OK;
}

NS_IMETHODIMP
ovAsymetricEncryptionStream::Flush() {
  NS_ENSURE_TRUE(mSink, NS_ERROR_NOT_INITIALIZED);
  return mSink->Flush();
}

NS_IMETHODIMP
ovAsymetricEncryptionStream::WriteSegments(nsReadSegmentFun, void*, PRUint32, PRUint32*) {
  NS_ENSURE_TRUE(mSink, NS_ERROR_NOT_INITIALIZED);
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP
ovAsymetricEncryptionStream::IsNonBlocking(PRBool* _retval) {
  NS_ENSURE_TRUE(mSink, NS_ERROR_NOT_INITIALIZED);
  return mSink->IsNonBlocking(_retval);
}

OV_CRYPTO_CONSTRUCTOR(ovAsymetricEncryptionStream)
