/*
 * Carries many virtual channels over one master connection. Bytes from the master go through
 * ReadMaster and the frame reader to OnHeader and OnPayload, which fill each channel's pipe; data
 * from a channel's user becomes packets in a send queue that WriteMaster drains. Init has to
 * succeed before a start call, and a tunnel starts once, as opener or acceptor. When its channel
 * ids run out, it links to a further tunnel and hands requests on. mLock guards the role,
 * requests, timers and chain links; poll events, timers and posted requests run on mEventQueue and
 * use the remaining state without it.
 */
#include "p2p/tcp/smux/ovSMUXTunnel.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/src/ovIntervalClock.h"
#include "network/core/src/ovPostedFunction.h"
#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "nsError.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsITransport.h"
#include "nsServiceManagerUtils.h"
#include "ovIHostInfoStructure.h"
#include "ovIPeerIdentification.h"
#include "ovITimer.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "p2p/tcp/smux/ovMuxTunnelMap.h"

#define OV_LOG_MODULE "tcp"

namespace {

// OnTimer compares against these names to tell the two timers apart, so each has to stay distinct.
const char kAutoCloseTimer[] = "autoclose";
const char kKeepAliveTimer[] = "keepalive";
// Reads from the master in one pass before other events get their turn.
const int kReadRounds = 16;

// Reads time from ovIntervalClock and hands timers to the timer service, which is looked up again
// for each Schedule call.
class SystemClock final : public ovSMUXClock {
 public:
  PRIntervalTime Now() override { return ovIntervalClock::Now(); }
  nsresult Schedule(PRUint32 aMilliseconds, nsIEventQueue* aQueue, ovITimerCallback* aCallback, const char* aName,
                    ovITimerHandle** aHandle) override {
    nsresult rv;
    nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    return timer->ScheduleOnTimerWithName(aMilliseconds, aQueue, aCallback, aName, nullptr, aHandle);
  }
};

// The limit in seconds. A missing preference service, an unreadable preference and a value of zero
// or less all give the default.
PRUint32 ReadUnreadChannelLimit() {
  PRInt32 seconds = 0;
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  if (!prefs || NS_FAILED(prefs->GetIntPref(OV_SMUX_UNREAD_CHANNEL_LIMIT_PREF, &seconds)) || seconds <= 0)
    seconds = OV_SMUX_UNREAD_CHANNEL_LIMIT_DEFAULT;
  return PRUint32(seconds);
}

// Matches the connection fashion exactly. Configure uses the answer both to widen the serve flags
// and to start the keep-alive at once.
bool KeepsAlive(const nsCString& aFashion) {
  return aFashion.EqualsLiteral("httpproxy") || aFashion.EqualsLiteral("direct") || aFashion.EqualsLiteral("callback");
}

}  // namespace

// One clock shared by all callers, built on the first call; the pointer stays owned by this
// function.
ovSMUXClock* ovSMUXClock::System() {
  static SystemClock clock;
  return &clock;
}

// The reader's sink: the tunnel's dispatch.
class ovSMUXTunnel::Reader final : public ovSMUXFrameReader::Sink {
 public:
  explicit Reader(ovSMUXTunnel* aTunnel) : mTunnel(aTunnel) {}
  nsresult OnHeader(const ovSMUXHeader& aHeader, bool* aDeliver) override { return mTunnel->OnHeader(aHeader, aDeliver); }
  nsresult OnPayload(PRUint8 aId, const char* aBytes, PRUint32 aCount, PRUint32* aTaken) override {
    return mTunnel->OnPayload(aId, aBytes, aCount, aTaken);
  }
  void OnPayloadDone(PRUint8 aId) override { mTunnel->OnPayloadDone(aId); }

 private:
  // Not counted: the tunnel owns this object through mSink, so a counted pointer back would form a
  // cycle.
  ovSMUXTunnel* mTunnel;
};

NS_IMPL_ISUPPORTS(ovSMUXTunnel, ovISMUXTunnel, ovISocketWrapperListener, nsIOutputStreamCallback,
                  ovISocketConfigurator, ovITimerCallback)

ovSMUXTunnel::ovSMUXTunnel(ovIMuxTunnelMap* aOwner, bool aRobust, ovSMUXClock* aClock)
    : mOwner(aOwner), mClock(aClock), mServesRobust(aRobust), mInitialRobust(aRobust), mServesPlain(!aRobust) {}

// Defaulted at a point where Reader is a complete type, which deleting a Reader needs.
ovSMUXTunnel::~ovSMUXTunnel() = default;

// Each start method refuses to run without the indicator made here. It is created before the lock
// is taken, so the lock covers just the store.
nsresult ovSMUXTunnel::Init() {
  nsresult rv;
  nsCOMPtr<ovIReferenceIndicator> indicator = do_CreateInstance(OV_REFERENCEINDICATOR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  mReferenceIndicator = indicator;
  return NS_OK;
}

// A snapshot: another thread may change the role as soon as the lock is released.
PRInt32 ovSMUXTunnel::GetRole() {
  ovMutexLock lock(mLock);
  return mRole;
}

bool ovSMUXTunnel::KeepAliveRunning() {
  ovMutexLock lock(mLock);
  return mKeepAliveTimer != nullptr;
}

bool ovSMUXTunnel::AutoClosePlanned() {
  ovMutexLock lock(mLock);
  return mAutoCloseTimer != nullptr;
}

// The indicator is copied under the lock and called after it. Once OnAutoClose has decided to
// close and dropped the indicator, this fails, so a late caller gets no reference to a tunnel that
// is going away.
NS_IMETHODIMP ovSMUXTunnel::HoldReference(nsISupports** aReference) {
  NS_ENSURE_TRUE(aReference, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIReferenceIndicator> indicator;
  {
    ovMutexLock lock(mLock);
    indicator = mReferenceIndicator;
  }
  NS_ENSURE_TRUE(indicator, NS_ERROR_FAILURE);
  return indicator->GetReference(aReference);
}

NS_IMETHODIMP ovSMUXTunnel::GetServesPlain(PRBool* aServes) {
  NS_ENSURE_TRUE(aServes, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aServes = mServesPlain ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovSMUXTunnel::GetServesRobust(PRBool* aServes) {
  NS_ENSURE_TRUE(aServes, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aServes = mServesRobust ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

// ---- start-up ----

NS_IMETHODIMP ovSMUXTunnel::Establish(ovINetworkContext* aNetworkContext, const nsACString& aPeerId) {
  // Starts an outgoing tunnel in two steps: the connect begins here, and OnOutputStreamReady
  // finishes the start once the stream reports. Requests that arrive in between are handled and
  // their packets stay queued.
  NS_ENSURE_TRUE(aNetworkContext, NS_ERROR_INVALID_ARG);
  bool robust;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mReferenceIndicator, "mReferenceIndicator", NS_ERROR_UNEXPECTED);
    NS_ENSURE_TRUE(mRole == kNew, NS_ERROR_ALREADY_INITIALIZED);
    // Copied while the lock is held, as Configure can change the flag from inside or after the
    // connect.
    robust = mServesRobust;
  }
  nsCOMPtr<nsIEventQueue> queue;
  nsresult rv = aNetworkContext->GetEventQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(queue, "mEventQueue", NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovIProtocolServer> server;
  rv = aNetworkContext->GetProtocolServer(getter_AddRefs(server));
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt32 level = 0;
  // The result is not checked; level starts at 0, for which Prepare picks the smaller chunk size.
  aNetworkContext->GetBufferLevel(&level);
  mNetworkContext = aNetworkContext;
  aNetworkContext->GetShutdownReference(getter_AddRefs(mShutdownReference));
  rv = Prepare(aPeerId, queue, server, level);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    // Claimed before the master exists, so a second Establish is refused and HandleRequest already
    // treats this side as the opener.
    mRole = kOpener;
  }
  const nsCString peer(aPeerId);
  nsCOMPtr<nsISocketTransport> transport;
  // The tunnel passes itself as configurator, and its Configure sets up the connection's security.
  rv = aNetworkContext->Connect(peer.get(), "tcpauto", robust ? 1 : 0, static_cast<ovISocketConfigurator*>(this),
                                getter_AddRefs(transport));
  NS_ENSURE_SUCCESS(rv, rv);
  mMasterTransport = do_QueryInterface(transport, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The transport connects in the background; its stream tells when.
  nsCOMPtr<nsIOutputStream> output;
  rv = mMasterTransport->OpenOutputStream(nsITransport::OPEN_UNBUFFERED, 0, 0, getter_AddRefs(output));
  NS_ENSURE_SUCCESS(rv, rv);
  mConnectStream = do_QueryInterface(output, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s, establishing tunnel", mPeerId.get());
  // No flags and no minimum byte count; the callback arrives on mEventQueue, where the rest of the
  // start runs.
  return mConnectStream->AsyncWait(this, 0, 0, mEventQueue);
}

NS_IMETHODIMP ovSMUXTunnel::OnOutputStreamReady(nsIAsyncOutputStream*) {
  // Both members are emptied into locals, so a second callback, or one that comes after
  // CloseWithStatus has cleared them, finds no transport and returns.
  nsCOMPtr<ovISocketTransport> transport = std::move(mMasterTransport);
  nsCOMPtr<nsIAsyncOutputStream> stream = std::move(mConnectStream);
  if (!transport || mOpen || GetRole() != kOpener) return NS_OK;
  nsCOMPtr<ovISocketWrapper> master;
  transport->GetFileDesc(getter_AddRefs(master));
  if (!master) {
    // The condition the connection ended with.
    PRUint32 written = 0;
    // A one-byte write is used to fetch the stored error. Should it succeed, or should there be no
    // stream, the close still gets NS_ERROR_NET_RESET, so waiting listeners see a failure.
    nsresult rv = stream ? stream->Write("", 1, &written) : NS_ERROR_NET_RESET;
    CloseWithStatus(NS_FAILED(rv) ? rv : NS_ERROR_NET_RESET);
    return NS_OK;
  }
  // The tunnel reads and writes the connection itself.
  transport->Detach();
  {
    ovMutexLock lock(mLock);
    // StartOpener accepts nothing but kNew, so the claim made by Establish is taken back just
    // before the call; StartOpener sets kOpener again.
    mRole = kNew;
  }
  nsresult rv = StartOpener(mPeerId, master, mEventQueue, mProtocolServer, mBufferLevel);
  if (NS_FAILED(rv)) {
    // StartOpener can fail before it stores the master in mMasterWrapper, and CloseWithStatus
    // would then not reach it, so it is closed here.
    master->Close();
    CloseWithStatus(rv);
  }
  return NS_OK;
}

// The incoming counterpart of Establish. The master is already connected, so the queue and buffer
// level are taken from the server's context and the tunnel opens within this call.
nsresult ovSMUXTunnel::Accept(const nsACString& aPeerId, ovIProtocolServer* aServer, ovISocketWrapper* aMaster) {
  NS_ENSURE_TRUE(aServer && aMaster, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovINetworkContext> context;
  nsresult rv = aServer->GetNetworkContext(getter_AddRefs(context));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(context, "networkContext", NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsIEventQueue> queue;
  rv = context->GetEventQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt32 level = 0;
  context->GetBufferLevel(&level);
  mNetworkContext = context;
  context->GetShutdownReference(getter_AddRefs(mShutdownReference));
  return StartAcceptor(aPeerId, aMaster, queue, aServer, level);
}

// Sets up what both roles need. An outgoing tunnel passes here twice, from Establish and again
// from StartOpener, and the second pass replaces the buffer and reader; no bytes have been read by
// then because mOpen is still false.
nsresult ovSMUXTunnel::Prepare(const nsACString& aPeerId, nsIEventQueue* aQueue, ovIAcceptedSocketListener* aServer,
                               PRInt32 aBufferLevel) {
  NS_ENSURE_TRUE_LOGGED(aQueue, "mEventQueue", NS_ERROR_NOT_AVAILABLE);
  mEventQueue = aQueue;
  mProtocolServer = aServer;
  mPeerId = aPeerId;
  mBufferLevel = aBufferLevel;
  mUnreadLimit = ReadUnreadChannelLimit();
  // Also the upper bound for one payload in OnChannelUpperReadable. Levels 1 and 2 give 8192
  // bytes, any other level gives 4096.
  mChunkSize = (aBufferLevel == 1 || aBufferLevel == 2) ? 8192 : 4096;
  mIn.reset(new (std::nothrow) char[mChunkSize]);
  NS_ENSURE_TRUE_LOGGED(mIn, "tempBuffer", NS_ERROR_OUT_OF_MEMORY);
  // The sink comes before the reader, whose constructor takes its raw pointer. One check after
  // both covers either allocation.
  mSink.reset(new (std::nothrow) Reader(this));
  mReader.reset(new (std::nothrow) ovSMUXFrameReader(mSink.get()));
  NS_ENSURE_TRUE_LOGGED(mSink && mReader, "session", NS_ERROR_OUT_OF_MEMORY);
  return NS_OK;
}

// Opens the tunnel on a connected master. It must find the role at kNew and leaves it at kOpener,
// with the signature as the first thing to be written.
nsresult ovSMUXTunnel::StartOpener(const nsACString& aPeerId, ovISocketWrapper* aMaster, nsIEventQueue* aQueue,
                                   ovIAcceptedSocketListener* aServer, PRInt32 aBufferLevel) {
  NS_ENSURE_TRUE(aMaster, NS_ERROR_INVALID_ARG);
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mReferenceIndicator, "mReferenceIndicator", NS_ERROR_UNEXPECTED);
    NS_ENSURE_TRUE(mRole == kNew, NS_ERROR_ALREADY_INITIALIZED);
  }
  nsresult rv = Prepare(aPeerId, aQueue, aServer, aBufferLevel);
  NS_ENSURE_SUCCESS(rv, rv);
  mMasterWrapper = aMaster;
  aMaster->GetConnectionFashion(mMasterFashion);
  // Uses the flag fixed at construction, not mServesRobust, which Configure may have switched on
  // meanwhile. WriteMaster picks the signature by the same flag, so both directions agree.
  mReader->Start(false, mInitialRobust);
  // Requests made while the master was connecting already took ids.
  if (mChannels.empty()) mNextChannelId = ovSMUXChannelIds::kOpenerFirst;
  // mSendState is 1 while the signature is due, 2 between packets and 3 while a packet is going
  // out. Starting at 1 puts the signature ahead of packets queued during the connect.
  mSendState = 1;
  mOpen = true;
  {
    ovMutexLock lock(mLock);
    mRole = kOpener;
  }
  if (!mMasterTransport) OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s, establishing tunnel", mPeerId.get());
  // Write interest is needed even with an empty queue, since the signature has yet to leave.
  mWantRead = mWantWrite = true;
  Rearm();
  PostWaitingRequests();
  return NS_OK;
}

// Opens the tunnel on an accepted master. Unlike the opener it sends no signature, takes ids from
// the acceptor's range and may close itself when idle.
nsresult ovSMUXTunnel::StartAcceptor(const nsACString& aPeerId, ovISocketWrapper* aMaster, nsIEventQueue* aQueue,
                                     ovIAcceptedSocketListener* aServer, PRInt32 aBufferLevel) {
  NS_ENSURE_TRUE(aMaster, NS_ERROR_INVALID_ARG);
  nsCString fashion;
  aMaster->GetConnectionFashion(fashion);
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mReferenceIndicator, "mReferenceIndicator", NS_ERROR_UNEXPECTED);
    NS_ENSURE_TRUE(mRole == kNew, NS_ERROR_ALREADY_INITIALIZED);
    // A narrower test than KeepsAlive: "httpproxy" does not widen the flags here.
    if (fashion.EqualsLiteral("direct") || fashion.EqualsLiteral("callback")) mServesRobust = mServesPlain = true;
  }
  nsresult rv = Prepare(aPeerId, aQueue, aServer, aBufferLevel);
  NS_ENSURE_SUCCESS(rv, rv);
  mMasterWrapper = aMaster;
  mMasterFashion = fashion;
  mReader->Start(true, mInitialRobust);
  mNextChannelId = ovSMUXChannelIds::kAcceptorFirst;
  // Skips state 1, so the first bytes written are those of a packet.
  mSendState = 2;
  mOpen = true;
  {
    ovMutexLock lock(mLock);
    mRole = kAcceptor;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s, accepted tunnel", mPeerId.get());
  // Nothing is due for writing yet; Enqueue writes or asks for write events when the first packet
  // comes.
  mWantRead = true;
  Rearm();
  // Planned from the start, so an accepted master on which the peer opens no channel does not stay
  // up for good. An accepted SYN or a new request cancels it.
  PlanAutoClose(kAutoClose);
  PostWaitingRequests();
  return NS_OK;
}

NS_IMETHODIMP ovSMUXTunnel::Configure(nsISupports* aCallbacks, ovISocketWrapper* aConnection,
                                      ovIHostInfoStructure* aRemoteHost) {
  NS_ENSURE_TRUE(aConnection, NS_ERROR_INVALID_ARG);
  nsCString fashion;
  aConnection->GetConnectionFashion(fashion);
  const bool keepsAlive = KeepsAlive(fashion);
  nsCOMPtr<ovIPeerIdentification> identification;
  nsCString peer;
  // The remote's certificate is its peer identification.
  if (aRemoteHost && NS_SUCCEEDED(aRemoteHost->GetPeerIdentification(getter_AddRefs(identification))) &&
      identification)
    identification->GetPeerId(peer);
  if (!peer.IsEmpty()) {
    if (keepsAlive) {
      // The getters read these flags under the lock from whatever thread calls them, so they are
      // set under it too.
      ovMutexLock lock(mLock);
      mServesRobust = mServesPlain = true;
    }
    nsresult rv = aConnection->SetSecurity(6, aCallbacks, peer);
    // NS_ERROR_ALREADY_INITIALIZED is tolerated; any other failure goes back to the caller.
    if (rv != NS_ERROR_ALREADY_INITIALIZED) NS_ENSURE_SUCCESS(rv, rv);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s, tunnel master socket configured with security level %d",
                peer.get(), 6);
  }
  // Over these masters the first keep-alive leaves at once.
  if (!keepsAlive || !mEventQueue) return NS_OK;
  nsRefPtr<ovSMUXTunnel> self = this;
  // The keep-alive state belongs to the event queue. Role and mKeepAliveStarted are tested when
  // the event runs, because the tunnel may have closed or started its keep-alive since the post. A
  // packet made before the master is open waits in the queue.
  return OV_PostFunction(mEventQueue, [self]() {
    if (self->GetRole() == kOpener && !self->mKeepAliveStarted) self->StartKeepAlive(kKeepAliveTicks);
  });
}

// ---- the send queue and the writer ----

nsresult ovSMUXTunnel::ArmOutput() {
  NS_ENSURE_TRUE(mOpen, NS_ERROR_NOT_INITIALIZED);
  mWantWrite = true;
  Rearm();
  return NS_OK;
}

nsresult ovSMUXTunnel::ArmInput() {
  NS_ENSURE_TRUE(mOpen, NS_ERROR_NOT_INITIALIZED);
  mWantRead = true;
  Rearm();
  return NS_OK;
}

// Hands over both interests together, so a change to one does not lose the other. A failed request
// closes the tunnel, so callers must expect mOpen to be false afterwards.
void ovSMUXTunnel::Rearm() {
  if (!mOpen || !mMasterWrapper) return;
  nsresult rv = mMasterWrapper->RequestPoll(this, mWantRead ? PR_TRUE : PR_FALSE, mWantWrite ? PR_TRUE : PR_FALSE);
  if (NS_FAILED(rv)) CloseWithStatus(rv);
}

NS_IMETHODIMP ovSMUXTunnel::OnPollEvent(PRUint32 aFlags, ovISocketWrapper*) {
  // The master's events come on a polling thread; the tunnel runs on its queue.
  nsRefPtr<ovSMUXTunnel> self = this;
  // The captured reference keeps the tunnel alive until the event has run.
  return OV_PostFunction(mEventQueue, [self, aFlags]() { self->OnPolled(aFlags); });
}

void ovSMUXTunnel::OnPolled(PRUint32 aFlags) {
  if (!mOpen) return;
  // A failure counts as readable and writable, so the next Read or Write returns the actual error
  // and that code reaches CloseWithStatus.
  const bool failed = aFlags & OV_POLL_FAILURE_BITS;
  const bool readable = failed || (aFlags & OV_POLL_READABLE);
  const bool writable = failed || (aFlags & OV_POLL_WRITABLE);
  // Interest is cleared before the work, because ReadMaster and WriteMaster set it again when they
  // would block. If ReadMaster returns on a stalled channel the read interest stays off, and the
  // master is left unread.
  if (readable) mWantRead = false;
  if (writable) mWantWrite = mWriteBlocked = false;
  if (readable) ReadMaster();
  // Reading can close the tunnel, hence the fresh look at mOpen here and before Rearm.
  if (writable && mOpen) WriteMaster();
  if (mOpen) Rearm();
}

// Takes ownership of the packet; a null one counts as out of memory. It may write at once, and a
// failed write closes the tunnel, so callers cannot rely on the tunnel still being open when it
// returns.
nsresult ovSMUXTunnel::Enqueue(std::unique_ptr<ovSMUXPacket> aPacket) {
  NS_ENSURE_TRUE_LOGGED(aPacket, "packet", NS_ERROR_OUT_OF_MEMORY);
  // After the close, packets are dropped and reported as success.
  if (mShut) return NS_OK;
  // Control packets overtake the others but keep their own order: a queue of control A, payload,
  // FIN becomes A, B, payload, FIN when control B arrives. The others go to the back, so a FIN
  // stays behind its channel's earlier payloads.
  if (aPacket->IsControl()) {
    auto at = mSendQueue.begin();
    while (at != mSendQueue.end() && (*at)->IsControl()) ++at;
    mSendQueue.insert(at, std::move(aPacket));
  } else {
    mSendQueue.push_back(std::move(aPacket));
  }
  // Kept for the start, which has the writer drain the queue.
  if (!mOpen) return NS_OK;
  // A master that took the last bytes at once most likely takes these too:
  // no round trip through the polling thread to be told so. The reader's
  // dispatch, and a tunnel closing, leave their frames to the writer's
  // next turn.
  if (!mWriteBlocked && !mWriting && !mReading && GetRole() != kClosed) {
    WriteMaster();
    return NS_OK;
  }
  return ArmOutput();
}

// Sends one unit at a time: mOut holds the signature or a packet, and mOutAt tells how much of it
// has left. The next unit is loaded after the last byte of the current one, so a short or blocked
// write never mixes two packets.
void ovSMUXTunnel::WriteMaster() {
  // Calls made from within the loop can lead back here through Enqueue; the outer loop will pick
  // up what they queued.
  if (mWriting) return;
  nsRefPtr<ovSMUXTunnel> kungFuDeathGrip = this;
  mWriting = true;
  // Clears the flag on each way out of the method. It is declared after kungFuDeathGrip, so it is
  // destroyed first, while the tunnel it refers to still exists.
  struct Done {
    bool& mFlag;
    ~Done() { mFlag = false; }
  } writing{mWriting};
  while (mOpen) {
    if (mOutAt == mOut.size()) {
      mOut.clear();
      mOutAt = 0;
      if (mSendChannel) {
        // One payload per channel in flight: the next may be read.
        nsRefPtr<ovSMUXChannel> done = std::move(mSendChannel);
        // A channel that has left the map or has sent its RST gets no further read, as its data
        // could no longer be sent.
        if (mChannels.count(done->Id()) && !done->Has(ovSMUXChannel::kRstSent)) done->ArmUpperRead();
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Peer %s, virtual channel %d, payload send completed",
                     mPeerId.get(), int(done->Id()));
      }
      if (mSendState == 1) {
        const ovSMUXSignature& signature = SMUXSignatures[mInitialRobust ? 1 : 0];
        mOut.assign(signature.mText, signature.mLength);
      } else {
        mSendState = 2;
        // With nothing left, the writer returns without asking for write events. This is also
        // where a requested close takes effect, after the packets queued before it have gone out.
        if (mSendQueue.empty()) {
          bool closing;
          {
            ovMutexLock lock(mLock);
            closing = mCloseRequested;
          }
          if (closing) CloseWithStatus(NS_OK);
          return;
        }
        std::unique_ptr<ovSMUXPacket> packet = std::move(mSendQueue.front());
        mSendQueue.pop_front();
        const PRUint8 id = packet->Channel();
        // The RST is leaving the queue, so SendRst may queue a new one for this id again.
        if ((packet->HeaderWord() & ovSMUXPacket::kRstBit) && !packet->IsControl()) mQueuedRst.reset(id);
        nsRefPtr<ovSMUXChannel> channel;
        // Payloads are the packets that need a live channel. A FIN or RST is sent without one,
        // since its channel may already have been removed by the time its turn comes.
        if (packet->IsPayload()) {
          auto found = mChannels.find(id);
          if (found == mChannels.end()) {
            OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW,
                         "Peer %s, virtual channel %d, cannot send payload %d of bytes because channel has wanished",
                         mPeerId.get(), int(id), int(packet->Length()));
            continue;
          }
          channel = found->second;
        }
        unsigned char header[ovSMUXPacket::kMaxHeaderLength];
        const PRUint32 headerLength = packet->EncodeHeader(header);
        // Header and payload share one buffer, so a partial write can stop anywhere, even inside
        // the header, and go on from mOutAt.
        mOut.assign(reinterpret_cast<const char*>(header), headerLength);
        if (channel) {
          std::unique_ptr<char[]> payload = packet->TakePayload();
          if (payload) mOut.append(payload.get(), packet->Length());
          // Held until the buffer is flushed; the top of the loop then lets this channel read its
          // next payload.
          mSendChannel = channel;
          OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Peer %s, virtual channel %d, sending payload %d bytes",
                       mPeerId.get(), int(id), int(packet->Length()));
        }
        mSendState = 3;
      }
    }
    PRUint32 written = 0;
    nsresult rv = mMasterWrapper->Write(mOut.data() + mOutAt, PRUint32(mOut.size() - mOutAt), &written);
    if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
      // Makes Enqueue wait for the poll event rather than try the full socket again. OnPolled
      // clears it.
      mWriteBlocked = true;
      ArmOutput();
      return;
    }
    if (NS_FAILED(rv)) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Store to output stream fails with 0x%08x", rv);
      CloseWithStatus(rv);
      return;
    }
    mOutAt += written;
    // Written data serves as a sign of life too, so the count restarts and a keep-alive goes out
    // after kKeepAliveTicks ticks without a write.
    mTickCount = 0;
    if (mOutAt == mOut.size() && mSendState == 1) mSendState = 2;
  }
}

// ---- the reader ----

void ovSMUXTunnel::ReadMaster() {
  // A stalled channel stops reading for the whole tunnel, as its payload sits at the front of the
  // bytes not yet consumed. The mReading test keeps callbacks from starting a second pass.
  if (mReading || mStalledChannel) return;
  nsRefPtr<ovSMUXTunnel> kungFuDeathGrip = this;
  mReading = true;
  for (int round = 0; mOpen; ++round) {
    // Leftover bytes come first. If 4096 bytes were read and 1500 taken before a stall, the next
    // pass resumes at byte 1500 without touching the master.
    if (mInAt == mInEnd) {
      // Tested just when the buffer is used up, so a pass does not end with bytes waiting in mIn.
      // Asking for input again lets the polling thread bring the reader back.
      if (round >= kReadRounds) {
        ArmInput();
        break;
      }
      PRUint32 read = 0;
      nsresult rv = mMasterWrapper->Read(mIn.get(), mChunkSize, &read);
      if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
        ArmInput();
        break;
      }
      // A successful read of zero bytes means the peer has ended the connection.
      if (NS_SUCCEEDED(rv) && read == 0) rv = NS_BASE_STREAM_CLOSED;
      if (NS_FAILED(rv)) {
        mReading = false;
        CloseWithStatus(rv);
        return;
      }
      mInAt = 0;
      mInEnd = read;
      // Any bytes count as life from the peer, not just keep-alive packets.
      mLastDataReceived = mClock->Now();
      mLastDataRecorded = true;
    }
    PRUint32 taken = 0;
    // Calls back into OnHeader, OnPayload and OnPayloadDone, which may change the channel map or
    // close the tunnel; mOpen is therefore tested before the result.
    nsresult rv = mReader->Consume(mIn.get() + mInAt, mInEnd - mInAt, &taken);
    mInAt += taken;
    if (!mOpen) break;
    if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
      // A channel without room holds the master back until it drains.
      auto found = mChannels.find(mReader->Channel());
      if (found != mChannels.end()) {
        // Input is not armed on this path. Reading resumes from OnChannelUpperWritable, or from
        // ResetStalledChannel when the wait lasts too long.
        mStalledChannel = found->second;
        mStalledSince = mClock->Now();
        mStalledChannel->ArmUpperWrite();
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW,
                     "Peer %s, virtual channel %d, receiving payload but socket adapter would block", mPeerId.get(),
                     int(mReader->Channel()));
      }
      break;
    }
    if (NS_FAILED(rv)) {
      mReading = false;
      CloseWithStatus(rv);
      return;
    }
  }
  mReading = false;
}

// Reports from a channel other than the stalled one are ignored. The stall is cleared before
// ReadMaster, which would otherwise return at once.
void ovSMUXTunnel::OnChannelUpperWritable(ovSMUXChannel* aChannel) {
  if (mStalledChannel != aChannel) return;
  mStalledChannel = nullptr;
  // The wait was ours, not the peer's silence.
  mLastDataReceived = mClock->Now();
  ReadMaster();
}

// Acts on one packet header. Trouble with a single channel is answered by an RST on that id and
// NS_OK, so the other channels live on. aDeliver is set just for a payload that has somewhere to
// go.
nsresult ovSMUXTunnel::OnHeader(const ovSMUXHeader& aHeader, bool* aDeliver) {
  const PRUint8 id = aHeader.mChannel;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW,
               "Peer %s, received packet header, virtual channel %d, IsPayload %d, IsSYN %d, IsFIN %d, IsRST %d, "
               "payload len %d bytes",
               mPeerId.get(), int(id), int(aHeader.mType == ovSMUXHeader::kPayload),
               int(aHeader.mType == ovSMUXHeader::kSyn), int(aHeader.mType == ovSMUXHeader::kFin),
               int(aHeader.mType == ovSMUXHeader::kRst), int(aHeader.mLength));
  auto found = mChannels.find(id);
  // A counted reference, since RemoveChannel may drop the map's one while the channel is still
  // used below.
  nsRefPtr<ovSMUXChannel> channel = found == mChannels.end() ? nullptr : found->second;
  const bool opener = GetRole() == kOpener;
  switch (aHeader.mType) {
    case ovSMUXHeader::kControl:
      if (aHeader.mKind == ovSMUXPacket::kKeepAlive) {
        // The acceptor begins its own keep-alive on hearing the first from the opener. It starts
        // counting at zero, so its first packet follows a full round of ticks.
        if (!opener && !mKeepAliveStarted) StartKeepAlive(0);
      } else if (aHeader.mKind == ovSMUXPacket::kSubsequentTunnel && opener) {
        // The acceptor has run out of ids; the opener is the side that connects, so it makes the
        // further tunnel.
        CreateSubsequentTunnel();
      }
      return NS_OK;
    case ovSMUXHeader::kSyn: {
      if (!aHeader.NamesChannel()) return NS_OK;
      if (ovSMUXChannelIds::IsOwn(id, opener)) {
        // The peer's answer to a channel this side asked for.
        if (!channel || !channel->mPendingListener) {
          // Also covers a repeated answer: the first one moved the listener out, so the second
          // finds none.
          SendRst(id, channel);
          return NS_OK;
        }
        // Moving the listener out ensures it is told once, even if the channel is closed later.
        nsCOMPtr<ovIConnectionMechanismListener> listener = std::move(channel->mPendingListener);
        nsCOMPtr<ovISocketWrapper> wrapper;
        nsresult rv = BuildChannelSocket(id, getter_AddRefs(wrapper));
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Peer %s, virtual channel %d established with result 0x%08x",
                    mPeerId.get(), int(id), rv);
        if (NS_FAILED(rv)) {
          // SendRst marks the channel, so it precedes the removal. The listener is told last, when
          // the map is settled, because it may make new calls into the tunnel.
          SendRst(id, channel);
          RemoveChannel(id);
          listener->OnMechanismResult(nullptr, rv, nullptr);
          return NS_OK;
        }
        listener->OnMechanismResult(nullptr, NS_OK, wrapper);
        return NS_OK;
      }
      nsCOMPtr<ovISocketWrapper> wrapper;
      nsresult rv = BuildChannelSocket(id, getter_AddRefs(wrapper));
      // The server sees the socket before the peer gets its answer; a refusal turns into an RST in
      // place of the SYN.
      if (NS_SUCCEEDED(rv)) rv = mProtocolServer ? mProtocolServer->OnSocketAccepted(wrapper) : NS_ERROR_NOT_AVAILABLE;
      if (NS_FAILED(rv)) {
        // Looked up again because BuildChannelSocket may have added an entry and the server's
        // callback may have changed the map.
        found = mChannels.find(id);
        SendRst(id, found == mChannels.end() ? nullptr : found->second.get());
        // Removes just an entry that was not there before this SYN. A SYN repeated for a connected
        // channel fails with NS_ERROR_ALREADY_CONNECTED; that entry stays, marked kRstSent, until
        // the peer's RST removes it.
        if (!channel) RemoveChannel(id);
        return NS_OK;
      }
      CancelAutoClose();
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Peer %s, virtual channel %d accepted", mPeerId.get(), int(id));
      return Enqueue(ovSMUXPacket::Syn(id));
    }
    case ovSMUXHeader::kFin:
      // Unknown ids are no business of the tunnel's.
      if (!aHeader.NamesChannel() || !channel) return NS_OK;
      // A FIN for a channel still waiting for its SYN answer is handled as an RST, so the waiting
      // listener hears of the failure.
      if (!channel->mBidiPipe) {
        ovSMUXHeader rst = aHeader;
        rst.mType = ovSMUXHeader::kRst;
        return OnHeader(rst, aDeliver);
      }
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Peer %s, virtual channel %d received FIN", mPeerId.get(), int(id));
      channel->mBidiPipe->CloseChannel(NS_OK);
      channel->Set(ovSMUXChannel::kFinReceived);
      // The id is freed once FINs have gone both ways. If this side's FIN is still to come,
      // SendFin does the removal.
      if (channel->Has(ovSMUXChannel::kFinSent)) RemoveChannel(id);
      return NS_OK;
    case ovSMUXHeader::kRst: {
      if (!aHeader.NamesChannel() || !channel) return NS_OK;
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Peer %s, virtual channel %d received RST", mPeerId.get(), int(id));
      // An RST is answered with an RST unless one was sent already. The exchange ends there, as
      // the other side then finds no channel and ignores it.
      SendRst(id, channel);
      RemoveChannel(id);
      nsCOMPtr<ovIConnectionMechanismListener> listener = std::move(channel->mPendingListener);
      if (listener) listener->OnMechanismResult(nullptr, NS_ERROR_NET_RESET, nullptr);
      if (channel->mBidiPipe) channel->mBidiPipe->CloseChannel(NS_ERROR_NET_RESET);
      return NS_OK;
    }
    case ovSMUXHeader::kPayload:
      // aDeliver stays untouched, so these bytes are not handed on. An unknown id gets no reply; a
      // channel that exists but cannot take data is reset.
      if (!channel || !channel->mBidiPipe || channel->Has(ovSMUXChannel::kUpperClosed)) {
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Peer %s, virtual channel %d, sweeping payload %d bytes",
                     mPeerId.get(), int(id), int(aHeader.mLength));
        if (channel) SendRst(id, channel);
        return NS_OK;
      }
      *aDeliver = true;
      return NS_OK;
  }
  return NS_OK;
}

// Passes payload bytes to the channel's user. On NS_BASE_STREAM_WOULD_BLOCK, aTaken tells how far
// it got, and ReadMaster treats the channel as stalled.
nsresult ovSMUXTunnel::OnPayload(PRUint8 aId, const char* aBytes, PRUint32 aCount, PRUint32* aTaken) {
  auto found = mChannels.find(aId);
  if (found == mChannels.end() || !found->second->mBidiPipe) return NS_ERROR_FAILURE;
  nsRefPtr<ovSMUXChannel> channel = found->second;
  nsresult rv = channel->Has(ovSMUXChannel::kUpperClosed)
                    ? NS_BASE_STREAM_CLOSED
                    : channel->mBidiPipe->InPipeOutputEnd()->Write(aBytes, aCount, aTaken);
  if (rv == NS_BASE_STREAM_WOULD_BLOCK) return rv;
  if (NS_FAILED(rv)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Peer %s, channel %d, cannot receive payload, result 0x%08x",
                mPeerId.get(), int(aId), rv);
    // From now on OnHeader turns away further payloads for this channel, which stays in the map
    // until the peer's RST arrives.
    channel->Set(ovSMUXChannel::kUpperClosed);
    channel->mBidiPipe->CloseChannel(NS_ERROR_NET_INTERRUPT);
    SendRst(aId, channel);
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

void ovSMUXTunnel::OnPayloadDone(PRUint8 aId) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Peer %s, virtual channel %d, payload receive completed", mPeerId.get(),
               int(aId));
}

// ---- channels ----

void ovSMUXTunnel::SendRst(PRUint8 aId, ovSMUXChannel* aChannel) {
  if (aChannel) {
    if (aChannel->Has(ovSMUXChannel::kRstSent)) return;
    aChannel->Set(ovSMUXChannel::kRstSent);
  }
  // A peer that never reads cannot grow the queue with RSTs.
  if (mQueuedRst.test(aId)) return;
  mQueuedRst.set(aId);
  Enqueue(ovSMUXPacket::Rst(aId));
}

// The FIN queues behind payloads already waiting. The channel goes now if the peer's FIN has come,
// otherwise when it does.
void ovSMUXTunnel::SendFin(ovSMUXChannel* aChannel) {
  Enqueue(ovSMUXPacket::Fin(aChannel->Id()));
  aChannel->Set(ovSMUXChannel::kFinSent);
  if (aChannel->Has(ovSMUXChannel::kFinReceived)) RemoveChannel(aChannel->Id());
}

void ovSMUXTunnel::RemoveChannel(PRUint8 aId) {
  auto found = mChannels.find(aId);
  if (found == mChannels.end()) return;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Peer %s, virtual channel %d wanishing", mPeerId.get(), int(aId));
  // Keeps the channel alive past the erase, until the method returns.
  nsRefPtr<ovSMUXChannel> channel = std::move(found->second);
  mChannels.erase(found);
  if (mStalledChannel == channel) mStalledChannel = nullptr;
  channel->DropTunnel();
  // An idle close is considered when the last channel goes; during CloseWithStatus the map has
  // already been emptied.
  if (!mChannels.empty() || !mOpen) return;
  bool plan;
  bool longClose;
  {
    ovMutexLock lock(mLock);
    // The acceptor alone closes on idleness, and not while requests wait.
    plan = mRole == kAcceptor && mPendingRequests.empty();
    longClose = mServesRobust && !mServesPlain;
  }
  // A tunnel that serves robust but not plain gets the long delay whatever its master's fashion.
  // Otherwise "direct" and "mux" masters get the short delay, and others stay open.
  if (plan && (mMasterFashion.EqualsLiteral("direct") || mMasterFashion.EqualsLiteral("mux") || longClose))
    PlanAutoClose(longClose ? kAutoCloseLong : kAutoClose);
}

// Serves both directions: for a requested channel it completes the entry made by HandleRequest,
// for an incoming one it adds the entry. A failure after that leaves an entry without a pipe,
// which the caller removes.
nsresult ovSMUXTunnel::BuildChannelSocket(PRUint8 aId, ovISocketWrapper** aWrapper) {
  // Ids 0 and 1 are not given to channels.
  NS_ENSURE_TRUE(aId >= 2, NS_ERROR_ABORT);
  auto found = mChannels.find(aId);
  nsRefPtr<ovSMUXChannel> channel;
  if (found != mChannels.end()) {
    channel = found->second;
    NS_ENSURE_TRUE(!channel->mBidiPipe, NS_ERROR_ALREADY_CONNECTED);
  } else {
    channel = new (std::nothrow) ovSMUXChannel(aId, this);
    NS_ENSURE_TRUE_LOGGED(channel, "session", NS_ERROR_OUT_OF_MEMORY);
    mChannels[aId] = channel;
  }
  nsRefPtr<ovFileDescBidiPipeAdapter> adapter = new (std::nothrow) ovFileDescBidiPipeAdapter();
  NS_ENSURE_TRUE_LOGGED(adapter, "adapter", NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = adapter->Init(mMasterWrapper, mEventQueue, mBufferLevel);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISocketWrapper> wrapper;
  rv = adapter->GetFDWrapper(getter_AddRefs(wrapper));
  NS_ENSURE_SUCCESS(rv, rv);
  channel->mBidiPipe = adapter;
  // The listener is in place before the first read is armed, so no event from the pipe goes
  // unheard.
  adapter->SetPipeListener(channel);
  channel->ArmUpperRead();
  // A tunnel that uses this socket as its master sees "mux" as the fashion, which RemoveChannel
  // tests for.
  wrapper->SetConnectionFashion(NS_LITERAL_CSTRING("mux"));
  // The caller receives a counted reference of its own.
  NS_ADDREF(*aWrapper = wrapper);
  return NS_OK;
}

void ovSMUXTunnel::OnChannelUpperReadable(ovSMUXChannel* aChannel) {
  auto found = mChannels.find(aChannel->Id());
  // The pointer is compared as well as the id, since the id may by now belong to a newer channel.
  if (found == mChannels.end() || found->second != aChannel) return;
  if (aChannel->Has(ovSMUXChannel::kRstSent) || aChannel->Has(ovSMUXChannel::kFinSent) || !aChannel->mBidiPipe)
    return;
  nsIAsyncInputStream* upper = aChannel->mBidiPipe->OutPipeInputEnd();
  PRUint32 available = 0;
  nsresult rv = upper->Available(&available);
  // A failing Available means the user closed its end, which the peer learns through a FIN.
  if (NS_FAILED(rv)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Peer %s, virtual channel %d closed from upper level", mPeerId.get(),
                 int(aChannel->Id()));
    SendFin(aChannel);
    return;
  }
  if (available == 0) {
    aChannel->ArmUpperRead();
    return;
  }
  // With 4096-byte chunks, 10000 waiting bytes go out as payloads of 4096, 4096 and 1808 bytes,
  // each read after the one before has been written.
  const PRUint32 count = std::min(available, mChunkSize);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[count]);
  if (!buffer) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "NS_ENSURE_TRUE(%s) failed", "payloadData");
    return;
  }
  PRUint32 read = 0;
  rv = upper->Read(buffer.get(), count, &read);
  if (NS_FAILED(rv) || read == 0) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW,
                 "Peer %s, virtual channel %d cannot read %d bytes (avail = %d, rv = %08x, numRead=%d) => sending FIN",
                 mPeerId.get(), int(aChannel->Id()), int(count), int(available), rv, int(read));
    SendFin(aChannel);
    return;
  }
  // Reading is not armed again here. WriteMaster does so when this payload has left, which limits
  // each channel to one payload in the queue.
  Enqueue(ovSMUXPacket::Payload(aChannel->Id(), std::move(buffer), read));
}

// ---- channel requests ----

NS_IMETHODIMP ovSMUXTunnel::RequestChannel(ovIConnectionMechanismListener* aListener) {
  NS_ENSURE_TRUE(aListener, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovITimerHandle> autoClose;
  nsCOMPtr<nsIEventQueue> queue;
  {
    ovMutexLock lock(mLock);
    // After the close nothing would take the request from the list, so it is refused at once.
    NS_ENSURE_TRUE(mRole != kClosed, NS_ERROR_NET_RESET);
    mPendingRequests.push_back(aListener);
    // The request is added and the timer taken under one lock, so OnAutoClose, which tests the
    // list under the same lock, cannot overlook it.
    autoClose = std::move(mAutoCloseTimer);
  }
  if (autoClose) {
    autoClose->Cancel();
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Peer %s, automatic close canceled", mPeerId.get());
  }
  // Before the start-up the request waits for it.
  if (!mEventQueue) return NS_OK;
  nsRefPtr<ovSMUXTunnel> self = this;
  // One event per request, yet each event takes whichever request is at the front, so they are
  // served in order of arrival.
  nsresult rv = OV_PostFunction(mEventQueue, [self]() { self->HandleRequest(); });
  NS_ENSURE_TRUE_LOGGED(NS_SUCCEEDED(rv), "event", rv);
  return NS_OK;
}

void ovSMUXTunnel::PostWaitingRequests() {
  size_t waiting;
  {
    ovMutexLock lock(mLock);
    waiting = mPendingRequests.size();
  }
  nsRefPtr<ovSMUXTunnel> self = this;
  // Some of these requests may have an event already. The surplus event finds an empty list in
  // HandleRequest and does nothing.
  for (size_t i = 0; i < waiting; ++i) OV_PostFunction(mEventQueue, [self]() { self->HandleRequest(); });
}

void ovSMUXTunnel::HandleRequest() {
  nsCOMPtr<ovIConnectionMechanismListener> request;
  bool opener;
  {
    ovMutexLock lock(mLock);
    // The list may be empty because SetNextTunnel moved the requests on or CloseWithStatus took
    // them.
    if (mPendingRequests.empty() || mRole == kClosed) return;
    request = std::move(mPendingRequests.front());
    mPendingRequests.pop_front();
    opener = mRole == kOpener;
  }
  // Searches from mNextChannelId for an id not in the map; a negative result means none is free.
  const int id = ovSMUXChannelIds::FindFree(mNextChannelId, [this](PRUint8 aId) { return mChannels.count(aId) != 0; });
  if (id >= 0) {
    nsRefPtr<ovSMUXChannel> channel = new (std::nothrow) ovSMUXChannel(PRUint8(id), this);
    if (!channel) {
      request->OnMechanismResult(nullptr, NS_ERROR_OUT_OF_MEMORY, nullptr);
      return;
    }
    // Listener and entry are stored before Enqueue, which may write at once. The listener hears
    // the outcome when OnHeader gets the peer's SYN or RST.
    channel->mPendingListener = request;
    mChannels[PRUint8(id)] = channel;
    Enqueue(ovSMUXPacket::Syn(PRUint8(id)));
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Peer %s, requesting virtual channel %d", mPeerId.get(), id);
    // The next search begins past this id rather than at the one just used.
    mNextChannelId = ovSMUXChannelIds::Next(PRUint8(id));
    return;
  }
  nsCOMPtr<ovISMUXTunnel> next;
  {
    ovMutexLock lock(mLock);
    next = mNextTunnel;
    if (!next) {
      // Back to the front, so the order of requests holds. mSubsequentPending ensures that one
      // further tunnel is asked for, however many requests wait.
      mPendingRequests.push_front(request);
      if (mSubsequentPending) return;
      mSubsequentPending = true;
    }
  }
  if (next) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Peer %s, asking subsequest tunnel to establish virtual channel",
                mPeerId.get());
    if (NS_FAILED(next->RequestChannel(request))) request->OnMechanismResult(nullptr, NS_ERROR_NET_RESET, nullptr);
  } else if (!opener) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH,
                "Peer %s, sending callback packet because this tunnel is out of outgoing channels", mPeerId.get());
    // The acceptor does not connect by itself; the opener reacts to this packet in OnHeader by
    // creating the tunnel.
    Enqueue(ovSMUXPacket::Control(ovSMUXPacket::kSubsequentTunnel));
  } else {
    CreateSubsequentTunnel();
  }
}

void ovSMUXTunnel::CreateSubsequentTunnel() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Peer %s, creating subsequest tunnel", mPeerId.get());
  if (!mOwner || !mNetworkContext) return;
  nsCOMPtr<ovISMUXTunnel> tunnel;
  nsresult rv = mOwner->CreateTunnel(getter_AddRefs(tunnel));
  if (NS_SUCCEEDED(rv)) rv = tunnel->Establish(mNetworkContext, mPeerId);
  // Establish merely begins the connect. Linking right away moves the waiting requests there,
  // where their packets stay queued until the master opens.
  if (NS_SUCCEEDED(rv)) rv = SetNextTunnel(tunnel);
  if (NS_FAILED(rv))
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", rv);
}

// ---- chains ----

NS_IMETHODIMP ovSMUXTunnel::SetPrevTunnel(ovISMUXTunnel* aTunnel) {
  ovMutexLock lock(mLock);
  mPrevTunnel = aTunnel;
  return NS_OK;
}

// Sets the link and nothing else, whereas SetNextTunnel would pass the tunnel on to the end of the
// chain.
void ovSMUXTunnel::ReplaceNext(ovISMUXTunnel* aNext) {
  ovMutexLock lock(mLock);
  mNextTunnel = aNext;
}

NS_IMETHODIMP ovSMUXTunnel::SetNextTunnel(ovISMUXTunnel* aTunnel) {
  if (!aTunnel) {
    nsCOMPtr<ovISMUXTunnel> next;
    {
      ovMutexLock lock(mLock);
      next = std::move(mNextTunnel);
    }
    if (next) next->SetPrevTunnel(nullptr);
    return NS_OK;
  }
  nsCOMPtr<ovISMUXTunnel> passOn;
  std::deque<nsCOMPtr<ovIConnectionMechanismListener>> moved;
  {
    ovMutexLock lock(mLock);
    if (mNextTunnel) {
      // A new tunnel goes to the end of the chain: with A linked to B, adding C to A makes C the
      // next of B.
      passOn = mNextTunnel;
    } else {
      if (mRole == kClosed) {
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s, cannot joint with subsequent tunnel, this channel closed",
                       mPeerId.get());
        return NS_ERROR_FAILURE;
      }
      mNextTunnel = aTunnel;
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Peer %s, joining tunnel with subsequent tunnel", mPeerId.get());
      // Swapped under the lock that sets the link, so a request either moves now or finds
      // mNextTunnel later.
      moved.swap(mPendingRequests);
      mSubsequentPending = false;
    }
  }
  if (passOn) return passOn->SetNextTunnel(aTunnel);
  aTunnel->SetPrevTunnel(this);
  // Requests still waiting here go on there, asked for or not.
  if (!moved.empty())
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Peer %s, delegating %d requests to new channel", mPeerId.get(),
                int(moved.size()));
  for (auto& request : moved) {
    nsresult rv = aTunnel->RequestChannel(request);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Three cases: with a predecessor, the neighbours are joined; at the head, the map gets the next
// tunnel in this one's place; alone, the map entry is dropped. Close and CloseWithStatus both come
// here, and the second time the links are already empty.
void ovSMUXTunnel::Unlink() {
  // The links are taken under this tunnel's lock and the neighbours told
  // after it: two tunnel locks are never held together.
  nsCOMPtr<ovISMUXTunnel> prev;
  nsCOMPtr<ovISMUXTunnel> next;
  {
    ovMutexLock lock(mLock);
    prev = std::move(mPrevTunnel);
    next = std::move(mNextTunnel);
  }
  if (prev) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Peer %s, removing tunnel from inside of tunnel chain", mPeerId.get());
    static_cast<ovSMUXTunnel*>(prev.get())->ReplaceNext(next);
    if (next) next->SetPrevTunnel(prev);
  } else if (next) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Peer %s, altering tunnel in map with %p", mPeerId.get(), next.get());
    if (mOwner && !mPeerId.IsEmpty()) static_cast<ovMuxTunnelMap*>(mOwner.get())->ReplaceIf(mPeerId, this, next);
    next->SetPrevTunnel(nullptr);
  } else if (mOwner && !mPeerId.IsEmpty()) {
    static_cast<ovMuxTunnelMap*>(mOwner.get())->ReplaceIf(mPeerId, this, nullptr);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Peer %s, tunnel removed from map", mPeerId.get());
  }
}

// ---- closing ----

NS_IMETHODIMP ovSMUXTunnel::Close(PRBool aCloseChain) {
  nsCOMPtr<ovISMUXTunnel> prev;
  nsCOMPtr<ovISMUXTunnel> next;
  bool first = false;
  {
    ovMutexLock lock(mLock);
    // The neighbours are copied on the first call alone. This ends the recursion along the chain,
    // as a tunnel already asked to close passes nothing on.
    if (!mCloseRequested) {
      first = true;
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s, tunnel demanded to close", mPeerId.get());
      if (aCloseChain) {
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s, demanded to close all established tunnels", mPeerId.get());
        prev = mPrevTunnel;
        next = mNextTunnel;
      }
      mCloseRequested = true;
    }
  }
  // Unlinked before the queued packets are flushed, so the map and the chain stop offering this
  // tunnel while it drains.
  if (first) Unlink();
  if (prev) prev->Close(PR_TRUE);
  if (next) next->Close(PR_TRUE);
  // The writer closes once the queue is empty; a master still being
  // connected is given up.
  nsRefPtr<ovSMUXTunnel> self = this;
  if (mEventQueue)
    OV_PostFunction(mEventQueue, [self]() {
      if (self->mOpen)
        self->WriteMaster();
      else
        self->CloseWithStatus(NS_OK);
    });
  return NS_OK;
}

// Ends the tunnel at once, without flushing: channels, waiting requests, timers, master and links
// all go. It works from any stage after construction, and a repeat call returns early.
void ovSMUXTunnel::CloseWithStatus(nsresult aStatus) {
  // Listeners and Unlink can release the last outside references while this still runs.
  nsRefPtr<ovSMUXTunnel> kungFuDeathGrip = this;
  nsCOMPtr<ovITimerHandle> autoClose;
  nsCOMPtr<ovITimerHandle> keepAlive;
  std::deque<nsCOMPtr<ovIConnectionMechanismListener>> requests;
  {
    ovMutexLock lock(mLock);
    if (mRole == kClosed && !mOpen && !mMasterTransport) return;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s, closing tunnel, state %x", mPeerId.get(), aStatus);
    // Everything shared is gathered under the lock and acted on after it, since cancelling and
    // notifying run other code that may call back in.
    autoClose = std::move(mAutoCloseTimer);
    keepAlive = std::move(mKeepAliveTimer);
    mRole = kClosed;
    requests.swap(mPendingRequests);
  }
  if (autoClose) autoClose->Cancel();
  if (keepAlive) keepAlive->Cancel();
  // Pipes get aStatus itself, but a pending listener has no socket to receive, so even a close
  // with NS_OK reaches it as a failure.
  const nsresult failure = NS_FAILED(aStatus) ? aStatus : NS_ERROR_NET_RESET;
  std::map<PRUint8, nsRefPtr<ovSMUXChannel>> channels;
  // The map is emptied before any callback, so code called from the loop finds no half-closed
  // channels.
  channels.swap(mChannels);
  mSendChannel = nullptr;
  mStalledChannel = nullptr;
  for (auto& entry : channels) {
    nsRefPtr<ovSMUXChannel> channel = entry.second;
    // The channel lets go of the tunnel first, before its pipe is closed.
    channel->DropTunnel();
    if (channel->mBidiPipe) channel->mBidiPipe->CloseChannel(aStatus);
    nsCOMPtr<ovIConnectionMechanismListener> listener = std::move(channel->mPendingListener);
    if (listener) listener->OnMechanismResult(nullptr, failure, nullptr);
  }
  for (auto& request : requests) request->OnMechanismResult(nullptr, NS_ERROR_NET_RESET, nullptr);
  mSendQueue.clear();
  mOpen = false;
  // Makes Enqueue discard packets from here on, rather than hold them for a start that will not
  // come.
  mShut = true;
  if (mMasterWrapper) mMasterWrapper->Close();
  if (mMasterTransport) mMasterTransport->Close(aStatus);
  // With both cleared, a late OnOutputStreamReady does nothing and a repeated close passes the
  // test at the top.
  mMasterTransport = nullptr;
  mConnectStream = nullptr;
  Unlink();
  // Held since Establish or Accept, and released as the last step of the close.
  mShutdownReference = nullptr;
}

// ---- timers ----

void ovSMUXTunnel::PlanAutoClose(PRUint32 aMilliseconds) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Peer %s, planning tunnel automatic close in %d ms", mPeerId.get(),
              int(aMilliseconds));
  nsCOMPtr<ovITimerHandle> handle;
  // The new timer is scheduled before the old is dropped, so if this fails an earlier plan stays
  // in force.
  if (NS_FAILED(mClock->Schedule(aMilliseconds, mEventQueue, this, kAutoCloseTimer, getter_AddRefs(handle)))) return;
  nsCOMPtr<ovITimerHandle> previous;
  {
    ovMutexLock lock(mLock);
    previous = std::move(mAutoCloseTimer);
    mAutoCloseTimer = handle;
  }
  if (previous) previous->Cancel();
}

void ovSMUXTunnel::CancelAutoClose() {
  nsCOMPtr<ovITimerHandle> handle;
  {
    ovMutexLock lock(mLock);
    handle = std::move(mAutoCloseTimer);
  }
  if (!handle) return;
  handle->Cancel();
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Peer %s, automatic close canceled", mPeerId.get());
}

// Both timers end up here on mEventQueue; other names are ignored.
NS_IMETHODIMP ovSMUXTunnel::OnTimer(const char* aName, nsISupports*) {
  if (aName && !strcmp(aName, kAutoCloseTimer))
    OnAutoClose();
  else if (aName && !strcmp(aName, kKeepAliveTimer))
    OnKeepAliveTick();
  return NS_OK;
}

void ovSMUXTunnel::OnAutoClose() {
  {
    ovMutexLock lock(mLock);
    mAutoCloseTimer = nullptr;
    // Tested again because a timer whose event is already under way may come through despite a
    // cancel.
    if (!mPendingRequests.empty() || mRole == kClosed) return;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s, automatic close engaged", mPeerId.get());
    PRBool referenced = PR_FALSE;
    if (mReferenceIndicator) mReferenceIndicator->IsReferenced(&referenced);
    // Someone holds a reference from HoldReference. No new timer is set here; the next plan comes
    // when RemoveChannel finds the map empty.
    if (referenced) return;
    // Dropped under the same lock as the test, so HoldReference cannot hand out a reference
    // between the decision and the close.
    mReferenceIndicator = nullptr;
  }
  CloseWithStatus(NS_BASE_STREAM_CLOSED);
}

// aTicks is where the count starts: zero waits a full round, kKeepAliveTicks makes the first tick
// send at once.
void ovSMUXTunnel::StartKeepAlive(PRUint32 aTicks) {
  mKeepAliveStarted = true;
  mTickCount = aTicks;
  if (aTicks >= kKeepAliveTicks) {
    // The first keep-alive leaves at once.
    OnKeepAliveTick();
    return;
  }
  nsCOMPtr<ovITimerHandle> handle;
  if (NS_FAILED(mClock->Schedule(kKeepAliveTick, mEventQueue, this, kKeepAliveTimer, getter_AddRefs(handle)))) return;
  ovMutexLock lock(mLock);
  mKeepAliveTimer = handle;
}

// Does two jobs on each tick: checks how long the peer or a stalled channel has been silent, and
// sends a keep-alive when this side has been quiet. The timer fires once, so each tick schedules
// the next.
void ovSMUXTunnel::OnKeepAliveTick() {
  if (GetRole() == kClosed) return;
  // Interval times are unsigned 32-bit and wrap around. The differences below still hold: from
  // 0xFFFFFFFB to 5 gives 10.
  const PRIntervalTime now = mClock->Now();
  const PRIntervalTime silence = ovIntervalClock::FromMilliseconds(kSilence);
  // During a stall nothing is read from the master, so its silence says nothing about the peer;
  // the channel's own wait is measured instead, with the limit turned from seconds into
  // milliseconds.
  if (mStalledChannel) {
    // The tunnel waits for a channel's reader, not for the peer.
    if (PRIntervalTime(now - mStalledSince) > ovIntervalClock::FromMilliseconds(mUnreadLimit * 1000))
      ResetStalledChannel();
  } else if (mLastDataRecorded && PRIntervalTime(now - mLastDataReceived) > silence) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s, keep alive perception timeout, closing tunnel",
                   mPeerId.get());
    mLastDataRecorded = false;
    CloseWithStatus(NS_ERROR_NET_RESET);
    return;
  }
  if (++mTickCount >= kKeepAliveTicks) {
    mTickCount = 0;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Peer %s, sending keep alive", mPeerId.get());
    Enqueue(ovSMUXPacket::Control(ovSMUXPacket::kKeepAlive));
  }
  // Sending, or resetting the stalled channel, can run into a write error that closes the tunnel;
  // the timer must not be set again then.
  if (GetRole() == kClosed) return;
  nsCOMPtr<ovITimerHandle> handle;
  if (NS_FAILED(mClock->Schedule(kKeepAliveTick, mEventQueue, this, kKeepAliveTimer, getter_AddRefs(handle)))) return;
  ovMutexLock lock(mLock);
  mKeepAliveTimer = handle;
}

// Gives up on a channel whose user does not read, so that the others can go on.
void ovSMUXTunnel::ResetStalledChannel() {
  // Moving the pointer out also ends the stall, without which ReadMaster below would return at
  // once.
  nsRefPtr<ovSMUXChannel> channel = std::move(mStalledChannel);
  OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s, virtual channel %d not read for %u s, resetting it",
                 mPeerId.get(), int(channel->Id()), unsigned(mUnreadLimit));
  // Payloads that follow for this channel are turned away by OnHeader.
  channel->Set(ovSMUXChannel::kUpperClosed);
  if (channel->mBidiPipe) channel->mBidiPipe->CloseChannel(NS_ERROR_NET_INTERRUPT);
  SendRst(channel->Id(), channel);
  // The payload that caused the stall is only partly delivered; its remainder has to be skipped
  // before the next header can be read.
  mReader->SweepRest();
  // The silence was caused by the stall, so the peer's time starts afresh.
  mLastDataReceived = mClock->Now();
  ReadMaster();
}
