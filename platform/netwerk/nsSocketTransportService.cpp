// The socket-transport service: TCP transports over NSPR, polled on one
// thread of the service's own.
//
// The poll thread owns every socket descriptor: it connects them, polls
// them and closes them; other threads only read and write through them
// under the transport's lock and ask the thread (by waking it) to look at
// them again. A transport stays in the poll list while it is connecting or
// has a callback armed; stream callbacks are called with no lock held.
#include "nsISocketTransportService.h"

#include <prerror.h>
#include <prio.h>
#include <prnetdb.h>
#include <prthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsIDNSRecord.h"
#include "nsIDNSService.h"
#include "nsIEventTarget.h"
#include "nsIInputStreamCallback.h"
#include "nsIOutputStreamCallback.h"
#include "nsISocketTransport.h"
#include "nsPlatformComponents.h"
#include "nsServiceManagerUtils.h"
#include "nsStreamReadyEvents.h"
#include "plevent.h"

#define OV_LOG_MODULE "platform"

namespace {

class SocketTransport;

// What the poll thread and the transports share; outlives the service
// while transports hold it.
struct PollLoop {
  // Runs when the last shared_ptr goes, be it the service's, a transport's or the thread's, so
  // Wake stays usable for each holder.
  ~PollLoop() {
    if (mWake) PR_DestroyPollableEvent(mWake);
  }
  // Guards the event queue, the transport list and the two flags. RemoveIfIdle takes this lock
  // first and the transport's second, so Add must not be called while holding a transport's lock.
  std::mutex mLock;
  // Queued events belong to the loop, which destroys each one whether or not it was handled.
  std::deque<PLEvent*> mEvents;
  std::vector<nsCOMPtr<SocketTransport>> mTransports;  // connecting or waiting
  PRFileDesc* mWake = nullptr;
  PRThread* mThread = nullptr;
  // The service's destructor sets mStopping to ask for the end; the thread sets mExited once Run
  // has returned, and mExit announces it.
  bool mStopping = false;
  bool mExited = false;
  std::condition_variable mExit;

  void Wake() {
    if (mWake) PR_SetPollableEvent(mWake);
  }
  void Add(SocketTransport* aTransport);
  // Takes a transport out of the poll list when it has nothing to wait
  // for. Decided under both locks, so a callback armed meanwhile (set
  // under the transport's lock before its Add) is never lost.
  void RemoveIfIdle(SocketTransport* aTransport);
  void Run();
};

// Reduces NSPR errors to the few network codes used here; anything not listed counts as an
// interrupted connection.
nsresult ErrorFromNSPR(PRErrorCode aError) {
  switch (aError) {
    case PR_CONNECT_REFUSED_ERROR:
      return NS_ERROR_CONNECTION_REFUSED;
    case PR_IO_TIMEOUT_ERROR:
      return NS_ERROR_NET_TIMEOUT;
    case PR_CONNECT_RESET_ERROR:
      return NS_ERROR_NET_RESET;
    default:
      return NS_ERROR_NET_INTERRUPT;
  }
}

// The transport's two streams are parts of it: their reference count is
// the transport's, so a stream handed to a callback keeps the whole alive.
class SocketInput final : public nsIAsyncInputStream {
 public:
  explicit SocketInput(SocketTransport* aTransport) : mTransport(aTransport) {}
  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aResult) override;
  NS_IMETHOD_(nsrefcnt) AddRef() override;
  NS_IMETHOD_(nsrefcnt) Release() override;
  NS_IMETHOD Close() override { return CloseWithStatus(NS_BASE_STREAM_CLOSED); }
  NS_IMETHOD Available(PRUint32* aResult) override;
  NS_IMETHOD Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) override;
  NS_IMETHOD ReadSegments(nsWriteSegmentFun, void*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsNonBlocking(PRBool* aResult) override {
    *aResult = PR_TRUE;
    return NS_OK;
  }
  NS_IMETHOD CloseWithStatus(nsresult aStatus) override;
  // The flags and requested byte count are ignored: the callback comes as soon as the socket is
  // readable at all, or has failed.
  NS_IMETHOD AsyncWait(nsIInputStreamCallback* aCallback, PRUint32, PRUint32, nsIEventTarget* aTarget) override;

 private:
  // A plain pointer, since the stream is a member of the transport; an owning one would make the
  // transport keep itself alive.
  SocketTransport* const mTransport;
};

class SocketOutput final : public nsIAsyncOutputStream {
 public:
  explicit SocketOutput(SocketTransport* aTransport) : mTransport(aTransport) {}
  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aResult) override;
  NS_IMETHOD_(nsrefcnt) AddRef() override;
  NS_IMETHOD_(nsrefcnt) Release() override;
  NS_IMETHOD Close() override { return CloseWithStatus(NS_BASE_STREAM_CLOSED); }
  // Nothing is buffered here, as Write hands its bytes straight to the socket.
  NS_IMETHOD Flush() override { return NS_OK; }
  NS_IMETHOD Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) override;
  NS_IMETHOD WriteFrom(nsIInputStream*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD WriteSegments(nsReadSegmentFun, void*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsNonBlocking(PRBool* aResult) override {
    *aResult = PR_TRUE;
    return NS_OK;
  }
  NS_IMETHOD CloseWithStatus(nsresult aStatus) override;
  NS_IMETHOD AsyncWait(nsIOutputStreamCallback* aCallback, PRUint32, PRUint32, nsIEventTarget* aTarget) override;

 private:
  SocketTransport* const mTransport;
};

class SocketTransport final : public nsISocketTransport {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSITRANSPORT
  NS_DECL_NSISOCKETTRANSPORT

  SocketTransport(std::shared_ptr<PollLoop> aLoop, const nsACString& aHost, PRInt32 aPort)
      : mLoop(std::move(aLoop)), mHost(aHost), mPort(aPort) {}

  // Streams.
  nsresult Read(char* aBuf, PRUint32 aCount, PRUint32* aResult);
  nsresult Available(PRUint32* aResult);
  nsresult Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult);
  nsresult CloseDirection(bool aInput, nsresult aStatus);
  nsresult WaitInput(nsIInputStreamCallback* aCallback, nsIEventTarget* aTarget);
  nsresult WaitOutput(nsIOutputStreamCallback* aCallback, nsIEventTarget* aTarget);

  // Poll thread only.
  bool NeedsConnect() {
    // A transport closed before the poll thread first saw it already has a failed condition and is
    // never connected.
    std::lock_guard<std::mutex> guard(mLock);
    return mState == kResolving && NS_SUCCEEDED(mCondition);
  }
  void Connect();
  PRInt16 PollFlags(PRIntervalTime aNow, PRIntervalTime* aTimeout);
  // Read without the lock because only the poll thread changes mFd while the transport is in use.
  PRFileDesc* Descriptor() { return mFd; }
  // Handles a poll result (0 when the poll timed out or was not asked).
  void OnPoll(PRInt16 aOutFlags, PRIntervalTime aNow);
  // Nothing to poll for: not connecting and no callback armed.
  bool Idle() {
    // An unconnected transport counts as busy, or it would leave the list before Connect. A failed
    // one is busy only while a callback is still armed and has to be told.
    std::lock_guard<std::mutex> guard(mLock);
    return !(mState == kConnecting && NS_SUCCEEDED(mCondition)) && !(mState == kResolving && NS_SUCCEEDED(mCondition)) &&
           !mInputCallback && !mOutputCallback;
  }

 private:
  ~SocketTransport() {
    // The poll list holds a reference, so by now the transport is out of it and the descriptor is
    // no longer polled.
    if (mFd) PR_Close(mFd);
  }
  void FailLocked(nsresult aStatus) {
    // Keeps the first failure: closing after a reset still reports the reset.
    if (NS_SUCCEEDED(mCondition)) mCondition = aStatus;
  }
  void Notify();
  nsresult StreamFor(bool aInput, nsISupports** aResult);

  // The loop's list and this pointer refer to each other while the transport waits. The circle is
  // broken when the transport goes idle or the loop ends.
  std::shared_ptr<PollLoop> mLoop;
  const nsCString mHost;
  const PRInt32 mPort;

  std::mutex mLock;
  // The state only moves forward. Failure is no state of its own; it is recorded in mCondition, so
  // both must be checked.
  enum { kResolving, kConnecting, kConnected } mState = kResolving;
  PRFileDesc* mFd = nullptr;  // closed only by the poll thread or at the end
  nsresult mCondition = NS_OK;  // the first failure, or NS_BASE_STREAM_CLOSED
  bool mInputClosed = false, mOutputClosed = false;
  // An armed callback is used once: OnPoll moves it out before the call, and the owner must ask
  // again for the next one.
  nsCOMPtr<nsIInputStreamCallback> mInputCallback;
  nsCOMPtr<nsIEventTarget> mInputTarget;
  nsCOMPtr<nsIOutputStreamCallback> mOutputCallback;
  nsCOMPtr<nsIEventTarget> mOutputTarget;
  // The largest value means no limit. Only waits for input are measured against it.
  PRUint32 mTimeoutSeconds = PR_UINT32_MAX;  // read/write
  PRIntervalTime mWaitSince = 0;
  SocketInput mInput{this};
  SocketOutput mOutput{this};
  bool mInputOpened = false, mOutputOpened = false;
  bool mReadable = false, mWritable = false;  // poll results not yet told
};

NS_IMPL_ISUPPORTS(SocketTransport, nsISocketTransport, nsITransport)

NS_IMETHODIMP SocketInput::QueryInterface(REFNSIID aIID, void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // Answers only for the stream's interfaces, so the transport cannot be reached from a stream
  // through QueryInterface.
  if (aIID.Equals(NS_GET_IID(nsIAsyncInputStream)) || aIID.Equals(NS_GET_IID(nsIInputStream)) ||
      aIID.Equals(NS_GET_IID(nsISupports))) {
    *aResult = static_cast<nsIAsyncInputStream*>(this);
    AddRef();
    return NS_OK;
  }
  *aResult = nullptr;
  return NS_NOINTERFACE;
}
NS_IMETHODIMP_(nsrefcnt) SocketInput::AddRef() { return mTransport->AddRef(); }
NS_IMETHODIMP_(nsrefcnt) SocketInput::Release() { return mTransport->Release(); }
NS_IMETHODIMP SocketInput::Available(PRUint32* aResult) { return mTransport->Available(aResult); }
NS_IMETHODIMP SocketInput::Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  return mTransport->Read(aBuf, aCount, aResult);
}
NS_IMETHODIMP SocketInput::CloseWithStatus(nsresult aStatus) { return mTransport->CloseDirection(true, aStatus); }
NS_IMETHODIMP SocketInput::AsyncWait(nsIInputStreamCallback* aCallback, PRUint32, PRUint32, nsIEventTarget* aTarget) {
  return mTransport->WaitInput(aCallback, aTarget);
}

NS_IMETHODIMP SocketOutput::QueryInterface(REFNSIID aIID, void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  if (aIID.Equals(NS_GET_IID(nsIAsyncOutputStream)) || aIID.Equals(NS_GET_IID(nsIOutputStream)) ||
      aIID.Equals(NS_GET_IID(nsISupports))) {
    *aResult = static_cast<nsIAsyncOutputStream*>(this);
    AddRef();
    return NS_OK;
  }
  *aResult = nullptr;
  return NS_NOINTERFACE;
}
NS_IMETHODIMP_(nsrefcnt) SocketOutput::AddRef() { return mTransport->AddRef(); }
NS_IMETHODIMP_(nsrefcnt) SocketOutput::Release() { return mTransport->Release(); }
NS_IMETHODIMP SocketOutput::Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  return mTransport->Write(aBuf, aCount, aResult);
}
NS_IMETHODIMP SocketOutput::CloseWithStatus(nsresult aStatus) { return mTransport->CloseDirection(false, aStatus); }
NS_IMETHODIMP SocketOutput::AsyncWait(nsIOutputStreamCallback* aCallback, PRUint32, PRUint32,
                                      nsIEventTarget* aTarget) {
  return mTransport->WaitOutput(aCallback, aTarget);
}

// --- streams (any thread) ---

nsresult SocketTransport::Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 0;
  std::lock_guard<std::mutex> guard(mLock);
  // An orderly end reads as NS_OK with zero bytes, the usual end of stream, while a real failure
  // is returned as its own code.
  if (mInputClosed) return NS_FAILED(mCondition) && mCondition != NS_BASE_STREAM_CLOSED ? mCondition : NS_OK;
  if (NS_FAILED(mCondition)) return mCondition == NS_BASE_STREAM_CLOSED ? NS_OK : mCondition;
  if (mState != kConnected) return NS_BASE_STREAM_WOULD_BLOCK;
  // The count is unsigned but PR_Recv takes a signed one: 3000000000 is cut to 2147483647 rather
  // than turning negative. The lock stays held so that the poll thread cannot close mFd during the
  // call.
  const PRInt32 n = PR_Recv(mFd, aBuf, PRInt32(std::min<PRUint32>(aCount, PR_INT32_MAX)), 0, PR_INTERVAL_NO_WAIT);
  if (n > 0) {
    *aResult = PRUint32(n);
    return NS_OK;
  }
  if (n == 0) {
    // Set directly, since the condition was checked as good above. Later reads then keep giving
    // zero bytes with NS_OK.
    mCondition = NS_BASE_STREAM_CLOSED;  // the peer's end
    return NS_OK;
  }
  // Not a failure: the caller arms AsyncWait and tries again when called back.
  if (PR_GetError() == PR_WOULD_BLOCK_ERROR) return NS_BASE_STREAM_WOULD_BLOCK;
  FailLocked(ErrorFromNSPR(PR_GetError()));
  return mCondition;
}

nsresult SocketTransport::Available(PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 0;
  std::lock_guard<std::mutex> guard(mLock);
  // Unlike Read, this reports an ended stream as an error, so a result of zero with NS_OK means
  // that nothing has arrived yet.
  if (mInputClosed || NS_FAILED(mCondition)) return NS_FAILED(mCondition) ? mCondition : NS_BASE_STREAM_CLOSED;
  if (mState != kConnected) return NS_OK;
  const PRInt32 n = PR_Available(mFd);
  // The count stays zero here; the next Read meets the socket's error and records it.
  if (n < 0) return NS_OK;
  *aResult = PRUint32(n);
  return NS_OK;
}

nsresult SocketTransport::Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 0;
  std::lock_guard<std::mutex> guard(mLock);
  if (mOutputClosed) return NS_BASE_STREAM_CLOSED;
  if (NS_FAILED(mCondition)) return mCondition;
  if (mState != kConnected) return NS_BASE_STREAM_WOULD_BLOCK;
  // Comes after the state checks, so an empty write still reports a closed or unconnected stream.
  if (!aCount) return NS_OK;
  const PRInt32 n = PR_Send(mFd, aBuf, PRInt32(std::min<PRUint32>(aCount, PR_INT32_MAX)), 0, PR_INTERVAL_NO_WAIT);
  // May be fewer bytes than asked for; the caller has to send the rest itself.
  if (n >= 0) {
    *aResult = PRUint32(n);
    return NS_OK;
  }
  if (PR_GetError() == PR_WOULD_BLOCK_ERROR) return NS_BASE_STREAM_WOULD_BLOCK;
  FailLocked(ErrorFromNSPR(PR_GetError()));
  return mCondition;
}

// Closing one direction only marks it. The socket goes when both are closed, and then on the poll
// thread, which Notify wakes after the lock is released.
nsresult SocketTransport::CloseDirection(bool aInput, nsresult aStatus) {
  {
    std::lock_guard<std::mutex> guard(mLock);
    (aInput ? mInputClosed : mOutputClosed) = true;
    // The second close ends the transport with its own status, a success code becoming
    // NS_BASE_STREAM_CLOSED. A failure recorded earlier stays.
    if (mInputClosed && mOutputClosed) FailLocked(NS_SUCCEEDED(aStatus) ? NS_BASE_STREAM_CLOSED : aStatus);
  }
  Notify();
  return NS_OK;
}

// Arms the input callback, replacing one not yet called; null disarms the wait. On a transport
// that has already failed, the poll thread calls back in its next round, so the owner still learns
// the status.
nsresult SocketTransport::WaitInput(nsIInputStreamCallback* aCallback, nsIEventTarget* aTarget) {
  {
    std::lock_guard<std::mutex> guard(mLock);
    mInputCallback = aCallback;
    mInputTarget = aTarget;
    // The read timeout counts from this moment, not from the last byte received.
    mWaitSince = PR_IntervalNow();
  }
  Notify();
  return NS_OK;
}

nsresult SocketTransport::WaitOutput(nsIOutputStreamCallback* aCallback, nsIEventTarget* aTarget) {
  {
    std::lock_guard<std::mutex> guard(mLock);
    mOutputCallback = aCallback;
    mOutputTarget = aTarget;
    mWaitSince = PR_IntervalNow();
  }
  // Must follow the unlock: Add takes the loop's lock, which comes before the transport's in the
  // lock order.
  Notify();
  return NS_OK;
}

// Puts the transport (back) into the poll list and wakes the poll thread.
void SocketTransport::Notify() { mLoop->Add(this); }

// --- poll thread ---

void SocketTransport::Connect() {
  nsresult rv;
  // Resolving and connecting run without the transport's lock, so other threads can meanwhile open
  // streams, arm callbacks or close. The resolve call itself is made on the poll thread.
  nsCOMPtr<nsIDNSService> dns = do_GetService(NS_DNSSERVICE_CONTRACTID, &rv);
  nsCOMPtr<nsIDNSRecord> record;
  if (NS_SUCCEEDED(rv)) rv = dns->Resolve(mHost, 0, getter_AddRefs(record));
  PRNetAddr addr;
  if (NS_SUCCEEDED(rv)) rv = record->GetNextAddr(PRUint16(mPort), &addr);
  // Whatever went wrong in the lookup, a missing DNS service included, is reported as an unknown
  // host.
  if (NS_FAILED(rv)) rv = NS_ERROR_UNKNOWN_HOST;
  PRFileDesc* fd = nullptr;
  if (NS_SUCCEEDED(rv)) {
    // The socket takes the family of the first address in the record, the only one tried.
    fd = PR_OpenTCPSocket(addr.raw.family);
    if (!fd) rv = NS_ERROR_OUT_OF_MEMORY;
  }
  if (NS_SUCCEEDED(rv)) {
    PRSocketOptionData option;
    option.option = PR_SockOpt_Nonblocking;
    option.value.non_blocking = PR_TRUE;
    PR_SetSocketOption(fd, &option);
    // On a non-blocking socket "in progress" is the normal answer. Even an immediate success goes
    // on to kConnecting and is confirmed by the first poll.
    if (PR_Connect(fd, &addr, PR_INTERVAL_NO_WAIT) != PR_SUCCESS && PR_GetError() != PR_IN_PROGRESS_ERROR)
      rv = ErrorFromNSPR(PR_GetError());
  }
  std::lock_guard<std::mutex> guard(mLock);
  if (NS_FAILED(rv)) {
    // The descriptor has not reached mFd yet, so nothing else would close it.
    if (fd) PR_Close(fd);
    FailLocked(rv);
    return;
  }
  // The transport may have been closed during the lookup. It still takes the descriptor, and the
  // failed condition then makes OnPoll close it in the same round.
  mFd = fd;
  mState = kConnecting;
}

// Tells what the next poll should ask for and shortens aTimeout to this transport's deadline. Zero
// sends the transport to the idle path in Run, which delivers what is due at once.
PRInt16 SocketTransport::PollFlags(PRIntervalTime aNow, PRIntervalTime* aTimeout) {
  std::lock_guard<std::mutex> guard(mLock);
  if (!mFd || NS_FAILED(mCondition)) return 0;
  // Returns before the timeout is looked at, so the read/write limit does not apply to connecting.
  if (mState == kConnecting) return PR_POLL_WRITE | PR_POLL_EXCEPT;
  PRInt16 flags = 0;
  // Readiness already recorded is not asked for again; the callback can be called without waiting
  // for the socket.
  if (mInputCallback && !mReadable) flags |= PR_POLL_READ;
  if (mOutputCallback && !mWritable) flags |= PR_POLL_WRITE;
  if (flags && mInputCallback && mTimeoutSeconds != PR_UINT32_MAX) {
    const PRIntervalTime limit = PR_SecondsToInterval(mTimeoutSeconds);
    // With a limit of 30 seconds and 12 already waited, the poll may sleep 18 at most. The
    // unsigned difference stays right when the interval counter wraps around.
    const PRIntervalTime waited = PRIntervalTime(aNow - mWaitSince);
    *aTimeout = std::min(*aTimeout, waited >= limit ? PRIntervalTime(0) : PRIntervalTime(limit - waited));
  }
  return flags;
}

void SocketTransport::OnPoll(PRInt16 aOutFlags, PRIntervalTime aNow) {
  // These hold what is to be called after the lock is released, so a callback can read, write,
  // close or arm again without a deadlock.
  nsCOMPtr<nsIInputStreamCallback> inputCallback;
  nsCOMPtr<nsIEventTarget> inputTarget;
  nsCOMPtr<nsIOutputStreamCallback> outputCallback;
  nsCOMPtr<nsIEventTarget> outputTarget;
  nsCOMPtr<nsIAsyncInputStream> input;
  nsCOMPtr<nsIAsyncOutputStream> output;
  {
    std::lock_guard<std::mutex> guard(mLock);
    if (mState == kResolving && NS_SUCCEEDED(mCondition)) return;  // Connect comes first
    if (mState == kConnecting && NS_SUCCEEDED(mCondition) && aOutFlags) {
      // PR_GetConnectStatus reads the outcome from a poll descriptor, so one is rebuilt from the
      // flags the poll returned.
      PRPollDesc desc{mFd, PR_POLL_WRITE, aOutFlags};
      if (PR_GetConnectStatus(&desc) == PR_SUCCESS)
        mState = kConnected;
      else if (PR_GetError() != PR_IN_PROGRESS_ERROR)
        FailLocked(ErrorFromNSPR(PR_GetError()));
      // These flags told of the connect, not of stream readiness; the next round polls again for
      // what the callbacks want.
      aOutFlags = 0;
    }
    if (mState == kConnected && NS_SUCCEEDED(mCondition)) {
      // Errors and hang-ups count as ready in both directions, so the owner's next Read or Write
      // fetches the actual status. The mark stays set if no callback is armed, and a later
      // AsyncWait is then answered without a poll.
      if (aOutFlags & (PR_POLL_READ | PR_POLL_ERR | PR_POLL_HUP | PR_POLL_NVAL)) mReadable = true;
      if (aOutFlags & (PR_POLL_WRITE | PR_POLL_ERR | PR_POLL_HUP | PR_POLL_NVAL)) mWritable = true;
      // Only an armed input callback can time out. The timeout fails the whole transport, so a
      // waiting output callback is called as well.
      if (mInputCallback && !mReadable && mTimeoutSeconds != PR_UINT32_MAX &&
          PRIntervalTime(aNow - mWaitSince) >= PR_SecondsToInterval(mTimeoutSeconds))
        FailLocked(NS_ERROR_NET_TIMEOUT);
    }
    const bool failed = NS_FAILED(mCondition);
    if (mInputCallback && (mReadable || failed)) {
      // Moving it out disarms the wait under the lock: the callback runs once, and one armed
      // during the call is not overwritten.
      inputCallback = std::move(mInputCallback);
      inputTarget = std::move(mInputTarget);
      // Takes a reference on the transport through the stream, keeping it alive through the call
      // below.
      input = &mInput;
      mReadable = false;
    }
    if (mOutputCallback && (mWritable || failed)) {
      outputCallback = std::move(mOutputCallback);
      outputTarget = std::move(mOutputTarget);
      output = &mOutput;
      mWritable = false;
    }
    // A failed transport keeps its descriptor until both directions are closed. Streams test the
    // condition before they touch mFd, so none uses it after this.
    if (failed && mFd && mInputClosed && mOutputClosed) {
      PR_Close(mFd);
      mFd = nullptr;
    }
  }
  if (inputCallback) {
    nsCOMPtr<nsIInputStreamCallback> proxy = inputCallback;
    // Without a target, or when the target is this very thread, the callback is called directly.
    // Otherwise a ready event stands in for it and carries the call to the target's thread.
    PRBool here = PR_TRUE;
    if (inputTarget) inputTarget->IsOnCurrentThread(&here);
    if (!here) NS_NewInputStreamReadyEvent(getter_AddRefs(proxy), inputCallback, inputTarget);
    if (proxy && input) proxy->OnInputStreamReady(input);
  }
  if (outputCallback) {
    nsCOMPtr<nsIOutputStreamCallback> proxy = outputCallback;
    PRBool here = PR_TRUE;
    if (outputTarget) outputTarget->IsOnCurrentThread(&here);
    if (!here) NS_NewOutputStreamReadyEvent(getter_AddRefs(proxy), outputCallback, outputTarget);
    if (proxy && output) proxy->OnOutputStreamReady(output);
  }
}

// Hands out a member stream with a reference that counts on the transport. Each direction can be
// opened once; releasing the stream does not make it available again.
nsresult SocketTransport::StreamFor(bool aInput, nsISupports** aResult) {
  std::lock_guard<std::mutex> guard(mLock);
  bool& opened = aInput ? mInputOpened : mOutputOpened;
  NS_ENSURE_TRUE(!opened, NS_ERROR_ALREADY_INITIALIZED);
  opened = true;
  if (aInput)
    NS_ADDREF(*aResult = static_cast<nsIAsyncInputStream*>(&mInput));
  else
    NS_ADDREF(*aResult = static_cast<nsIAsyncOutputStream*>(&mOutput));
  return NS_OK;
}

// --- nsITransport / nsISocketTransport ---

NS_IMETHODIMP SocketTransport::OpenInputStream(PRUint32 aFlags, PRUint32, PRUint32, nsIInputStream** _retval) {
  NS_ENSURE_ARG_POINTER(_retval);
  // Only the transport's own non-blocking stream exists here.
  NS_ENSURE_TRUE(!(aFlags & OPEN_BLOCKING), NS_ERROR_NOT_IMPLEMENTED);
  nsCOMPtr<nsISupports> stream;
  nsresult rv = StreamFor(true, getter_AddRefs(stream));
  NS_ENSURE_SUCCESS(rv, rv);
  return CallQueryInterface(stream, _retval);
}

NS_IMETHODIMP SocketTransport::OpenOutputStream(PRUint32 aFlags, PRUint32, PRUint32, nsIOutputStream** _retval) {
  NS_ENSURE_ARG_POINTER(_retval);
  NS_ENSURE_TRUE(!(aFlags & OPEN_BLOCKING), NS_ERROR_NOT_IMPLEMENTED);
  nsCOMPtr<nsISupports> stream;
  nsresult rv = StreamFor(false, getter_AddRefs(stream));
  NS_ENSURE_SUCCESS(rv, rv);
  return CallQueryInterface(stream, _retval);
}

NS_IMETHODIMP SocketTransport::Close(nsresult aReason) {
  {
    // Closes both directions at once. Armed callbacks are called from the poll thread, which then
    // also closes the descriptor.
    std::lock_guard<std::mutex> guard(mLock);
    mInputClosed = mOutputClosed = true;
    FailLocked(NS_SUCCEEDED(aReason) ? NS_BASE_STREAM_CLOSED : aReason);
  }
  Notify();
  return NS_OK;
}

NS_IMETHODIMP SocketTransport::SetEventSink(nsITransportEventSink*, nsIEventTarget*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP SocketTransport::GetHost(nsACString& aHost) {
  aHost = mHost;
  return NS_OK;
}
NS_IMETHODIMP SocketTransport::GetPort(PRInt32* aPort) {
  NS_ENSURE_ARG_POINTER(aPort);
  *aPort = mPort;
  return NS_OK;
}
NS_IMETHODIMP SocketTransport::GetPeerAddr(PRNetAddr* aAddress) {
  NS_ENSURE_ARG_POINTER(aAddress);
  std::lock_guard<std::mutex> guard(mLock);
  // The lock keeps the poll thread from closing the descriptor between this test and the NSPR
  // call.
  NS_ENSURE_TRUE(mFd && mState == kConnected, NS_ERROR_NOT_AVAILABLE);
  return PR_GetPeerName(mFd, aAddress) == PR_SUCCESS ? NS_OK : NS_ERROR_FAILURE;
}
NS_IMETHODIMP SocketTransport::GetSelfAddr(PRNetAddr* aAddress) {
  NS_ENSURE_ARG_POINTER(aAddress);
  std::lock_guard<std::mutex> guard(mLock);
  NS_ENSURE_TRUE(mFd && mState == kConnected, NS_ERROR_NOT_AVAILABLE);
  return PR_GetSockName(mFd, aAddress) == PR_SUCCESS ? NS_OK : NS_ERROR_FAILURE;
}
NS_IMETHODIMP SocketTransport::GetSecurityInfo(nsISupports** aSecurityInfo) {
  // Plain TCP has no security info, so null with NS_OK is the answer.
  NS_ENSURE_ARG_POINTER(aSecurityInfo);
  *aSecurityInfo = nullptr;
  return NS_OK;
}
NS_IMETHODIMP SocketTransport::GetSecurityCallbacks(nsIInterfaceRequestor** aCallbacks) {
  NS_ENSURE_ARG_POINTER(aCallbacks);
  *aCallbacks = nullptr;
  return NS_OK;
}
NS_IMETHODIMP SocketTransport::SetSecurityCallbacks(nsIInterfaceRequestor*) { return NS_OK; }
NS_IMETHODIMP SocketTransport::IsAlive(PRBool* _retval) {
  NS_ENSURE_ARG_POINTER(_retval);
  // Reports what is already known and does not probe the socket: a lost peer shows only after a
  // read, write or poll has met it.
  std::lock_guard<std::mutex> guard(mLock);
  *_retval = mState == kConnected && NS_SUCCEEDED(mCondition);
  return NS_OK;
}
NS_IMETHODIMP SocketTransport::GetTimeout(PRUint32 aType, PRUint32* _retval) {
  NS_ENSURE_ARG_POINTER(_retval);
  NS_ENSURE_TRUE(aType == TIMEOUT_READ_WRITE, NS_ERROR_NOT_IMPLEMENTED);
  std::lock_guard<std::mutex> guard(mLock);
  *_retval = mTimeoutSeconds;
  return NS_OK;
}
NS_IMETHODIMP SocketTransport::SetTimeout(PRUint32 aType, PRUint32 aValue) {
  // The time a callback may wait for the stream to become readable.
  NS_ENSURE_TRUE(aType == TIMEOUT_READ_WRITE, NS_ERROR_NOT_IMPLEMENTED);
  {
    std::lock_guard<std::mutex> guard(mLock);
    mTimeoutSeconds = aValue;
  }
  // Wakes the thread so that a poll already sleeping with the old limit works out its timeout
  // again.
  Notify();
  return NS_OK;
}

// --- the loop ---

void PollLoop::Add(SocketTransport* aTransport) {
  {
    std::lock_guard<std::mutex> guard(mLock);
    // After the stop nobody polls any more, and a transport added now would stay in the list and
    // keep itself and the loop alive.
    if (mStopping) return;
    // One entry per transport, however often it is notified; each would otherwise get several
    // descriptors in one poll.
    if (std::find(mTransports.begin(), mTransports.end(), aTransport) == mTransports.end())
      mTransports.emplace_back(aTransport);
  }
  // The thread may be sleeping on an older list, and a transport already listed may have something
  // new to wait for.
  Wake();
}

void PollLoop::RemoveIfIdle(SocketTransport* aTransport) {
  std::lock_guard<std::mutex> guard(mLock);
  if (aTransport->Idle())
    mTransports.erase(std::remove(mTransports.begin(), mTransports.end(), aTransport), mTransports.end());
}

void PollLoop::Run() {
  // Working copies with their own references: a transport removed from the shared list during a
  // round stays alive until the round is done with it.
  std::vector<nsCOMPtr<SocketTransport>> polled;
  std::vector<PRPollDesc> descs;
  for (;;) {
    std::deque<PLEvent*> events;
    {
      std::lock_guard<std::mutex> guard(mLock);
      if (mStopping) break;
      // Events and transports are taken out in one step and handled without the lock, so that
      // handlers can post events and callbacks can add transports.
      events.swap(mEvents);
      polled = mTransports;
    }
    for (PLEvent* event : events) {
      PL_HandleEvent(event);
      PL_DestroyEvent(event);
    }
    // New transports connect here, before their first poll.
    for (auto& transport : polled)
      if (transport->NeedsConnect()) transport->Connect();
    const PRIntervalTime now = PR_IntervalNow();
    PRIntervalTime timeout = PR_INTERVAL_NO_TIMEOUT;
    // The wake event always has slot 0, which puts the transport watched[i] at descs[i + 1].
    descs.assign(1, PRPollDesc{mWake, PR_POLL_READ, 0});
    std::vector<nsCOMPtr<SocketTransport>> watched, idle;
    for (auto& transport : polled) {
      const PRInt16 flags = transport->PollFlags(now, &timeout);
      if (flags) {
        descs.push_back(PRPollDesc{transport->Descriptor(), flags, 0});
        watched.push_back(transport);
      } else {
        idle.push_back(transport);
      }
    }
    // Transports with nothing to poll (failed, or no callback armed) get
    // their callbacks now and leave the list.
    for (auto& transport : idle) {
      // With no flags from a poll, this only delivers readiness recorded earlier or a failure, and
      // closes the descriptor of a fully closed transport.
      transport->OnPoll(0, now);
      RemoveIfIdle(transport);
    }
    if (!idle.empty()) continue;  // the list changed: look again before sleeping
    const PRInt32 ready = PR_Poll(descs.data(), PRIntn(descs.size()), timeout);
    if (ready < 0) continue;
    // Out flags mean something only when the poll says something is ready.
    if (ready == 0)
      for (PRPollDesc& desc : descs) desc.out_flags = 0;
    // Resets the event, which would otherwise end each later poll at once. A wake that comes after
    // the lists were copied leaves it set, so the next poll returns and the change is seen.
    if (descs[0].out_flags & PR_POLL_READ) PR_WaitForPollableEvent(mWake);
    const PRIntervalTime after = PR_IntervalNow();
    for (size_t i = 0; i < watched.size(); ++i) {
      const PRInt16 out = descs[i + 1].out_flags;
      // With no deadline in play, a transport without flags has nothing to do. With one, each
      // watched transport is visited, because the shared timeout does not tell whose deadline has
      // passed.
      if (!out && timeout == PR_INTERVAL_NO_TIMEOUT) continue;
      watched[i]->OnPoll(out, after);
      RemoveIfIdle(watched[i]);
    }
  }
  std::deque<PLEvent*> events;
  {
    // Dropping the list ends the references between loop and transports. Events still queued are
    // destroyed below without being handled.
    std::lock_guard<std::mutex> guard(mLock);
    events.swap(mEvents);
    mTransports.clear();
  }
  for (PLEvent* event : events) PL_DestroyEvent(event);
}

class SocketTransportService final : public nsISocketTransportService, public nsIEventTarget {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSISOCKETTRANSPORTSERVICE
  NS_DECL_NSIEVENTTARGET

  SocketTransportService() = default;

 private:
  ~SocketTransportService() {
    std::shared_ptr<PollLoop> loop;
    {
      std::lock_guard<std::mutex> guard(mLock);
      loop = mLoop;
    }
    if (!loop) return;
    // The wait below releases this lock, which the thread needs both to see mStopping and to set
    // mExited.
    std::unique_lock<std::mutex> guard(loop->mLock);
    loop->mStopping = true;
    loop->Wake();
    // The last reference may go on the poll thread itself (a callback
    // dropping it): that thread ends on its own once it returns.
    if (loop->mThread != PR_GetCurrentThread()) loop->mExit.wait(guard, [&] { return loop->mExited; });
  }
  nsresult Loop(std::shared_ptr<PollLoop>& aLoop);
  static void ThreadMain(void* aArg) {
    // The thread owns this heap-allocated pointer, which keeps the loop alive even when the
    // service has gone without waiting.
    auto* loop = static_cast<std::shared_ptr<PollLoop>*>(aArg);
    (*loop)->Run();
    {
      // Set under the lock the destructor waits with, so the exit cannot slip in between its test
      // and its sleep.
      std::lock_guard<std::mutex> guard((*loop)->mLock);
      (*loop)->mExited = true;
    }
    (*loop)->mExit.notify_all();
    // Comes last, since it may free the loop together with its lock and condition variable.
    delete loop;
  }

  std::mutex mLock;
  std::shared_ptr<PollLoop> mLoop;
};

NS_IMPL_ISUPPORTS(SocketTransportService, nsISocketTransportService, nsIEventTarget)

nsresult SocketTransportService::Loop(std::shared_ptr<PollLoop>& aLoop) {
  // Starts the loop and its thread at the first transport or event. The lock makes concurrent
  // first callers share one thread.
  std::lock_guard<std::mutex> guard(mLock);
  if (!mLoop) {
    auto loop = std::make_shared<PollLoop>();
    // Made before the thread starts, because Run polls it from the first round.
    loop->mWake = PR_NewPollableEvent();
    NS_ENSURE_TRUE(loop->mWake, NS_ERROR_OUT_OF_MEMORY);
    auto* arg = new std::shared_ptr<PollLoop>(loop);
    loop->mThread = PR_CreateThread(PR_SYSTEM_THREAD, &ThreadMain, arg, PR_PRIORITY_NORMAL, PR_GLOBAL_THREAD,
                                    PR_UNJOINABLE_THREAD, 0);
    if (!loop->mThread) {
      // No thread took over the argument, so it is freed here.
      delete arg;
      return NS_ERROR_OUT_OF_MEMORY;
    }
    // Stored only once the thread exists; after a failed start the next call tries again.
    mLoop = loop;
  }
  aLoop = mLoop;
  return NS_OK;
}

NS_IMETHODIMP SocketTransportService::CreateTransport(const char**, PRUint32 aTypeCount, const nsACString& aHost,
                                                      PRInt32 aPort, nsIProxyInfo* aProxyInfo,
                                                      nsISocketTransport** _retval) {
  NS_ENSURE_ARG_POINTER(_retval);
  // Only direct TCP is offered: a request for socket types or a proxy is refused rather than
  // quietly ignored.
  NS_ENSURE_TRUE(aTypeCount == 0 && !aProxyInfo, NS_ERROR_NOT_IMPLEMENTED);
  // Accepts ports 1 to 65535, so the later cast to 16 bits loses nothing.
  NS_ENSURE_TRUE(aPort > 0 && aPort < 65536 && !aHost.IsEmpty(), NS_ERROR_ILLEGAL_VALUE);
  std::shared_ptr<PollLoop> loop;
  nsresult rv = Loop(loop);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<SocketTransport> transport = new (std::nothrow) SocketTransport(loop, aHost, aPort);
  NS_ENSURE_TRUE(transport, NS_ERROR_OUT_OF_MEMORY);
  // Connecting starts at once, without waiting for a stream to be opened. Until it is done, reads
  // and writes return NS_BASE_STREAM_WOULD_BLOCK.
  loop->Add(transport);
  NS_ADDREF(*_retval = transport);
  return NS_OK;
}

NS_IMETHODIMP SocketTransportService::PostEvent(PLEvent* aEvent) {
  NS_ENSURE_ARG(aEvent);
  std::shared_ptr<PollLoop> loop;
  nsresult rv = Loop(loop);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    std::lock_guard<std::mutex> guard(loop->mLock);
    // On this and the earlier failures the event was not queued and stays the caller's; after
    // NS_OK the loop destroys it.
    NS_ENSURE_TRUE(!loop->mStopping, NS_ERROR_NOT_AVAILABLE);
    loop->mEvents.push_back(aEvent);
  }
  loop->Wake();
  return NS_OK;
}

NS_IMETHODIMP SocketTransportService::IsOnCurrentThread(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // Before the first transport or event there is no thread, and the answer is false; asking does
  // not start one.
  std::lock_guard<std::mutex> guard(mLock);
  *aResult = mLoop && mLoop->mThread == PR_GetCurrentThread();
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(SocketTransportService)

}  // namespace

NS_PLATFORM_COMPONENT(SocketTransportService, "Socket Transport Service", NS_SOCKETTRANSPORTSERVICE_CID,
                      NS_SOCKETTRANSPORTSERVICE_CONTRACTID, SocketTransportServiceConstructor);
