/*
 * Stores one message in a fixed block with two positions, where mRead <= mWritten <= mSize holds
 * throughout. Output appends at mWritten and Input consumes at mRead; neither position moves back,
 * so used room is not filled again. Each stream object holds a reference to the buffer, which
 * keeps the block alive while either end is in use.
 */
#include "bittorrent/src/ovBTPacketBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "nsError.h"

nsRefPtr<ovBTPacketBuffer> ovBTPacketBuffer::Create(PRUint32 aSize) {
  nsRefPtr<ovBTPacketBuffer> buffer = new (std::nothrow) ovBTPacketBuffer();
  if (!buffer) return nullptr;
  // A size of 0 still gets a block of one byte, but mSize stays 0 and writes take nothing.
  buffer->mData.reset(new (std::nothrow) char[aSize ? aSize : 1]);
  if (!buffer->mData) return nullptr;
  buffer->mSize = aSize;
  return buffer;
}

NS_IMPL_ISUPPORTS(ovBTPacketBuffer::Input, nsIInputStream)
NS_IMPL_ISUPPORTS(ovBTPacketBuffer::Output, nsIOutputStream)

NS_IMETHODIMP ovBTPacketBuffer::Input::Close() {
  // Affects this end alone: Output can still write, and the held bytes stay until the buffer goes.
  mBuffer->mInputClosed = true;
  return NS_OK;
}

NS_IMETHODIMP ovBTPacketBuffer::Input::Available(PRUint32* aResult) {
  if (!aResult) return NS_ERROR_INVALID_ARG;
  if (mBuffer->mInputClosed) return NS_BASE_STREAM_CLOSED;
  *aResult = mBuffer->mWritten - mBuffer->mRead;
  return NS_OK;
}

NS_IMETHODIMP ovBTPacketBuffer::Input::Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  // The copying writer takes aBuf as its closure, so both ways of reading share the same limits
  // and position.
  return ReadSegments(NS_CopySegmentToBuffer, aBuf, aCount, aResult);
}

NS_IMETHODIMP ovBTPacketBuffer::Input::ReadSegments(nsWriteSegmentFun aWriter, void* aClosure, PRUint32 aCount,
                                                    PRUint32* aResult) {
  if (!aResult || !aWriter) return NS_ERROR_INVALID_ARG;
  *aResult = 0;
  if (mBuffer->mInputClosed) return NS_BASE_STREAM_CLOSED;
  // Cannot wrap, as mRead never passes mWritten. An empty buffer gives NS_OK with 0 bytes, not a
  // would-block error.
  PRUint32 count = std::min(aCount, mBuffer->mWritten - mBuffer->mRead);
  if (count == 0) return NS_OK;
  PRUint32 taken = 0;
  nsresult rv = aWriter(this, aClosure, mBuffer->mData.get() + mBuffer->mRead, 0, count, &taken);
  if (NS_FAILED(rv)) return NS_OK;  // a refusing writer consumes nothing
  // Limits what the writer claims to have taken, so mRead cannot run past mWritten.
  taken = std::min(taken, count);
  mBuffer->mRead += taken;
  *aResult = taken;
  return NS_OK;
}

NS_IMETHODIMP ovBTPacketBuffer::Input::IsNonBlocking(PRBool* aResult) {
  if (!aResult) return NS_ERROR_INVALID_ARG;
  *aResult = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP ovBTPacketBuffer::Output::Close() {
  mBuffer->mOutputClosed = true;
  return NS_OK;
}

NS_IMETHODIMP ovBTPacketBuffer::Output::Flush() { return NS_OK; }

NS_IMETHODIMP ovBTPacketBuffer::Output::Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  if (!aResult || (!aBuf && aCount)) return NS_ERROR_INVALID_ARG;
  *aResult = 0;
  if (mBuffer->mOutputClosed) return NS_BASE_STREAM_CLOSED;
  // A short write is a success: with size 10 and 8 written, a write of 5 stores 2 and reports 2.
  // Callers must compare the count.
  PRUint32 count = std::min(aCount, mBuffer->mSize - mBuffer->mWritten);
  if (count) memcpy(mBuffer->mData.get() + mBuffer->mWritten, aBuf, count);
  mBuffer->mWritten += count;
  *aResult = count;
  return NS_OK;
}

// Reads straight into the room left, without a copy in between.
NS_IMETHODIMP ovBTPacketBuffer::Output::WriteFrom(nsIInputStream* aFromStream, PRUint32 aCount,
                                                  PRUint32* aResult) {
  if (!aResult || !aFromStream) return NS_ERROR_INVALID_ARG;
  *aResult = 0;
  if (mBuffer->mOutputClosed) return NS_BASE_STREAM_CLOSED;
  PRUint32 count = std::min(aCount, mBuffer->mSize - mBuffer->mWritten);
  if (count == 0) return NS_OK;
  PRUint32 read = 0;
  nsresult rv = aFromStream->Read(mBuffer->mData.get() + mBuffer->mWritten, count, &read);
  // The source's error is passed on, including would-block, so the caller can tell a source that
  // must be waited for from one that has ended (0 bytes).
  if (NS_FAILED(rv)) return rv;
  read = std::min(read, count);
  mBuffer->mWritten += read;
  *aResult = read;
  return NS_OK;
}

NS_IMETHODIMP ovBTPacketBuffer::Output::WriteSegments(nsReadSegmentFun aReader, void* aClosure, PRUint32 aCount,
                                                      PRUint32* aResult) {
  if (!aResult || !aReader) return NS_ERROR_INVALID_ARG;
  *aResult = 0;
  if (mBuffer->mOutputClosed) return NS_BASE_STREAM_CLOSED;
  PRUint32 count = std::min(aCount, mBuffer->mSize - mBuffer->mWritten);
  if (count == 0) return NS_OK;
  PRUint32 given = 0;
  nsresult rv = aReader(this, aClosure, mBuffer->mData.get() + mBuffer->mWritten, 0, count, &given);
  // A failing reader ends the write with 0 bytes and NS_OK, unlike WriteFrom.
  if (NS_FAILED(rv)) return NS_OK;
  given = std::min(given, count);
  mBuffer->mWritten += given;
  *aResult = given;
  return NS_OK;
}

NS_IMETHODIMP ovBTPacketBuffer::Output::IsNonBlocking(PRBool* aResult) {
  if (!aResult) return NS_ERROR_INVALID_ARG;
  *aResult = PR_TRUE;
  return NS_OK;
}
