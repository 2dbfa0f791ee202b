/*
 * Presents one engine port or flow, known by its id, as a socket wrapper driven by a polling loop.
 * Wait answers at once with what is ready and sends the rest to the loop, whose reports come back
 * through OnPollEvent and are posted to the listener's event queue. Each report then lets one
 * Read, Write or Accept through ConsumeReady. mLock guards the readiness, registration and
 * listener state shared with the loop. A registered wrapper is closed through the loop, any other
 * by Destroy. Engine calls go through OnInstance, which yields its second argument once the
 * instance is gone.
 */
#include "p2p/mfp/base/ovMFPSocketWrapper.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "network/core/src/ovPostedFunction.h"
#include "ovICertificate.h"
#include "ovIHostInfoStructure.h"
#include "ovIMFPConfig.h"
#include "ovIPeerIdentification.h"
#include "ovLog.h"

#define OV_LOG_MODULE "mfpwrapper"

// Destroy sets mID to -1; from then on the methods that use this check fail with
// NS_ERROR_NOT_INITIALIZED.
#define OV_ENSURE_OPEN() NS_ENSURE_TRUE_LOGGED(IsOpen(), "((mID) >= 0)", NS_ERROR_NOT_INITIALIZED)

namespace {

// 20 ms. An engine call that takes longer is logged as blocking, but its result is used as usual.
constexpr long kBlockingMicros = 20000;

long MicrosSince(std::chrono::steady_clock::time_point aStart) {
  return long(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - aStart).count());
}

}  // namespace

NS_IMPL_ISUPPORTS(ovMFPSocketWrapper, ovIMFPSocketWrapper, ovISocketWrapper, ovIMFPPollableItem)

nsresult ovMFPSocketWrapper::CreateWrapper(PRInt32 aId, PRUint32 aType, ovIMFPService* aService,
                                           nsIEventQueue* aEventQueue, ovMFPSocketWrapper** aWrapper,
                                           const ovMFPFlowCalls* aCalls) {
  // The id belongs to the wrapper only on success; after a failure the caller still has to close
  // it, as Accept does. The service must be started, since its GetLoop and GetMFPInstance refuse
  // otherwise.
  NS_ENSURE_NO_OBJECT;
  NS_ENSURE_TRUE_LOGGED(aService, "service", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aEventQueue, "eq", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aWrapper, "wrapper", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aCalls, "calls", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aId >= 0, "(id) >= 0", NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIMFPPollingLoop> loop;
  nsresult rv = aService->GetLoop(getter_AddRefs(loop));
  NS_ENSURE_SUCCESS(rv, rv);
  MFP_instance_h instance = nullptr;
  rv = aService->GetMFPInstance(&instance);
  NS_ENSURE_SUCCESS(rv, rv);
  nsRefPtr<ovMFPSocketWrapper> wrapper = new ovMFPSocketWrapper();
  wrapper->mService = aService;
  wrapper->mMFPi = instance;
  wrapper->mCalls = aCalls;
  // Marks which instance the handle stands for, so that a later instance at the same address is
  // not mistaken for it. An instance that is already gone gives 0, which is not live.
  wrapper->mGeneration = ovMFPInstanceGuard::GenerationOf(instance);
  wrapper->mLoop = loop;
  wrapper->mID = aId;
  wrapper->mType = aType;
  wrapper->mEventQueue = aEventQueue;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Created wrapper %p for MFP id %d", wrapper.get(), int(aId));
  NS_ADDREF(*aWrapper = wrapper.get());
  return NS_OK;
}

ovMFPSocketWrapper::~ovMFPSocketWrapper() {
  if (IsOpen()) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Wrapper deleted but not closed");
    Destroy();
  }
}

// Lets one operation in aDirection through; the caller holds mLock. A direction the loop is still
// polling counts as not ready. With both directions reported and only writing polled, a read
// passes and leaves the write bit, while a write gets would-block. The report is spent even if the
// engine call then fails, so the caller has to wait again.
nsresult ovMFPSocketWrapper::ConsumeReady(PRUint8 aDirection, const char* aWhat) {
  bool ready = (mReadyEvents & aDirection) && !(mPollingEvents & aDirection);
  if (!ready) {
    if (mPollingEvents & aDirection) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "%s polling block", aDirection == MFP_POLLOUT ? "Write" : "Read");
    } else {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "%s would block", aWhat);
    }
    return NS_BASE_STREAM_WOULD_BLOCK;
  }
  // One operation per readiness report.
  mReadyEvents = PRUint8(mReadyEvents & ~aDirection);
  return NS_OK;
}

NS_IMETHODIMP ovMFPSocketWrapper::Close() {
  OV_ENSURE_OPEN();
  // A local reference, because Destroy clears mLoop and could otherwise drop the loop during the
  // call.
  nsCOMPtr<ovIMFPPollingLoop> loop = mLoop;
  bool registered;
  {
    ovMutexLock lock(mLock);
    registered = mRegistered;
    // A wait still on its way to the loop is refused from now on.
    if (!registered) mClosing = true;
  }
  if (registered && loop) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Asyncly closing registered flow");
    nsresult rv = loop->Close(this);
    // Other results, failures included, are the loop's answer and go to the caller; only a loop
    // that no longer runs leads on to Destroy.
    if (rv != NS_ERROR_NOT_INITIALIZED) return rv;
    // The loop's thread is gone: nobody else will close the flow.
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Closing flow");
  return Destroy();
}

// Like Close, but tries to have the flow closed by the time it returns. The cancel is a
// synchronous request to the loop; once the loop has let go of the wrapper, Destroy can run here.
nsresult ovMFPSocketWrapper::CloseNow() {
  OV_ENSURE_OPEN();
  nsCOMPtr<ovIMFPPollingLoop> loop = mLoop;
  bool registered;
  {
    ovMutexLock lock(mLock);
    // A wait still on its way is refused from here on, so the state read
    // below cannot change behind the cancel.
    mClosing = true;
    registered = mRegistered;
  }
  if (registered && loop) {
    nsresult rv = loop->CancelWait(this);
    if (NS_FAILED(rv))
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "CancelWait before closing returned 0x%08x", unsigned(rv));
    ovMutexLock lock(mLock);
    // The flag decides, not the result of the cancel: a failed cancel may only mean that the loop
    // had already let go.
    registered = mRegistered;
  }
  // Still in the loop's table (it never answered the cancel): the loop
  // must close it, or its next poll fails on a closed id.
  if (registered) return Close();
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Closing flow at once");
  return Destroy();
}

// Gives out the rest of an earlier message before asking the engine for another, and never joins
// two messages in one call. A 300-byte message read with a count of 100 leaves start 100 and end
// 300; a following read of 500 returns the remaining 200.
nsresult ovMFPSocketWrapper::ReadOrPeek(char* aBuffer, PRUint32 aCount, PRUint32* aRead, bool aPeek) {
  NS_ENSURE_TRUE_LOGGED(aBuffer, "buffer", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aRead, "bytesRead", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aCount >= 1, "(bytesRequested) >= 1", NS_ERROR_INVALID_ARG);
  OV_ENSURE_OPEN();
  if (mReadBufEnd > MaxChunkLen)
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE,
                 "Assertion failed: mReadBufEnd >= 0 && mReadBufEnd <= MaxChunkLen, Buffer end ix is out of bounds");
  // Served without ConsumeReady, as the report was spent when the message was fetched.
  if (mReadBufStart < mReadBufEnd) {
    PRUint32 n = std::min(aCount, mReadBufEnd - mReadBufStart);
    memcpy(aBuffer, mReadBuf + mReadBufStart, n);
    if (!aPeek) mReadBufStart += n;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, aPeek ? "Buffered peek %u rv %u" : "Buffered read %u rv %u",
                unsigned(aCount), unsigned(n));
    *aRead = n;
    return NS_OK;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, aPeek ? "Peek %u" : "Read %u", unsigned(aCount));
  ovMutexLock lock(mLock);
  nsresult rv = ConsumeReady(MFP_POLLIN, "Read");
  if (NS_FAILED(rv)) return rv;
  // A whole message always fits a caller's buffer of 1024 bytes or more.
  bool direct = !aPeek && aCount >= MaxChunkLen;
  // A peek or a short read goes through mReadBuf, so that what the caller did not take can be
  // given out later. The engine is offered MaxChunkLen bytes either way.
  char* target = direct ? aBuffer : mReadBuf;
  auto start = std::chrono::steady_clock::now();
  int length = OnInstance([&] { return mCalls->flowRead(mMFPi, mID, target, int(MaxChunkLen), nullptr); }, -1);
  long took = MicrosSince(start);
  if (took > kBlockingMicros) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Blocking read for %lu", (unsigned long)took);
  } else {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Read returned %d", length);
  }
  // The two named results are sorted out first, so what is still below zero after them is a
  // failure of the engine.
  if (length == MFP_read_end) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Read failed, flow closed");
    return NS_BASE_STREAM_CLOSED;
  }
  if (length == MFP_read_nothing) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Read would unexpectedly block");
    return NS_BASE_STREAM_WOULD_BLOCK;
  }
  if (length < 0) {
    // An engine failure: the flow was reset under us.
    mReadBufStart = 1;
    // Start 1 with end 0 makes the buffer test at the top false and lets Available count no
    // buffered bytes.
    mReadBufEnd = 0;
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Read failed with %d", length);
    return NS_ERROR_NET_RESET;
  }
  if (length == 0) {
    // An empty message carries nothing, and a read of 0 bytes would tell
    // the caller that the peer closed.
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Read an empty message");
    return NS_BASE_STREAM_WOULD_BLOCK;
  }
  if (PRUint32(length) > MaxChunkLen) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE,
                 "Assertion failed: bytesRead <= MaxChunkLen, MFP_flow_read(..) returned more than asked for");
    // Cut back so that mReadBufEnd and the copy below stay within the buffer.
    length = int(MaxChunkLen);
  }
  if (direct) {
    *aRead = PRUint32(length);
    return NS_OK;
  }
  PRUint32 n = std::min(aCount, PRUint32(length));
  memcpy(aBuffer, mReadBuf, n);
  // After a peek the start stays at 0, so the next read sees the same bytes again.
  mReadBufStart = aPeek ? 0 : n;
  mReadBufEnd = PRUint32(length);
  *aRead = n;
  return NS_OK;
}

NS_IMETHODIMP ovMFPSocketWrapper::Read(char* aBuffer, PRUint32 aCount, PRUint32* aRead) {
  return ReadOrPeek(aBuffer, aCount, aRead, false);
}

NS_IMETHODIMP ovMFPSocketWrapper::Peek(char* aBuffer, PRUint32 aCount, PRUint32* aRead) {
  return ReadOrPeek(aBuffer, aCount, aRead, true);
}

// May take less than offered: 3000 bytes are cut to 1024, and the engine can accept fewer still.
// aWritten tells how much went; the rest needs another Write after a new write report.
NS_IMETHODIMP ovMFPSocketWrapper::Write(const char* aBuffer, PRUint32 aCount, PRUint32* aWritten) {
  NS_ENSURE_TRUE_LOGGED(aBuffer, "buffer", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aWritten, "written", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aCount >= 1, "(count) >= 1", NS_ERROR_INVALID_ARG);
  OV_ENSURE_OPEN();
  // One write is one engine message.
  PRUint32 count = std::min(aCount, MaxChunkLen);
  ovMutexLock lock(mLock);
  nsresult rv = ConsumeReady(MFP_POLLOUT, "Write");
  if (NS_FAILED(rv)) return rv;
  auto start = std::chrono::steady_clock::now();
  int written = OnInstance([&] { return mCalls->flowWrite(mMFPi, mID, aBuffer, int(count), nullptr, 0); }, -1);
  long took = MicrosSince(start);
  if (took > kBlockingMicros) OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Blocking write for %lu", (unsigned long)took);
  if (written < 0) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Write failed, flow closed");
    return NS_BASE_STREAM_CLOSED;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Write %u rv %u", unsigned(aCount), unsigned(written));
  *aWritten = PRUint32(written);
  return NS_OK;
}

// Counts without spending a readiness report, so a Read can still answer would-block for bytes the
// engine holds. 200 buffered bytes and 50 in the engine give 250; for a port the engine is not
// asked.
NS_IMETHODIMP ovMFPSocketWrapper::Available(PRUint32* aCount) {
  NS_ENSURE_TRUE_LOGGED(aCount, "count", NS_ERROR_NULL_POINTER);
  OV_ENSURE_OPEN();
  // What reads would return without waiting: the buffered rest of a
  // message and what the engine holds for this flow.
  PRUint32 buffered = mReadBufStart < mReadBufEnd ? mReadBufEnd - mReadBufStart : 0;
  int waiting = mType == OV_MFPWRAPPER_FLOW ? OnInstance([&] { return mCalls->flowReadableBytes(mMFPi, mID); }, 0) : 0;
  *aCount = buffered + (waiting > 0 ? PRUint32(waiting) : 0);
  return NS_OK;
}

// Wanting neither direction means stop polling, and the listener is then not looked at. Otherwise
// this is Wait with a time to live of 0.
NS_IMETHODIMP ovMFPSocketWrapper::RequestPoll(ovISocketWrapperListener* aListener, PRBool aWantRead,
                                              PRBool aWantWrite) {
  if (!aWantRead && !aWantWrite) {
    OV_ENSURE_OPEN();
    bool registered;
    {
      ovMutexLock lock(mLock);
      registered = mRegistered;
    }
    if (!registered || !mLoop) return NS_OK;
    nsresult rv = mLoop->CancelWait(this);
    // Unregistered meanwhile, or the loop is gone: nothing is polled.
    if (rv == NS_ERROR_FAILURE || rv == NS_ERROR_NOT_INITIALIZED || rv == NS_ERROR_ABORT) return NS_OK;
    return rv;
  }
  return Wait(aListener, aWantRead, aWantWrite, 0);
}

NS_IMETHODIMP ovMFPSocketWrapper::AsyncWait(ovISocketWrapperListener* aListener, PRBool aRead, PRBool aWrite,
                                            PRUint32 aTimeToLive) {
  return Wait(aListener, aRead, aWrite, aTimeToLive);
}

// Splits the wish into what can be answered now and what the loop has to watch. Asking to read
// with an unspent, unpolled read report gives MFP_POLLIN at once and leaves MFP_POLLEXCEPTION as
// the rest, so the loop is still asked to watch for the flow's end.
nsresult ovMFPSocketWrapper::Wait(ovISocketWrapperListener* aListener, PRBool aRead, PRBool aWrite,
                                  PRUint32 aTimeToLive) {
  NS_ENSURE_TRUE_LOGGED(aListener, "ssc", NS_ERROR_NULL_POINTER);
  OV_ENSURE_OPEN();
  PRUint8 wanted = MFP_POLLEXCEPTION | (aRead ? MFP_POLLIN : 0) | (aWrite ? MFP_POLLOUT : 0);
  PRUint8 usable;
  {
    ovMutexLock lock(mLock);
    usable = PRUint8(mReadyEvents & ~mPollingEvents);
    // Bytes in mReadBuf count as readable even while the loop polls for input: the engine has
    // already handed them over.
    if (aRead && mReadBufStart < mReadBufEnd) usable |= MFP_POLLIN;
    // Set before the OnPollEvent below, which takes its listener from mSSC. The listener of an
    // earlier wait is replaced.
    mSSC = aListener;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "AsyncWait for %u, nonblocking %u", unsigned(wanted), unsigned(usable));
  PRUint8 immediate = PRUint8(wanted & usable);
  if (immediate) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Immediate OnSocketStatus for %u", unsigned(immediate));
    // Called with mLock released, since it takes the lock itself. If the event cannot be posted,
    // the loop is not asked for the rest.
    nsresult rv = OnPollEvent(immediate);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  PRUint8 rest = PRUint8(wanted & ~immediate);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Waiting for %u", unsigned(rest));
  NS_ENSURE_TRUE_LOGGED(mLoop, "mLoop", NS_ERROR_NOT_INITIALIZED);
  return mLoop->AsyncWait(this, rest, aTimeToLive);
}

// The level is fixed: asking for the one GetSecurityLevel reports succeeds without effect, and any
// other fails.
NS_IMETHODIMP ovMFPSocketWrapper::SetSecurity(PRUint32 aLevel, nsISupports*, const nsACString&) {
  NS_ENSURE_TRUE_LOGGED(aLevel == SEC_AUTH_LOCAL_AND_REMOTE_PEER_WITH_ENCRYPT,
                        "sl == ovISocketWrapper::SEC_AUTH_LOCAL_AND_REMOTE_PEER_WITH_ENCRYPT", NS_ERROR_FAILURE);
  return NS_OK;
}

NS_IMETHODIMP ovMFPSocketWrapper::GetSecurityLevel(PRUint32* aLevel) {
  NS_ENSURE_TRUE_LOGGED(aLevel, "aLevel", NS_ERROR_NULL_POINTER);
  *aLevel = SEC_AUTH_LOCAL_AND_REMOTE_PEER_WITH_ENCRYPT;
  return NS_OK;
}

// On success the caller owns one reference in aCert and has to release it.
nsresult ovMFPSocketWrapper::PeerCertificate(ovICertificate** aCert) {
  MFP_cert_h handle = OnInstance([&] { return mCalls->flowPeerCertificate(mMFPi, mID); }, MFP_cert_h(nullptr));
  NS_ENSURE_TRUE_LOGGED(handle, "cert", NS_ERROR_FAILURE);
  // The engine hands a copy holding one reference: it becomes ours.
  *aCert = static_cast<ovICertificate*>(handle);
  return NS_OK;
}

// The peer's id is the common name in its certificate, the same name that IsRemoteExpected
// compares.
NS_IMETHODIMP ovMFPSocketWrapper::GetPeerIdentification(ovIPeerIdentification** aIdentification) {
  OV_ENSURE_OPEN();
  NS_ENSURE_TRUE_LOGGED(aIdentification, "aRemotePeerIdentification", NS_ERROR_NULL_POINTER);
  ovICertificate* raw = nullptr;
  nsresult rv = PeerCertificate(&raw);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovICertificate> cert = raw;
  // cert has just taken a reference of its own, so this drops the one from the engine. In the
  // other order the certificate could be freed in between.
  raw->Release();
  nsCString name;
  rv = cert->GetCommonName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPeerIdentification> identification = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(identification, "peerIdentification", NS_ERROR_OUT_OF_MEMORY);
  rv = identification->SetPeerId(name);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = identification->SetCertificate(cert);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ADDREF(*aIdentification = identification.get());
  return NS_OK;
}

NS_IMETHODIMP ovMFPSocketWrapper::GetPeerAddr(PRNetAddr* aAddress) {
  OV_ENSURE_OPEN();
  NS_ENSURE_TRUE_LOGGED(aAddress, "aAddress", NS_ERROR_NULL_POINTER);
  struct sockaddr_storage storage;
  socklen_t length = sizeof(storage);
  // A failed call and an address that is not IPv4 give the same error, and aAddress is left as it
  // was.
  NS_ENSURE_TRUE_LOGGED(OnInstance([&] { return mCalls->flowPeerAddress(mMFPi, mID, reinterpret_cast<struct sockaddr*>(&storage), &length); }, -1) == 0 &&
                            storage.ss_family == AF_INET,
                        "MFP_flow_peer_address(..) == 0", NS_ERROR_NOT_AVAILABLE);
  const auto* in = reinterpret_cast<const struct sockaddr_in*>(&storage);
  memset(aAddress, 0, sizeof(*aAddress));
  aAddress->inet.family = PR_AF_INET;
  aAddress->inet.port = in->sin_port;
  aAddress->inet.ip = in->sin_addr.s_addr;
  return NS_OK;
}

// The address is the one of the instance, so all wrappers of the service give the same answer.
NS_IMETHODIMP ovMFPSocketWrapper::GetSelfAddr(PRNetAddr* aAddress) {
  OV_ENSURE_OPEN();
  return mService->GetLocalAddress(aAddress);
}

NS_IMETHODIMP ovMFPSocketWrapper::GetConnectionFashion(nsACString& aFashion) {
  OV_ENSURE_OPEN();
  aFashion.Assign(mFashion);
  return NS_OK;
}

NS_IMETHODIMP ovMFPSocketWrapper::SetConnectionFashion(const nsACString& aFashion) {
  OV_ENSURE_OPEN();
  mFashion.Assign(aFashion);
  return NS_OK;
}

// Unlike the connection fashion, the relay host can still be read and set after the wrapper was
// closed.
NS_IMETHODIMP ovMFPSocketWrapper::GetRelayHostname(nsACString& aHostname) {
  aHostname.Assign(mRelayServer);
  return NS_OK;
}

NS_IMETHODIMP ovMFPSocketWrapper::SetRelayHostname(const nsACString& aHostname) {
  mRelayServer.Assign(aHostname);
  return NS_OK;
}

// No descriptor under an MFP entity.
NS_IMETHODIMP ovMFPSocketWrapper::Init(PRFileDesc*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovMFPSocketWrapper::InitWithLayer(PRFileDesc*, PRFileDesc*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovMFPSocketWrapper::SetSSL(nsISupports*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovMFPSocketWrapper::GetFileDesc(PRFileDesc**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovMFPSocketWrapper::GetOverlayFileDesc(PRFileDesc**) { return NS_ERROR_NOT_IMPLEMENTED; }

// An exception hides the other bits: MFP_POLLIN together with MFP_POLLEXCEPTION reaches the
// listener as OV_POLL_EXCEPTION alone and adds nothing to mReadyEvents. Other reports add up there
// until ConsumeReady spends them.
NS_IMETHODIMP ovMFPSocketWrapper::OnPollEvent(PRUint8 aEvents) {
  nsCOMPtr<ovISocketWrapperListener> listener;
  PRUint32 flags;
  {
    ovMutexLock lock(mLock);
    listener = mSSC;
    if (aEvents & MFP_POLLEXCEPTION) {
      flags = OV_POLL_EXCEPTION;
    } else {
      flags = aEvents & (MFP_POLLIN | MFP_POLLOUT);
      mReadyEvents = PRUint8(mReadyEvents | aEvents);
    }
  }
  // Read and write bits are recorded by now, so a report without a listener is not lost: a later
  // Wait finds it in mReadyEvents.
  if (!listener || !mEventQueue) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Assertion failed: mSSC && mEventQueue, No SSC or EQ");
    return NS_OK;
  }
  if (flags == OV_POLL_EXCEPTION) OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "flow is in closed state");
  nsRefPtr<ovMFPSocketWrapper> self = this;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Posting event %p with flags %u", listener.get(), unsigned(flags));
  // The posted function holds references to the listener and the wrapper, so both last until it
  // has run, even if a close drops them first. The listener is called from the queue, without
  // mLock held.
  return OV_PostFunction(mEventQueue, [listener, self, flags]() { listener->OnPollEvent(flags, self); });
}

// aEvents is the full new set, not an addition, and 0 means none. ConsumeReady refuses the
// directions in it until a later call leaves them out.
NS_IMETHODIMP ovMFPSocketWrapper::OnPolling(PRUint8 aEvents) {
  if (aEvents) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Started polling for %u", unsigned(aEvents));
  } else {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Stopped polling");
  }
  ovMutexLock lock(mLock);
  mPollingEvents = aEvents;
  return NS_OK;
}

NS_IMETHODIMP ovMFPSocketWrapper::OnRegistrationChanged(PRBool aAdded) {
  OV_ENSURE_OPEN();
  // Declared before the lock and so destroyed after it: the listener's release may run its
  // destructor, which must not happen under mLock.
  nsCOMPtr<ovISocketWrapperListener> dropped;
  ovMutexLock lock(mLock);
  // Turns away a wait that reaches the loop after Close or CloseNow set mClosing; a removal still
  // goes through.
  if (aAdded && mClosing) return NS_ERROR_NOT_AVAILABLE;
  if (bool(aAdded) == mRegistered)
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE,
                 "Assertion failed: added != IsRegisteredInLoop(), Inconsistent registration status");
  if (!aAdded) dropped.swap(mSSC);
  mRegistered = aAdded != PR_FALSE;
  mPollingEvents = 0;
  return NS_OK;
}

NS_IMETHODIMP ovMFPSocketWrapper::IsRegisteredInLoop(PRBool* aRegistered) {
  NS_ENSURE_TRUE_LOGGED(aRegistered, "aRegistered", NS_ERROR_NULL_POINTER);
  OV_ENSURE_OPEN();
  ovMutexLock lock(mLock);
  *aRegistered = mRegistered ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

// Turns a request waiting on a port into a flow wrapper with the same service, event queue and
// engine calls. The new wrapper belongs to the caller.
NS_IMETHODIMP ovMFPSocketWrapper::Accept(ovIMFPSocketWrapper** aFlow) {
  NS_ENSURE_TRUE_LOGGED(aFlow, "flow", NS_ERROR_NULL_POINTER);
  OV_ENSURE_OPEN();
  NS_ENSURE_TRUE_LOGGED(mType == OV_MFPWRAPPER_PORT, "mType == ePort", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIMFPConfig> config;
  nsresult rv = mService->GetConfig(getter_AddRefs(config));
  NS_ENSURE_SUCCESS(rv, rv);
  // The limits are read before ConsumeReady, so a configuration failure does not use up the port's
  // report.
  PRInt32 sendLimit = 0, receiveBuffer = 0;
  rv = config->GetSendBufferLimit(&sendLimit);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = config->GetReceiveBuffer(&receiveBuffer);
  NS_ENSURE_SUCCESS(rv, rv);
  int flowId;
  {
    ovMutexLock lock(mLock);
    rv = ConsumeReady(MFP_POLLIN, "Accept");
    if (NS_FAILED(rv)) return rv;
    // The form that never waits: a request whose session went away
    // meanwhile leaves nothing to accept.
    flowId = OnInstance([&] { return mCalls->portAcceptNowait(mMFPi, mID, sendLimit, receiveBuffer, 0, 0); }, -1);
  }
  if (flowId == MFP_read_nothing) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Accept would block");
    return NS_BASE_STREAM_WOULD_BLOCK;
  }
  NS_ENSURE_TRUE_LOGGED(flowId >= 0, "((flowID) >= 0)", NS_ERROR_FAILURE);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Accepted flow id %u", unsigned(flowId));
  nsRefPtr<ovMFPSocketWrapper> flow;
  rv = CreateWrapper(flowId, OV_MFPWRAPPER_FLOW, mService, mEventQueue, getter_AddRefs(flow), mCalls);
  if (NS_FAILED(rv)) {
    // No wrapper owns the new id, so it has to be closed here or the flow would stay open in the
    // engine.
    if (OnInstance([&] { return mCalls->flowClose(mMFPi, flowId); }, -1) != 0)
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Unable to close flow %d", flowId);
    return rv;
  }
  NS_ADDREF(*aFlow = flow.get());
  return NS_OK;
}

// Can be called again: with mID at -1 the engine is left alone and only the loop and listener
// references are cleared.
NS_IMETHODIMP ovMFPSocketWrapper::Destroy() {
  if (IsOpen()) {
    int rv = -1;
    // Nothing to close on a destroyed instance: it freed its flows and ports.
    if (mType == OV_MFPWRAPPER_FLOW) {
      rv = OnInstance([&] { return mCalls->flowClose(mMFPi, mID); }, 0);
    } else if (mType == OV_MFPWRAPPER_PORT) {
      rv = OnInstance([&] { return mCalls->portClose(mMFPi, mID); }, 0);
    } else {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Unknown wrapper type %u", unsigned(mType));
    }
    if (rv != 0)
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "MFP entity %d of unknown type, not closed", int(mID));
    // Given up even when the engine refused the close, so the same id is not closed twice.
    mID = -1;
  }
  mLoop = nullptr;
  nsCOMPtr<ovISocketWrapperListener> dropped;
  {
    ovMutexLock lock(mLock);
    // Swapped out under the lock, but released only when the method returns, after the lock is
    // gone.
    dropped.swap(mSSC);
  }
  if (dropped) OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Destroyed before CancelWaited");
  return NS_OK;
}

NS_IMETHODIMP ovMFPSocketWrapper::AddExternalHello(ovIMFPExternalHello* aCallback) {
  NS_ENSURE_TRUE_LOGGED(aCallback, "cb", NS_ERROR_NULL_POINTER);
  OV_ENSURE_OPEN();
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(!mHelloCB, "!(mHelloCB)", NS_ERROR_IN_PROGRESS);
  }
  nsCOMPtr<ovIMFPConfig> config;
  nsresult rv = mService->GetConfig(getter_AddRefs(config));
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt32 delay = 0;
  rv = config->GetHelloDelay(&delay);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    // Checked again because mLock was free while the configuration was read, and another caller
    // may have set its callback meanwhile.
    NS_ENSURE_TRUE_LOGGED(!mHelloCB, "!(mHelloCB)", NS_ERROR_IN_PROGRESS);
    mHelloCB = aCallback;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Adding external hello");
  // The engine's reference, dropped when it is done with the sender.
  // A refusal may come after the engine already said it is done (a session
  // past its hellos): the reference goes once either way.
  NS_ADDREF_THIS();
  // Set before the call, since the engine may run HelloSender from inside it. Whichever side
  // exchanges true for false does the one Release.
  mEngineHelloRef = true;
  if (OnInstance([&] { return mCalls->flowAddHelloSender(mMFPi, mID, &ovMFPSocketWrapper::HelloSender, this, delay); },
                 -1) != 0 &&
      mEngineHelloRef.exchange(false))
    Release();
  return NS_OK;
}

// With no callback set this gives null and NS_OK. The reference is taken under mLock, so
// SetHelloCallback cannot drop the object in between.
NS_IMETHODIMP ovMFPSocketWrapper::GetHelloCallback(ovIMFPExternalHello** aCallback) {
  NS_ENSURE_TRUE_LOGGED(aCallback, "aCallback", NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  *aCallback = mHelloCB.get();
  NS_IF_ADDREF(*aCallback);
  return NS_OK;
}

NS_IMETHODIMP ovMFPSocketWrapper::SetHelloCallback(ovIMFPExternalHello* aCallback) {
  // Keeps the old callback until mLock is released, so its destructor does not run under the lock.
  nsCOMPtr<ovIMFPExternalHello> dropped;
  ovMutexLock lock(mLock);
  dropped.swap(mHelloCB);
  mHelloCB = aCallback;
  return NS_OK;
}

// The engine's way into the hello callback, with the wrapper as aContext. aCommand 1 asks for a
// hello to be sent and 0 says that the engine is done. The result is 0 on success and 1 for
// everything else, an unknown command included.
int ovMFPSocketWrapper::HelloSender(int aCommand, int aChunkFlags, int aLength, const void* aBytes,
                                    void* aContext) {
  NS_ENSURE_NO_OBJECT;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "External hello callback, action %d, flow %p", aCommand, aContext);
  if (!aContext) return 1;
  auto* wrapper = static_cast<ovMFPSocketWrapper*>(aContext);
  nsCOMPtr<ovIMFPExternalHello> callback;
  wrapper->GetHelloCallback(getter_AddRefs(callback));
  if (!callback) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "No hello callback");
    // Even with no callback left, the final command has to give back the engine's reference, or
    // the wrapper would never be freed.
    if (aCommand == 0 && wrapper->mEngineHelloRef.exchange(false)) wrapper->Release();
    return 1;
  }
  PRBool succeeded = PR_FALSE;
  nsresult rv = NS_ERROR_FAILURE;
  if (aCommand == 1) {
    rv = callback->SendHello(aChunkFlags, static_cast<const PRUint8*>(aBytes), aLength, &succeeded);
  } else if (aCommand == 0) {
    // Cleared before Done runs, so that Done can already add another hello; the local reference
    // keeps the callback alive until then.
    if (NS_FAILED(wrapper->SetHelloCallback(nullptr)))
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Unable to release external hello callback for %p", wrapper);
    if (wrapper->mEngineHelloRef.exchange(false)) wrapper->Release();
    // The Release above may have deleted the wrapper, so only the callback is used from here on.
    rv = callback->Done(&succeeded);
  } else {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Unknown selector %d for mfp_external_hello_function_h", aCommand);
  }
  return NS_SUCCEEDED(rv) && succeeded ? 0 : 1;
}

// A certificate or expected identity that cannot be had is an error, not a no: aExpected is set
// only once both names are known. They have to match exactly.
NS_IMETHODIMP ovMFPSocketWrapper::IsRemoteExpected(ovIHostInfoStructure* aExpectedRemoteHIS, PRBool* aExpected) {
  OV_ENSURE_OPEN();
  NS_ENSURE_TRUE_LOGGED(aExpectedRemoteHIS, "expectedRemoteHIS", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aExpected, "_retval", NS_ERROR_NULL_POINTER);
  ovICertificate* raw = nullptr;
  nsresult rv = PeerCertificate(&raw);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovICertificate> cert = raw;
  raw->Release();
  nsCString name;
  rv = cert->GetCommonName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPeerIdentification> expected;
  rv = aExpectedRemoteHIS->GetPeerIdentification(getter_AddRefs(expected));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(expected, "expectedPeer", NS_ERROR_FAILURE);
  nsCString peerId;
  rv = expected->GetPeerId(peerId);
  NS_ENSURE_SUCCESS(rv, rv);
  *aExpected = peerId.Equals(name) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

// State 3 counts as up and 4 to 7 as down, so for state 2, as for a port, both this and
// IsSessionDown say no. The fallback 7 makes the flows of a destroyed instance count as down.
NS_IMETHODIMP ovMFPSocketWrapper::IsSessionUp(PRBool* aUp) {
  NS_ENSURE_TRUE_LOGGED(aUp, "aUp", NS_ERROR_NULL_POINTER);
  OV_ENSURE_OPEN();
  *aUp = mType == OV_MFPWRAPPER_FLOW && OnInstance([&] { return mCalls->flowSessionState(mMFPi, mID); }, 7) == 3 ? PR_TRUE
                                                                                                  : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovMFPSocketWrapper::IsSessionDown(PRBool* aDown) {
  NS_ENSURE_TRUE_LOGGED(aDown, "aDown", NS_ERROR_NULL_POINTER);
  OV_ENSURE_OPEN();
  // A destroyed instance took its sessions down with it.
  int state = mType == OV_MFPWRAPPER_FLOW ? OnInstance([&] { return mCalls->flowSessionState(mMFPi, mID); }, 7) : 0;
  *aDown = state >= 4 && state <= 7 ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovMFPSocketWrapper::GetID(PRInt16* aID) {
  NS_ENSURE_TRUE_LOGGED(aID, "aID", NS_ERROR_NULL_POINTER);
  OV_ENSURE_OPEN();
  *aID = PRInt16(mID);
  return NS_OK;
}
