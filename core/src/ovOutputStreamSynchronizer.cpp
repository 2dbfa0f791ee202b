/*
 * Lets several writers share one underlying output stream, each writing at a position of its own.
 * Init makes the shared root, and Clone hands that same root to a new synchronizer with its own
 * starting position. Write and WriteFrom pass mPosition to the root's OpenAt before touching the
 * stream, and advance it by the bytes written once they succeed. Seek and Tell work on the
 * recorded position, so the stream itself is not moved until it is next needed.
 */
#include "ovOutputStreamSynchronizer.h"

#include <memory>
#include <new>

#include "ovSynchronizerGuard.h"

#define OV_LOG_MODULE "datacache"

namespace {
constexpr PRUint32 kCopyBufferSize = 8192;
}

OV_IMPL_QUERY_INTERFACE_WEAKREFERENCE(ovOutputStreamSynchronizer, ovIOutputStreamSynchronizer, nsIOutputStream,
                                      nsISeekableStream)

ovOutputStreamSynchronizer::ovOutputStreamSynchronizer(ovOutputSynchronizerRoot* aRoot,
                                                       ovOutputStreamSynchronizer* aRootSynchronizer,
                                                       PRUint64 aPosition)
    : mRoot(aRoot), mRootSynchronizer(aRootSynchronizer), mPosition(aPosition) {}

// A synchronizer dropped without Close still gives up its share of the root's open count here.
ovOutputStreamSynchronizer::~ovOutputStreamSynchronizer() { Close(); }

// Works once per object: a clone already carries a root, so calling this on one gives
// NS_ERROR_ALREADY_INITIALIZED.
NS_IMETHODIMP ovOutputStreamSynchronizer::Init(ovIFileStreamOpener* aStreamOpener) {
  NS_ENSURE_TRUE(!(mRoot), NS_ERROR_ALREADY_INITIALIZED);
  NS_ENSURE_TRUE(aStreamOpener, NS_ERROR_NULL_POINTER);
  nsresult rv = OV_NewSynchronizerRoot(aStreamOpener, mRoot);
  NS_ENSURE_SUCCESS(rv, rv);
  mPosition = 0;
  return NS_OK;
}

NS_IMETHODIMP ovOutputStreamSynchronizer::Open() {
  OV_SYNCHRONIZER_ENTER(NS_ERROR_NOT_INITIALIZED);
  return mRoot->OpenOnDemand(mOpened);
}

// The clone starts unopened at aPosition. If A is cloned to B and B to C, then C holds a reference
// to A, not B, so no chain of clones builds up.
NS_IMETHODIMP ovOutputStreamSynchronizer::Clone(PRUint64 aPosition, ovIOutputStreamSynchronizer** aClone) {
  NS_ENSURE_ARG_POINTER(aClone);
  NS_ENSURE_TRUE(mRoot, NS_ERROR_NOT_INITIALIZED);
  // A clone of a clone refers to the same root synchronizer.
  ovOutputStreamSynchronizer* rootSync =
      mRootSynchronizer ? static_cast<ovOutputStreamSynchronizer*>(mRootSynchronizer.get()) : this;
  nsCOMPtr<ovIOutputStreamSynchronizer> clone = new (std::nothrow) ovOutputStreamSynchronizer(mRoot, rootSync, aPosition);
  NS_ENSURE_TRUE(clone, NS_ERROR_OUT_OF_MEMORY);
  *aClone = clone.forget().take();
  return NS_OK;
}

// Closes the shared stream without going through the open count that Close uses; only this
// synchronizer's position goes back to 0.
NS_IMETHODIMP ovOutputStreamSynchronizer::CloseRoot() {
  OV_SYNCHRONIZER_ENTER(NS_ERROR_NOT_INITIALIZED);
  if (!mRoot->mRootStream) return NS_OK;
  nsresult rv = mRoot->CloseStream();
  NS_ENSURE_SUCCESS(rv, rv);
  mPosition = 0;
  return NS_OK;
}

NS_IMETHODIMP ovOutputStreamSynchronizer::Close() {
  // The destructor also comes here for objects that never had Init called, where there is nothing
  // to close.
  if (!mRoot) return NS_OK;
  OV_SYNCHRONIZER_ENTER(NS_ERROR_NOT_INITIALIZED);
  if (!mOpened) return NS_OK;
  bool closed = false;
  nsresult rv = mRoot->Uncount(mOpened, closed);
  NS_ENSURE_SUCCESS(rv, rv);
  // The position is reset only when this call closed the shared stream; otherwise it is kept.
  if (closed) {
    mPosition = 0;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Root output stream closed");
  }
  return NS_OK;
}

NS_IMETHODIMP ovOutputStreamSynchronizer::Flush() {
  OV_SYNCHRONIZER_ENTER(NS_ERROR_NOT_INITIALIZED);
  if (mRoot->mRootStream && mRoot->mWritten) return mRoot->mRootStream->Flush();
  return NS_OK;
}

NS_IMETHODIMP ovOutputStreamSynchronizer::Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  OV_SYNCHRONIZER_ENTER(NS_ERROR_NOT_INITIALIZED);
  // Another synchronizer may have moved the shared stream since the last write, so the position is
  // handed over every time.
  nsresult rv = mRoot->OpenAt(mOpened, mPosition);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mRoot->mRootStream->Write(aBuf, aCount, aResult);
  if (NS_FAILED(rv)) return rv;
  // Counts what was accepted, not what was asked: at position 40, a write of 100 that takes 60
  // leaves 100.
  mPosition += *aResult;
  mRoot->mWritten = true;
  return NS_OK;
}

// Expects the stream to be open and positioned already. A count of 20000 is read in pieces of at
// most 8192, 8192 and 3616 bytes.
nsresult ovOutputStreamSynchronizer::CopyFrom(nsIInputStream* aSource, PRUint32 aCount, PRUint32* aWritten) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBufferSize]);
  NS_ENSURE_TRUE(buffer, NS_ERROR_OUT_OF_MEMORY);
  *aWritten = 0;
  PRUint32 remaining = aCount;
  while (remaining > 0) {
    PRUint32 r = 0;
    nsresult rv = aSource->Read(buffer.get(), remaining < kCopyBufferSize ? remaining : kCopyBufferSize, &r);
    // Bytes already copied are reported as a success, so that the caller can count them; with none
    // copied, the would-block code itself goes back.
    if (rv == NS_BASE_STREAM_WOULD_BLOCK && *aWritten > 0) return NS_OK;
    if (NS_FAILED(rv)) return rv;
    if (r == 0) return NS_OK;  // the source ended before the count
    PRUint32 w = 0;
    rv = mRoot->mRootStream->Write(buffer.get(), r, &w);
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(r == w, NS_ERROR_UNEXPECTED);
    remaining -= r;
    *aWritten += w;
  }
  return NS_OK;
}

NS_IMETHODIMP ovOutputStreamSynchronizer::WriteFrom(nsIInputStream* aFromStream, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ENSURE_ARG_POINTER(aFromStream);
  OV_SYNCHRONIZER_ENTER(NS_ERROR_NOT_INITIALIZED);
  nsresult rv = mRoot->OpenAt(mOpened, mPosition);
  NS_ENSURE_SUCCESS(rv, rv);
  bool copied = false;
  if (mRoot->mWriteFromSupported) {
    rv = mRoot->mRootStream->WriteFrom(aFromStream, aCount, aResult);
    // The answer is remembered in the root, so later calls from any synchronizer sharing it go
    // straight to the copy loop.
    if (rv == NS_ERROR_NOT_IMPLEMENTED) {
      mRoot->mWriteFromSupported = false;
    } else {
      if (NS_FAILED(rv)) return rv;
      copied = true;
    }
  }
  if (!copied) {
    rv = CopyFrom(aFromStream, aCount, aResult);
    if (NS_FAILED(rv)) return rv;
  }
  mPosition += *aResult;
  mRoot->mWritten = true;
  return NS_OK;
}

NS_IMETHODIMP ovOutputStreamSynchronizer::WriteSegments(nsReadSegmentFun, void*, PRUint32, PRUint32*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovOutputStreamSynchronizer::IsNonBlocking(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  OV_SYNCHRONIZER_ENTER(NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(mRoot->mRootStream, NS_ERROR_NOT_IMPLEMENTED);
  return mRoot->mRootStream->IsNonBlocking(aResult);
}

NS_IMETHODIMP ovOutputStreamSynchronizer::Seek(PRInt32 aWhence, PRInt64 aOffset) {
  OV_SYNCHRONIZER_ENTER(NS_ERROR_NOT_INITIALIZED);
  switch (aWhence) {
    case NS_SEEK_SET:
      mPosition = PRUint64(aOffset);
      return NS_OK;
    case NS_SEEK_CUR:
      // Unsigned wraparound makes negative offsets work: from position 100, an offset of -30 gives
      // 70.
      mPosition += PRUint64(aOffset);
      return NS_OK;
    case NS_SEEK_END:
      return mRoot->EndPosition(aOffset, mPosition);
    default:
      return NS_ERROR_INVALID_ARG;
  }
}

NS_IMETHODIMP ovOutputStreamSynchronizer::Tell(PRInt64* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  OV_SYNCHRONIZER_ENTER(NS_ERROR_NOT_IMPLEMENTED);
  *aResult = PRInt64(mPosition);
  return NS_OK;
}

NS_IMETHODIMP ovOutputStreamSynchronizer::SetEOF() {
  OV_SYNCHRONIZER_ENTER(NS_ERROR_NOT_IMPLEMENTED);
  nsresult rv = mRoot->OpenOnDemand(mOpened);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(mRoot->mSeekableStream, NS_ERROR_NOT_IMPLEMENTED);
  // SetEOF cuts the stream at its current offset, so it must first be brought to this
  // synchronizer's position.
  rv = mRoot->SeekTo(mPosition);
  NS_ENSURE_SUCCESS(rv, rv);
  return mRoot->mSeekableStream->SetEOF();
}
