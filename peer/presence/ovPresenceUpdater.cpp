/*
 * Delivers one Presence packet to one contact and repeats it after delays while delivery fails.
 * Send builds the packet, registers for the two offline topics and for the contact's presence, and
 * passes it to SendOverSession. OnPacketStatus then either ends the work or calls ScheduleRetry,
 * whose timer leads through OnTimer to SendOverSession with the same packet. An offline topic or
 * the contact coming online forbids further retries. The updater is kept alive by the packet in
 * flight or by the pending timer, so mPacket and the send callback must not refer to each other at
 * rest.
 */
#include "peer/presence/ovPresenceUpdater.h"

#include <atomic>

#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIInterfaceRequestor.h"
#include "nsIObserverService.h"
#include "nsIStorageStream.h"
#include "nsIWeakReferenceUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovICertificate.h"
#include "ovIHostInfoStructure.h"
#include "ovIPeerRelationService.h"
#include "ovIPropertySetter.h"
#include "ovIRandomGenerator.h"
#include "ovIResource.h"
#include "ovISession.h"
#include "ovISessionService.h"
#include "ovITimer.h"
#include "ovIXmlChildList.h"
#include "ovLog.h"
#include "peer/presence/ovHostInfoProperties.h"

#define OV_LOG_MODULE "presence"

namespace {

const char kPreWorkOffline[] = "ovelandi-pre-work-offline";
const char kNetworkDown[] = "ovelandi-network-down";

// Read once in each updater's constructor and kept as a raw pointer, so a test clock must outlive
// the updaters made while it is set.
std::atomic<ovPresenceRetryClock*> sTestClock{nullptr};

// The platform timer on the calling thread's queue, the core random numbers.
class PlatformClock final : public ovPresenceRetryClock {
 public:
  nsresult Schedule(PRUint32 aMilliseconds, ovITimerCallback* aCallback, ovITimerHandle** aHandle) override {
    nsresult rv;
    nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIEventQueue> queue;
    // The callback arrives on the thread that asked for the retry. A thread without an event queue
    // cannot schedule one and gets NS_ERROR_NOT_AVAILABLE.
    rv = queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(queue, NS_ERROR_NOT_AVAILABLE);
    return timer->ScheduleOnTimer(aMilliseconds, queue, aCallback, aHandle);
  }
  PRUint32 Random() override {
    // Without a generator the value stays 0, and the retry is still scheduled.
    PRUint32 value = 0;
    nsCOMPtr<ovIRandomGenerator> random = do_GetService(OV_RANDOMGENERATOR_CONTRACTID);
    if (random) random->GetRandomInt(&value);
    return value;
  }
};

PlatformClock sPlatformClock;

}  // namespace

// Before C++17 a static constexpr array indexed at run time also needs this definition outside the
// class.
constexpr PRUint32 ovPresenceUpdater::kRetryMinutes[];

// A separate object stands in the presence service's listener list, because that list holds strong
// references and would otherwise keep the updater alive until the listener is removed.
class ovPresenceUpdater::ContactListener final : public ovIPresenceListener {
 public:
  NS_DECL_ISUPPORTS
  // Weak: the packet in flight or the pending retry holds the updater.
  explicit ContactListener(ovPresenceUpdater* aOwner)
      : mOwner(do_GetWeakReference(static_cast<nsIObserver*>(aOwner))) {}
  NS_IMETHOD OnPresenceChanged(ovIPeerPresence* aPresence) override {
    // Gives a strong reference for the length of the call, or null once the updater is gone, in
    // which case the notification is dropped.
    nsCOMPtr<nsIObserver> owner = do_QueryReferent(mOwner);
    if (owner) static_cast<ovPresenceUpdater*>(owner.get())->OnContactPresence(aPresence);
    return NS_OK;
  }

 private:
  ~ContactListener() = default;
  nsCOMPtr<nsIWeakReference> mOwner;
};
NS_IMPL_ISUPPORTS(ovPresenceUpdater::ContactListener, ovIPresenceListener)

NS_IMPL_ISUPPORTS(ovPresenceUpdater, ovIPacketStatusListener, ovITimerCallback, nsIObserver,
                  nsISupportsWeakReference)

void ovPresenceUpdater::SetClockForTesting(ovPresenceRetryClock* aClock) { sTestClock = aClock; }

ovPresenceUpdater::ovPresenceUpdater(ovINetworkContext* aContext, const nsACString& aStatus)
    : mContext(aContext), mStatus(aStatus) {
  ovPresenceRetryClock* clock = sTestClock.load();
  mClock = clock ? clock : &sPlatformClock;
}

// The status goes into each packet. A full one adds the relation certificate, the Response
// property and this host's setup when they can be had.
nsresult ovPresenceUpdater::BuildPacket(ovIResource* aPeer, ovIXmlPacket** aResult) {
  nsresult rv;
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = packet->Init(nsCString(OV_PRESENCE_NAMESPACE), nsCString("Presence"));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->Init(packet);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsString(nsCString("Status"), mStatus);
  NS_ENSURE_SUCCESS(rv, rv);
  bool full;
  nsCString peerId;
  {
    ovMutexLock lock(mLock);
    full = mFull;
    peerId = mPeerId;
  }
  if (full) {
    nsCOMPtr<ovIPeerRelationService> relations = do_GetService(OV_PEERRELATIONSERVICE_CONTRACTID, &rv);
    nsCOMPtr<ovICertificate> certificate;
    if (NS_SUCCEEDED(rv)) rv = relations->GetRelationCertificate(aPeer, getter_AddRefs(certificate));
    nsCOMPtr<nsIStorageStream> stored;
    if (NS_SUCCEEDED(rv) && certificate) rv = certificate->ToStorage(getter_AddRefs(stored));
    if (NS_SUCCEEDED(rv) && stored) {
      rv = setter->SetPropertyAsBinary(nsCString("Certificate"), stored);
      NS_ENSURE_SUCCESS(rv, rv);
    } else {
      // Not fatal: the packet still goes out. A receiver running HandlePresence takes the status
      // from it but, finding no certificate, does not answer.
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Cannot find relation certificate with peer %s", peerId.get());
    }
    rv = setter->SetPropertyAsInt32(nsCString("Response"), 1);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIHostInfoStructure> setup;
    // An unavailable host setup is simply left out, whereas a setup that cannot be converted or
    // added makes the whole build fail.
    if (mContext && NS_SUCCEEDED(mContext->GetThisHostSetup(getter_AddRefs(setup))) && setup) {
      nsCOMPtr<ovIXmlDocument> info;
      rv = OV_HostInfoToDocument(setup, getter_AddRefs(info));
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<ovIXmlChildList> children;
      rv = packet->GetChildren(getter_AddRefs(children));
      NS_ENSURE_SUCCESS(rv, rv);
      NS_ENSURE_TRUE(children, NS_ERROR_UNEXPECTED);
      rv = children->Add(info);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  *aResult = packet.forget().take();
  return NS_OK;
}

nsresult ovPresenceUpdater::Send(const nsACString& aPeerId, ovIResource* aPeer, PRBool aFull) {
  // The last holder may let go while the lock is held.
  nsRefPtr<ovPresenceUpdater> grip(this);
  {
    ovMutexLock lock(mLock);
    // Set before BuildPacket, which reads both fields.
    mFull = aFull;
    mPeerId = aPeerId;
  }
  nsCOMPtr<ovIXmlPacket> packet;
  nsresult rv = BuildPacket(aPeer, getter_AddRefs(packet));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // PR_TRUE registers weakly, so the observer service does not keep the updater alive and
  // StopObserving need not remove the topics.
  observers->AddObserver(this, kPreWorkOffline, PR_TRUE);
  observers->AddObserver(this, kNetworkDown, PR_TRUE);
  nsCOMPtr<ovIPresenceService> presence = do_GetService(OV_PRESENCESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPresenceListener> listener = new ContactListener(this);
  {
    ovMutexLock lock(mLock);
    // The state is complete before the listener is registered, because a notification from another
    // thread may arrive at once.
    mPacket = packet;
    mContactListener = listener;
    mObserving = true;
  }
  rv = presence->AddPresenceListener(aPeerId, listener);
  NS_ENSURE_SUCCESS(rv, rv);
  return SendOverSession();
}

nsresult ovPresenceUpdater::SendOverSession() {
  nsCOMPtr<ovIXmlPacket> packet;
  nsCString peerId;
  {
    // In flight the packet holds the updater as its callback, not the
    // other way round: its status hands it back.
    ovMutexLock lock(mLock);
    packet.swap(mPacket);
    peerId = mPeerId;
  }
  // An empty mPacket means the packet is already in flight or delivered, so there is nothing to
  // send.
  NS_ENSURE_TRUE(packet && mContext, NS_ERROR_NOT_INITIALIZED);
  nsresult rv = SendPacketOverSession(packet, peerId);
  if (NS_FAILED(rv)) {
    ovMutexLock lock(mLock);
    // Put back so that the next retry has a packet to send.
    mPacket = packet;
  }
  return rv;
}

nsresult ovPresenceUpdater::SendPacketOverSession(ovIXmlPacket* aPacket, const nsCString& aPeerId) {
  nsresult rv;
  nsCOMPtr<ovISessionService> sessions = do_GetInterface(mContext, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISession> session;
  rv = sessions->GetSession(aPeerId, getter_AddRefs(session));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(session, NS_ERROR_FAILURE);
  session->SetKeepAlive(PR_TRUE);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN,
              "Sending notification about my \"%s\" presence to peer %s using keep-alive session", mStatus.get(),
              aPeerId.get());
  rv = session->SendPacket(aPacket, this, 1);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Observing session with peer %s for presence changes", aPeerId.get());
  OV_LOG_JOINT(OV_LOG_MODULE, OV_LOG_SKIN, session.get(), "session");
  nsCOMPtr<ovISessionListener> counter = do_GetService(OV_PRESENCESERVICE_CONTRACTID, &rv);
  // Registers the presence service, not this updater, so that it learns when the session closes.
  // Failing to get the service does not undo the send.
  if (NS_SUCCEEDED(rv) && counter) session->AddSessionListener(counter);
  return NS_OK;
}

NS_IMETHODIMP ovPresenceUpdater::OnPacketStatus(ovIPacketSender*, ovIXmlPacket* aPacket, nsresult aStatus) {
  // The last holder may let go while the lock is held.
  nsRefPtr<ovPresenceUpdater> grip(this);
  if (NS_SUCCEEDED(aStatus)) {
    ovMutexLock lock(mLock);
    mPacket = nullptr;
    StopObserving();
    return NS_OK;
  }
  if (aPacket) {
    // Cleared before the updater keeps the packet; otherwise the two would hold each other and
    // neither would be freed.
    aPacket->SetSendCallback(nullptr);
    ovMutexLock lock(mLock);
    mPacket = aPacket;
  }
  nsresult rv = ScheduleRetry();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Ends the work when retries are forbidden or used up, otherwise sets the next timer. It takes
// mLock itself, so callers must not hold it.
nsresult ovPresenceUpdater::ScheduleRetry() {
  ovMutexLock lock(mLock);
  if (!mRetryAllowed) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN,
                "Presence will not retry connection to peer %s, application is in offline status", mPeerId.get());
    StopObserving();
    return NS_OK;
  }
  // A 0 in the table and an index past its end both mean no more retries: with mRetryIndex equal
  // to kRetryCount, minutes becomes 0 and the work stops.
  PRUint32 minutes = mRetryIndex < kRetryCount ? kRetryMinutes[mRetryIndex] : 0;
  if (minutes == 0) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN,
                "Full mesh connection with peer %s could not be established, there will be no retry", mPeerId.get());
    StopObserving();
    return NS_OK;
  }
  // The delay is in milliseconds: 90000 is logged as 90 seconds.
  PRUint32 delay = RetryDelay(minutes, mClock->Random());
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN,
              "Full mesh connection with peer %s could not be established, retry in %d seconds", mPeerId.get(),
              int(delay / 1000));
  mTimer = nullptr;
  nsCOMPtr<ovITimerHandle> handle;
  // Scheduled under the lock, so an OnTimer on another thread waits until mTimer is set and then
  // clears it, leaving no stale handle.
  nsresult rv = mClock->Schedule(delay, this, getter_AddRefs(handle));
  NS_ENSURE_SUCCESS(rv, rv);
  mTimer = handle;
  // Reached only when the timer was set, so a failed Schedule does not use up a step.
  ++mRetryIndex;
  return NS_OK;
}

NS_IMETHODIMP ovPresenceUpdater::OnTimer(const char*, nsISupports*) {
  // The last holder may let go while the lock is held.
  nsRefPtr<ovPresenceUpdater> grip(this);
  {
    ovMutexLock lock(mLock);
    mTimer = nullptr;
    if (!mRetryAllowed) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN,
                  "Presence will not retry connection to peer %s, application is in offline status", mPeerId.get());
      StopObserving();
      return NS_OK;
    }
  }
  nsresult rv = SendOverSession();
  // A session that cannot even take the packet counts as a failed send.
  if (NS_FAILED(rv)) return ScheduleRetry();
  return NS_OK;
}

void ovPresenceUpdater::CancelRetry() {
  ovMutexLock lock(mLock);
  // Without a timer nothing is cancelled. A packet in flight finishes, and if it fails,
  // ScheduleRetry sees the flag and stops there.
  if (!mTimer) return;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Canceling full mesh establish retry with peer %s", mPeerId.get());
  mTimer->Cancel();
  mTimer = nullptr;
  StopObserving();
}

void ovPresenceUpdater::ForbidRetries() {
  // The last holder may let go while the lock is held.
  nsRefPtr<ovPresenceUpdater> grip(this);
  {
    ovMutexLock lock(mLock);
    // Set before cancelling to cover both orders: a retry scheduled earlier has a timer for
    // CancelRetry to stop, and one tried later is refused. Nothing here sets it back, so a new
    // attempt needs a new updater.
    mRetryAllowed = false;
  }
  CancelRetry();
}

NS_IMETHODIMP ovPresenceUpdater::Observe(nsISupports*, const char* aTopic, const PRUnichar*) {
  if (aTopic && (!strcmp(aTopic, kPreWorkOffline) || !strcmp(aTopic, kNetworkDown))) ForbidRetries();
  return NS_OK;
}

void ovPresenceUpdater::OnContactPresence(ovIPeerPresence* aPresence) {
  // A null presence or a failed read keeps this value and changes nothing. Pending and offline
  // also let the retries go on.
  PRInt32 status = OV_PRESENCE_UNDETERMINED;
  if (aPresence && NS_SUCCEEDED(aPresence->GetPeerPresenceStatus(&status)) && status == OV_PRESENCE_ONLINE)
    ForbidRetries();
}

// Callers hold mLock. The call below then takes the presence service's lock, so the order is
// updater first, service second; the service must keep calling updaters without its own lock or
// the two could deadlock.
void ovPresenceUpdater::StopObserving() {
  // Makes repeated calls harmless, since several paths can end the same work.
  if (!mObserving) return;
  mObserving = false;
  nsCOMPtr<ovIPresenceListener> listener;
  listener.swap(mContactListener);
  nsCOMPtr<ovIPresenceService> presence = do_GetService(OV_PRESENCESERVICE_CONTRACTID);
  if (presence && listener) presence->RemovePresenceListener(mPeerId, listener);
}
