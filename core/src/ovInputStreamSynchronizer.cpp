/*
 * Lets several streams share one underlying stream, each with a position of its own. The shared
 * stream, its lock and the count of its users live in mRoot, which Init creates and Clone passes
 * on. A read takes the lock, clamps the count to the clone's window if there is one, seeks the
 * shared stream to this object's position and then advances that position. Seek with a set or
 * relative offset just changes the number; the shared stream is moved later, when data is wanted.
 */
#include "ovInputStreamSynchronizer.h"

#include <new>

#include "ovSynchronizerGuard.h"

#define OV_LOG_MODULE "datacache"

OV_IMPL_QUERY_INTERFACE_WEAKREFERENCE(ovInputStreamSynchronizer, ovIInputStreamSynchronizer, nsIInputStream,
                                      nsISeekableStream)

ovInputStreamSynchronizer::ovInputStreamSynchronizer(ovInputSynchronizerRoot* aRoot,
                                                     ovInputStreamSynchronizer* aRootSynchronizer, PRUint64 aStart,
                                                     PRInt64 aLength)
    : mRoot(aRoot), mRootSynchronizer(aRootSynchronizer), mPosition(aStart) {
  // A length of -1 means no window. Otherwise mEnd is the first position outside it: start 100 and
  // length 50 give 150.
  if (aLength != -1) {
    mHasEnd = true;
    mEnd = aStart + PRUint64(aLength);
  }
}

// Gives back this stream's share of the root if the owner did not call Close.
ovInputStreamSynchronizer::~ovInputStreamSynchronizer() { Close(); }

NS_IMETHODIMP ovInputStreamSynchronizer::Init(ovIFileStreamOpener* aStreamOpener) {
  // Init works once. A clone gets its root in the constructor, so Init refuses it as well.
  NS_ENSURE_TRUE(!(mRoot), NS_ERROR_ALREADY_INITIALIZED);
  NS_ENSURE_TRUE(aStreamOpener, NS_ERROR_NULL_POINTER);
  nsresult rv = OV_NewSynchronizerRoot(aStreamOpener, mRoot);
  NS_ENSURE_SUCCESS(rv, rv);
  mPosition = 0;
  return NS_OK;
}

NS_IMETHODIMP ovInputStreamSynchronizer::Open() {
  OV_SYNCHRONIZER_ENTER(NS_ERROR_NOT_INITIALIZED);
  return mRoot->OpenOnDemand(mOpened);
}

NS_IMETHODIMP ovInputStreamSynchronizer::Clone(PRInt64 aStart, PRInt64 aLength, ovIInputStreamSynchronizer** aClone) {
  NS_ENSURE_ARG_POINTER(aClone);
  NS_ENSURE_TRUE(mRoot, NS_ERROR_NOT_INITIALIZED);
  // A clone of a clone refers to the first synchronizer, not to its direct parent, so no chain
  // builds up. The reference is strong and keeps that first object alive. aStart is a position in
  // the shared stream, not an offset from this object's own start.
  ovInputStreamSynchronizer* rootSync =
      mRootSynchronizer ? static_cast<ovInputStreamSynchronizer*>(mRootSynchronizer.get()) : this;
  nsCOMPtr<ovIInputStreamSynchronizer> clone =
      new (std::nothrow) ovInputStreamSynchronizer(mRoot, rootSync, PRUint64(aStart), aLength);
  NS_ENSURE_TRUE(clone, NS_ERROR_OUT_OF_MEMORY);
  *aClone = clone.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovInputStreamSynchronizer::CloseRoot() {
  OV_SYNCHRONIZER_ENTER(NS_ERROR_NOT_INITIALIZED);
  // With no stream open there is nothing to close, and the position stays as it is.
  if (!mRoot->mRootStream) return NS_OK;
  nsresult rv = mRoot->CloseStream();
  NS_ENSURE_SUCCESS(rv, rv);
  mPosition = 0;
  return NS_OK;
}

NS_IMETHODIMP ovInputStreamSynchronizer::Close() {
  // The destructor calls Close even on an object that was never initialized, which has no root to
  // lock.
  if (!mRoot) return NS_OK;
  OV_SYNCHRONIZER_ENTER(NS_ERROR_NOT_INITIALIZED);
  // A stream that is not counted as open must not lower the root's count.
  if (!mOpened) return NS_OK;
  mEndReported = false;
  bool closed = false;
  nsresult rv = mRoot->Uncount(mOpened, closed);
  NS_ENSURE_SUCCESS(rv, rv);
  // The position goes back to 0 when the shared stream itself was closed. While it stays open for
  // others, this object keeps its place.
  if (closed) {
    mPosition = 0;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Root input stream closed");
  }
  return NS_OK;
}

bool ovInputStreamSynchronizer::ClampToWindow(PRUint32& aCount, nsresult& aResult) {
  if (!mHasEnd) return true;
  PRUint64 position = mPosition;
  // The comparison comes first because a Seek may have gone past mEnd, where the unsigned
  // subtraction would wrap. With mEnd 150, position 140 and a request for 64, 10 bytes are left.
  PRUint64 left = position < mEnd ? mEnd - position : 0;
  if (left < aCount) aCount = PRUint32(left);
  if (aCount > 0) return true;
  // The first read at the end of the window answers NS_OK with 0 bytes, the usual sign of end of
  // stream; reads after that get NS_BASE_STREAM_CLOSED until Seek or Close resets the flag.
  if (!mEndReported) {
    mEndReported = true;
    aResult = NS_OK;
  } else {
    aResult = NS_BASE_STREAM_CLOSED;
  }
  return false;
}

// Common body of Read and ReadSegments. aRead must store its byte count through the same aResult,
// because the position is advanced from it.
template <class ReadFn>
nsresult ovInputStreamSynchronizer::ReadLocked(PRUint32 aCount, PRUint32* aResult, ReadFn aRead) {
  *aResult = 0;
  nsresult rv;
  if (!ClampToWindow(aCount, rv)) return rv;
  // Another user of the root may have moved the shared stream since the last call, so each read
  // seeks again under the lock.
  rv = mRoot->OpenAt(mOpened, mPosition);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aRead(aCount);
  // A failed read leaves the position alone, so a retry starts at the same place.
  if (NS_FAILED(rv)) return rv;
  mPosition += *aResult;
  return NS_OK;
}

NS_IMETHODIMP ovInputStreamSynchronizer::Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ENSURE_TRUE(aBuf || aCount == 0, NS_ERROR_INVALID_ARG);
  OV_SYNCHRONIZER_ENTER(NS_ERROR_NOT_INITIALIZED);
  return ReadLocked(aCount, aResult,
                    [&](PRUint32 aClamped) { return mRoot->mRootStream->Read(aBuf, aClamped, aResult); });
}

NS_IMETHODIMP ovInputStreamSynchronizer::ReadSegments(nsWriteSegmentFun aWriter, void* aClosure, PRUint32 aCount,
                                                      PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  OV_SYNCHRONIZER_ENTER(NS_ERROR_NOT_INITIALIZED);
  return ReadLocked(aCount, aResult, [&](PRUint32 aClamped) {
    return mRoot->mRootStream->ReadSegments(aWriter, aClosure, aClamped, aResult);
  });
}

NS_IMETHODIMP ovInputStreamSynchronizer::Available(PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  OV_SYNCHRONIZER_ENTER(NS_ERROR_NOT_INITIALIZED);
  nsresult rv = mRoot->OpenOnDemand(mOpened);
  NS_ENSURE_SUCCESS(rv, rv);
  // A window answers from its own bounds without asking the stream. The 64-bit remainder is
  // capped, as the result has 32 bits.
  if (mHasEnd) {
    PRUint64 position = mPosition;
    PRUint64 left = position < mEnd ? mEnd - position : 0;
    *aResult = left > PR_UINT32_MAX ? PR_UINT32_MAX : PRUint32(left);
    return NS_OK;
  }
  // The stream counts from its current position, which may be another user's, so it is moved to
  // ours first.
  rv = mRoot->SeekTo(mPosition);
  NS_ENSURE_SUCCESS(rv, rv);
  return mRoot->mRootStream->Available(aResult);
}

NS_IMETHODIMP ovInputStreamSynchronizer::IsNonBlocking(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  OV_SYNCHRONIZER_ENTER(NS_ERROR_NOT_INITIALIZED);
  // This does not open the stream on demand; it fails until something else has opened it.
  NS_ENSURE_TRUE(mRoot->mRootStream, NS_ERROR_NOT_INITIALIZED);
  return mRoot->mRootStream->IsNonBlocking(aResult);
}

NS_IMETHODIMP ovInputStreamSynchronizer::Seek(PRInt32 aWhence, PRInt64 aOffset) {
  OV_SYNCHRONIZER_ENTER(NS_ERROR_NOT_INITIALIZED);
  switch (aWhence) {
    case NS_SEEK_SET:
      mPosition = PRUint64(aOffset);
      break;
    case NS_SEEK_CUR:
      // A negative offset works through unsigned wraparound: position 100 and offset -30 give 70.
      mPosition = mPosition + PRUint64(aOffset);
      break;
    case NS_SEEK_END: {
      PRUint64 end = 0;
      // The end is a property of the shared stream, so the root has to work it out.
      nsresult rv = mRoot->EndPosition(aOffset, end);
      NS_ENSURE_SUCCESS(rv, rv);
      mPosition = end;
      break;
    }
    default:
      return NS_ERROR_INVALID_ARG;
  }
  // After a move the end of the window may be reported afresh.
  mEndReported = false;
  return NS_OK;
}

NS_IMETHODIMP ovInputStreamSynchronizer::Tell(PRInt64* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PRInt64(mPosition.load(std::memory_order_relaxed));
  return NS_OK;
}

NS_IMETHODIMP ovInputStreamSynchronizer::SetEOF() {
  OV_SYNCHRONIZER_ENTER(NS_ERROR_NOT_INITIALIZED);
  nsresult rv = mRoot->OpenOnDemand(mOpened);
  NS_ENSURE_SUCCESS(rv, rv);
  // The underlying stream need not be seekable, and then it cannot be cut.
  NS_ENSURE_TRUE(mRoot->mSeekableStream, NS_ERROR_NOT_IMPLEMENTED);
  return mRoot->mSeekableStream->SetEOF();
}
