/*
 * Gathers writes into one block and passes it to a sink stream when room is needed or a flush,
 * seek or close asks for it. Write, WriteFrom and WriteSegments share one scheme: fill the free
 * part of the buffer, and call WriteBuffer when it is full. The first mFill bytes are those
 * accepted from callers but not yet taken by the sink. Init must come first, and may be called
 * again after Close.
 */
#include "nsBufferedOutputStream.h"

#include <algorithm>
#include <cstring>

#include "nsIInputStream.h"
#include "nsPlatformComponents.h"

#define OV_LOG_MODULE "bufferedstream"

NS_IMPL_ISUPPORTS(nsBufferedOutputStream, nsIBufferedOutputStream, nsIOutputStream, nsISeekableStream)

NS_IMETHODIMP nsBufferedOutputStream::Init(nsIOutputStream* aSinkStream, PRUint32 aBufferSize) {
  NS_ENSURE_ARG_POINTER(aSinkStream);
  if (mSink) return NS_ERROR_ALREADY_INITIALIZED;
  mSink = aSinkStream;
  mBuffer.resize(aBufferSize ? aBufferSize : 4096);
  mFill = 0;
  mClosed = false;
  return NS_OK;
}

// Repeats partial writes until the buffer is empty or the sink stops, then moves the rest to the
// front. If 4096 bytes are held and the sink takes 1000 before it would block, 3096 remain, mFill
// is 3096 and the blocking status is returned.
nsresult nsBufferedOutputStream::WriteBuffer() {
  PRUint32 done = 0;
  nsresult rv = NS_OK;
  while (done < mFill) {
    PRUint32 written = 0;
    rv = mSink->Write(mBuffer.data() + done, mFill - done, &written);
    if (NS_FAILED(rv)) break;
    // Success without progress is turned into an error, since the loop would otherwise never end.
    if (written == 0) {
      rv = NS_ERROR_FAILURE;
      break;
    }
    done += written;
  }
  if (done > 0) {
    memmove(mBuffer.data(), mBuffer.data() + done, mFill - done);
    mFill -= done;
  }
  return rv;
}

// The flush and the close are attempted even after an earlier step failed, so the sink is closed
// either way. The earliest error is the one returned.
NS_IMETHODIMP nsBufferedOutputStream::Close() {
  if (!mSink) return NS_OK;
  nsresult rv = WriteBuffer();
  nsresult frv = mSink->Flush();
  nsresult crv = mSink->Close();
  mSink = nullptr;
  mBuffer.clear();
  mFill = 0;
  mClosed = true;
  if (NS_FAILED(rv)) return rv;
  return NS_FAILED(frv) ? frv : crv;
}

NS_IMETHODIMP nsBufferedOutputStream::Flush() {
  if (!mSink) return NoSink();
  nsresult rv = WriteBuffer();
  if (NS_FAILED(rv)) return rv;
  return mSink->Flush();
}

// The count covers bytes accepted into the buffer, which may not have reached the sink. With a
// 4096-byte buffer, writing 5000 bytes sends the first 4096 and keeps 904; a buffer that is
// exactly full waits for the next call.
NS_IMETHODIMP nsBufferedOutputStream::Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 0;
  if (!mSink) return NoSink();
  if (aCount && !aBuf) return NS_ERROR_NULL_POINTER;
  while (*aResult < aCount) {
    if (mFill == mBuffer.size()) {
      nsresult rv = WriteBuffer();
      // The test is for room, not for success: if the sink took part of the block before failing,
      // copying can continue. An error is returned only if this call has accepted nothing.
      if (mFill == mBuffer.size()) return *aResult ? NS_OK : (NS_FAILED(rv) ? rv : NS_ERROR_FAILURE);
    }
    PRUint32 n = std::min(aCount - *aResult, PRUint32(mBuffer.size()) - mFill);
    memcpy(mBuffer.data() + mFill, aBuf + *aResult, n);
    mFill += n;
    *aResult += n;
  }
  return NS_OK;
}

// Reads straight into the free part of the buffer, with no copy in between. A source error after
// some bytes were taken returns NS_OK and the short count, so those bytes are not lost to the
// caller's reckoning.
NS_IMETHODIMP nsBufferedOutputStream::WriteFrom(nsIInputStream* aFromStream, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aFromStream);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 0;
  if (!mSink) return NoSink();
  while (*aResult < aCount) {
    if (mFill == mBuffer.size()) {
      nsresult rv = WriteBuffer();
      if (mFill == mBuffer.size()) return *aResult ? NS_OK : (NS_FAILED(rv) ? rv : NS_ERROR_FAILURE);
    }
    PRUint32 got = 0;
    PRUint32 want = std::min(aCount - *aResult, PRUint32(mBuffer.size()) - mFill);
    nsresult rv = aFromStream->Read(mBuffer.data() + mFill, want, &got);
    if (NS_FAILED(rv)) return *aResult ? NS_OK : rv;
    if (got == 0) break;
    mFill += got;
    *aResult += got;
  }
  return NS_OK;
}

NS_IMETHODIMP nsBufferedOutputStream::WriteSegments(nsReadSegmentFun aReader, void* aClosure, PRUint32 aCount,
                                                    PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aReader);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 0;
  if (!mSink) return NoSink();
  while (*aResult < aCount) {
    if (mFill == mBuffer.size()) {
      nsresult rv = WriteBuffer();
      if (mFill == mBuffer.size()) return *aResult ? NS_OK : (NS_FAILED(rv) ? rv : NS_ERROR_FAILURE);
    }
    PRUint32 length = std::min(aCount - *aResult, PRUint32(mBuffer.size()) - mFill);
    PRUint32 got = 0;
    nsresult rv = aReader(this, aClosure, mBuffer.data() + mFill, *aResult, length, &got);
    if (NS_FAILED(rv)) return *aResult ? NS_OK : rv;
    if (got == 0) break;
    // Keeps mFill within the buffer if the reader reports more than the space it was given.
    got = std::min(got, length);
    mFill += got;
    *aResult += got;
  }
  return NS_OK;
}

NS_IMETHODIMP nsBufferedOutputStream::IsNonBlocking(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  if (!mSink) return NoSink();
  return mSink->IsNonBlocking(aResult);
}

// The buffered bytes belong at the old position, so they must reach the sink before it moves; if
// they cannot, the seek is not made.
NS_IMETHODIMP nsBufferedOutputStream::Seek(PRInt32 aWhence, PRInt64 aOffset) {
  if (!mSink) return NoSink();
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(mSink);
  if (!seekable) return NS_ERROR_NOT_IMPLEMENTED;
  nsresult rv = WriteBuffer();
  if (NS_FAILED(rv)) return rv;
  if (mFill) return NS_BASE_STREAM_WOULD_BLOCK;  // the sink did not take it all
  return seekable->Seek(aWhence, aOffset);
}

// Counts the buffered bytes as written: with the sink at 4096 and 904 bytes held, the result is
// 5000.
NS_IMETHODIMP nsBufferedOutputStream::Tell(PRInt64* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  if (!mSink) return NoSink();
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(mSink);
  if (!seekable) return NS_ERROR_NOT_IMPLEMENTED;
  PRInt64 pos = 0;
  nsresult rv = seekable->Tell(&pos);
  if (NS_FAILED(rv)) return rv;
  *aResult = pos + mFill;
  return NS_OK;
}

// The end is set at the sink's position, which matches the caller's only after the buffer has been
// written out.
NS_IMETHODIMP nsBufferedOutputStream::SetEOF() {
  if (!mSink) return NoSink();
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(mSink);
  if (!seekable) return NS_ERROR_NOT_IMPLEMENTED;
  nsresult rv = WriteBuffer();
  if (NS_FAILED(rv)) return rv;
  if (mFill) return NS_BASE_STREAM_WOULD_BLOCK;
  return seekable->SetEOF();
}

// The stream is released if Init fails; otherwise its one reference passes to the caller.
nsresult NS_NewBufferedOutputStream(nsIOutputStream** aResult, nsIOutputStream* aSink, PRUint32 aBufferSize) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsIBufferedOutputStream> stream = new nsBufferedOutputStream();
  nsresult rv = stream->Init(aSink, aBufferSize);
  if (NS_FAILED(rv)) return rv;
  *aResult = stream.forget().take();
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsBufferedOutputStream)
NS_PLATFORM_COMPONENT(BufferedOutputStream, "Buffered Output Stream", NS_BUFFEREDOUTPUTSTREAM_CID,
                      NS_BUFFEREDOUTPUTSTREAM_CONTRACTID, nsBufferedOutputStreamConstructor);
