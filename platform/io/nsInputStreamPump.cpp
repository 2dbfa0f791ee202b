/*
 * Reads an input stream block by block and hands the bytes to a listener. Init stores the stream
 * and its limits, AsyncRead arms the first step, and each OnReady then carries out one state and
 * arms the next through EnsureWaitingLocked. Transfer fills mBuffer and keeps offering it until
 * the listener has taken all of it. The first failure, whether from the stream, the listener or
 * Cancel, stays in mStatus, turns the machine to kStop and is what OnStopRequest receives.
 */
#include "nsInputStreamPump.h"

#include <algorithm>
#include <new>

#include "nsIEventQueueService.h"
#include "nsISeekableStream.h"
#include "nsIStringInputStream.h"
#include "nsPlatformComponents.h"
#include "nsServiceManagerUtils.h"

#define OV_LOG_MODULE "pump"

namespace {

// One posted step. mEvent must stay the first member, because Handle and Destroy cast the PLEvent
// pointer back to the whole struct. The event owns a reference to the pump, taken in PostStep and
// dropped in Destroy, so the pump outlives its queued steps.
struct PumpEvent {
  PLEvent mEvent;
  nsInputStreamPump* mPump;

  static void* Handle(PLEvent* aEvent) {
    reinterpret_cast<PumpEvent*>(aEvent)->mPump->OnReady();
    return nullptr;
  }
  static void Destroy(PLEvent* aEvent) {
    auto* self = reinterpret_cast<PumpEvent*>(aEvent);
    NS_RELEASE(self->mPump);
    delete self;
  }
};

}  // namespace

NS_IMPL_ISUPPORTS(nsInputStreamPump, nsIInputStreamPump, nsIRequest, nsIInputStreamCallback)

NS_IMETHODIMP nsInputStreamPump::Init(nsIInputStream* aStream, PRInt64 aStreamPos, PRInt64 aStreamLen,
                                      PRUint32 aSegmentSize, PRUint32, PRBool aCloseWhenDone) {
  NS_ENSURE_ARG_POINTER(aStream);
  std::lock_guard<std::mutex> lock(mMutex);
  // A pump serves one stream: a second Init is refused even before AsyncRead, and after the pump
  // is done.
  if (mState != State::kIdle || mStream) return NS_ERROR_IN_PROGRESS;
  mStream = aStream;
  mStreamPos = aStreamPos;
  // Any negative length means read to the end. A length of 0 makes Transfer stop before its first
  // read, so the listener gets a start and a stop but no data.
  mRemaining = aStreamLen < 0 ? -1 : aStreamLen;
  mSegmentSize = aSegmentSize ? aSegmentSize : 4096;
  mCloseWhenDone = aCloseWhenDone;
  return NS_OK;
}

NS_IMETHODIMP nsInputStreamPump::AsyncRead(nsIStreamListener* aListener, nsISupports* aContext) {
  NS_ENSURE_ARG_POINTER(aListener);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mStream) return NS_ERROR_NOT_INITIALIZED;
    if (mState != State::kIdle) return NS_ERROR_IN_PROGRESS;
  }
  nsresult rv;
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> queue;
  rv = queues->GetSpecialEventQueue(nsIEventQueueService::CURRENT_THREAD_EVENT_QUEUE, getter_AddRefs(queue));
  // The listener is called on this thread's queue: without one, nowhere.
  NS_ENSURE_SUCCESS(rv, rv);
  // A negative position reads from wherever the stream stands, with offsets counted from 0. A
  // position of 100 needs a seekable stream, and the first block is then reported at offset 100.
  if (mStreamPos >= 0) {
    nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(mStream);
    NS_ENSURE_TRUE(seekable, NS_ERROR_NOT_IMPLEMENTED);
    rv = seekable->Seek(nsISeekableStream::NS_SEEK_SET, mStreamPos);
    NS_ENSURE_SUCCESS(rv, rv);
    mOffset = PRUint64(mStreamPos);
  }
  // Only a stream that would block is waited on; a blocking one is read
  // a block per event.
  nsCOMPtr<nsIAsyncInputStream> async = do_QueryInterface(mStream);
  PRBool nonBlocking = PR_FALSE;
  if (async && (NS_FAILED(mStream->IsNonBlocking(&nonBlocking)) || !nonBlocking)) async = nullptr;
  mBuffer.resize(mSegmentSize);
  std::lock_guard<std::mutex> lock(mMutex);
  mAsyncStream = async;
  mListener = aListener;
  mContext = aContext;
  mEventQueue = queue;
  mOwningThread.Bind();
  mState = State::kStart;
  // Everything a step uses is set before this call arms the first one. On failure the pump goes
  // back to kIdle, so AsyncRead can be tried again.
  rv = EnsureWaitingLocked();
  if (NS_FAILED(rv)) {
    mState = State::kIdle;
    mListener = nullptr;
    mContext = nullptr;
    mEventQueue = nullptr;
    mAsyncStream = nullptr;
  }
  return rv;
}

nsresult nsInputStreamPump::PostStep() {
  auto* ev = new (std::nothrow) PumpEvent;
  if (!ev) return NS_ERROR_OUT_OF_MEMORY;
  ev->mPump = this;
  NS_ADDREF(this);
  PL_InitEvent(&ev->mEvent, this, PumpEvent::Handle, PumpEvent::Destroy);
  nsresult rv = mEventQueue->PostEvent(&ev->mEvent);
  // Destroying the refused event runs PumpEvent::Destroy, which gives back the reference taken
  // above.
  if (NS_FAILED(rv)) PL_DestroyEvent(&ev->mEvent);
  return rv;
}

// The caller holds mMutex, which is not recursive, so AsyncWait must not call OnInputStreamReady
// before it returns. Waiting on the stream makes sense only with an empty buffer: leftover bytes,
// a failed status, or the start and stop states need a step even if no new data comes.
nsresult nsInputStreamPump::EnsureWaitingLocked() {
  if (mWaiting) return NS_OK;
  nsresult rv;
  if (mState == State::kTransfer && mAsyncStream && NS_SUCCEEDED(mStatus) && mBufferStart == mBufferEnd)
    rv = mAsyncStream->AsyncWait(this, 0, 0, mEventQueue);
  else
    rv = PostStep();
  if (NS_SUCCEEDED(rv)) mWaiting = true;
  return rv;
}

NS_IMETHODIMP nsInputStreamPump::OnInputStreamReady(nsIAsyncInputStream*) {
  // AsyncWait named AsyncRead's queue: a stream calling back elsewhere
  // would have the listener called on its thread.
  mOwningThread.Assert("nsInputStreamPump::OnInputStreamReady");
  OnReady();
  return NS_OK;
}

void nsInputStreamPump::OnReady() {
  mOwningThread.Assert("nsInputStreamPump::OnReady");
  State state;
  nsresult status;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // A cancel may have posted a step beside an armed wait: the second of
    // the two finds nothing left to do.
    if (mState == State::kDone || mState == State::kIdle) return;
    // Cleared before the step runs, so that a Cancel or Resume made from inside the listener's
    // call can arm the next one.
    mWaiting = false;
    if (mSuspendCount > 0) return;  // Resume arms the next step
    state = mState;
    status = mStatus;
  }
  State next = state;
  switch (state) {
    case State::kStart: {
      nsresult rv = mListener->OnStartRequest(this, mContext);
      std::lock_guard<std::mutex> lock(mMutex);
      // An earlier cancel status is kept; the listener's own failure counts only if nothing failed
      // before.
      if (NS_FAILED(rv) && NS_SUCCEEDED(mStatus)) mStatus = rv;
      next = NS_SUCCEEDED(mStatus) ? State::kTransfer : State::kStop;
      break;
    }
    case State::kTransfer:
      next = NS_FAILED(status) ? State::kStop : Transfer();
      break;
    case State::kStop: {
      if (mCloseWhenDone) mStream->Close();
      {
        // The status is read again here so that a cancel made since the step began still reaches
        // OnStopRequest.
        std::lock_guard<std::mutex> lock(mMutex);
        status = mStatus;
      }
      // Moving both out of the members drops the pump's references once this step ends, which
      // breaks a cycle with a listener that holds the pump.
      nsCOMPtr<nsIStreamListener> listener = std::move(mListener);
      nsCOMPtr<nsISupports> context = std::move(mContext);
      listener->OnStopRequest(this, context, status);
      std::lock_guard<std::mutex> lock(mMutex);
      mState = State::kDone;
      mAsyncStream = nullptr;
      mEventQueue = nullptr;
      return;
    }
    default:
      return;
  }
  std::lock_guard<std::mutex> lock(mMutex);
  // A cancel that came during the listener's call wins.
  if (NS_FAILED(mStatus)) next = State::kStop;
  mState = next;
  if (NS_FAILED(EnsureWaitingLocked())) {
    // The queue is gone: there is nobody left to tell.
    NS_WARNING("input stream pump: its event queue refused the next step");
    mState = State::kDone;
  }
}

nsInputStreamPump::State nsInputStreamPump::Transfer() {
  // New bytes are read only when the last block is used up. With a length of 10000 and 4096-byte
  // segments, a stream that fills each request is asked for 4096, 4096 and then 1808 bytes.
  if (mBufferStart == mBufferEnd) {
    if (mRemaining == 0) return State::kStop;
    PRUint32 want = mSegmentSize;
    if (mRemaining > 0) want = PRUint32(std::min<PRInt64>(mRemaining, want));
    PRUint32 got = 0;
    nsresult rv = mStream->Read(mBuffer.data(), want, &got);
    if (rv == NS_BASE_STREAM_WOULD_BLOCK) return State::kTransfer;
    // Zero bytes or NS_BASE_STREAM_CLOSED is the normal end and leaves mStatus as it is; another
    // failure is recorded for OnStopRequest.
    if (NS_FAILED(rv) || got == 0) {
      if (NS_FAILED(rv) && rv != NS_BASE_STREAM_CLOSED) {
        std::lock_guard<std::mutex> lock(mMutex);
        if (NS_SUCCEEDED(mStatus)) mStatus = rv;
      }
      return State::kStop;
    }
    if (mRemaining > 0) mRemaining -= got;
    mBufferStart = 0;
    mBufferEnd = got;
  }
  // The listener reads from a view of the block; what it leaves is offered
  // again at the next step.
  PRUint32 count = mBufferEnd - mBufferStart;
  nsCOMPtr<nsIInputStream> view;
  // The view depends on mBuffer without copying it, so a listener must not read from it after
  // OnDataAvailable returns: the next read overwrites the block.
  nsresult rv = NS_NewByteInputStream(getter_AddRefs(view), mBuffer.data() + mBufferStart, PRInt32(count),
                                      NS_ASSIGNMENT_DEPEND);
  if (NS_SUCCEEDED(rv))
    rv = mListener->OnDataAvailable(this, mContext, view, PRUint32(std::min<PRUint64>(mOffset, PR_UINT32_MAX)),
                                    count);
  PRUint32 left = 0;
  // What was taken is worked out from what is left: if 3096 of 4096 bytes remain, 1000 were taken
  // and the next view starts there. A view that fails here, as a closed one may, counts as fully
  // read.
  if (view && NS_FAILED(view->Available(&left))) left = 0;
  PRUint32 taken = count - std::min(left, count);
  mBufferStart += taken;
  mOffset += taken;
  if (NS_SUCCEEDED(rv) && taken == 0) rv = NS_ERROR_UNEXPECTED;  // it would be offered the same bytes forever
  if (NS_FAILED(rv)) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (NS_SUCCEEDED(mStatus)) mStatus = rv;
    return State::kStop;
  }
  // With a known length the end is seen at once; with -1 it takes one more read that returns
  // nothing.
  if (mBufferStart == mBufferEnd && mRemaining == 0) return State::kStop;
  return State::kTransfer;
}

// nsIRequest

NS_IMETHODIMP nsInputStreamPump::GetName(nsACString& aName) {
  aName.Truncate();
  return NS_OK;
}

NS_IMETHODIMP nsInputStreamPump::IsPending(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  std::lock_guard<std::mutex> lock(mMutex);
  *aResult = mState != State::kIdle && mState != State::kDone;
  return NS_OK;
}

NS_IMETHODIMP nsInputStreamPump::GetStatus(nsresult* aStatus) {
  NS_ENSURE_ARG_POINTER(aStatus);
  std::lock_guard<std::mutex> lock(mMutex);
  *aStatus = mStatus;
  return NS_OK;
}

NS_IMETHODIMP nsInputStreamPump::Cancel(nsresult aStatus) {
  // A success code is refused, because mStatus tells a cancelled pump from a running one by
  // failure alone.
  NS_ENSURE_TRUE(NS_FAILED(aStatus), NS_ERROR_INVALID_ARG);
  std::lock_guard<std::mutex> lock(mMutex);
  if (NS_FAILED(mStatus) || mState == State::kDone) return NS_OK;
  mStatus = aStatus;
  // A cancel before AsyncRead is only remembered: the listener still gets OnStartRequest, then
  // OnStopRequest with this status.
  if (mState == State::kIdle) return NS_OK;
  // An armed AsyncWait may never fire: stop it and step at once.
  if (mWaiting && mAsyncStream && mState == State::kTransfer) {
    mAsyncStream->AsyncWait(nullptr, 0, 0, nullptr);
    mWaiting = false;
  }
  if (mSuspendCount == 0) EnsureWaitingLocked();
  return NS_OK;
}

NS_IMETHODIMP nsInputStreamPump::Suspend() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mState == State::kIdle || mState == State::kDone) return NS_ERROR_UNEXPECTED;
  // Suspends nest, and each needs its own Resume. A step already armed still fires, but OnReady
  // returns without doing its work.
  ++mSuspendCount;
  return NS_OK;
}

NS_IMETHODIMP nsInputStreamPump::Resume() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mSuspendCount == 0) return NS_ERROR_UNEXPECTED;
  // If the armed step has not fired yet, mWaiting is still set and no second one is added.
  if (--mSuspendCount == 0 && mState != State::kDone) return EnsureWaitingLocked();
  return NS_OK;
}

NS_IMETHODIMP nsInputStreamPump::GetLoadGroup(nsILoadGroup** aLoadGroup) {
  // No reference is added for the caller, who must not release the result.
  NS_ENSURE_ARG_POINTER(aLoadGroup);
  *aLoadGroup = mLoadGroup;
  return NS_OK;
}

NS_IMETHODIMP nsInputStreamPump::SetLoadGroup(nsILoadGroup* aLoadGroup) {
  mLoadGroup = aLoadGroup;
  return NS_OK;
}

NS_IMETHODIMP nsInputStreamPump::GetLoadFlags(nsLoadFlags* aLoadFlags) {
  NS_ENSURE_ARG_POINTER(aLoadFlags);
  *aLoadFlags = mLoadFlags;
  return NS_OK;
}

NS_IMETHODIMP nsInputStreamPump::SetLoadFlags(nsLoadFlags aLoadFlags) {
  mLoadFlags = aLoadFlags;
  return NS_OK;
}

nsresult NS_NewInputStreamPump(nsIInputStreamPump** aResult, nsIInputStream* aStream, PRInt64 aStreamPos,
                               PRInt64 aStreamLen, PRUint32 aSegmentSize, PRUint32 aSegmentCount,
                               PRBool aCloseWhenDone) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsIInputStreamPump> pump = new nsInputStreamPump();
  nsresult rv = pump->Init(aStream, aStreamPos, aStreamLen, aSegmentSize, aSegmentCount, aCloseWhenDone);
  // On failure the smart pointer frees the pump, and the caller's pointer stays null.
  if (NS_FAILED(rv)) return rv;
  *aResult = pump.forget().take();
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsInputStreamPump)
NS_PLATFORM_COMPONENT(InputStreamPump, "Input Stream Pump", NS_INPUTSTREAMPUMP_CID, NS_INPUTSTREAMPUMP_CONTRACTID,
                      nsInputStreamPumpConstructor);
