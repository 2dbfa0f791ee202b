/*
 * Decrypts cipher bytes pushed into it and writes the plain bytes to a sink stream. Init must come
 * first and gives the plain length, which limits how much cipher text is accepted. Write and
 * WriteFrom collect bytes in mRaw, as many as Room allows, and call Drain to decrypt whole blocks
 * and pass them on. Close reports whether the announced length was reached.
 */
#include "security/src/ovSymetricDecryptionStream.h"

#include <algorithm>
#include <cstring>

#include "nsIInputStream.h"
#include "ovLog.h"
#include "security/src/ovCryptoConstructors.h"
#include "security/src/ovNSSUtils.h"

#define OV_LOG_MODULE "symmenc"

NS_IMPL_ISUPPORTS(ovSymetricDecryptionStream, ovISymetricDecryptionStream, nsIOutputStream)

PRUint32 ovSymetricDecryptionStream::Room(PRUint32 aOffered) const {
  // No cipher byte beyond the block that holds the last plain byte.
  PRUint64 needed = (PRUint64(mRemaining) + kBlockSize - 1) / kBlockSize * kBlockSize - mRawCount;
  // With 16-byte blocks, 20 plain bytes left and 5 cipher bytes held, needed is 32 - 5 = 27, so an
  // offer of 100 takes at most 27. The sum is made in 64 bits because the plain length may exceed
  // 32.
  return PRUint32(std::min<PRUint64>({aOffered, kBufferSize - mRawCount, needed}));
}

NS_IMETHODIMP
ovSymetricDecryptionStream::Init(nsIOutputStream* aSink, ovISymetricKey* aKey, PRInt64 aPlainLength) {
  NS_ENSURE_TRUE(!(mSink), NS_ERROR_ALREADY_INITIALIZED);
  NS_ENSURE_TRUE(!(mKey), NS_ERROR_ALREADY_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(aSink, "sink", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aKey, "key", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE(aPlainLength >= 0, NS_ERROR_INVALID_ARG);

  // The members are set only after the cipher is ready, so a failure here leaves mSink null and
  // the other methods still refuse to work.
  nsresult rv = SetUpCipher(aKey, CKA_DECRYPT);
  NS_ENSURE_SUCCESS(rv, rv);
  mSink = aSink;
  mKey = aKey;
  mRemaining = aPlainLength;
  return NS_OK;
}

nsresult ovSymetricDecryptionStream::Drain() {
  nsresult rv = ProcessBlocks();
  NS_ENSURE_SUCCESS(rv, rv);
  // Less than a whole block is held; it waits for more bytes.
  if (Processed() == 0) return NS_OK;
  rv = OV_WriteAll(mSink, ProcessedBytes(), Processed());
  NS_ENSURE_SUCCESS(rv, rv);
  // The bytes are dropped only after the sink has taken all of them.
  Consume(Processed());
  return NS_OK;
}

NS_IMETHODIMP
ovSymetricDecryptionStream::WriteFrom(nsIInputStream* aFromStream, PRUint32 aCount, PRUint32* _retval) {
  NS_ENSURE_TRUE(mSink, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aFromStream, NS_ERROR_NULL_POINTER);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Demanded crypto-writefrom %u bytes", aCount);
  *_retval = 0;
  // Every cipher byte read is counted as taken, also those of an
  // incomplete block held for the next write: they must not come again.
  while (aCount > 0 && mRemaining != 0) {
    PRUint32 room = Room(aCount);
    PRUint32 read = 0;
    nsresult rv = aFromStream->Read(reinterpret_cast<char*>(mRaw) + mRawCount, room, &read);
    if (NS_FAILED(rv)) {
      // Bytes already taken must be reported, so an error after the first read becomes a short
      // success.
      if (*_retval > 0) return NS_OK;
      // Would-block is an ordinary answer from a source and returns without the warning that
      // NS_ENSURE_SUCCESS prints.
      if (rv == NS_BASE_STREAM_WOULD_BLOCK) return rv;
      NS_ENSURE_SUCCESS(rv, rv);
    }
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Read %u bytes from the root stream for crypto op", read);
    if (read == 0) break;
    mRawCount += read;
    aCount -= read;
    *_retval += read;
    rv = Drain();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP
ovSymetricDecryptionStream::Write(const char* aBuf, PRUint32 aCount, PRUint32* _retval) {
  NS_ENSURE_TRUE(mSink, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(aBuf, NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  *_retval = 0;
  // Once the plain length is reached nothing more is taken, so *_retval may be smaller than
  // aCount.
  while (aCount > 0 && mRemaining != 0) {
    PRUint32 n = Room(aCount);
    memcpy(mRaw + mRawCount, aBuf, n);
    mRawCount += n;
    aBuf += n;
    aCount -= n;
    *_retval += n;
    nsresult rv = Drain();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP
ovSymetricDecryptionStream::Flush() {
  NS_ENSURE_TRUE(mSink, NS_ERROR_NOT_INITIALIZED);
  // Only whole blocks go out; an incomplete one stays held, as it cannot be decrypted yet.
  nsresult rv = Drain();
  NS_ENSURE_SUCCESS(rv, rv);
  return mSink->Flush();
}

NS_IMETHODIMP
ovSymetricDecryptionStream::Close() {
  NS_ENSURE_TRUE(mSink, NS_ERROR_NOT_INITIALIZED);
  // The plain length is known: a cipher text that ends early (at a block
  // boundary or inside a block) is damaged, not a shorter file.
  bool complete = mRemaining == 0 && mRawCount == 0;
  if (!complete)
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Cipher text ended early: %lld plain bytes missing, %u bytes held",
                   static_cast<long long>(mRemaining), mRawCount);
  mRawCount = 0;
  // With the member emptied first, a second Close or a late Write answers
  // NS_ERROR_NOT_INITIALIZED.
  nsCOMPtr<nsIOutputStream> sink = std::move(mSink);
  mKey = nullptr;
  // The sink is closed even when the cipher text was incomplete, and the corruption then takes
  // precedence over the sink's own result.
  nsresult rv = sink->Close();
  if (!complete) return NS_ERROR_FILE_CORRUPTED;
  return rv;
}

NS_IMETHODIMP
ovSymetricDecryptionStream::WriteSegments(nsReadSegmentFun, void*, PRUint32, PRUint32*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP
ovSymetricDecryptionStream::IsNonBlocking(PRBool* _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  *_retval = PR_FALSE;
  return NS_OK;
}

OV_CRYPTO_CONSTRUCTOR(ovSymetricDecryptionStream)
