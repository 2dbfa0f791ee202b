/*
 * Carries bytes from a writer to a reader through a bounded queue of equal-sized segments. Both
 * stream ends forward to the pipe, whose ReadSegments and WriteSegments wait for data or room,
 * lend a piece of a segment to the caller's function with the mutex released, then take the mutex
 * again to move the offsets and mAvailable. Every change that may make the other side ready is
 * followed by a notify on mCond for blocked threads and by Dispatch for a registered callback. A
 * failure code in mStatus means closed, for both ends at once.
 */
#include "nsPipe.h"

#include <algorithm>
#include <new>

#include "nsIInputStream.h"
#include "nsIOutputStream.h"

#define OV_LOG_MODULE "pipe"

namespace {

constexpr PRUint32 kDefaultSegmentSize = 4096;
constexpr PRUint32 kDefaultSegmentCount = 16;
// A pipe keeps up to this many of the segments it had once (at most its
// bound), so that a stream filling and draining it does not allocate anew
// each round; the memory stays within what a full pipe holds anyway. An
// unbounded pipe keeps two.
constexpr size_t kMaxSpareSegments = 64;
constexpr size_t kUnboundedSpareSegments = 2;

// A readiness call posted to the target the waiter named.
template <class Callback, class Stream>
struct ReadyEvent {
  // Has to stay the first member: Handle and Destroy get a PLEvent* and cast it straight back to
  // the ReadyEvent around it.
  PLEvent mEvent;
  Callback* mCallback;
  Stream* mStream;

  static void* Handle(PLEvent* aEvent);
  // Gives back the two references taken in Post, so callback and stream live until the event is
  // done with, whether or not it ever ran.
  static void Destroy(PLEvent* aEvent) {
    auto* self = reinterpret_cast<ReadyEvent*>(aEvent);
    self->mCallback->Release();
    self->mStream->Release();
    delete self;
  }
  static void Post(nsIEventTarget* aTarget, Callback* aCallback, Stream* aStream) {
    auto* ev = new (std::nothrow) ReadyEvent;
    if (!ev) {
      NS_WARNING("pipe: no memory for a readiness event; the wait is dropped");
      return;
    }
    ev->mCallback = aCallback;
    ev->mStream = aStream;
    // Both references are taken before posting, since the target's thread may run and destroy the
    // event before PostEvent returns.
    aCallback->AddRef();
    aStream->AddRef();
    PL_InitEvent(&ev->mEvent, aStream, Handle, Destroy);
    if (NS_FAILED(aTarget->PostEvent(&ev->mEvent))) {
      // Calling back on another thread than the one asked for would be
      // worse than not calling back: the target is gone.
      NS_WARNING("pipe: the readiness target refused the event; the wait is dropped");
      PL_DestroyEvent(&ev->mEvent);
    }
  }
};

// Handle is specialised for each direction because the two callback interfaces name their ready
// method differently.
template <>
void* ReadyEvent<nsIInputStreamCallback, nsIAsyncInputStream>::Handle(PLEvent* aEvent) {
  auto* self = reinterpret_cast<ReadyEvent*>(aEvent);
  self->mCallback->OnInputStreamReady(self->mStream);
  return nullptr;
}

template <>
void* ReadyEvent<nsIOutputStreamCallback, nsIAsyncOutputStream>::Handle(PLEvent* aEvent) {
  auto* self = reinterpret_cast<ReadyEvent*>(aEvent);
  self->mCallback->OnOutputStreamReady(self->mStream);
  return nullptr;
}

// Segment function behind WriteFrom: the source stream reads directly into the pipe's segment,
// with no buffer between. A source that yields 0 bytes ends the write.
nsresult ReadFromStream(nsIOutputStream*, void* aClosure, char* aToSegment, PRUint32, PRUint32 aCount,
                        PRUint32* aReadCount) {
  return static_cast<nsIInputStream*>(aClosure)->Read(aToSegment, aCount, aReadCount);
}

}  // namespace

bool nsPipeSerial::Enter() {
  // Relaxed order is enough: a thread can find its own id here only if it stored it itself and has
  // not yet left. Other threads see a different id and queue on the mutex.
  if (mOwner.load(std::memory_order_relaxed) == std::this_thread::get_id()) return false;
  mMutex.lock();
  mOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return true;
}

void nsPipeSerial::Leave() {
  // Cleared before the unlock; afterwards it could wipe out the id just stored by the next thread
  // to enter.
  mOwner.store(std::thread::id(), std::memory_order_relaxed);
  mMutex.unlock();
}

// A size or count of 0 picks the default, so 0 and 0 give 16 segments of 4096 bytes, 65536 in all.
nsPipe::nsPipe(PRUint32 aSegmentSize, PRUint32 aSegmentCount, bool aNonBlockingInput, bool aNonBlockingOutput)
    : mInput(this),
      mOutput(this),
      mSegmentSize(aSegmentSize ? aSegmentSize : kDefaultSegmentSize),
      mSegmentCount(aSegmentCount ? aSegmentCount : kDefaultSegmentCount) {
  mInput.mBlocking = !aNonBlockingInput;
  mOutput.mBlocking = !aNonBlockingOutput;
}

nsPipe::~nsPipe() {
  for (char* s : mSegments) delete[] s;
  for (char* s : mSpare) delete[] s;
}

nsrefcnt nsPipe::Release() {
  nsrefcnt count = --mRefCnt;
  if (count == 0) {
    // Set back to 1 so that a reference taken and dropped during destruction cannot bring the
    // count to zero again and delete twice.
    mRefCnt = 1;
    delete this;
  }
  return count;
}

// The bound counts segments, not bytes. With two full segments of 4096, reading 4095 bytes makes
// no room; the 4096th recycles the front segment and does.
bool nsPipe::HasRoomLocked() const {
  if (!mSegments.empty() && mWriteOffset < mSegmentSize) return true;
  return mSegments.size() < mSegmentCount;
}

// A front segment with another behind it is full, as a new one is pushed only when the last is.
// With 4096-byte segments and 40 bytes read, a lone segment written to 100 gives 60, while one
// with a successor gives 4056. There must be a segment in the queue.
PRUint32 nsPipe::ReadableInFrontLocked() const {
  PRUint32 end = mSegments.size() == 1 ? mWriteOffset : mSegmentSize;
  return end - mReadOffset;
}

char* nsPipe::AllocSegmentLocked() {
  if (!mSpare.empty()) {
    char* s = mSpare.back();
    mSpare.pop_back();
    return s;
  }
  return new (std::nothrow) char[mSegmentSize];
}

// The caller ensures that aCount is at most mAvailable. A count of 0 is valid and merely recycles
// a segment in which the reader has caught up.
void nsPipe::ConsumedLocked(PRUint32 aCount) {
  mReadOffset += aCount;
  mAvailable -= aCount;
  auto recycle = [this]() {
    char* s = mSegments.front();
    mSegments.pop_front();
    const size_t keep = mSegmentCount == PR_UINT32_MAX ? kUnboundedSpareSegments
                                                       : std::min<size_t>(mSegmentCount, kMaxSpareSegments);
    if (mSpare.size() < keep)
      mSpare.push_back(s);
    else
      delete[] s;
    mReadOffset = 0;
  };
  while (mSegments.size() > 1 && mReadOffset == mSegmentSize) recycle();
  // The last segment is free again once read up to the writer, unless the
  // writer is filling it right now.
  if (mSegments.size() == 1 && mReadOffset == mWriteOffset && !mWriterActive) {
    recycle();
    mWriteOffset = 0;
  }
}

// Moving the callback out makes each wait fire at most once. A close satisfies any wait; buffered
// bytes satisfy only one without WAIT_CLOSURE_ONLY.
void nsPipe::CollectInputLocked(Ready& aReady) {
  if (mInput.mCallback &&
      (NS_FAILED(mStatus) ||
       (!(mInput.mCallbackFlags & nsIAsyncInputStream::WAIT_CLOSURE_ONLY) && mAvailable > 0))) {
    aReady.mIn = std::move(mInput.mCallback);
    aReady.mInTarget = std::move(mInput.mCallbackTarget);
  }
}

void nsPipe::CollectOutputLocked(Ready& aReady) {
  if (mOutput.mCallback &&
      (NS_FAILED(mStatus) ||
       (!(mOutput.mCallbackFlags & nsIAsyncOutputStream::WAIT_CLOSURE_ONLY) && HasRoomLocked()))) {
    aReady.mOut = std::move(mOutput.mCallback);
    aReady.mOutTarget = std::move(mOutput.mCallbackTarget);
  }
}

// Must run without mMutex, as a callback may well read, write or wait again and the mutex is not
// recursive. Without a target, the callback runs right here, on the thread that caused the change.
void nsPipe::Dispatch(Ready& aReady) {
  if (aReady.mIn) {
    if (aReady.mInTarget)
      ReadyEvent<nsIInputStreamCallback, nsIAsyncInputStream>::Post(aReady.mInTarget, aReady.mIn, &mInput);
    else
      aReady.mIn->OnInputStreamReady(&mInput);
  }
  if (aReady.mOut) {
    if (aReady.mOutTarget)
      ReadyEvent<nsIOutputStreamCallback, nsIAsyncOutputStream>::Post(aReady.mOutTarget, aReady.mOut, &mOutput);
    else
      aReady.mOut->OnOutputStreamReady(&mOutput);
  }
}

// Blocks only for the first byte; once something has been handed over, it returns that count
// instead of waiting for more. Asking for 4096 with 100 buffered gives 100. Data is looked at
// before mStatus, so a reader can still drain what was written before the output closed.
nsresult nsPipe::ReadSegments(nsWriteSegmentFun aWriter, void* aClosure, PRUint32 aCount, PRUint32* aResult) {
  *aResult = 0;
  if (!mInput.mSerial.Enter()) return NS_ERROR_UNEXPECTED;
  nsresult rv = NS_OK;
  while (*aResult < aCount) {
    Ready ready;
    std::unique_lock<std::mutex> lock(mMutex);
    while (mAvailable == 0) {
      if (NS_FAILED(mStatus)) {
        // A normal close is the end of the stream.
        if (*aResult == 0 && mStatus != NS_BASE_STREAM_CLOSED) rv = mStatus;
        goto done;
      }
      if (*aResult > 0) goto done;
      if (!mInput.mBlocking) {
        rv = NS_BASE_STREAM_WOULD_BLOCK;
        goto done;
      }
      // The condition is checked again after waking, since readers and writers share mCond and
      // wake-ups can be spurious.
      mCond.wait(lock);
    }
    {
      // The inner block keeps these locals out of scope at the label below; C++ forbids a goto
      // past their initialisation into their scope.
      const char* segment = mSegments.front() + mReadOffset;
      PRUint32 length = std::min(aCount - *aResult, ReadableInFrontLocked());
      mReaderActive = true;
      // The bytes stay in place while unlocked: mSerial admits no second reader, and the writer
      // recycles a segment only when the reader is level with it.
      lock.unlock();
      PRUint32 taken = 0;
      nsresult wrv = aWriter(&mInput, aClosure, segment, *aResult, length, &taken);
      lock.lock();
      mReaderActive = false;
      // An error is reported only if nothing was delivered earlier in this call; otherwise the
      // caller gets NS_OK and the count so far. The refused bytes stay buffered.
      if (NS_FAILED(wrv) || taken == 0) {
        if (NS_FAILED(wrv) && *aResult == 0) rv = wrv;
        goto done;
      }
      taken = std::min(taken, length);
      // A close of the input meanwhile dropped the buffer.
      if (mAvailable >= taken) ConsumedLocked(taken);
      *aResult += taken;
      CollectOutputLocked(ready);
    }
    mCond.notify_all();
    lock.unlock();
    // The input's mSerial is still held, so a callback run directly from here may write to the
    // pipe, but a read from it gets NS_ERROR_UNEXPECTED.
    Dispatch(ready);
    continue;
  done:
    // Nothing needs dispatching on this path: each jump to it happens before ready is filled.
    lock.unlock();
    break;
  }
  mInput.mSerial.Leave();
  return rv;
}

// Waits only while nothing has been written yet, so even a blocking end can return a short count.
// Writing 10000 bytes to an empty pipe of two 4096-byte segments gives 8192 if no one reads
// meanwhile; the caller has to offer the rest again.
nsresult nsPipe::WriteSegments(nsReadSegmentFun aReader, void* aClosure, PRUint32 aCount, PRUint32* aResult) {
  *aResult = 0;
  if (!mOutput.mSerial.Enter()) return NS_ERROR_UNEXPECTED;
  nsresult rv = NS_OK;
  while (*aResult < aCount) {
    Ready ready;
    std::unique_lock<std::mutex> lock(mMutex);
    while (true) {
      // Unlike a reader, a writer gets an error after a normal close too, as nobody would receive
      // the bytes.
      if (NS_FAILED(mStatus)) {
        if (*aResult == 0) rv = mStatus;
        goto done;
      }
      if (HasRoomLocked()) break;
      if (*aResult > 0) goto done;
      if (!mOutput.mBlocking) {
        rv = NS_BASE_STREAM_WOULD_BLOCK;
        goto done;
      }
      mCond.wait(lock);
    }
    if (mSegments.empty() || mWriteOffset == mSegmentSize) {
      char* fresh = AllocSegmentLocked();
      if (!fresh) {
        if (*aResult == 0) rv = NS_ERROR_OUT_OF_MEMORY;
        goto done;
      }
      mSegments.push_back(fresh);
      mWriteOffset = 0;
    }
    {
      char* segment = mSegments.back() + mWriteOffset;
      PRUint32 length = std::min(aCount - *aResult, mSegmentSize - mWriteOffset);
      // Keeps ConsumedLocked from recycling this segment when a reader catches up with
      // mWriteOffset during the unlocked call.
      mWriterActive = true;
      lock.unlock();
      PRUint32 taken = 0;
      nsresult rrv = aReader(&mOutput, aClosure, segment, *aResult, length, &taken);
      lock.lock();
      mWriterActive = false;
      if (NS_FAILED(rrv) || taken == 0) {
        if (NS_FAILED(rrv) && *aResult == 0) rv = rrv;
        // The segment may have been pushed for nothing; let a reader that
        // is level with the writer recycle it.
        if (mAvailable == 0 && mSegments.size() == 1 && mReadOffset == mWriteOffset) ConsumedLocked(0);
        goto done;
      }
      // Limits a function that claims more than it was offered, so mWriteOffset cannot pass the
      // end of the segment.
      taken = std::min(taken, length);
      mWriteOffset += taken;
      // Bytes written after the reader closed are dropped with the buffer.
      if (NS_SUCCEEDED(mStatus)) mAvailable += taken;
      *aResult += taken;
      CollectInputLocked(ready);
    }
    mCond.notify_all();
    lock.unlock();
    Dispatch(ready);
    continue;
  done:
    lock.unlock();
    break;
  }
  mOutput.mSerial.Leave();
  return rv;
}

// Reports the status only once the buffer is empty, so a closed pipe with bytes left still
// succeeds. The total is 64 bits wide because an unbounded pipe can outgrow the 32-bit result,
// which is capped.
nsresult nsPipe::Available(PRUint32* aResult) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mAvailable > 0) {
    *aResult = PRUint32(std::min<PRUint64>(mAvailable, PR_UINT32_MAX));
    return NS_OK;
  }
  *aResult = 0;
  return mStatus;
}

// The first reason sticks; later closes leave mStatus alone. A success code is replaced, because
// only a failure code marks the pipe as closed. Closing the output keeps the buffered bytes for
// the reader.
void nsPipe::Close(nsresult aReason, bool aInputSide) {
  if (NS_SUCCEEDED(aReason)) aReason = NS_BASE_STREAM_CLOSED;
  Ready ready;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (NS_SUCCEEDED(mStatus)) mStatus = aReason;
    // A closed reader wants nothing more: what is buffered is dropped. The
    // memory stays until the pipe dies, since a writer may be filling it.
    if (aInputSide) mAvailable = 0;
    // With mStatus failed, both pending waits are due, closure-only ones included.
    CollectInputLocked(ready);
    CollectOutputLocked(ready);
  }
  mCond.notify_all();
  Dispatch(ready);
}

// Replaces an earlier wait, and a null aCallback just cancels it. If the pipe is ready already,
// the callback is dispatched at once, possibly before this returns.
nsresult nsPipe::AsyncWaitInput(nsIInputStreamCallback* aCallback, PRUint32 aFlags, nsIEventTarget* aTarget) {
  Ready ready;
  // These outlive the locked block, so releasing the replaced callback, which may run foreign
  // code, happens without the mutex.
  nsCOMPtr<nsIInputStreamCallback> old;
  nsCOMPtr<nsIEventTarget> oldTarget;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    old = std::move(mInput.mCallback);
    oldTarget = std::move(mInput.mCallbackTarget);
    if (aCallback) {
      mInput.mCallback = aCallback;
      mInput.mCallbackTarget = aTarget;
      mInput.mCallbackFlags = aFlags;
      CollectInputLocked(ready);
    }
  }
  Dispatch(ready);
  return NS_OK;
}

// Works like AsyncWaitInput, but for room: on a fresh pipe a plain wait is due immediately.
nsresult nsPipe::AsyncWaitOutput(nsIOutputStreamCallback* aCallback, PRUint32 aFlags, nsIEventTarget* aTarget) {
  Ready ready;
  nsCOMPtr<nsIOutputStreamCallback> old;
  nsCOMPtr<nsIEventTarget> oldTarget;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    old = std::move(mOutput.mCallback);
    oldTarget = std::move(mOutput.mCallbackTarget);
    if (aCallback) {
      mOutput.mCallback = aCallback;
      mOutput.mCallbackTarget = aTarget;
      mOutput.mCallbackFlags = aFlags;
      CollectOutputLocked(ready);
    }
  }
  Dispatch(ready);
  return NS_OK;
}

// The ends. Their references are the pipe's: an end dies with the pipe.

NS_IMETHODIMP nsPipeInputStream::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  if (!aInstancePtr) return NS_ERROR_NULL_POINTER;
  return ns_impl::FinishQuery(ns_impl::FindInterface<nsPipeInputStream, nsIAsyncInputStream, nsIInputStream>(this, aIID),
                              aInstancePtr);
}

NS_IMETHODIMP_(nsrefcnt) nsPipeInputStream::AddRef() {
  mPipe->AddRef();
  return ++mRefCnt;
}

NS_IMETHODIMP_(nsrefcnt) nsPipeInputStream::Release() {
  nsrefcnt count = --mRefCnt;
  // Closing comes before mPipe->Release(), which may delete the pipe and this end with it; for the
  // same reason the count is returned from a local.
  if (count == 0) Close();  // the last reader is gone: tell the writer
  mPipe->Release();
  return count;
}

NS_IMETHODIMP nsPipeInputStream::Close() { return CloseWithStatus(NS_BASE_STREAM_CLOSED); }

NS_IMETHODIMP nsPipeInputStream::Available(PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  return mPipe->Available(aResult);
}

NS_IMETHODIMP nsPipeInputStream::Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  if (aCount && !aBuf) return NS_ERROR_NULL_POINTER;
  return mPipe->ReadSegments(NS_CopySegmentToBuffer, aBuf, aCount, aResult);
}

NS_IMETHODIMP nsPipeInputStream::ReadSegments(nsWriteSegmentFun aWriter, void* aClosure, PRUint32 aCount,
                                              PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aWriter);
  NS_ENSURE_ARG_POINTER(aResult);
  return mPipe->ReadSegments(aWriter, aClosure, aCount, aResult);
}

NS_IMETHODIMP nsPipeInputStream::IsNonBlocking(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = !mBlocking;
  return NS_OK;
}

NS_IMETHODIMP nsPipeInputStream::CloseWithStatus(nsresult aStatus) {
  // Closing from the reading side discards whatever is unread.
  mPipe->Close(aStatus, true);
  return NS_OK;
}

// The requested byte count is ignored: a single buffered byte counts as ready.
NS_IMETHODIMP nsPipeInputStream::AsyncWait(nsIInputStreamCallback* aCallback, PRUint32 aFlags, PRUint32,
                                           nsIEventTarget* aEventTarget) {
  return mPipe->AsyncWaitInput(aCallback, aFlags, aEventTarget);
}

NS_IMETHODIMP nsPipeOutputStream::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  if (!aInstancePtr) return NS_ERROR_NULL_POINTER;
  return ns_impl::FinishQuery(
      ns_impl::FindInterface<nsPipeOutputStream, nsIAsyncOutputStream, nsIOutputStream>(this, aIID), aInstancePtr);
}

NS_IMETHODIMP_(nsrefcnt) nsPipeOutputStream::AddRef() {
  mPipe->AddRef();
  return ++mRefCnt;
}

NS_IMETHODIMP_(nsrefcnt) nsPipeOutputStream::Release() {
  nsrefcnt count = --mRefCnt;
  if (count == 0) Close();  // the last writer is gone: the reader sees the end
  mPipe->Release();
  return count;
}

NS_IMETHODIMP nsPipeOutputStream::Close() { return CloseWithStatus(NS_BASE_STREAM_CLOSED); }

// Nothing is held back: written bytes are readable as soon as WriteSegments has counted them.
NS_IMETHODIMP nsPipeOutputStream::Flush() { return NS_OK; }

NS_IMETHODIMP nsPipeOutputStream::Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  if (aCount && !aBuf) return NS_ERROR_NULL_POINTER;
  // The const is cast away only because the closure is a plain void*.
  return mPipe->WriteSegments(NS_CopySegmentFromBuffer, const_cast<char*>(aBuf), aCount, aResult);
}

NS_IMETHODIMP nsPipeOutputStream::WriteFrom(nsIInputStream* aFromStream, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aFromStream);
  NS_ENSURE_ARG_POINTER(aResult);
  return mPipe->WriteSegments(ReadFromStream, aFromStream, aCount, aResult);
}

NS_IMETHODIMP nsPipeOutputStream::WriteSegments(nsReadSegmentFun aReader, void* aClosure, PRUint32 aCount,
                                                PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aReader);
  NS_ENSURE_ARG_POINTER(aResult);
  return mPipe->WriteSegments(aReader, aClosure, aCount, aResult);
}

NS_IMETHODIMP nsPipeOutputStream::IsNonBlocking(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = !mBlocking;
  return NS_OK;
}

NS_IMETHODIMP nsPipeOutputStream::CloseWithStatus(nsresult aStatus) {
  mPipe->Close(aStatus, false);
  return NS_OK;
}

NS_IMETHODIMP nsPipeOutputStream::AsyncWait(nsIOutputStreamCallback* aCallback, PRUint32 aFlags, PRUint32,
                                            nsIEventTarget* aEventTarget) {
  return mPipe->AsyncWaitOutput(aCallback, aFlags, aEventTarget);
}

nsresult NS_NewPipe2(nsIAsyncInputStream** aPipeIn, nsIAsyncOutputStream** aPipeOut, PRBool aNonBlockingInput,
                     PRBool aNonBlockingOutput, PRUint32 aSegmentSize, PRUint32 aSegmentCount,
                     nsIMemory* aSegmentAlloc) {
  NS_ENSURE_ARG_POINTER(aPipeIn);
  NS_ENSURE_ARG_POINTER(aPipeOut);
  *aPipeIn = nullptr;
  *aPipeOut = nullptr;
  // Segments always come from new[], so a caller's own allocator is refused.
  NS_ENSURE_TRUE(!aSegmentAlloc, NS_ERROR_NOT_IMPLEMENTED);
  nsPipe* pipe = new (std::nothrow) nsPipe(aSegmentSize, aSegmentCount, aNonBlockingInput, aNonBlockingOutput);
  NS_ENSURE_TRUE(pipe, NS_ERROR_OUT_OF_MEMORY);
  // The pipe's count starts at 0 and each of these raises it by one, so it is deleted once both
  // ends have been let go.
  pipe->Input()->AddRef();
  pipe->Output()->AddRef();
  *aPipeIn = pipe->Input();
  *aPipeOut = pipe->Output();
  return NS_OK;
}

nsresult NS_NewPipe(nsIInputStream** aPipeIn, nsIOutputStream** aPipeOut, PRUint32 aSegmentSize,
                    PRUint32 aMaxSize, PRBool aNonBlockingInput, PRBool aNonBlockingOutput,
                    nsIMemory* aSegmentAlloc) {
  NS_ENSURE_ARG_POINTER(aPipeIn);
  NS_ENSURE_ARG_POINTER(aPipeOut);
  // Settled before the division below, which needs a non-zero size.
  if (aSegmentSize == 0) aSegmentSize = kDefaultSegmentSize;
  // Turns a byte limit into whole segments, rounding down but to no less than one. With 4096-byte
  // segments, 10000 gives 2 (8192 bytes) and 1000 gives 1 (4096 bytes). A limit of 0 stays 0, for
  // which the constructor uses its default, and PR_UINT32_MAX means unbounded.
  PRUint32 count = 0;
  if (aMaxSize == PR_UINT32_MAX)
    count = PR_UINT32_MAX;
  else if (aMaxSize != 0)
    count = std::max<PRUint32>(1, aMaxSize / aSegmentSize);
  // Locals of the async types are needed because a pointer to a base-class pointer cannot stand in
  // for them; their references pass to the caller.
  nsIAsyncInputStream* in = nullptr;
  nsIAsyncOutputStream* out = nullptr;
  nsresult rv = NS_NewPipe2(&in, &out, aNonBlockingInput, aNonBlockingOutput, aSegmentSize, count, aSegmentAlloc);
  if (NS_FAILED(rv)) return rv;
  *aPipeIn = in;
  *aPipeOut = out;
  return NS_OK;
}
