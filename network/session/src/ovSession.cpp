/*
 * Carries packets over one XML stream and follows each until its fate is known. SendPacket files
 * packets of level 2 and 3 in mPending, and whichever of acknowledgement, timeout, failed send or
 * stream close takes the entry out deals with it, so only one does. Received packets are
 * acknowledgements, session control, or work for the filters in order of priority. Users hold the
 * referent, not the session; without users an idle timer leads to an exchange of Shutdown packets
 * and then Close. mLock guards the state, mAckLock the pending table and mFilterLock the filters;
 * session and status listeners are called with none held.
 */
#include "network/session/src/ovSession.h"

#include <algorithm>
#include <new>

#include "network/session/src/ovSessionReferent.h"
#include "network/session/src/ovXmlPacket.h"
#include "nsComponentManagerUtils.h"
#include "nsIInterfaceRequestor.h"
#include "nsServiceManagerUtils.h"
#include "ovIPropertyGetter.h"
#include "ovIPropertySetter.h"
#include "ovITimer.h"
#include "ovITimerCallback.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "xml_session"

namespace {

// Fires a session's acknowledgement or idle timer on the event queue.
class SessionTimer final : public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  SessionTimer(ovSession* aSession, bool aIdle, PRUint32 aAckID)
      : mSessionRef(static_cast<ovISession*>(aSession)), mSession(aSession), mIdle(aIdle), mAckID(aAckID) {}
  // Both kinds of timer check the session's state again, since the event may already be queued
  // when its timer is cancelled.
  NS_IMETHOD OnTimer(const char*, nsISupports*) override {
    if (mIdle) {
      mSession->OnIdleTimer();
    } else {
      mSession->OnAckTimeout(mAckID);
    }
    return NS_OK;
  }

 private:
  ~SessionTimer() = default;
  nsCOMPtr<ovISession> mSessionRef;  // the pending event keeps the session
  // Raw, but valid as long as mSessionRef holds the same object. That reference is on the session
  // and not on its referent, so an armed timer does not count as a user.
  ovSession* mSession;
  bool mIdle;
  // Means something for acknowledgement timers only; the idle timer passes 0.
  PRUint32 mAckID;
};
NS_IMPL_ISUPPORTS(SessionTimer, ovITimerCallback)

const char* StatusName(nsresult aStatus) {
  // The names become the message a listener finds on a packet that failed at this end, where no
  // peer supplied one. A plain NS_ERROR_FAILURE gets the name of the missing authentication.
  switch (aStatus) {
    case NS_ERROR_FAILURE:
    case OV_ERROR_NETWORK_TARGETPEERNOTAUTHENTICATED:
      return "OV_ERROR_NETWORK_TARGETPEERNOTAUTHENTICATED";
    case NS_ERROR_NET_RESET:
      return "OV_ERROR_NETWORK_RESET";
    case OV_ERROR_NETWORK_TARGETPEEROFFLINE:
      return "OV_ERROR_NETWORK_TARGETPEEROFFLINE";
    case OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE:
      return "OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE";
    case OV_ERROR_SECURITY_NOTAUTHORIZED:
      return "OV_ERROR_SECURITY_NOTAUTHORIZED";
    default:
      return "OV_ERROR_NOTWORK_UNSPECIFIED";
  }
}

PRUint32 LevelOf(ovIXmlPacket* aPacket) {
  PRUint32 level = 0;
  aPacket->GetSendReliability(&level);
  return level;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovSession, ovISession, ovIPacketSender, ovIPacketFilterRegistry, ovIXmlProtocolListener)

ovSession::ovSession() : mReferent(new ovSessionReferent(this)) {}

// The session owns the referent outright, so its life ends here and not with its own count.
ovSession::~ovSession() { delete mReferent; }

// The face shown to listeners, filters and packets, whose references count as use of the session.
// Returned without an added reference.
ovISession* ovSession::Referent() { return mReferent; }

void ovSession::SetPeerId(const nsACString& aPeerId) {
  ovMutexLock lock(mLock);
  mPeerId.Assign(aPeerId);
}

// Fills in what sending and timers need. With a context, its queue replaces aQueue; without one,
// aQueue must be given.
nsresult ovSession::Store(ovINetworkContext* aContext, ovIXmlProtocol* aProtocol, nsIEventQueue* aQueue) {
  nsCOMPtr<nsIEventQueue> queue = aQueue;
  nsCOMPtr<nsISupports> shutdown;
  if (aContext) {
    aContext->GetEventQueue(getter_AddRefs(queue));
    aContext->GetShutdownReference(getter_AddRefs(shutdown));
  }
  NS_ENSURE_TRUE(queue, NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovITimer> timer;
  {
    ovMutexLock lock(mLock);
    timer = mTimer;
  }
  // A timer handed in through SetTimer earlier is kept; the service is only looked up without one.
  if (!timer) {
    nsresult rv;
    timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  ovMutexLock lock(mLock);
  mTimer = timer;
  // Once this is set, InitOutgoing refuses to run again.
  mXmlProtocol = aProtocol;
  mContext = aContext;
  mEventQueue = queue;
  mShutdownReference = shutdown;
  return NS_OK;
}

nsresult ovSession::InitOutgoing(ovINetworkContext* aContext, ovIXmlProtocol* aProtocol, nsIEventQueue* aQueue) {
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE(!(mXmlProtocol), NS_ERROR_ALREADY_CONNECTED);
  }
  NS_ENSURE_TRUE(aProtocol, NS_ERROR_INVALID_ARG);
  // The listener is in place before the stream opens, so OnOpen cannot be missed.
  nsresult rv = aProtocol->SetListener(this);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aProtocol->Open();
  NS_ENSURE_SUCCESS(rv, rv);
  // The protocol is kept only after a successful Open, so a failed attempt leaves the session free
  // for another InitOutgoing.
  return Store(aContext, aProtocol, aQueue);
}

nsresult ovSession::InitIncoming(ovINetworkContext* aContext, ovIXmlProtocol* aProtocol, const nsACString& aStreamID,
                                 nsIEventQueue* aQueue) {
  NS_ENSURE_TRUE(aProtocol, NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsISupports> security;
  aProtocol->GetPeerIdentification(getter_AddRefs(security));
  nsCOMPtr<ovIPeerIdentification> peer = do_QueryInterface(security);
  {
    ovMutexLock lock(mLock);
    mStreamID.Assign(aStreamID);
    // An incoming stream is open already, so the id and peer that OnOpen would bring are set here.
    // A listener added from now on hears of the opening at once.
    mFlags |= kOpen;
    mPeerIdent = peer;
  }
  // Comes before SetListener, so the first packet delivered finds the queue, timer and protocol in
  // place.
  nsresult rv = Store(aContext, aProtocol, aQueue);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aProtocol->SetListener(this);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

void ovSession::SetTimer(ovITimer* aTimer) {
  ovMutexLock lock(mLock);
  mTimer = aTimer;
}

bool ovSession::IsUsable() {
  ovMutexLock lock(mLock);
  return (mFlags & kUsable) != 0;
}

nsresult ovSession::GetReferent(ovISession** aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  {
    ovMutexLock lock(mLock);
    // Once a Shutdown was sent or received, or the stream closed, no new user gets in.
    NS_ENSURE_TRUE(mFlags & kUsable, NS_ERROR_NOT_CONNECTED);
    // Done under the same lock as the test: an idle event already on its way then finds kNoTimer
    // and leaves the session usable.
    CancelIdleTimer();
  }
  // The referent's AddRef takes the session lock itself.
  NS_ADDREF(*aResult = mReferent);
  return NS_OK;
}

// --- sending ---

NS_IMETHODIMP ovSession::SendPacket(ovIXmlPacket* aPacket, ovIPacketStatusListener* aListener, PRUint32 aReliability) {
  NS_ENSURE_TRUE(aPacket, NS_ERROR_INVALID_ARG);
  PRUint32 level = aReliability & OV_PACKET_LEVEL_MASK;
  // Packets that may go offline need an entry in mPending, which only levels 2 and 3 get. So level
  // 0 with the offline bit becomes 2, while 3 stays 3.
  if ((aReliability & OV_PACKET_OFFLINE_ALLOWED) && level < 2) level = 2;
  aPacket->SetSendReliability(level);
  aPacket->SetSendCallback(aListener);
  // The level above has lost the offline bit; the full value is kept here for OnPacketSent and
  // OnClose.
  aPacket->SetFlags(aReliability);
  aPacket->SetAckSession(Referent());
  nsresult rv;
  if (level == 2 || level == 3) {
    PRUint32 ackID;
    {
      ovMutexLock lock(mLock);
      ackID = mNextAckID++;
    }
    aPacket->SetAckID(ackID);
    rv = aPacket->WriteAckHeader();
    NS_ENSURE_SUCCESS(rv, rv);
    // Filed before the stream gets the packet, since its status or acknowledgement may come on
    // another thread at once and must find the entry.
    ovMutexLock lock(mAckLock);
    try {
      mPending[ackID] = aPacket;
    } catch (const std::bad_alloc&) {
      return NS_ERROR_OUT_OF_MEMORY;
    }
  }
  nsCOMPtr<ovIXmlProtocol> protocol;
  bool offline = false;
  {
    ovMutexLock lock(mLock);
    // The condition turns to a failure in OnClose. After that the stream is not tried for packets
    // that may go offline.
    if (NS_FAILED(mCondition) && (aReliability & OV_PACKET_OFFLINE_ALLOWED)) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Condition is 0x%08x, sending packet offline",
                  static_cast<unsigned>(mCondition));
      offline = true;
    }
    protocol = mXmlProtocol;
  }
  // The stream's close may have stored it already, from the socket thread.
  if (offline) return TakePending(aPacket) ? DeliverOfflineOrReport(aPacket) : NS_OK;
  PRBool isAck = PR_FALSE;
  aPacket->GetIsAcknowledge(&isAck);
  rv = protocol ? protocol->SendPacket(aPacket, isAck) : NS_ERROR_NOT_CONNECTED;
  if (rv == NS_ERROR_NOT_CONNECTED) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Xml protocol is in state NS_ERROR_NOT_CONNECTED");
    // The caller gets NS_OK here unless offline delivery fails; the failure itself goes to the
    // listener.
    return OnPacketSent(nullptr, aPacket, NS_ERROR_NOT_CONNECTED);
  }
  if (NS_FAILED(rv)) {
    // Refused here (an oversized packet): this is its one status.
    OnPacketSent(nullptr, aPacket, rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovSession::SetTimeout(PRUint32 aMilliseconds) {
  // Counts for timers started from now on; those running keep their time.
  mAckTimeout = aMilliseconds;
  return NS_OK;
}

nsresult ovSession::SchedulePacketTimer(PRUint32 aMilliseconds, PRUint32 aAckID, ovITimerHandle** aHandle) {
  nsCOMPtr<nsIEventQueue> queue;
  nsCOMPtr<ovITimer> timer;
  {
    ovMutexLock lock(mLock);
    queue = mEventQueue;
    timer = mTimer;
  }
  NS_ENSURE_TRUE(queue && timer, NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovITimerCallback> callback = new (std::nothrow) SessionTimer(this, false, aAckID);
  NS_ENSURE_TRUE(callback, NS_ERROR_OUT_OF_MEMORY);
  return timer->ScheduleOnTimer(aMilliseconds, queue, callback, aHandle);
}

// Called by the stream when a packet was written or lost, and by SendPacket with a null protocol
// when the stream did not take it.
NS_IMETHODIMP ovSession::OnPacketSent(ovIXmlProtocol*, ovIXmlPacket* aPacket, nsresult aStatus) {
  NS_ENSURE_TRUE(aPacket, NS_ERROR_INVALID_ARG);
  PRUint32 flags = 0;
  aPacket->GetFlags(&flags);
  // If the entry is gone, OnClose took the packet and deals with it; storing it here too would
  // deliver it twice.
  if (NS_FAILED(aStatus) && (flags & OV_PACKET_OFFLINE_ALLOWED))
    return TakePending(aPacket) ? DeliverOfflineOrReport(aPacket) : NS_OK;
  PRUint32 level = LevelOf(aPacket);
  nsCOMPtr<ovIPacketStatusListener> listener;
  aPacket->GetSendCallback(getter_AddRefs(listener));
  PRUint32 ackID = 0;
  aPacket->GetAckID(&ackID);
  // Level 1 asks for no acknowledgement, so the result of the write is its final status.
  if (level == 1) {
    if (listener) listener->OnPacketStatus(Referent(), aPacket, aStatus);
    return NS_OK;
  }
  // Level 0 gets no status at all.
  if (level != 2 && level != 3) return NS_OK;
  if (NS_FAILED(aStatus)) {
    Report(ackID, aStatus, nsCString(StatusName(aStatus)));
    return NS_OK;
  }
  nsCOMPtr<ovIXmlPacket> pending;
  {
    ovMutexLock lock(mAckLock);
    auto found = mPending.find(ackID);
    if (found != mPending.end()) pending = found->second;
  }
  NS_ENSURE_TRUE(pending, NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovITimerHandle> handle;
  // The waiting time runs from the moment the packet was written, not from SendPacket, so time in
  // the stream's queue is not counted.
  nsresult rv = SchedulePacketTimer(mAckTimeout, ackID, getter_AddRefs(handle));
  NS_ENSURE_SUCCESS(rv, rv);
  // The stream wrote its own copy; the timer belongs to the pending original.
  pending->SetTimerContext(handle);
  return NS_OK;
}

// A timeout that comes after the acknowledgement finds no entry in Report and is dropped.
void ovSession::OnAckTimeout(PRUint32 aAckID) {
  Report(aAckID, OV_ERROR_PACKET_NOT_ACKNOWLEDGED, nsCString("Packet not acknowledged"));
}

// Ends a waiting packet with a status. Removing the entry under mAckLock decides between an
// acknowledgement and a timeout at the same moment: the second finds nothing and returns
// NS_ERROR_NOT_AVAILABLE.
nsresult ovSession::Report(PRUint32 aAckID, nsresult aStatus, const nsACString& aMessage) {
  nsCOMPtr<ovIXmlPacket> packet;
  {
    ovMutexLock lock(mAckLock);
    auto found = mPending.find(aAckID);
    if (found == mPending.end()) return NS_ERROR_NOT_AVAILABLE;
    packet = std::move(found->second);
    mPending.erase(found);
  }
  nsCOMPtr<ovITimerHandle> timer;
  packet->GetTimerContext(getter_AddRefs(timer));
  // Stops the timeout of a packet that is settled. The handle is missing when the write failed
  // before a timer was started.
  if (timer) timer->Cancel();
  nsCOMPtr<ovIPacketStatusListener> listener;
  packet->GetSendCallback(getter_AddRefs(listener));
  if (listener) {
    packet->SetAckMessage(aMessage);
    listener->OnPacketStatus(Referent(), packet, aStatus);
  }
  return NS_OK;
}

bool ovSession::TakePending(ovIXmlPacket* aPacket) {
  PRUint32 ackID = 0;
  aPacket->GetAckID(&ackID);
  ovMutexLock lock(mAckLock);
  // True means the packet is now the caller's to finish. False means another path had it first,
  // for instance OnClose, which empties the whole table.
  return mPending.erase(ackID) == 1;
}

nsresult ovSession::DeliverOffline(ovIXmlPacket* aPacket) {
  // The acknowledgement id counts only in this session's table and would mean nothing when the
  // packet is delivered later.
  aPacket->RemoveAckHeader();
  nsCOMPtr<ovINetworkContext> context;
  nsCString peer;
  {
    ovMutexLock lock(mLock);
    context = mContext;
    peer = mPeerId;
  }
  nsCOMPtr<nsIInterfaceRequestor> registry = do_QueryInterface(context);
  nsCOMPtr<ovIOfflinePacketStorage> storage;
  // No context, or one without a storage, leaves the pointer null and gives the offline error
  // below.
  if (registry) registry->GetInterface(NS_GET_IID(ovIOfflinePacketStorage), getter_AddRefs(storage));
  NS_ENSURE_TRUE(storage, OV_ERROR_NETWORK_TARGETPEEROFFLINE);
  return storage->StorePacket(peer, aPacket);
}

nsresult ovSession::DeliverOfflineOrReport(ovIXmlPacket* aPacket) {
  nsresult rv = DeliverOffline(aPacket);
  if (NS_SUCCEEDED(rv)) return rv;
  // Neither sent nor stored: its listener hears why instead of nothing.
  nsCOMPtr<ovIPacketStatusListener> listener;
  aPacket->GetSendCallback(getter_AddRefs(listener));
  // The same rule as for sending: level 0 hears nothing.
  if (listener && LevelOf(aPacket) >= 1 && LevelOf(aPacket) <= 3) {
    aPacket->SetAckMessage(nsCString(StatusName(rv)));
    listener->OnPacketStatus(Referent(), aPacket, rv);
  }
  return rv;
}

// --- receiving ---

NS_IMETHODIMP ovSession::OnPacketReceived(ovIXmlProtocol* aProtocol, ovIXmlPacket* aPacket) {
  NS_ENSURE_TRUE(aPacket, NS_ERROR_INVALID_ARG);
  // The header comes first, because it tells an acknowledgement from a packet with content.
  nsresult rv = aPacket->ReadAckHeader();
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool isAck = PR_FALSE;
  aPacket->GetIsAcknowledge(&isAck);
  if (isAck) {
    PRUint32 ackID = 0;
    nsresult status = NS_OK;
    nsCString message;
    aPacket->GetAckID(&ackID);
    aPacket->GetAckStatus(&status);
    aPacket->GetAckMessage(message);
    aPacket->SetAckSession(Referent());
    // The peer's own status and message go to the listener of the original packet.
    Report(ackID, status, message);  // a late or unknown one is dropped
    return NS_OK;
  }
  // Session control is used up here, so no filter sees it. A packet of the session namespace with
  // an unknown name goes on to the filters.
  if (NS_SUCCEEDED(HandleControl(aPacket))) return NS_OK;
  aPacket->SetAckSession(Referent());
  PRUint32 level = LevelOf(aPacket);
  // Level 2 is acknowledged for having arrived, before any filter runs. Level 3 waits for the
  // filters' result below.
  if (level == 2) aPacket->CreateAckPacket(NS_OK);
  nsCOMPtr<ovIPeerIdentification> peer;
  if (aProtocol) {
    nsCOMPtr<nsISupports> security;
    aProtocol->GetPeerIdentification(getter_AddRefs(security));
    peer = do_QueryInterface(security);
  }
  {
    ovMutexLock lock(mLock);
    // A packet puts off the idle shutdown, not a close under way.
    if (mIdleState != IdleState::kClosing) mIdleState = IdleState::kNoTimer;
    // While this stands, Close only leaves a note, so a filter may close the session from within
    // its call.
    mDispatchState = DispatchState::kDispatching;
  }
  std::vector<std::pair<PRUint32, nsCOMPtr<ovIPacketFilter>>> filters;
  {
    ovMutexLock lock(mFilterLock);
    // The filters run on a copy with mFilterLock free, so they may add filtered listeners
    // themselves.
    filters = mFilterList;
  }
  nsresult result = OV_ERROR_UNKNOWN_PACKET;
  for (auto& entry : filters) {
    nsresult one = entry.second->OnPacketReceived(Referent(), aPacket, peer);
    // An unknown packet does not wipe out an earlier answer: NS_OK from one filter and
    // OV_ERROR_UNKNOWN_PACKET from the next still make NS_OK.
    if (one != OV_ERROR_UNKNOWN_PACKET) result = one;
    PRBool sent = PR_FALSE;
    aPacket->GetIsSent(&sent);
    if (sent) break;
  }
  // OV_SUCCESS_PACKET_POSTED means the work goes on elsewhere and the result is not known yet, so
  // no acknowledgement is made here.
  if (level == 3 && result != OV_SUCCESS_PACKET_POSTED) aPacket->CreateAckPacket(result);
  nsCOMPtr<ovIXmlProtocol> toClose;
  {
    ovMutexLock lock(mLock);
    if (mDispatchState == DispatchState::kCloseAfterDispatch) toClose = mXmlProtocol;
    mDispatchState = DispatchState::kIdle;
  }
  // Closed outside mLock, because OnClose takes it.
  if (toClose) toClose->Close();
  return NS_OK;
}

// Success means the packet was used up; OV_ERROR_UNKNOWN_PACKET sends it on to the filters.
nsresult ovSession::HandleControl(ovIXmlPacket* aPacket) {
  nsCString ns, name;
  aPacket->GetNamespace(ns);
  aPacket->GetName(name);
  if (!ns.Equals(OV_SESSION_NAMESPACE)) return OV_ERROR_UNKNOWN_PACKET;
  if (name.Equals("KeepAlive")) {
    nsresult rv;
    nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID, &rv);
    PRUint32 keep = 0;
    if (NS_SUCCEEDED(rv)) rv = getter->Init(aPacket);
    if (NS_SUCCEEDED(rv)) rv = getter->GetPropertyAsUint32(nsCString("Keep"), &keep);
    // A KeepAlive without a readable value is logged and still used up, and the reference stays as
    // it was.
    if (NS_FAILED(rv)) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x",
                     static_cast<unsigned>(rv));
      return NS_OK;
    }
    SetKeepReference(keep != 0);
    return NS_OK;
  }
  if (name.Equals("Shutdown")) {
    bool sentOurs;
    {
      ovMutexLock lock(mLock);
      mFlags &= ~kUsable;
      mFlags |= kShutdownReceived;
      sentOurs = (mFlags & kShutdownSent) != 0;
    }
    // Both sides have now agreed to end. If ours is still to come, users may finish first, and
    // OnIdleTimer closes when the last is gone.
    if (sentOurs) Close();
    return NS_OK;
  }
  return OV_ERROR_UNKNOWN_PACKET;
}

void ovSession::SetKeepReference(bool aKeep) {
  // The referent's count takes the session lock: the reference is made
  // and let go outside it.
  nsCOMPtr<ovISession> swap;
  // The session holds its own referent as if it were a user, which keeps the idle timer from
  // starting.
  if (aKeep) swap = Referent();
  {
    ovMutexLock lock(mLock);
    if (aKeep && mKeepReference) return;
    // The old reference, if there was one, lands in the local pointer and is released after the
    // lock.
    std::swap(swap, mKeepReference);
  }
}

// --- session listeners, filters, control ---

NS_IMETHODIMP ovSession::AddSessionListener(ovISessionListener* aListener) {
  NS_ENSURE_TRUE(aListener, NS_ERROR_INVALID_ARG);
  bool tell = false;
  {
    ovMutexLock lock(mLock);
    if (std::find(mListeners.begin(), mListeners.end(), aListener) != mListeners.end()) return NS_OK;
    mListeners.emplace_back(aListener);
    // Read under the same lock that adds the listener. OnOpen sets kOpen and copies the list in
    // one step too, so a listener is either in that copy or told here, not both.
    tell = (mFlags & kOpen) != 0;
  }
  if (tell) aListener->OnSessionOpened(Referent());
  return NS_OK;
}

NS_IMETHODIMP ovSession::RemoveSessionListener(ovISessionListener* aListener) {
  ovMutexLock lock(mLock);
  auto found = std::find(mListeners.begin(), mListeners.end(), aListener);
  if (found != mListeners.end()) mListeners.erase(found);
  return NS_OK;
}

NS_IMETHODIMP ovSession::AddFilteredListener(const char* aFilterContractID, const nsACString& aKey,
                                             ovIPacketReceiveListener* aListener) {
  // Null asks for the raw filter, which gets every packet.
  const char* contract = aFilterContractID ? aFilterContractID : OV_RAWPACKETFILTER_CONTRACTID;
  nsCOMPtr<ovIPacketFilter> filter;
  {
    // Held while the filter is made, so that two callers with one contract id share a single
    // filter.
    ovMutexLock lock(mFilterLock);
    auto found = mFilterTable.find(contract);
    if (found != mFilterTable.end()) {
      filter = found->second;
    } else {
      nsresult rv;
      filter = do_CreateInstance(contract, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      NS_ENSURE_TRUE(filter, NS_ERROR_NO_INTERFACE);
      PRUint32 priority = 0;
      rv = filter->GetPriority(&priority);
      NS_ENSURE_SUCCESS(rv, rv);
      try {
        mFilterTable[contract] = filter;
        // The sort that follows is stable, so filters of equal priority run in the order they were
        // made.
        mFilterList.emplace_back(priority, filter);
      } catch (const std::bad_alloc&) {
        return NS_ERROR_OUT_OF_MEMORY;
      }
      // Unsigned: the raw filter's 0xFFFFFFFF comes last.
      std::stable_sort(mFilterList.begin(), mFilterList.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
    }
  }
  // If the filter refuses the key or listener, a filter made just now stays in the list without
  // it.
  nsresult rv = filter->AddListener(aKey, aListener);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovSession::RemoveFilteredListener(ovIPacketReceiveListener* aListener) {
  ovMutexLock lock(mFilterLock);
  // The session does not record which filter has the listener, so each is asked. A filter left
  // empty stays.
  for (auto& entry : mFilterList) entry.second->RemoveListener(aListener);
  return NS_OK;
}

NS_IMETHODIMP ovSession::GetPeerIdentification(ovIPeerIdentification** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "aPeerIdentification", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aResult = nullptr;
  NS_ENSURE_TRUE(mPeerIdent, NS_ERROR_NOT_AVAILABLE);
  NS_ADDREF(*aResult = mPeerIdent);
  return NS_OK;
}

NS_IMETHODIMP ovSession::GetPeerId(nsACString& aResult) {
  ovMutexLock lock(mLock);
  // Looked up once and kept; a name given through SetPeerId is not replaced here.
  if (mPeerId.IsEmpty() && mPeerIdent) mPeerIdent->GetPeerId(mPeerId);
  aResult.Assign(mPeerId);
  return NS_OK;
}

NS_IMETHODIMP ovSession::GetKeepAlive(PRBool* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aResult = mKeepReference ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

// A negative aKeep leaves the Keep property out, as Shutdown needs.
nsresult ovSession::SendControl(const char* aName, int aKeep) {
  nsCOMPtr<ovXmlPacket> packet = new (std::nothrow) ovXmlPacket();
  NS_ENSURE_TRUE(packet, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = packet->Init(nsCString(OV_SESSION_NAMESPACE), nsCString(aName));
  NS_ENSURE_SUCCESS(rv, rv);
  if (aKeep >= 0) {
    nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = setter->Init(static_cast<ovIXmlPacket*>(packet));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = setter->SetPropertyAsUint32(nsCString("Keep"), static_cast<PRUint32>(aKeep));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Level 0 without a listener: a lost control packet is neither stored nor reported.
  return SendPacket(packet, nullptr, 0);
}

NS_IMETHODIMP ovSession::SetKeepAlive(PRBool aKeep) {
  PRBool now = PR_FALSE;
  GetKeepAlive(&now);
  // PRBool is an integer, so both are reduced to bool first: a 2 and a PR_TRUE count as equal.
  if (bool(now) == bool(aKeep)) return NS_OK;
  // The peer is told first; if that returns an error, our own reference stays unchanged.
  nsresult rv = SendControl("KeepAlive", aKeep ? 1 : 0);
  NS_ENSURE_SUCCESS(rv, rv);
  SetKeepReference(aKeep);
  return NS_OK;
}

// --- idle shutdown and close ---

void ovSession::CancelIdleTimer() {
  // Takes no lock; the callers in this file hold mLock.
  if (mIdleTimer) {
    mIdleTimer->Cancel();
    mIdleTimer = nullptr;
  }
  // A close under way is not undone, or the next released reference would arm a new idle timer.
  if (mIdleState != IdleState::kClosing) mIdleState = IdleState::kNoTimer;
}

void ovSession::Referenced() { CancelIdleTimer(); }

// Starts the idle timer once the last user let go. An armed timer or a close under way is left
// alone, and before Store there is no queue to fire on.
void ovSession::Unreferenced() {
  if (mIdleState != IdleState::kNoTimer || !mEventQueue) return;
  // A received packet resets the state without stopping the timer, so an old one may still be
  // running.
  if (mIdleTimer) {
    mIdleTimer->Cancel();
    mIdleTimer = nullptr;
  }
  nsresult rv = NS_ERROR_NOT_INITIALIZED;
  nsCOMPtr<ovITimerCallback> callback = new (std::nothrow) SessionTimer(this, true, 0);
  if (mTimer && callback) {
    rv = mTimer->ScheduleOnTimer(OV_SESSION_IDLE_MS, mEventQueue, callback, getter_AddRefs(mIdleTimer));
  } else if (!callback) {
    rv = NS_ERROR_OUT_OF_MEMORY;
  }
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x",
                   static_cast<unsigned>(rv));
    return;
  }
  // Set only when a timer really runs; after a failure the state stays kNoTimer and the next
  // release tries again.
  mIdleState = IdleState::kTimerArmed;
}

void ovSession::OnIdleTimer() {
  bool close = false;
  {
    ovMutexLock lock(mLock);
    if (mIdleState == IdleState::kNoTimer) return;  // a packet arrived meanwhile
    // From here GetReferent refuses, so nobody starts using a session that is about to end.
    mFlags &= ~kUsable;
    // If the peer's Shutdown is here already, nothing is left to wait for and the stream can
    // close. Otherwise ours goes out, and the peer's answer leads to Close in HandleControl.
    if (mFlags & kShutdownReceived) {
      mIdleState = IdleState::kClosing;
      close = true;
    }
  }
  if (close) {
    Close();
  } else {
    SendShutdown();
  }
}

void ovSession::SendShutdown() {
  {
    ovMutexLock lock(mLock);
    // Tested and set under one lock, so a session sends Shutdown once at most.
    if (mFlags & kShutdownSent) return;
    mFlags &= ~kUsable;
    mFlags |= kShutdownSent;
  }
  SendControl("Shutdown", -1);
}

NS_IMETHODIMP ovSession::Close() {
  nsCOMPtr<ovIXmlProtocol> protocol;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE(mXmlProtocol, NS_ERROR_NOT_INITIALIZED);
    // Set before the keep reference goes: if that was the last user, Unreferenced sees kClosing
    // and starts no timer.
    mIdleState = IdleState::kClosing;
  }
  SetKeepReference(false);
  nsCString peer;
  {
    ovMutexLock lock(mLock);
    CancelIdleTimer();
    // A packet is with the filters just now, perhaps further up this very call stack, so the
    // stream has to stay open until they return.
    if (mDispatchState == DispatchState::kDispatching) {
      // The dispatch closes the stream once the filter returned.
      mDispatchState = DispatchState::kCloseAfterDispatch;
      return NS_OK;
    }
    protocol = mXmlProtocol;
    peer = mPeerId;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Closing session with %s", peer.get());
  nsresult rv = protocol->Close();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovSession::OnClose(ovIXmlProtocol*, nsresult aStatus) {
  nsCString peer;
  {
    ovMutexLock lock(mLock);
    peer = mPeerId;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Remotaly closed session with %s", peer.get());
  SetKeepReference(false);
  std::vector<nsCOMPtr<ovISessionListener>> listeners;
  nsresult condition;
  {
    ovMutexLock lock(mLock);
    mIdleState = IdleState::kClosing;
    CancelIdleTimer();
    mFlags &= ~kUsable;
    // A stream that closed without error still counts as a reset, so the condition is a failure
    // after every close. SendPacket relies on that to send packets offline.
    mCondition = NS_FAILED(aStatus) ? aStatus : NS_ERROR_NET_RESET;
    condition = mCondition;
    listeners = mListeners;
  }
  // Every packet still waiting ends here, once: the table is emptied.
  std::map<PRUint32, nsCOMPtr<ovIXmlPacket>> pending;
  {
    ovMutexLock lock(mAckLock);
    // Taken in one swap: an acknowledgement, timeout or failed send that comes now finds no entry
    // and reports nothing.
    pending.swap(mPending);
  }
  std::vector<nsCOMPtr<ovIXmlPacket>> offline;
  for (auto& entry : pending) {
    nsCOMPtr<ovITimerHandle> timer;
    entry.second->GetTimerContext(getter_AddRefs(timer));
    if (timer) timer->Cancel();
    PRUint32 flags = 0;
    entry.second->GetFlags(&flags);
    if (flags & OV_PACKET_OFFLINE_ALLOWED) {
      // Put aside, so that packets which cannot be stored hear of the loss first.
      offline.push_back(entry.second);
      continue;
    }
    nsCOMPtr<ovIPacketStatusListener> listener;
    entry.second->GetSendCallback(getter_AddRefs(listener));
    // The sender is null since there is no session to answer through; the output channel takes
    // that to mean its present session.
    if (listener) listener->OnPacketStatus(nullptr, entry.second, condition);
  }
  for (auto& packet : offline) DeliverOfflineOrReport(packet);
  // Session listeners come after the packets, so each waiting packet has been dealt with when they
  // learn of the close.
  for (auto& listener : listeners) listener->OnSessionClosed(Referent(), condition);
  nsCOMPtr<nsISupports> shutdown;
  {
    ovMutexLock lock(mLock);
    // Given up last, after everyone was told, and released outside mLock.
    shutdown = std::move(mShutdownReference);
  }
  return NS_OK;
}

NS_IMETHODIMP ovSession::OnOpen(ovIXmlProtocol* aProtocol, const nsACString& aStreamID) {
  std::vector<nsCOMPtr<ovISessionListener>> listeners;
  {
    ovMutexLock lock(mLock);
    mStreamID.Assign(aStreamID);
    mFlags |= kOpen;
    listeners = mListeners;
  }
  nsCOMPtr<nsISupports> security;
  if (aProtocol) aProtocol->GetPeerIdentification(getter_AddRefs(security));
  nsCOMPtr<ovIPeerIdentification> peer = do_QueryInterface(security);
  {
    ovMutexLock lock(mLock);
    mPeerIdent = peer;
    // The id from the peer's identification replaces a name set earlier through SetPeerId; without
    // an identification that name stays.
    if (peer) peer->GetPeerId(mPeerId);
  }
  // Comes after the identity is stored, because a listener may ask for it at once, as the output
  // channel does with GetPeerId.
  for (auto& listener : listeners) listener->OnSessionOpened(Referent());
  return NS_OK;
}
