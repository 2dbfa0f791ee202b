#include "network/core/src/ovProtocolServer.h"

#include <private/pprio.h>
#include <prerror.h>
#include <sys/socket.h>

#include <algorithm>
#include <new>

#include "core/static/ovInstanceHelpers.h"
#include "network/core/src/ovPostedFunction.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "ovICertificate.h"
#include "ovIPeerIdentification.h"
#include "ovITimer.h"
#include "ovLog.h"

#define OV_LOG_MODULE "protocolserver"

namespace {
const PRUint32 kPeekSize = 2048;
const PRUint32 kMaxWaited = 15000;

// Makes a plain TCP socket readable to poll only once at least aBytes wait
// (1 is the usual mark); false for anything else, whose readiness does not
// follow the socket's byte count (TLS above it, local socket pairs).
bool SetLowWater(ovISocketWrapper* aWrapper, PRUint32 aBytes) {
  PRFileDesc* fd = nullptr;
  if (NS_FAILED(aWrapper->GetFileDesc(&fd)) || !fd) return false;
  if (PR_GetIdentitiesLayer(fd, PR_NSPR_IO_LAYER) != fd) return false;
  const int os = int(PR_FileDesc2NativeHandle(fd));
  int domain = 0;
  socklen_t length = sizeof(domain);
  if (os < 0 || getsockopt(os, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0) return false;
  if (domain != AF_INET && domain != AF_INET6) return false;
  const int mark = int(aBytes);
  return setsockopt(os, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof(mark)) == 0;
}

const char* Shown(const nsCString& aAddress) { return aAddress.IsEmpty() ? "UNKNOWN" : aAddress.get(); }

bool InTlsHandshake(ovISocketWrapper* aWrapper) {
  nsCOMPtr<ovIFileDescWrapper> tcp = do_QueryInterface(aWrapper);
  PRBool pending = PR_FALSE;
  return tcp && NS_SUCCEEDED(tcp->IsHandshakePending(&pending)) && pending;
}

// Only a certificate names a peer.
bool Certified(ovISocketWrapper* aWrapper) {
  PRUint32 level = 0;
  if (NS_FAILED(aWrapper->GetSecurityLevel(&level)) || level == 0) return false;
  nsCOMPtr<ovIPeerIdentification> peer;
  if (NS_FAILED(aWrapper->GetPeerIdentification(getter_AddRefs(peer))) || !peer) return false;
  nsCOMPtr<ovICertificate> certificate;
  return NS_SUCCEEDED(peer->GetCertificate(getter_AddRefs(certificate))) && certificate;
}
}  // namespace

// ---- the acceptor handler ----

NS_IMPL_ISUPPORTS(ovProtocolAcceptorHandler, ovISocketWrapperListener, ovITimerCallback)

ovProtocolAcceptorHandler::ovProtocolAcceptorHandler(ovProtocolServer* aServer, ovISocketWrapper* aWrapper,
                                                     nsIEventQueue* aQueue, const nsACString& aAddress,
                                                     bool aLayered)
    : mServer(aServer), mWrapper(aWrapper), mQueue(aQueue), mAddress(aAddress), mLayered(aLayered) {}

nsresult ovProtocolAcceptorHandler::Start() {
  // Ready before the poll is armed: its event may run OnData at once.
  mPeekBuffer.reset(new (std::nothrow) char[kPeekSize]);
  NS_ENSURE_TRUE(mPeekBuffer, NS_ERROR_OUT_OF_MEMORY);
  mWait = 256;
  mWaited = 0;
  nsresult rv = mWrapper->RequestPoll(this, PR_TRUE, PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "New protocol acceptor handler");
  // A client that never sends a byte is given the same waits as one that
  // sends too little.
  return ScheduleWait();
}

nsresult ovProtocolAcceptorHandler::ScheduleWait() {
  nsresult rv;
  nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv)) rv = timer->ScheduleOnTimer(mWait, mQueue, this, nullptr);
  return rv;
}

void ovProtocolAcceptorHandler::Refuse() {
  mDone = true;
  mWrapper->Close();
  mServer->Forget(this);
}

NS_IMETHODIMP ovProtocolAcceptorHandler::OnPollEvent(PRUint32 aFlags, ovISocketWrapper*) {
  if (aFlags & (OV_POLL_EXCEPTION | OV_POLL_ERROR | OV_POLL_INVALID)) {
    Refuse();
    return NS_OK;
  }
  // A peer that hung up sends nothing more: what it sent is judged as it is.
  if (aFlags & OV_POLL_HANGUP) mHungUp.store(true);
  if (aFlags & OV_POLL_READABLE) {
    nsCOMPtr<ovProtocolAcceptorHandler> self(this);
    if (NS_FAILED(OV_PostFunction(mQueue, [self] { self->OnData(); }))) Refuse();
  } else if (aFlags & OV_POLL_HANGUP) {
    Refuse();
  }
  return NS_OK;
}

void ovProtocolAcceptorHandler::OnData() {
  if (mDone) return;
  PRUint32 peeked = 0;
  nsresult rv = mWrapper->Peek(mPeekBuffer.get(), kPeekSize, &peeked);
  // The read that ends a TLS handshake answers 0 even when application
  // data came with the handshake's last records: only a second look tells
  // an end of the stream from that.
  if (mLayered && NS_SUCCEEDED(rv) && peeked == 0) rv = mWrapper->Peek(mPeekBuffer.get(), kPeekSize, &peeked);
  if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
    mWrapper->RequestPoll(this, PR_TRUE, PR_FALSE);
    return;
  }
  // The accepting protocol reads with the usual mark.
  if (mLowWater) {
    SetLowWater(mWrapper, 1);
    mLowWater = false;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Incomming new data from %s",
              mAddress.IsEmpty() ? "UNKNOWN" : mAddress.get());
  if (NS_FAILED(rv) || peeked == 0) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Socket exception PR_GetError=%d, rv=0x%08x", int(PR_GetError()),
                   unsigned(rv));
    Refuse();
    return;
  }
  PRUint32 verdict = mServer->Recognize(mPeekBuffer.get(), peeked, mWrapper, mName);
  if (verdict == OV_PROTOCOL_ACCEPT) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Accepting \"%s\" protocol", mName.get());
    mDone = true;
    mServer->Forget(this);
    return;
  }
  if (verdict != OV_PROTOCOL_NEED_MORE || mHungUp.load()) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Refused protocol acceptance");
    Refuse();
    return;
  }
  // More data is needed: on a plain socket the poll answers as soon as a
  // byte more than these has come (a hello split across segments goes on
  // at once); a socket that cannot count them, or that woke with no more
  // than before, waits for the next timer firing, which peeks again.
  const bool grew = peeked > mPeeked;
  mPeeked = peeked;
  if (grew && peeked < kPeekSize && SetLowWater(mWrapper, peeked + 1)) {
    mLowWater = true;
    mWrapper->RequestPoll(this, PR_TRUE, PR_FALSE);
  }
}

// One chain of waits per connection, from its acceptance: each firing
// counts its wait and peeks again; past 15000 ms in all the connection is
// refused (the sixth wait, after about 16 s). Silent clients are covered too.
NS_IMETHODIMP ovProtocolAcceptorHandler::OnTimer(const char*, nsISupports*) {
  if (mDone) return NS_OK;
  mServer->NoteWaitStep();
  mWaited += mWait;
  if (mWaited > kMaxWaited) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Refusing protocol acceptance due to lack of data");
    Refuse();
    return NS_OK;
  }
  mWait *= 2;
  mWrapper->RequestPoll(this, PR_TRUE, PR_FALSE);
  nsresult rv = ScheduleWait();
  if (NS_FAILED(rv)) {
    // Without a timer the connection would stay open until the peer gives up.
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Cannot wait for more data, rv=0x%08x", unsigned(rv));
    Refuse();
  }
  return NS_OK;
}

// ---- the server ----

NS_IMPL_ISUPPORTS(ovProtocolServer, ovIProtocolServer, ovIAcceptedSocketListener, ovITimerCallback)

ovProtocolServer::ovProtocolServer(ovINetworkContext* aContext, nsIEventQueue* aQueue)
    : mNetworkContext(aContext), mEventQueue(aQueue) {}

PRUint32 ovProtocolServer::PendingCount() {
  ovMutexLock lock(mLock);
  return PRUint32(mPending.size());
}

void ovProtocolServer::Forget(ovProtocolAcceptorHandler* aHandler) {
  nsCOMPtr<ovProtocolAcceptorHandler> keep(aHandler);
  ovMutexLock lock(mLock);
  auto found = std::find(mPending.begin(), mPending.end(), aHandler);
  if (found != mPending.end()) mPending.erase(found);
}

NS_IMETHODIMP ovProtocolServer::OnSocketAccepted(ovISocketWrapper* aSocketWrapper) {
  NS_ENSURE_TRUE(aSocketWrapper, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovINetworkContext> context;
  nsCOMPtr<nsIEventQueue> queue;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
    queue = mEventQueue;
  }
  NS_ENSURE_TRUE(context, NS_ERROR_FAILURE);
  PRInt32 state = 0;
  NS_ENSURE_SUCCESS(context->GetRunState(&state), NS_ERROR_FAILURE);
  NS_ENSURE_TRUE(state != OV_RUNSTATE_STOPPED, NS_ERROR_FAILURE);

  // Back from a protocol that layered it (TLS): recognised anew, no
  // stranger meanwhile.
  Unwatch(aSocketWrapper);
  nsCOMPtr<ovProtocolAcceptorHandler> handler = new (std::nothrow) ovProtocolAcceptorHandler(
      this, aSocketWrapper, queue, OV_PeerAddrToText(aSocketWrapper), InTlsHandshake(aSocketWrapper));
  NS_ENSURE_TRUE(handler, NS_ERROR_OUT_OF_MEMORY);
  // Connections that send nothing must not pile up: beyond the limits the
  // oldest in recognition goes.
  std::vector<nsCOMPtr<ovProtocolAcceptorHandler>> evicted;
  {
    ovMutexLock lock(mLock);
    PRUint32 sameAddress = 0;
    for (auto& pending : mPending)
      if (pending->Address().Equals(handler->Address())) ++sameAddress;
    if (sameAddress >= OV_PROTOCOL_SERVER_MAX_PENDING_PER_ADDRESS) {
      auto oldest = std::find_if(mPending.begin(), mPending.end(),
                                 [&](auto& p) { return p->Address().Equals(handler->Address()); });
      evicted.push_back(*oldest);
      mPending.erase(oldest);
    }
    if (mPending.size() >= OV_PROTOCOL_SERVER_MAX_PENDING) {
      // A handshake under way has proved more than a connection that has
      // sent nothing yet: the oldest of those goes first.
      auto oldest = std::find_if(mPending.begin(), mPending.end(), [](auto& p) { return !p->Layered(); });
      if (oldest == mPending.end()) oldest = mPending.begin();
      evicted.push_back(*oldest);
      mPending.erase(oldest);
    }
    mPending.push_back(handler);
  }
  for (auto& old : evicted) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Too many connections in recognition, closing one from %s",
                   old->Address().IsEmpty() ? "UNKNOWN" : old->Address().get());
    old->Refuse();
  }
  nsresult rv = handler->Start();
  if (NS_FAILED(rv)) Forget(handler);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovProtocolServer::OnStopListening() { return NS_OK; }

NS_IMETHODIMP ovProtocolServer::Clear() {
  ovMutexLock lock(mLock);
  mProtocolsArray.clear();
  mStrangers.clear();
  mNetworkContext = nullptr;
  return NS_OK;
}

NS_IMETHODIMP ovProtocolServer::RegisterProtocol(ovIProtocolServerListener* aListener) {
  NS_ENSURE_TRUE(aListener, NS_ERROR_INVALID_POINTER);
  ovMutexLock lock(mLock);
  mProtocolsArray.push_back(aListener);
  return NS_OK;
}

NS_IMETHODIMP ovProtocolServer::AcceptByName(const char* aProtocolName, ovISocketWrapper* aSocketWrapper) {
  NS_ENSURE_TRUE(aProtocolName && aSocketWrapper, NS_ERROR_INVALID_ARG);
  std::vector<nsCOMPtr<ovIProtocolServerListener>> listeners;
  {
    ovMutexLock lock(mLock);
    listeners = mProtocolsArray;
  }
  for (auto it = listeners.rbegin(); it != listeners.rend(); ++it) {
    nsCString name;
    if (NS_FAILED((*it)->GetProtocolName(name)) || !name.Equals(aProtocolName)) continue;
    nsresult rv = (*it)->Accept(this, aSocketWrapper);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  return NS_ERROR_NOT_AVAILABLE;
}

NS_IMETHODIMP ovProtocolServer::CallWithEventQueue(ovIProtocolServerCallback* aCallback) {
  NS_ENSURE_TRUE(aCallback, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
  }
  NS_ENSURE_TRUE(context, NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<nsIEventQueue> queue;
  nsresult rv = context->GetEventQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  return aCallback->OnEventQueue(this, queue);
}

NS_IMETHODIMP ovProtocolServer::GetNetworkContext(ovINetworkContext** aNetworkContext) {
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "aNetworkContext", NS_ERROR_INVALID_POINTER);
  ovMutexLock lock(mLock);
  *aNetworkContext = mNetworkContext;
  NS_ENSURE_TRUE_LOGGED(mNetworkContext, "mNetworkContext", NS_ERROR_NOT_AVAILABLE);
  NS_ADDREF(*aNetworkContext);
  return NS_OK;
}

PRUint32 ovProtocolServer::Recognize(const char* aBytes, PRUint32 aLength, ovISocketWrapper* aWrapper,
                                     nsACString& aName) {
  std::vector<nsCOMPtr<ovIProtocolServerListener>> listeners;
  nsCOMPtr<nsIEventQueue> queue;
  {
    ovMutexLock lock(mLock);
    listeners = mProtocolsArray;
    queue = mEventQueue;
  }
  nsCOMPtr<ovIProtocolServerListener> winner, fallback;
  bool needMore = false;
  for (auto it = listeners.rbegin(); it != listeners.rend() && !winner; ++it) {
    PRUint32 verdict = OV_PROTOCOL_REFUSE;
    if (NS_FAILED((*it)->Recognize(aBytes, aLength, &verdict))) continue;
    if (verdict == OV_PROTOCOL_ACCEPT) winner = *it;
    if (verdict == OV_PROTOCOL_NEED_MORE) needMore = true;
    if (verdict == OV_PROTOCOL_FALLBACK && !fallback) fallback = *it;
  }
  if (!winner && !needMore && fallback) winner = fallback;
  if (!winner) return needMore ? OV_PROTOCOL_NEED_MORE : OV_PROTOCOL_REFUSE;
  winner->GetProtocolName(aName);
  nsCOMPtr<ovProtocolServer> self(this);
  nsCOMPtr<ovISocketWrapper> wrapper(aWrapper);
  nsCString name(aName);
  nsresult rv = OV_PostFunction(queue, [self, winner, wrapper, name] {
    nsresult result = winner->Accept(self, wrapper);
    if (NS_FAILED(result)) {
      OV_LogMessage(OV_LOG_TYPE_WARNING, OV_LOG_MODULE, __FILE__, __LINE__, self.get(), OV_LOG_FLESH,
                    "Cannot instantiate incoming \"%s\" protocol, result 0x%08x", name.get(), unsigned(result));
      wrapper->Close();
      return;
    }
    self->Taken(wrapper);
  });
  return NS_SUCCEEDED(rv) ? OV_PROTOCOL_ACCEPT : OV_PROTOCOL_REFUSE;
}

// ---- strangers ----

PRUint32 OV_ReadQuietLimit() {
  PRInt32 seconds = 0;
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  if (!prefs || NS_FAILED(prefs->GetIntPref(OV_PROTOCOL_SERVER_QUIET_LIMIT_PREF, &seconds)) || seconds <= 0)
    seconds = OV_PROTOCOL_SERVER_QUIET_LIMIT_DEFAULT;
  return PRUint32(seconds);
}

PRUint32 ovProtocolServer::QuietLimit() {
  {
    ovMutexLock lock(mLock);
    if (mQuietLimit) return mQuietLimit;
  }
  const PRUint32 seconds = OV_ReadQuietLimit();
  ovMutexLock lock(mLock);
  if (!mQuietLimit) {
    mQuietLimit = seconds;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Unauthenticated connections are cut off after %u s quiet",
                unsigned(mQuietLimit));
  }
  return mQuietLimit;
}

void ovProtocolServer::Unwatch(ovISocketWrapper* aWrapper) {
  nsCOMPtr<ovIFileDescWrapper> tcp = do_QueryInterface(aWrapper);
  if (!tcp) return;
  ovMutexLock lock(mLock);
  auto found = std::find_if(mStrangers.begin(), mStrangers.end(), [&](auto& s) { return s.mWrapper == tcp; });
  if (found != mStrangers.end()) mStrangers.erase(found);
}

void ovProtocolServer::Taken(ovISocketWrapper* aWrapper) {
  nsCOMPtr<ovIFileDescWrapper> tcp = do_QueryInterface(aWrapper);
  // A handshake under way comes back into recognition once it is done.
  if (!tcp || InTlsHandshake(aWrapper) || Certified(aWrapper)) return;
  QuietLimit();
  Stranger evicted;
  {
    ovMutexLock lock(mLock);
    // Handed back into recognition already (a protocol that layers it).
    for (auto& pending : mPending)
      if (pending->Wrapper() == aWrapper) return;
    // Strangers that ended meanwhile still count here until the sweep: the
    // live ones never pass the bound.
    if (mStrangers.size() >= OV_PROTOCOL_SERVER_MAX_STRANGERS) {
      evicted = std::move(mStrangers.front());
      mStrangers.pop_front();
    }
    mStrangers.push_back(Stranger{tcp, OV_PeerAddrToText(aWrapper)});
    ScheduleSweep();
  }
  if (evicted.mWrapper && NS_SUCCEEDED(evicted.mWrapper->Abort()))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Too many unauthenticated connections, closing one from %s",
                   Shown(evicted.mAddress));
}

void ovProtocolServer::ScheduleSweep() {
  if (mSweepScheduled || mStrangers.empty() || !mEventQueue) return;
  nsresult rv;
  nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
  // Twice per limit: a quiet stranger goes within one and a half limits.
  PRUint32 every = std::max<PRUint32>(1, mQuietLimit / 2) * 1000;
  if (NS_SUCCEEDED(rv)) rv = timer->ScheduleOnTimer(every, mEventQueue, this, nullptr);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Cannot watch unauthenticated connections, rv=0x%08x", unsigned(rv));
    return;
  }
  mSweepScheduled = true;
}

NS_IMETHODIMP ovProtocolServer::OnTimer(const char*, nsISupports*) {
  std::vector<Stranger> strangers;
  PRUint32 limit;
  {
    ovMutexLock lock(mLock);
    mSweepScheduled = false;
    strangers.assign(mStrangers.begin(), mStrangers.end());
    limit = mQuietLimit;
  }
  // Asked outside the lock: each answer takes the wrapper's.
  std::vector<ovIFileDescWrapper*> gone;
  for (Stranger& stranger : strangers) {
    PRUint32 quiet = 0;
    if (NS_FAILED(stranger.mWrapper->GetQuietMilliseconds(&quiet))) {
      gone.push_back(stranger.mWrapper);
      continue;
    }
    if (quiet / 1000 < limit) continue;
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Closing unauthenticated connection from %s, quiet for %u s",
                   Shown(stranger.mAddress), unsigned(quiet / 1000));
    stranger.mWrapper->Abort();
    gone.push_back(stranger.mWrapper);
  }
  ovMutexLock lock(mLock);
  for (ovIFileDescWrapper* wrapper : gone) {
    auto found = std::find_if(mStrangers.begin(), mStrangers.end(), [&](auto& s) { return s.mWrapper == wrapper; });
    if (found != mStrangers.end()) mStrangers.erase(found);
  }
  ScheduleSweep();
  return NS_OK;
}
