/*
 * Carries bytes between callers and one socket wrapper through two non-blocking streams that live
 * inside the transport and share its reference count. A caller opens a stream raw or behind a pipe
 * served by an async copy, and waits with AsyncWait; RearmPoll turns the wait into a poll request,
 * and OnPollEvent turns the answer back into a callback. mLock guards the wrapper, the conditions,
 * the callbacks and the wanted flags, and stream callbacks run outside it. Errors and closes go
 * through FailInput or FailOutput, and the wrapper is closed once both halves are done.
 */
#include "network/core/src/ovSocketTransport.h"

#include <algorithm>

#include "core/static/ovInstanceHelpers.h"
#include "nsAsyncCopy.h"
#include "nsIInterfaceRequestor.h"
#include "nsIPipe.h"
#include "nsServiceManagerUtils.h"
#include "nsStreamReadyEvents.h"
#include "ovIFileDescWrapper.h"
#include "ovINetworkContext.h"
#include "ovIPeerIdentification.h"
#include "ovLog.h"

#define OV_LOG_MODULE "sockettransport"

namespace {
const PRUint32 kDefaultSegmentSize = 4096;
const PRUint32 kDefaultSegmentCount = 16;
}  // namespace

// ---- the input stream ----

NS_IMETHODIMP_(nsrefcnt) ovSocketInputStream::AddRef() {
  // The stream is a member of the transport, so a reference to it is also one to the transport and
  // keeps the whole object alive. mReaders counts the ones made through this stream, apart from
  // the rest.
  ++mReaders;
  return mTransport->AddRef();
}
NS_IMETHODIMP_(nsrefcnt) ovSocketInputStream::Release() {
  // The count drops first: the transport's Release may destroy the transport, and this stream with
  // it, so no member may be touched after that call.
  --mReaders;
  return mTransport->Release();
}
NS_INTERFACE_MAP_BEGIN(ovSocketInputStream)
  NS_INTERFACE_MAP_ENTRY(nsIInputStream)
  NS_INTERFACE_MAP_ENTRY(nsIAsyncInputStream)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, nsIAsyncInputStream)
NS_INTERFACE_MAP_END

NS_IMETHODIMP ovSocketInputStream::Close() { return CloseWithStatus(NS_BASE_STREAM_CLOSED); }

NS_IMETHODIMP ovSocketInputStream::Available(PRUint32* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
  *aResult = 0;
  nsCOMPtr<ovISocketWrapper> wrapper;
  {
    ovMutexLock lock(mTransport->mLock);
    if (NS_FAILED(mCondition)) return mCondition;
    // The local reference keeps the wrapper alive once the lock is dropped, even if Close or
    // Detach clears mWrapper meanwhile.
    wrapper = mTransport->mWrapper;
  }
  if (!wrapper) return NS_BASE_STREAM_WOULD_BLOCK;
  nsresult rv = wrapper->Available(aResult);
  if (rv == NS_BASE_STREAM_WOULD_BLOCK) return rv;
  if (NS_FAILED(rv)) mTransport->FailInput(rv);
  return rv;
}

NS_IMETHODIMP ovSocketInputStream::Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
  *aResult = 0;
  nsCOMPtr<ovISocketWrapper> wrapper;
  {
    ovMutexLock lock(mTransport->mLock);
    // A plain close reads as end of stream, NS_OK with 0 bytes, while any other stored reason,
    // such as a reset, comes back as the error itself.
    if (mCondition == NS_BASE_STREAM_CLOSED) return NS_OK;
    if (NS_FAILED(mCondition)) return mCondition;
    wrapper = mTransport->mWrapper;
  }
  if (!wrapper) return NS_BASE_STREAM_WOULD_BLOCK;
  PRUint32 read = 0;
  nsresult rv = wrapper->Read(aBuf, aCount, &read);
  if (rv == NS_BASE_STREAM_WOULD_BLOCK) return rv;
  mByteCount.fetch_add(read, std::memory_order_relaxed);
  *aResult = read;
  if (NS_FAILED(rv)) mTransport->FailInput(rv);
  return rv;
}

NS_IMETHODIMP ovSocketInputStream::ReadSegments(nsWriteSegmentFun, void*, PRUint32, PRUint32*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovSocketInputStream::IsNonBlocking(PRBool* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
  *aResult = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP ovSocketInputStream::CloseWithStatus(nsresult aStatus) {
  // A stream counts as failed when mCondition holds a failure code, so a success status is swapped
  // for NS_BASE_STREAM_CLOSED; stored as it is, it would leave the stream looking open.
  mTransport->FailInput(NS_SUCCEEDED(aStatus) ? NS_BASE_STREAM_CLOSED : aStatus);
  return NS_OK;
}

// Keeps one callback at a time: a new wait replaces the former one, and a null callback cancels
// it. A wait made before there is a wrapper stays flagged until Attach or OnMechanismResult calls
// RearmPoll. The requested byte count is ignored.
NS_IMETHODIMP ovSocketInputStream::AsyncWait(nsIInputStreamCallback* aCallback, PRUint32 aFlags, PRUint32,
                                             nsIEventTarget* aEventTarget) {
  nsCOMPtr<nsIInputStreamCallback> callback = aCallback;
  if (aCallback && aEventTarget) {
    nsresult rv = NS_NewInputStreamReadyEvent(getter_AddRefs(callback), aCallback, aEventTarget);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<nsIInputStreamCallback> now;
  {
    ovMutexLock lock(mTransport->mLock);
    mCallback = callback;
    mCallbackFlags = aFlags;
    mTransport->mInputPollWanted = callback != nullptr;
    // A stream that has already failed may see no further event, so the waiter is told at once. It
    // is called after the lock is released, as it may read or wait again from inside the call.
    if (callback && NS_FAILED(mCondition)) {
      now = std::move(mCallback);
      mTransport->mInputPollWanted = false;
    }
  }
  if (now) now->OnInputStreamReady(this);
  return mTransport->RearmPoll();
}

// ---- the output stream ----

NS_IMETHODIMP_(nsrefcnt) ovSocketOutputStream::AddRef() {
  ++mWriters;
  return mTransport->AddRef();
}
NS_IMETHODIMP_(nsrefcnt) ovSocketOutputStream::Release() {
  --mWriters;
  return mTransport->Release();
}
NS_INTERFACE_MAP_BEGIN(ovSocketOutputStream)
  NS_INTERFACE_MAP_ENTRY(nsIOutputStream)
  NS_INTERFACE_MAP_ENTRY(nsIAsyncOutputStream)
  NS_INTERFACE_MAP_ENTRY(ovIDRRConsumer)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, nsIAsyncOutputStream)
NS_INTERFACE_MAP_END

NS_IMETHODIMP ovSocketOutputStream::Close() { return CloseWithStatus(NS_BASE_STREAM_CLOSED); }
NS_IMETHODIMP ovSocketOutputStream::Flush() { return NS_OK; }

// Sends at most what the credit service allows when the transport is shaped. With aCount 4096 and
// a credit of 1000, the wrapper is offered 1000 bytes; if it takes 600, then 600 are charged and
// returned. Unlike Read, a closed stream gives its error here, NS_BASE_STREAM_CLOSED included.
NS_IMETHODIMP ovSocketOutputStream::Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
  *aResult = 0;
  NS_ENSURE_TRUE(mDRRServ, NS_ERROR_NOT_INITIALIZED);
  if (aCount == 0) return NS_OK;
  nsCOMPtr<ovISocketWrapper> wrapper;
  {
    ovMutexLock lock(mTransport->mLock);
    if (NS_FAILED(mCondition)) return mCondition;
    wrapper = mTransport->mWrapper;
  }
  if (!wrapper) return NS_BASE_STREAM_WOULD_BLOCK;
  PRUint32 amount = aCount;
  // Read once, so that a SetShaped from another thread cannot make one write ask for credit
  // without paying for it, or pay without asking.
  const bool shaped = mTransport->mShaped.load();
  nsISupports* consumer = static_cast<ovIDRRConsumer*>(this);
  if (shaped) {
    PRUint32 credit = 0;
    nsresult rv = mDRRServ->AvailableCredit(consumer, PR_TRUE, &credit);
    NS_ENSURE_SUCCESS(rv, rv);
    if (credit == 0) {
      ovMutexLock lock(mTransport->mLock);
      // Makes OnPollEvent hold the callback back though the socket is writable; without it the
      // writer would be woken again and again only to find no credit. OnCreditAvailable clears it.
      mWaitingForCredit = true;
      return NS_BASE_STREAM_WOULD_BLOCK;
    }
    amount = std::min(aCount, credit);
  }
  PRUint32 sent = 0;
  nsresult rv = wrapper->Write(aBuf, amount, &sent);
  mByteCount.fetch_add(sent, std::memory_order_relaxed);
  if (shaped && sent > 0) {
    nsresult consumed = mDRRServ->ConsumeCredit(consumer, sent);
    NS_ENSURE_SUCCESS(consumed, consumed);
  }
  *aResult = sent;
  if (rv == NS_BASE_STREAM_WOULD_BLOCK) return rv;
  if (NS_FAILED(rv)) {
    mTransport->FailOutput(rv);
    return rv;
  }
  mTransport->HandshakeNudge(sent);
  return NS_OK;
}

namespace {
struct WriteFromClosure {
  ovSocketOutputStream* mStream;
};

// Passes each segment through Write, so credit, byte count and failure handling are the same as
// for a direct write.
nsresult WriteToSocket(nsIInputStream*, void* aClosure, const char* aFromSegment, PRUint32, PRUint32 aCount,
                       PRUint32* aWriteCount) {
  return static_cast<WriteFromClosure*>(aClosure)->mStream->Write(aFromSegment, aCount, aWriteCount);
}
}  // namespace

NS_IMETHODIMP ovSocketOutputStream::WriteFrom(nsIInputStream* aFromStream, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_TRUE(aFromStream && aResult, NS_ERROR_NULL_POINTER);
  WriteFromClosure closure{this};
  return aFromStream->ReadSegments(WriteToSocket, &closure, aCount, aResult);
}

NS_IMETHODIMP ovSocketOutputStream::WriteSegments(nsReadSegmentFun, void*, PRUint32, PRUint32*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovSocketOutputStream::IsNonBlocking(PRBool* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
  *aResult = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP ovSocketOutputStream::CloseWithStatus(nsresult aStatus) {
  mTransport->FailOutput(NS_SUCCEEDED(aStatus) ? NS_BASE_STREAM_CLOSED : aStatus);
  return NS_OK;
}

NS_IMETHODIMP ovSocketOutputStream::AsyncWait(nsIOutputStreamCallback* aCallback, PRUint32 aFlags, PRUint32,
                                              nsIEventTarget* aEventTarget) {
  if (!aCallback) OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Assertion failed: callback, Callback not specified");
  nsCOMPtr<nsIOutputStreamCallback> callback = aCallback;
  if (aCallback && aEventTarget) {
    nsresult rv = NS_NewOutputStreamReadyEvent(getter_AddRefs(callback), aCallback, aEventTarget);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<nsIOutputStreamCallback> now;
  {
    ovMutexLock lock(mTransport->mLock);
    mCallback = callback;
    mCallbackFlags = aFlags;
    mTransport->mOutputPollWanted = callback != nullptr;
    if (callback && NS_FAILED(mCondition)) {
      now = std::move(mCallback);
      mTransport->mOutputPollWanted = false;
    }
  }
  if (now) now->OnOutputStreamReady(this);
  return mTransport->RearmPoll();
}

// Credit for a write that found none: the writer retries unless the socket
// is not writable yet (the poll then calls it).
NS_IMETHODIMP ovSocketOutputStream::OnCreditAvailable() {
  nsCOMPtr<nsIOutputStreamCallback> callback;
  {
    ovMutexLock lock(mTransport->mLock);
    mWaitingForCredit = false;
    // While the poll is still wanted the socket has not been seen writable, and OnPollEvent can
    // deliver the callback now that the credit flag is clear. If the poll has already fired, it
    // left the callback here, and this call has to deliver it.
    if (!mTransport->mOutputPollWanted) callback = std::move(mCallback);
  }
  if (callback) callback->OnOutputStreamReady(this);
  return NS_OK;
}

// ---- the transport ----

NS_INTERFACE_MAP_BEGIN(ovSocketTransport)
  NS_INTERFACE_MAP_ENTRY(ovISocketTransport)
  NS_INTERFACE_MAP_ENTRY(nsISocketTransport)
  NS_INTERFACE_MAP_ENTRY(nsITransport)
  NS_INTERFACE_MAP_ENTRY(ovISocketWrapperListener)
  NS_INTERFACE_MAP_ENTRY(ovIConnectionMechanismListener)
NS_INTERFACE_MAP_END_INHERITING(ovWeakReferenceSupport)

ovSocketTransport::ovSocketTransport() : mInput(this), mOutput(this) {
  // Either service may be missing: without mDRRServ Write returns NS_ERROR_NOT_INITIALIZED, shaped
  // or not, and without mRegistry the reports are dropped.
  mOutput.mDRRServ = do_GetService(OV_DRRSERVICE_CONTRACTID);
  mRegistry = do_GetService(OV_TRANSPORTREGISTRY_CONTRACTID);
}

ovSocketTransport::~ovSocketTransport() { Report(OV_TRANSPORT_STATUS_DESTROYED); }

void ovSocketTransport::Report(PRUint32 aStatus) {
  if (!mRegistry) return;
  nsresult rv = mRegistry->UpdateTransport(this, aStatus);
  if (NS_FAILED(rv) && rv != NS_ERROR_NOT_INITIALIZED)
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Registry update to %u failed with 0x%08x", unsigned(aStatus),
                   unsigned(rv));
}

// Requests from different threads would otherwise reach the wrapper in
// another order than they read the flags, and a stale one landing last
// would drop what is wanted now (an input wait, say). One request at a
// time, reading the flags inside, makes the last request match the last
// change. The hold is safe because a wrapper never calls its listener
// from inside RequestPoll: nothing can come back here under it.
nsresult ovSocketTransport::RearmPoll() {
  ovMutexLock request(mPollRequestLock);
  nsCOMPtr<ovISocketWrapper> wrapper;
  bool read, write;
  {
    // mLock is taken inside mPollRequestLock and dropped before RequestPoll. A caller must
    // therefore not hold mLock, or two threads could take the two locks in opposite order and
    // block each other.
    ovMutexLock lock(mLock);
    wrapper = mWrapper;
    read = mInputPollWanted;
    write = mOutputPollWanted || mForcedWritePolls > 0;
  }
  // When nothing is wanted no request is made, and one made earlier is not withdrawn, so
  // OnPollEvent has to cope with events nobody waits for any more.
  if (!wrapper || (!read && !write)) return NS_OK;
  nsresult rv = wrapper->RequestPoll(this, read, write);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The first reason sticks: after NS_ERROR_NET_RESET, a later NS_BASE_STREAM_CLOSED does not
// replace it. The callback is moved out under the lock, so two threads failing the input at once
// cannot both call it. mInputClosed lets only the first call go on to OnStreamClosed until the
// stream is opened again.
void ovSocketTransport::FailInput(nsresult aReason) {
  nsCOMPtr<nsIInputStreamCallback> callback;
  bool wasOpen;
  {
    ovMutexLock lock(mLock);
    if (NS_SUCCEEDED(mInput.mCondition)) mInput.mCondition = aReason;
    callback = std::move(mInput.mCallback);
    mInputPollWanted = false;
    wasOpen = !mInputClosed;
    mInputClosed = true;
  }
  if (callback) callback->OnInputStreamReady(&mInput);
  if (wasOpen) OnStreamClosed(true);
}

void ovSocketTransport::FailOutput(nsresult aReason) {
  nsCOMPtr<nsIOutputStreamCallback> callback;
  bool wasOpen;
  {
    ovMutexLock lock(mLock);
    if (NS_SUCCEEDED(mOutput.mCondition)) mOutput.mCondition = aReason;
    callback = std::move(mOutput.mCallback);
    mOutputPollWanted = false;
    wasOpen = !mOutputClosed;
    mOutputClosed = true;
  }
  if (callback) callback->OnOutputStreamReady(&mOutput);
  if (wasOpen) OnStreamClosed(false);
}

void ovSocketTransport::OnStreamClosed(bool aInput) {
  nsCOMPtr<ovISocketWrapper> closing;
  {
    ovMutexLock lock(mLock);
    // The caller has already marked its own half closed, so only the other is tested. When the
    // output closes last with forced write polls left, the wrapper is kept so that a pending
    // handshake can still move on; OnPollEvent then closes it.
    bool bothClosed = aInput ? mOutputClosed : (mInputClosed && mForcedWritePolls == 0);
    if (bothClosed && mWrapper) {
      const nsCString text = OV_PeerAddrToText(mWrapper);
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Closing connection with %s", text.IsEmpty() ? "UNKNOWN" : text.get());
      closing = std::move(mWrapper);
    }
  }
  if (closing) {
    Report(OV_TRANSPORT_STATUS_CLOSED);
    closing->Close();
    return;
  }
  RearmPoll();
}

// Asks for more writable events when the last bytes of a buffered writer have gone to a wrapper
// whose handshake is unfinished. With nothing left in the pipe, no further write would come to
// move the handshake on.
void ovSocketTransport::HandshakeNudge(PRUint32 aWritten) {
  // Only a buffered writer copies through a pipe, whose last bytes can sit
  // behind a handshake.
  if (!mHasOutputPipe.load(std::memory_order_acquire)) return;
  nsCOMPtr<nsIAsyncInputStream> pipe;
  nsCOMPtr<ovIFileDescWrapper> fdWrapper;
  {
    ovMutexLock lock(mLock);
    pipe = mOutputPipe;
    fdWrapper = do_QueryInterface(mWrapper);
  }
  if (!pipe || !fdWrapper) return;
  PRBool pending = PR_FALSE;
  if (NS_FAILED(fdWrapper->IsHandshakePending(&pending)) || !pending) return;
  PRUint32 waiting = 0;
  pipe->Available(&waiting);
  // The copier may still be inside ReadSegments, where the pipe goes on counting the bytes just
  // written. After a write of 300, a pipe holding 300 is thus as good as empty, while one holding
  // 4396 has 4096 still to come, and their write will bring the next nudge.
  if (waiting != 0 && waiting != aWritten) return;
  {
    ovMutexLock lock(mLock);
    mForcedWritePolls = 2;
  }
  RearmPoll();
}

NS_IMETHODIMP ovSocketTransport::OpenInputStream(PRUint32 aFlags, PRUint32 aSegmentSize, PRUint32 aSegmentCount,
                                                 nsIInputStream** _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  *_retval = nullptr;
  NS_ENSURE_TRUE_LOGGED(!mInput.IsReferenced(), "!(mInputStream.IsReferenced())", NS_ERROR_UNEXPECTED);
  {
    ovMutexLock lock(mLock);
    mInputClosed = false;
  }
  // The raw stream cannot block, so OPEN_UNBUFFERED together with OPEN_BLOCKING still gets a pipe.
  if ((aFlags & OPEN_UNBUFFERED) && !(aFlags & OPEN_BLOCKING)) {
    NS_ADDREF(*_retval = &mInput);
    return NS_OK;
  }
  nsCOMPtr<nsIAsyncInputStream> pipeIn;
  nsCOMPtr<nsIAsyncOutputStream> pipeOut;
  // Only the caller's end may block; the end the copier writes to does not, or a full pipe would
  // stall the event queue. By default the pipe holds 16 segments of 4096 bytes, 65536 in all.
  nsresult rv = NS_NewPipe2(getter_AddRefs(pipeIn), getter_AddRefs(pipeOut), !(aFlags & OPEN_BLOCKING), PR_TRUE,
                            aSegmentSize ? aSegmentSize : kDefaultSegmentSize,
                            aSegmentCount ? aSegmentCount : kDefaultSegmentCount);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> target;
  {
    ovMutexLock lock(mLock);
    target = mEventTarget;
  }
  rv = NS_AsyncCopy(&mInput, pipeOut, target, aSegmentSize ? aSegmentSize : kDefaultSegmentSize);
  NS_ENSURE_SUCCESS(rv, rv);
  *_retval = pipeIn.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovSocketTransport::OpenOutputStream(PRUint32 aFlags, PRUint32 aSegmentSize, PRUint32 aSegmentCount,
                                                  nsIOutputStream** _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  *_retval = nullptr;
  NS_ENSURE_TRUE_LOGGED(!mOutput.IsReferenced(), "!(mOutputStream.IsReferenced())", NS_ERROR_UNEXPECTED);
  {
    ovMutexLock lock(mLock);
    mOutputClosed = false;
  }
  if ((aFlags & OPEN_UNBUFFERED) && !(aFlags & OPEN_BLOCKING)) {
    NS_ADDREF(*_retval = &mOutput);
    return NS_OK;
  }
  nsCOMPtr<nsIAsyncInputStream> pipeIn;
  nsCOMPtr<nsIAsyncOutputStream> pipeOut;
  nsresult rv = NS_NewPipe2(getter_AddRefs(pipeIn), getter_AddRefs(pipeOut), PR_TRUE, !(aFlags & OPEN_BLOCKING),
                            aSegmentSize ? aSegmentSize : kDefaultSegmentSize,
                            aSegmentCount ? aSegmentCount : kDefaultSegmentCount);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> target;
  {
    ovMutexLock lock(mLock);
    target = mEventTarget;
    // Stored before the copy starts, so that the first Write it makes already finds the pipe in
    // HandshakeNudge. The release store pairs with the acquire load there.
    mOutputPipe = pipeIn;
    mHasOutputPipe.store(true, std::memory_order_release);
  }
  rv = NS_AsyncCopy(pipeIn, &mOutput, target, aSegmentSize ? aSegmentSize : kDefaultSegmentSize);
  NS_ENSURE_SUCCESS(rv, rv);
  *_retval = pipeOut.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovSocketTransport::Close(nsresult aReason) {
  if (NS_SUCCEEDED(aReason)) aReason = NS_BASE_STREAM_CLOSED;
  FailInput(aReason);
  FailOutput(aReason);
  nsCOMPtr<ovISocketWrapper> wrapper;
  {
    ovMutexLock lock(mLock);
    // FailOutput may already have taken the wrapper through OnStreamClosed. It is still here when
    // forced write polls were left or both halves were closed before, and Close does not wait for
    // those polls.
    wrapper = std::move(mWrapper);
  }
  if (wrapper) {
    Report(OV_TRANSPORT_STATUS_CLOSED);
    wrapper->Close();
  }
  return NS_OK;
}

NS_IMETHODIMP ovSocketTransport::SetEventSink(nsITransportEventSink*, nsIEventTarget*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovSocketTransport::GetHost(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovSocketTransport::GetPort(PRInt32*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP ovSocketTransport::GetPeerAddr(PRNetAddr* aAddress) {
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mWrapper, NS_ERROR_NOT_INITIALIZED);
  return mWrapper->GetPeerAddr(aAddress);
}

NS_IMETHODIMP ovSocketTransport::GetSelfAddr(PRNetAddr* aAddress) {
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mWrapper, NS_ERROR_NOT_INITIALIZED);
  return mWrapper->GetSelfAddr(aAddress);
}

NS_IMETHODIMP ovSocketTransport::GetSecurityInfo(nsISupports**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovSocketTransport::GetSecurityCallbacks(nsIInterfaceRequestor**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovSocketTransport::SetSecurityCallbacks(nsIInterfaceRequestor*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovSocketTransport::IsAlive(PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovSocketTransport::GetTimeout(PRUint32, PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovSocketTransport::SetTimeout(PRUint32, PRUint32) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP ovSocketTransport::GetShaped(PRBool* aShaped) {
  NS_ENSURE_TRUE(aShaped, NS_ERROR_INVALID_ARG);
  *aShaped = mShaped.load();
  return NS_OK;
}

NS_IMETHODIMP ovSocketTransport::SetShaped(PRBool aShaped) {
  mShaped.store(aShaped);
  return NS_OK;
}

NS_IMETHODIMP ovSocketTransport::Init(nsIEventQueue* aEventQueue) {
  NS_ENSURE_TRUE_LOGGED(aEventQueue, "eventQueue", NS_ERROR_INVALID_ARG);
  {
    ovMutexLock lock(mLock);
    mEventTarget = aEventQueue;
  }
  Report(OV_TRANSPORT_STATUS_CREATED);
  return NS_OK;
}

NS_IMETHODIMP ovSocketTransport::Attach(ovISocketWrapper* aWrapper) {
  NS_ENSURE_TRUE_LOGGED(aWrapper, "wrapper", NS_ERROR_INVALID_ARG);
  {
    ovMutexLock lock(mLock);
    mWrapper = aWrapper;
  }
  Report(OV_TRANSPORT_STATUS_CONNECTED);
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> queue;
  rv = context->GetEventQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    mEventTarget = queue;
  }
  // Waits made while there was no wrapper are turned into a poll request now.
  rv = RearmPoll();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovSocketTransport::Detach() {
  {
    ovMutexLock lock(mLock);
    if (!mWrapper) return NS_OK;
    // Cleared before the streams are failed, so OnStreamClosed finds no wrapper to close and no
    // closed status is reported: the connection is left to whoever else holds it.
    mWrapper = nullptr;
    mSecurityObject = nullptr;
    mInputPollWanted = mOutputPollWanted = false;
  }
  FailInput(NS_ERROR_NOT_CONNECTED);
  FailOutput(NS_ERROR_NOT_CONNECTED);
  return NS_OK;
}

NS_IMETHODIMP ovSocketTransport::GetSecurityObject(nsISupports** aObject) {
  NS_ENSURE_TRUE(aObject, NS_ERROR_INVALID_ARG);
  *aObject = nullptr;
  nsCOMPtr<ovISocketWrapper> wrapper;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE(mWrapper, NS_ERROR_NOT_INITIALIZED);
    if (mSecurityObject) {
      NS_ADDREF(*aObject = mSecurityObject);
      return NS_OK;
    }
    wrapper = mWrapper;
  }
  nsCOMPtr<ovIPeerIdentification> identification;
  // Asked for outside mLock, so two threads may both get here; the second check below keeps the
  // object stored first, and both callers are given that one.
  wrapper->GetPeerIdentification(getter_AddRefs(identification));
  NS_ENSURE_TRUE(identification, NS_ERROR_NOT_AVAILABLE);
  ovMutexLock lock(mLock);
  if (!mSecurityObject) mSecurityObject = identification;
  NS_ADDREF(*aObject = mSecurityObject);
  return NS_OK;
}

NS_IMETHODIMP ovSocketTransport::GetFileDesc(ovISocketWrapper** aFileDesc) {
  NS_ENSURE_TRUE(aFileDesc, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aFileDesc = mWrapper;
  NS_ENSURE_TRUE(mWrapper, NS_ERROR_NOT_INITIALIZED);
  NS_ADDREF(*aFileDesc);
  return NS_OK;
}

// Counts what was taken from the wrapper, not what the user of a buffered stream has read: with
// 4096 bytes copied into the pipe and 1000 read from it, this gives 4096.
NS_IMETHODIMP ovSocketTransport::GetBytesRead(PRUint64* aBytesRead) {
  NS_ENSURE_TRUE(aBytesRead, NS_ERROR_INVALID_POINTER);
  *aBytesRead = mInput.mByteCount.load(std::memory_order_relaxed);
  return NS_OK;
}

NS_IMETHODIMP ovSocketTransport::GetBytesWritten(PRUint64* aBytesWrite) {
  NS_ENSURE_TRUE(aBytesWrite, NS_ERROR_INVALID_POINTER);
  *aBytesWrite = mOutput.mByteCount.load(std::memory_order_relaxed);
  return NS_OK;
}

NS_IMETHODIMP ovSocketTransport::GetID(PRUint32* aID) {
  NS_ENSURE_TRUE(aID, NS_ERROR_INVALID_POINTER);
  *aID = mID.load();
  return NS_OK;
}

NS_IMETHODIMP ovSocketTransport::SetID(PRUint32 aID) {
  mID.store(aID);
  return NS_OK;
}

NS_IMETHODIMP ovSocketTransport::OnMechanismResult(ovIConnectionMechanism*, nsresult aStatus,
                                                   ovISocketWrapper* aSocketWrapper) {
  if (NS_FAILED(aStatus)) {
    // Close reports only when there is a wrapper, and a failed connection may have brought none,
    // so the status is sent from here.
    Report(OV_TRANSPORT_STATUS_CLOSED);
    return Close(aStatus);
  }
  NS_ENSURE_TRUE_LOGGED(aSocketWrapper, "wrapper", NS_ERROR_INVALID_ARG);
  {
    ovMutexLock lock(mLock);
    // Unlike Attach, this keeps the queue given to Init.
    mWrapper = aSocketWrapper;
  }
  Report(OV_TRANSPORT_STATUS_CONNECTED);
  nsresult rv = RearmPoll();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Readable is also how the peer's close shows: a waiter for closure only
// hears of that one. Bytes waiting are left for a reader, unpolled, as
// they keep the socket readable and would fire at once again.
void ovSocketTransport::WatchForClosure(ovISocketWrapper* aWrapper) {
  char byte;
  PRUint32 seen = 0;
  // Peek leaves the byte in place for a later Read. Success with 0 bytes means that the peer has
  // closed.
  nsresult rv = aWrapper->Peek(&byte, 1, &seen);
  // Nothing whole yet (part of a record): still watched.
  if (rv == NS_BASE_STREAM_WOULD_BLOCK) return;
  if (NS_FAILED(rv) || seen == 0) {
    FailInput(NS_FAILED(rv) ? rv : NS_BASE_STREAM_CLOSED);
    return;
  }
  ovMutexLock lock(mLock);
  // A plain wait made meanwhile stays armed.
  if (mInput.mCallback && (mInput.mCallbackFlags & nsIAsyncInputStream::WAIT_CLOSURE_ONLY)) mInputPollWanted = false;
}

// Handles the writable part first, then the readable one, and looks at failure bits last. A wanted
// flag is cleared before its callback runs, so a callback that wants more has to call AsyncWait
// again.
NS_IMETHODIMP ovSocketTransport::OnPollEvent(PRUint32 aFlags, ovISocketWrapper*) {
  nsCOMPtr<ovISocketWrapper> wrapper;
  {
    ovMutexLock lock(mLock);
    wrapper = mWrapper;
  }
  bool inputDelivered = false, outputDelivered = false;
  if ((aFlags & OV_POLL_WRITABLE) && wrapper) {
    PRUint32 forced;
    {
      ovMutexLock lock(mLock);
      forced = mForcedWritePolls;
    }
    if (forced) {
      PRUint32 ignored = 0;
      nsresult rv = wrapper->Write("", 0, &ignored);
      bool rearm, closeWrapper = false;
      {
        ovMutexLock lock(mLock);
        // Would-block does not use up a forced poll; any other result, an error included, does.
        // From 2, the first such write leaves 1 and polls again, and the second leaves 0.
        if (rv != NS_BASE_STREAM_WOULD_BLOCK && mForcedWritePolls) --mForcedWritePolls;
        rearm = mForcedWritePolls > 0;
        // Both halves closed while forced polls were still due, so the closing put off by
        // OnStreamClosed is done here. Nobody waits on either stream any more, so the rest of the
        // event can be skipped.
        if (!rearm && mInputClosed && mOutputClosed && mWrapper) {
          wrapper = std::move(mWrapper);
          closeWrapper = true;
        }
      }
      if (closeWrapper) {
        Report(OV_TRANSPORT_STATUS_CLOSED);
        wrapper->Close();
        return NS_OK;
      }
      if (rearm) RearmPoll();
    }
    nsCOMPtr<nsIOutputStreamCallback> callback;
    {
      ovMutexLock lock(mLock);
      if (mOutputPollWanted) {
        mOutputPollWanted = false;
        // A closure-only waiter stays for FailOutput, and one short of credit for
        // OnCreditAvailable; the flag is cleared in both cases so that a writable socket does not
        // fire over and over.
        if (!(mOutput.mCallbackFlags & nsIAsyncOutputStream::WAIT_CLOSURE_ONLY) && !mOutput.mWaitingForCredit)
          callback = std::move(mOutput.mCallback);
      }
    }
    if (callback) {
      callback->OnOutputStreamReady(&mOutput);
      outputDelivered = true;
    }
  }
  if (aFlags & OV_POLL_READABLE) {
    nsCOMPtr<nsIInputStreamCallback> callback;
    bool closureOnly = false;
    {
      ovMutexLock lock(mLock);
      closureOnly = mInput.mCallback && (mInput.mCallbackFlags & nsIAsyncInputStream::WAIT_CLOSURE_ONLY);
      if (!closureOnly) {
        mInputPollWanted = false;
        callback = std::move(mInput.mCallback);
      }
    }
    if (callback) {
      callback->OnInputStreamReady(&mInput);
      inputDelivered = true;
    } else if (closureOnly && wrapper) {
      WatchForClosure(wrapper);
    }
  }
  bool stillOpen;
  {
    ovMutexLock lock(mLock);
    // A callback may have closed its own stream, so the flags are read again after the calls. If a
    // stream that was served is still open, failure bits do not close the transport yet, as its
    // user may have bytes left to read. With failure bits and no such stream, both halves are
    // failed with NS_ERROR_NET_RESET.
    stillOpen = (inputDelivered && !mInputClosed) || (outputDelivered && !mOutputClosed);
  }
  if (stillOpen) return RearmPoll();
  if (aFlags & OV_POLL_FAILURE_BITS) return Close(NS_ERROR_NET_RESET);
  // Nothing was delivered (a writer waiting for credit took the writable
  // event): the poll fired all the same, so ask again for what still waits.
  return RearmPoll();
}
