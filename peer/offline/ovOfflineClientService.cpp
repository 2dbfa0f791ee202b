/*
 * Fetches what the offline hub has stored for this peer and reports the end of the delivery to
 * registered listeners. Network topics reach Observe, which calls ReceiveOffline at once or plans
 * OnTimer to do it, depending on mNextDelay. The hub's answer comes later as a separate packet in
 * OnPacketReceived, which empties mWaiters. Init must run before Start, since Start and
 * ReceiveOffline use the context that Init stores. Shutdown takes back the registry entry, the
 * planned timer and the observers.
 */
#include "peer/offline/ovOfflineClientService.h"

#include <algorithm>

#include "network/session/src/ovPacketDispatcherLookup.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsIInterfaceRequestor.h"
#include "nsIObserverService.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovINetworkContext.h"
#include "ovIPeerIdentification.h"
#include "ovIRandomGenerator.h"
#include "ovISession.h"
#include "ovISessionService.h"
#include "ovITimer.h"
#include "ovIUserNameUtil.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "offline"

namespace {

const char kNetworkUp[] = "ovelandi-network-up";
const char kNetworkDown[] = "ovelandi-network-down";
const char kWorkOffline[] = "ovelandi-work-offline";
// Start and Shutdown both walk this list, so a new topic needs an entry here as well as a branch
// in Observe.
const char* const kTopics[] = {kNetworkUp, kNetworkDown, kWorkOffline};

// Both in milliseconds. A drawn delay lies between 20000 and 49999 and is never 0, which leaves 0
// free to mean "send at once" in mNextDelay.
constexpr PRUint32 kDelaySpread = 30000;
constexpr PRUint32 kDelayBase = 20000;

}  // namespace

NS_IMPL_ISUPPORTS(ovOfflineClientService, ovINetworkService, ovIOfflineClientService, ovIPacketReceiveListener,
                  nsIObserver, ovITimerCallback)

ovOfflineClientService::ovOfflineClientService() : mNamespace(OV_OFFLINE_CLIENT_SERVICE_NAMESPACE) {}

void ovOfflineClientService::SetTimer(ovITimer* aTimer) {
  ovMutexLock lock(mLock);
  mTimer = aTimer;
}

void ovOfflineClientService::SetRandom(ovIRandomGenerator* aRandom) {
  ovMutexLock lock(mLock);
  mRandom = aRandom;
}

PRUint32 ovOfflineClientService::NextDelay() {
  ovMutexLock lock(mLock);
  return mNextDelay;
}

NS_IMETHODIMP ovOfflineClientService::Init(ovINetworkContext* aContext) {
  NS_ENSURE_TRUE_LOGGED(aContext, "networkContext", NS_ERROR_INVALID_ARG);
  {
    ovMutexLock lock(mLock);
    mNetworkContext = aContext;
    mNamespace.AssignLiteral(OV_OFFLINE_CLIENT_SERVICE_NAMESPACE);
  }
  nsresult rv;
  nsCOMPtr<ovIInterfaceRegistry> registry = do_QueryInterface(aContext, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The class has several interface bases, so the cast picks the pointer that belongs to the
  // registered IID.
  rv = registry->RegisterInterface(NS_GET_IID(ovIOfflineClientService), static_cast<ovIOfflineClientService*>(this));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovOfflineClientService::Shutdown() {
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
  }
  nsCOMPtr<ovIInterfaceRegistry> registry = do_QueryInterface(context);
  if (registry) registry->UnregisterInterface(NS_GET_IID(ovIOfflineClientService));
  // A timer still planned would otherwise call OnTimer after the service has left the registry.
  CancelPlanned();
  // The observer service holds this service: let go so both can end.
  if (mObserving) {
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    if (observers)
      for (const char* topic : kTopics) observers->RemoveObserver(this, topic);
    mObserving = false;
  }
  return NS_OK;
}

NS_IMETHODIMP ovOfflineClientService::Start() {
  nsCOMPtr<ovINetworkContext> context;
  nsCString ns;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
    ns = mNamespace;
  }
  nsresult rv = OV_RegisterServiceNamespace(context, ns, this, this);
  NS_ENSURE_SUCCESS(rv, rv);
  // Stop leaves the topics observed, so a Start after a Stop must not add them a second time.
  if (!mObserving) {
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    for (const char* topic : kTopics) {
      // PR_FALSE asks for an owning reference instead of a weak one, so the service lives until
      // Shutdown removes it from every topic.
      rv = observers->AddObserver(this, topic, PR_FALSE);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    mObserving = true;
  }
  ovMutexLock lock(mLock);
  // The first network-up after each Start is served without delay.
  mNextDelay = 0;
  return NS_OK;
}

NS_IMETHODIMP ovOfflineClientService::Stop() {
  nsCOMPtr<ovINetworkContext> context;
  nsCString ns;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
    ns = mNamespace;
  }
  // Cancelled before the namespace goes, because the answer to a later request would find no
  // receiver under it.
  CancelPlanned();
  return OV_UnregisterServiceNamespace(context, ns);
}

NS_IMETHODIMP ovOfflineClientService::GetNamespace(nsACString& aResult) {
  ovMutexLock lock(mLock);
  aResult = mNamespace;
  return NS_OK;
}

NS_IMETHODIMP ovOfflineClientService::GetNetworkContext(ovINetworkContext** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  ovMutexLock lock(mLock);
  *aResult = mNetworkContext;
  // The caller gets its own reference, taken while the lock keeps the member from changing. Before
  // Init the result is null with NS_OK.
  NS_IF_ADDREF(*aResult);
  return NS_OK;
}

NS_IMETHODIMP ovOfflineClientService::AddOfflineReceiveListener(ovIOfflineReceiveListener* aListener) {
  NS_ENSURE_ARG_POINTER(aListener);
  ovMutexLock lock(mLock);
  // Duplicates are kept: a listener added twice is told twice, and each Remove call erases one
  // entry.
  mWaiters.push_back(aListener);
  return NS_OK;
}

NS_IMETHODIMP ovOfflineClientService::RemoveOfflineReceiveListener(ovIOfflineReceiveListener* aListener) {
  ovMutexLock lock(mLock);
  auto found = std::find(mWaiters.begin(), mWaiters.end(), aListener);
  if (found == mWaiters.end()) return NS_ERROR_NOT_AVAILABLE;
  mWaiters.erase(found);
  return NS_OK;
}

// Success means only that the session took the packet. The end of the delivery is known when
// "OfflineReceiveCompleted" reaches OnPacketReceived. Without a prior Init it fails with
// NS_ERROR_NOT_INITIALIZED.
nsresult ovOfflineClientService::ReceiveOffline() {
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
  }
  NS_ENSURE_TRUE_LOGGED(context, "networkContext", NS_ERROR_NOT_INITIALIZED);
  nsresult rv;
  nsCOMPtr<ovISessionService> sessions = do_GetInterface(context, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISession> session;
  rv = sessions->GetSession(nsCString(OV_OFFLINE_HUB_IDENTITY), getter_AddRefs(session));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(session, "session", NS_ERROR_FAILURE);
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The request is addressed to the hub's namespace; mNamespace is the one this service receives
  // under.
  rv = packet->Init(nsCString(OV_OFFLINE_HUB_SERVICE_NAMESPACE), nsCString("ReceiveOffline"));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = session->SendPacket(packet, nullptr, 0);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Sets the wait for the next network-up. A random value of 65000 gives 65000 % 30000 + 20000 =
// 25000 ms. With no generator, or one that fails, the value is 0 and the delay is 20000 ms.
void ovOfflineClientService::DrawNextDelay() {
  nsCOMPtr<ovIRandomGenerator> random;
  {
    ovMutexLock lock(mLock);
    random = mRandom;
  }
  if (!random) random = do_GetService(OV_RANDOMGENERATOR_CONTRACTID);
  PRUint32 value = 0;
  if (!random || NS_FAILED(random->GetRandomInt(&value))) value = 0;
  ovMutexLock lock(mLock);
  mNextDelay = value % kDelaySpread + kDelayBase;
}

// The handle leaves mPlanned under the lock and is cancelled after its release, so a second call
// finds nothing and does nothing.
void ovOfflineClientService::CancelPlanned() {
  nsCOMPtr<ovITimerHandle> planned;
  {
    ovMutexLock lock(mLock);
    planned = std::move(mPlanned);
  }
  if (planned) {
    planned->Cancel();
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Receive offline canceled");
  }
}

NS_IMETHODIMP ovOfflineClientService::Observe(nsISupports*, const char* aTopic, const PRUnichar*) {
  if (!aTopic) return NS_OK;
  if (strcmp(aTopic, kNetworkUp) == 0) {
    // Zero comes from the constructor default, Start or the work-offline topic; after any
    // network-up it is replaced by a drawn delay.
    const PRUint32 delay = NextDelay();
    if (delay == 0) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Performing receive offline");
      nsresult rv = ReceiveOffline();
      if (NS_FAILED(rv))
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", unsigned(rv));
      // Drawn even when sending failed, so the next network-up is delayed in either case.
      DrawNextDelay();
      return NS_OK;
    }
    {
      // A second network-up without a network-down between them replaces the earlier plan, so that
      // two timers do not both send a request.
      nsCOMPtr<ovITimerHandle> planned;
      {
        ovMutexLock lock(mLock);
        planned = std::move(mPlanned);
      }
      if (planned) planned->Cancel();
    }
    nsresult rv;
    nsCOMPtr<ovITimer> timer;
    {
      ovMutexLock lock(mLock);
      timer = mTimer;
    }
    if (!timer) timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    nsCOMPtr<nsIEventQueue> current;
    // The queue of the calling thread makes OnTimer run on the thread that observed the topic.
    // Without a queue or a timer nothing is scheduled and a warning is logged.
    if (queues) queues->ResolveEventQueue(NS_CURRENT_EVENTQ, getter_AddRefs(current));
    nsCOMPtr<ovITimerHandle> handle;
    rv = timer && current ? timer->ScheduleOnTimer(delay, current, this, getter_AddRefs(handle))
                          : NS_ERROR_NOT_AVAILABLE;
    if (NS_FAILED(rv)) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", unsigned(rv));
    } else {
      ovMutexLock lock(mLock);
      mPlanned = handle;
    }
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Receive offlines planed in %d ms", int(delay));
    DrawNextDelay();
  } else if (strcmp(aTopic, kNetworkDown) == 0) {
    // mNextDelay keeps its drawn value, so the network-up that follows still waits.
    CancelPlanned();
  } else if (strcmp(aTopic, kWorkOffline) == 0) {
    ovMutexLock lock(mLock);
    // Going offline by choice resets the wait: the next network-up asks at once, as after Start.
    mNextDelay = 0;
  }
  return NS_OK;
}

NS_IMETHODIMP ovOfflineClientService::OnTimer(const char*, nsISupports*) {
  {
    ovMutexLock lock(mLock);
    // The timer has fired, so its handle is dropped; otherwise a later CancelPlanned would cancel
    // and log a request that was already sent.
    mPlanned = nullptr;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Performing delayed receive offline");
  nsresult rv = ReceiveOffline();
  if (NS_FAILED(rv))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", unsigned(rv));
  return rv;
}

NS_IMETHODIMP ovOfflineClientService::OnPacketReceived(ovIPacketSender*, ovIXmlPacket* aPacket,
                                                       ovIPeerIdentification* aPeer) {
  // The sender is checked before the packet is looked at: it needs a peer id that parses and lies
  // in the hubs' domain. Otherwise any contact could end the waiting early by sending the
  // completion packet.
  if (!aPeer) return OV_ERROR_SECURITY_NOTAUTHORIZED;
  nsCString sender;
  nsresult rv = aPeer->GetPeerId(sender);
  if (NS_FAILED(rv) || sender.IsEmpty()) return OV_ERROR_SECURITY_NOTAUTHORIZED;
  nsCOMPtr<ovIUserNameUtil> names = do_CreateInstance(OV_USERNAMEUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = names->Parse(sender);
  if (NS_FAILED(rv)) return rv;
  rv = names->IsInDomain(nsCString(OV_HUBS_DOMAIN));
  if (NS_FAILED(rv)) return rv;
  NS_ENSURE_TRUE(aPacket, NS_ERROR_INVALID_ARG);
  nsCString name;
  rv = aPacket->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!name.EqualsLiteral("OfflineReceiveCompleted")) return OV_ERROR_UNKNOWN_PACKET;
  std::vector<nsCOMPtr<ovIOfflineReceiveListener>> waiters;
  {
    ovMutexLock lock(mLock);
    // Listeners are told once and then forgotten. Swapping lets a listener call Add or Remove from
    // its callback without disturbing the loop; one added there waits for the next completion. The
    // local vector holds references during the calls.
    waiters.swap(mWaiters);
  }
  for (auto& waiter : waiters) waiter->OnOfflineReceiveFinished(NS_OK);
  return NS_OK;
}
