/*
 * Encrypts a source stream as it is read. Init ties the source to a key whose IV has not been used
 * yet. Read and ReadSegments call Fill, which gathers plain bytes in mRaw and encrypts them a
 * block or more at a time, and then hand out the processed bytes. Available predicts the cipher
 * size from what the source holds now.
 */
#include "security/src/ovSymetricEncryptionStream.h"

#include <algorithm>

#include "ovLog.h"
#include "security/src/ovCryptoConstructors.h"
#include "security/src/ovSymetricKey.h"

#define OV_LOG_MODULE "symmenc"

namespace {

// With 16-byte blocks 0 stays 0, 1 becomes 16, 16 stays 16 and 17 becomes 32.
PRUint64 RoundUpToBlock(PRUint64 aLength) {
  const PRUint64 block = ovSymmetricStreamAbstract::kBlockSize;
  return (aLength + block - 1) / block * block;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovSymetricEncryptionStream, ovISymetricEncryptionStream, nsIInputStream)

NS_IMETHODIMP
ovSymetricEncryptionStream::Init(nsIInputStream* aSource, ovISymetricKey* aKey, PRUint32* aCipherSize) {
  NS_ENSURE_TRUE(!(mSource), NS_ERROR_ALREADY_INITIALIZED);
  NS_ENSURE_TRUE(!(mKey), NS_ERROR_ALREADY_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(aSource, "src", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aKey, "key", NS_ERROR_NULL_POINTER);
  // Only the system's own key object knows whether its IV already
  // encrypted something.
  nsCOMPtr<ovSymetricKey> own = do_QueryInterface(aKey);
  NS_ENSURE_TRUE(own, NS_ERROR_INVALID_ARG);

  nsresult rv = SetUpCipher(aKey, CKA_ENCRYPT);
  NS_ENSURE_SUCCESS(rv, rv);
  // Read passes on the source's would-block, so this stream has to report the same blocking mode.
  rv = aSource->IsNonBlocking(&mNonBlocking);
  NS_ENSURE_SUCCESS(rv, rv);
  // Claimed once nothing else can fail before the stream is set up: a key
  // and IV pair encrypts one stream only.
  NS_ENSURE_TRUE(own->ClaimIVForEncryption(), NS_ERROR_NOT_AVAILABLE);
  mSource = aSource;
  mKey = aKey;
  mRemaining = -1;
  mSourceEnded = false;

  // The size covers only what the source has at this moment; a source that receives more later
  // yields more cipher bytes.
  if (aCipherSize) {
    PRUint32 available = 0;
    rv = Available(&available);
    NS_ENSURE_SUCCESS(rv, rv);
    *aCipherSize = available;
  }
  return NS_OK;
}

nsresult ovSymetricEncryptionStream::Fill() {
  // Processed bytes must be handed out before new ones are made. After the end there are none
  // left, which the readers see as the end of the stream.
  if (Processed() > 0 || mSourceEnded) return NS_OK;
  // Loops until a whole block is held, because a source may give 5 bytes and then 11. Returning
  // after the 5 would leave nothing processed, and Read would take that for the end.
  for (;;) {
    PRUint32 read = 0;
    nsresult rv = mSource->Read(reinterpret_cast<char*>(mRaw) + mRawCount, kBufferSize - mRawCount, &read);
    // Plain bytes gathered so far stay in mRaw, and the next call continues behind them.
    if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Base stream blocks");
      return rv;
    }
    NS_ENSURE_SUCCESS(rv, rv);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Read %u bytes from the root stream for crypto op", read);
    if (read == 0) {
      // The end: the last partial block is completed with random filler.
      mSourceEnded = true;
      rv = FillLastBlock();
      NS_ENSURE_SUCCESS(rv, rv);
      return ProcessBlocks();
    }
    mRawCount += read;
    if (mRawCount >= kBlockSize) return ProcessBlocks();
  }
}

NS_IMETHODIMP
ovSymetricEncryptionStream::Read(char* aBuf, PRUint32 aCount, PRUint32* _retval) {
  NS_ENSURE_TRUE(mSource, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(aBuf, NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  *_retval = 0;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Demanded read %u bytes", aCount);
  while (aCount > 0) {
    nsresult rv = Fill();
    if (NS_FAILED(rv)) {
      // What was read in this call is handed over; the failure comes again.
      if (*_retval > 0) return NS_OK;
      if (rv == NS_BASE_STREAM_WOULD_BLOCK) return rv;
      NS_ENSURE_SUCCESS(rv, rv);
    }
    PRUint32 n = std::min(aCount, Processed());
    // Fill succeeded and still left nothing, so the source has ended and every cipher byte is out.
    if (n == 0) break;
    memcpy(aBuf, ProcessedBytes(), n);
    Consume(n);
    aBuf += n;
    aCount -= n;
    *_retval += n;
  }
  return NS_OK;
}

NS_IMETHODIMP
ovSymetricEncryptionStream::ReadSegments(nsWriteSegmentFun aWriter, void* aClosure, PRUint32 aCount,
                                         PRUint32* _retval) {
  NS_ENSURE_TRUE(mSource, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aWriter, NS_ERROR_NULL_POINTER);
  *_retval = 0;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Demanded crypto-read segments %u bytes", aCount);
  while (aCount > 0) {
    nsresult rv = Fill();
    if (NS_FAILED(rv)) {
      if (*_retval > 0) return NS_OK;
      if (rv == NS_BASE_STREAM_WOULD_BLOCK) return rv;
      NS_ENSURE_SUCCESS(rv, rv);
    }
    PRUint32 n = std::min(aCount, Processed());
    if (n == 0) break;
    PRUint32 taken = 0;
    // The writer is given the number of bytes already delivered in this call as its offset.
    rv = aWriter(this, aClosure, ProcessedBytes(), *_retval, n, &taken);
    // An error from the writer only stops the loop and is not returned; the bytes it did not take
    // stay for the next call.
    if (NS_FAILED(rv) || taken == 0) break;
    // Guards Consume against a writer that claims more than it was offered.
    taken = std::min(taken, n);
    Consume(taken);
    aCount -= taken;
    *_retval += taken;
  }
  return NS_OK;
}

NS_IMETHODIMP
ovSymetricEncryptionStream::Available(PRUint32* _retval) {
  NS_ENSURE_TRUE(mSource, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  // The cipher bytes still to come of what the source has now: those
  // processed, and the held and available plain bytes rounded up to blocks.
  PRUint64 ahead = 0;
  if (!mSourceEnded) {
    PRUint32 sourceAvailable = 0;
    nsresult rv = mSource->Available(&sourceAvailable);
    // A closed source has nothing more to give, but the bytes held here still count.
    if (rv == NS_BASE_STREAM_CLOSED) rv = NS_OK;
    NS_ENSURE_SUCCESS(rv, rv);
    // With 5 bytes held and 20 available, 25 is rounded up to 32. The total is kept in 64 bits and
    // then capped at the largest block multiple that fits in 32 bits, 4294967280 for 16-byte
    // blocks.
    ahead = RoundUpToBlock(PRUint64(mRawCount) + sourceAvailable);
  }
  *_retval = PRUint32(std::min<PRUint64>(Processed() + ahead, PR_UINT32_MAX - PR_UINT32_MAX % kBlockSize));
  return NS_OK;
}

NS_IMETHODIMP
ovSymetricEncryptionStream::Close() {
  NS_ENSURE_TRUE(mSource, NS_ERROR_NOT_INITIALIZED);
  // Emptying the member first makes later reads answer NS_ERROR_NOT_INITIALIZED. The claim on the
  // key's IV is not given back here, so encrypting another stream needs a fresh IV.
  nsCOMPtr<nsIInputStream> source = std::move(mSource);
  mKey = nullptr;
  return source->Close();
}

NS_IMETHODIMP
ovSymetricEncryptionStream::IsNonBlocking(PRBool* _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  *_retval = mNonBlocking;
  return NS_OK;
}

OV_CRYPTO_CONSTRUCTOR(ovSymetricEncryptionStream)
