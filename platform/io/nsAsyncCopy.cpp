/*
 * Copies an asynchronous input stream to an asynchronous output stream through one buffer, driven
 * by readiness callbacks on an event target. NS_AsyncCopy checks both ends, allocates the buffer
 * through Init and calls Start, which registers the first wait. Both ready callbacks lead to Step,
 * which moves data until a stream would block, then waits on that stream and returns. Finish ends
 * the copy and hands the final status to the callback.
 */
#include "nsAsyncCopy.h"

#include <memory>
#include <mutex>
#include <new>

#include "nsCOMPtr.h"
#include "nsDebug.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsIEventTarget.h"
#include "nsISupportsImpl.h"
#include "plevent.h"

#define OV_LOG_MODULE "platform"

namespace {

// Runs only on the target's thread: the readiness waits name the target,
// and the first step is posted there.
class Copier final : public nsIInputStreamCallback, public nsIOutputStreamCallback {
 public:
  NS_DECL_ISUPPORTS
  Copier(nsIAsyncInputStream* aSource, nsIAsyncOutputStream* aSink, nsIEventTarget* aTarget, PRUint32 aChunk,
         nsAsyncCopyCallbackFun aCallback, void* aClosure)
      : mSource(aSource), mSink(aSink), mTarget(aTarget), mChunk(aChunk ? aChunk : 4096),
        mCallback(aCallback), mClosure(aClosure) {}

  // Must succeed before Start, because Step reads into mBuffer without checking it. A constructor
  // could not return the allocation failure.
  nsresult Init() {
    mBuffer.reset(new (std::nothrow) char[mChunk]);
    return mBuffer ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
  }
  NS_IMETHOD OnInputStreamReady(nsIAsyncInputStream*) override {
    Step();
    return NS_OK;
  }
  NS_IMETHOD OnOutputStreamReady(nsIAsyncOutputStream*) override {
    Step();
    return NS_OK;
  }
  nsresult Start() {
    // The first step runs as an event on the target: a source that is ready
    // at once must not be read on the caller's thread.
    return mSource->AsyncWait(this, 0, 0, mTarget);
  }

 private:
  ~Copier() = default;

  // mOffset and mFilled bound the bytes read but not yet written, so a blocked write resumes where
  // it stopped. With 1000 bytes read and 600 taken, the next Write gets the 400 bytes from offset
  // 600.
  void Step() {
    if (mDone) return;
    for (;;) {
      if (mOffset == mFilled) {
        mOffset = mFilled = 0;
        PRUint32 read = 0;
        nsresult rv = mSource->Read(mBuffer.get(), mChunk, &read);
        if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
          if (NS_FAILED(mSource->AsyncWait(this, 0, 0, mTarget))) Finish(NS_ERROR_FAILURE);
          return;
        }
        // A closed source counts as a normal end: it takes the same path as a zero-byte read, and
        // Finish gets NS_OK.
        if (rv == NS_BASE_STREAM_CLOSED) rv = NS_OK, read = 0;
        if (NS_FAILED(rv) || read == 0) {
          Finish(rv);
          return;
        }
        mFilled = read;
      }
      PRUint32 written = 0;
      nsresult rv = mSink->Write(mBuffer.get() + mOffset, mFilled - mOffset, &written);
      if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
        if (NS_FAILED(mSink->AsyncWait(this, 0, 0, mTarget))) Finish(NS_ERROR_FAILURE);
        return;
      }
      if (NS_FAILED(rv)) {
        Finish(rv);
        return;
      }
      mOffset += written;
    }
  }

  void Finish(nsresult aStatus) {
    // Set before the streams are closed, so that a readiness callback caused by the closing
    // returns from Step at once.
    mDone = true;
    if (NS_FAILED(aStatus)) {
      mSource->CloseWithStatus(aStatus);
      mSink->CloseWithStatus(aStatus);
    } else {
      mSink->CloseWithStatus(NS_OK);
    }
    if (mCallback) mCallback(mClosure, aStatus);
  }

  nsCOMPtr<nsIAsyncInputStream> mSource;
  nsCOMPtr<nsIAsyncOutputStream> mSink;
  nsCOMPtr<nsIEventTarget> mTarget;
  PRUint32 mChunk;
  nsAsyncCopyCallbackFun mCallback;
  void* mClosure;
  std::unique_ptr<char[]> mBuffer;
  PRUint32 mFilled = 0;
  PRUint32 mOffset = 0;
  bool mDone = false;
};

NS_IMPL_ISUPPORTS(Copier, nsIInputStreamCallback, nsIOutputStreamCallback)

}  // namespace

nsresult NS_AsyncCopy(nsIInputStream* aSource, nsIOutputStream* aSink, nsIEventTarget* aTarget, PRUint32 aChunkSize,
                      nsAsyncCopyCallbackFun aCallback, void* aClosure) {
  nsCOMPtr<nsIAsyncInputStream> source = do_QueryInterface(aSource);
  nsCOMPtr<nsIAsyncOutputStream> sink = do_QueryInterface(aSink);
  // A stream that lacks the asynchronous interface is rejected here, as is a missing target.
  NS_ENSURE_TRUE(source && sink && aTarget, NS_ERROR_INVALID_ARG);
  nsCOMPtr<Copier> copier = new (std::nothrow) Copier(source, sink, aTarget, aChunkSize, aCallback, aClosure);
  NS_ENSURE_TRUE(copier, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = copier->Init();
  NS_ENSURE_SUCCESS(rv, rv);
  // Start does not go through Finish, so a failed first wait is reported by this return value and
  // not through aCallback.
  return copier->Start();
}
