/*
 * Serves small reads from a block read ahead from a source stream. Init must come first; it stores
 * the source and sizes the buffer. The unread bytes lie between mCursor and mFill, and Fill
 * replaces them with one source read once they are used up. Because the source stands ahead of the
 * reader by that amount, Available, Seek and Tell correct for it. Close drops the source, after
 * which calls that need it fail through NoSource.
 */
#include "nsBufferedInputStream.h"

#include <algorithm>
#include <cstring>

#include "nsPlatformComponents.h"

#define OV_LOG_MODULE "bufferedstream"

NS_IMPL_ISUPPORTS(nsBufferedInputStream, nsIBufferedInputStream, nsIInputStream, nsISeekableStream)

NS_IMETHODIMP nsBufferedInputStream::Init(nsIInputStream* aFillFromStream, PRUint32 aBufferSize) {
  NS_ENSURE_ARG_POINTER(aFillFromStream);
  if (mSource) return NS_ERROR_ALREADY_INITIALIZED;
  mSource = aFillFromStream;
  mBuffer.resize(aBufferSize ? aBufferSize : 4096);
  mCursor = mFill = 0;
  return NS_OK;
}

// Both indexes are reset before the read, so a failed read leaves an empty buffer and not stale
// bytes. A successful read of zero bytes leaves mFill at 0, which callers take as the end.
nsresult nsBufferedInputStream::Fill() {
  mCursor = mFill = 0;
  PRUint32 got = 0;
  nsresult rv = mSource->Read(mBuffer.data(), PRUint32(mBuffer.size()), &got);
  if (NS_FAILED(rv)) return rv;
  mFill = got;
  return NS_OK;
}

NS_IMETHODIMP nsBufferedInputStream::Close() {
  if (!mSource) return NS_OK;
  nsresult rv = mSource->Close();
  mSource = nullptr;
  mClosed = true;
  mBuffer.clear();
  mCursor = mFill = 0;
  return rv;
}

NS_IMETHODIMP nsBufferedInputStream::Available(PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 0;
  if (!mSource) return NoSource();
  PRUint32 buffered = mFill - mCursor;
  PRUint32 more = 0;
  nsresult rv = mSource->Available(&more);
  // Buffered bytes can still be read when the source fails, so the error is shown only when none
  // are left.
  if (NS_FAILED(rv)) {
    *aResult = buffered;
    return buffered ? NS_OK : rv;
  }
  *aResult = buffered + std::min(more, PR_UINT32_MAX - buffered);
  return NS_OK;
}

// Makes at most one source read, so the result may be short: with 30 bytes buffered, a request for
// 100 returns 30. The caller must go on until it gets zero bytes or an error.
NS_IMETHODIMP nsBufferedInputStream::Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 0;
  if (!mSource) return NoSource();
  if (aCount == 0) return NS_OK;
  NS_ENSURE_ARG_POINTER(aBuf);
  if (mCursor == mFill) {
    // A read as large as the buffer gains nothing from it.
    if (aCount >= mBuffer.size()) return mSource->Read(aBuf, aCount, aResult);
    nsresult rv = Fill();
    if (NS_FAILED(rv)) return rv;
  }
  PRUint32 n = std::min(aCount, mFill - mCursor);
  memcpy(aBuf, mBuffer.data() + mCursor, n);
  mCursor += n;
  *aResult = n;
  return NS_OK;
}

// Unlike Read, this refills and goes on until aCount is reached, the source ends or the writer
// takes nothing. A refill that fails after some bytes were delivered returns NS_OK with the short
// count.
NS_IMETHODIMP nsBufferedInputStream::ReadSegments(nsWriteSegmentFun aWriter, void* aClosure, PRUint32 aCount,
                                                  PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aWriter);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 0;
  if (!mSource) return NoSource();
  while (*aResult < aCount) {
    if (mCursor == mFill) {
      nsresult rv = Fill();
      if (NS_FAILED(rv)) return *aResult ? NS_OK : rv;
      if (mFill == 0) break;
    }
    PRUint32 length = std::min(aCount - *aResult, mFill - mCursor);
    PRUint32 taken = 0;
    nsresult rv = aWriter(this, aClosure, mBuffer.data() + mCursor, *aResult, length, &taken);
    if (NS_FAILED(rv)) return *aResult ? NS_OK : rv;
    if (taken == 0) break;
    // Keeps mCursor from passing mFill if the writer reports more than it was offered.
    taken = std::min(taken, length);
    mCursor += taken;
    *aResult += taken;
  }
  return NS_OK;
}

NS_IMETHODIMP nsBufferedInputStream::IsNonBlocking(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  if (!mSource) return NoSource();
  return mSource->IsNonBlocking(aResult);
}

// A relative offset counts from the reader's position, not the source's. With the source at 4096
// and 3996 bytes unread, the reader is at 100; seeking by 10 passes -3986 to the source, which
// lands on 110.
NS_IMETHODIMP nsBufferedInputStream::Seek(PRInt32 aWhence, PRInt64 aOffset) {
  if (!mSource) return NoSource();
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(mSource);
  if (!seekable) return NS_ERROR_NOT_IMPLEMENTED;
  // The source stands past what is buffered.
  if (aWhence == NS_SEEK_CUR && __builtin_sub_overflow(aOffset, PRInt64(mFill - mCursor), &aOffset))
    return NS_ERROR_INVALID_ARG;
  nsresult rv = seekable->Seek(aWhence, aOffset);
  // The buffer is dropped only after a successful seek; after a failed one the unread bytes still
  // match the source's position.
  if (NS_SUCCEEDED(rv)) mCursor = mFill = 0;
  return rv;
}

NS_IMETHODIMP nsBufferedInputStream::Tell(PRInt64* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  if (!mSource) return NoSource();
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(mSource);
  if (!seekable) return NS_ERROR_NOT_IMPLEMENTED;
  PRInt64 pos = 0;
  nsresult rv = seekable->Tell(&pos);
  if (NS_FAILED(rv)) return rv;
  *aResult = pos - PRInt64(mFill - mCursor);
  return NS_OK;
}

NS_IMETHODIMP nsBufferedInputStream::SetEOF() { return NS_ERROR_NOT_IMPLEMENTED; }

// The caller receives the one reference that the local pointer held. If Init fails, that pointer
// releases the stream and *aResult stays null.
nsresult NS_NewBufferedInputStream(nsIInputStream** aResult, nsIInputStream* aSource, PRUint32 aBufferSize) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsIBufferedInputStream> stream = new nsBufferedInputStream();
  nsresult rv = stream->Init(aSource, aBufferSize);
  if (NS_FAILED(rv)) return rv;
  *aResult = stream.forget().take();
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsBufferedInputStream)
NS_PLATFORM_COMPONENT(BufferedInputStream, "Buffered Input Stream", NS_BUFFEREDINPUTSTREAM_CID,
                      NS_BUFFEREDINPUTSTREAM_CONTRACTID, nsBufferedInputStreamConstructor);
