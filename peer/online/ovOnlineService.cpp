/*
 * Drives this peer's connection to the network as a chain of asynchronous steps: features, router
 * ports, STUN together with the hub search, host info upload, then the tie to a hub. ConnectStep
 * starts the chain, and most later steps resume in OnAsyncResult, which sends a failed step to
 * FailureHandling. That method clears the progress flags and decides whether and when
 * ScheduleConnect plans another attempt. Progress lives in flags under mLock, which is mostly held
 * just to copy or change them before other services are called. Init must come before a Restart,
 * and Shutdown breaks the reference cycle with the observer service.
 */
#include "peer/online/ovOnlineService.h"

#include <algorithm>

#include "network/core/src/ovPostedFunction.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsIInterfaceRequestor.h"
#include "nsIObserverService.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovICertificate.h"
#include "ovICertificationUtil.h"
#include "ovIFeaturesClientService.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovIHostVersionService.h"
#include "ovIIPAddress.h"
#include "ovIMaintenanceMonitor.h"
#include "ovINetStateService.h"
#include "ovINetworkContext.h"
#include "ovIPeerIdentification.h"
#include "ovIRandomGenerator.h"
#include "ovITimer.h"
#include "ovITimerHandle.h"
#include "ovIUPnPService.h"
#include "ovIUserCredentials.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "peer/online/ovMaintenanceAlert.h"
#include "peer/online/ovOnlineServiceHubBindLeightWeight.h"
#include "peer/online/ovOnlineServiceHubBindSession.h"
#include "peer/online/ovOnlineServiceHubConnector.h"

#define OV_LOG_MODULE "initial_connection"

namespace {

const char kPeerPostRegistration[] = "ovelandi-peer-post-registration";
const char kPostWorkOnline[] = "ovelandi-post-work-online";
const char kPreWorkOffline[] = "ovelandi-pre-work-offline";
const char kPostWorkOffline[] = "ovelandi-post-work-offline";
const char kPreShutdown[] = "ovelandi-pre-shutdown";
// Init and Shutdown both walk this list, so each topic added is also removed. A topic handled in
// Observe has to be listed here to arrive.
const char* const kTopics[] = {kPeerPostRegistration, kPostWorkOnline, kPreWorkOffline, kPostWorkOffline,
                               kPreShutdown};

// OnAsyncResult compares these by content to tell which step has finished, since one listener
// serves several services. They must match the strings those services report.
const char kFeaturesOperation[] = "ovIFeaturesClientService.determine";
const char kUpnpOperation[] = "ovIUPnPService.openPorts";
const char kUploadOperation[] = "ovIHostInfoService.uploadHostInfoStructure";
const char kUserCertificateNickname[] = "Ovelandi User Certificate";

// STUN states.
enum { kStunIdle = 0, kStunRunning = 1, kStunAwaited = 2, kStunDone = 3, kStunFailed = 4 };

// Null when the event queue service is missing or does not resolve the queue. Notify then drops
// its message, while ScheduleConnect fails.
nsCOMPtr<nsIEventQueue> MainQueue() {
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  nsCOMPtr<nsIEventQueue> queue;
  if (queues) queues->ResolveEventQueue(NS_UI_THREAD_EVENTQ, getter_AddRefs(queue));
  return queue;
}

// The branch root carries the prefix, so callers pass the rest of the name: "use_upnp" reads
// ovelandi.use_upnp.
nsCOMPtr<nsIPrefBranch> Branch() {
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  nsCOMPtr<nsIPrefBranch> branch;
  if (prefs) prefs->GetBranch("ovelandi.", getter_AddRefs(branch));
  return branch;
}

// Without a branch, value still holds the default it was set to. A failed read returns aDefault
// explicitly, whatever the call left in value.
bool ReadBool(const char* aName, bool aDefault) {
  nsCOMPtr<nsIPrefBranch> branch = Branch();
  PRBool value = aDefault ? PR_TRUE : PR_FALSE;
  if (branch && NS_FAILED(branch->GetBoolPref(aName, &value))) return aDefault;
  return value != PR_FALSE;
}

// On false aValue is left untouched. The preference text is allocated for the caller, so it is
// copied and then freed here.
bool ReadString(const char* aName, nsCString& aValue) {
  nsCOMPtr<nsIPrefBranch> branch = Branch();
  char* text = nullptr;
  if (!branch || NS_FAILED(branch->GetCharPref(aName, &text)) || !text) return false;
  aValue.Assign(text);
  nsMemory::Free(text);
  return true;
}

void WriteWorkOnline(bool aValue) {
  nsCOMPtr<nsIPrefBranch> branch = Branch();
  if (branch) branch->SetBoolPref("work_online", aValue ? PR_TRUE : PR_FALSE);
}

// True when the host has a global address marked accessible and its HTTPS tunnelling flag is set.
// A getter that fails counts as no, so in doubt the host is treated as needing a hub.
bool IsGloballyAccessible(ovIHostInfoStructure* aHost) {
  nsCOMPtr<ovIIPAddress> global;
  PRBool accessible = PR_FALSE, tunnelling = PR_FALSE;
  if (NS_FAILED(aHost->GetGlobalAddress(getter_AddRefs(global))) || !global) return false;
  if (NS_FAILED(global->GetAccessible(&accessible)) || !accessible) return false;
  return NS_SUCCEEDED(aHost->GetHttpsTunneling(&tunnelling)) && tunnelling;
}

// A null context, as after Shutdown, gives a null registry and so a null monitor. Callers
// therefore test the result and go on without maintenance handling.
nsCOMPtr<ovIMaintenanceMonitor> Monitor(ovINetworkContext* aContext) {
  nsCOMPtr<ovIMaintenanceMonitor> monitor;
  nsCOMPtr<nsIInterfaceRequestor> registry = do_QueryInterface(aContext);
  if (registry) registry->GetInterface(NS_GET_IID(ovIMaintenanceMonitor), getter_AddRefs(monitor));
  return monitor;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovOnlineService, ovIOnlineService, ovIOperationListener, nsIObserver, ovINetStateCallback,
                  ovIHubInfoListener, ovIHubConnectorOwner, ovITimerCallback)

ovOnlineService::ovOnlineService() = default;
ovOnlineService::~ovOnlineService() = default;

// A null timer makes Timer() fall back to the service.
void ovOnlineService::SetTimer(ovITimer* aTimer) {
  ovMutexLock lock(mLock);
  mTimer = aTimer;
}

void ovOnlineService::SetRandom(ovIRandomGenerator* aRandom) {
  ovMutexLock lock(mLock);
  mRandom = aRandom;
}

PRInt32 ovOnlineService::ImmediateRetries() {
  ovMutexLock lock(mLock);
  return mImmediateRetries;
}

PRUint32 ovOnlineService::Dispersion() {
  ovMutexLock lock(mLock);
  return mDispersion;
}

// The handle doubles as the pending flag. It is cleared when the timer fires and when it is
// cancelled, so a non-null value means a reconnection is still planned.
bool ovOnlineService::ReconnectPending() {
  ovMutexLock lock(mLock);
  return mReconnectTimer != nullptr;
}

// Returns a strong reference taken under the lock, so a Shutdown on another thread cannot release
// the context while the caller uses it.
nsCOMPtr<ovINetworkContext> ovOnlineService::Context() {
  ovMutexLock lock(mLock);
  return mNetworkContext;
}

// An injected timer wins. The service lookup happens after the lock scope has ended.
nsCOMPtr<ovITimer> ovOnlineService::Timer() {
  {
    ovMutexLock lock(mLock);
    if (mTimer) return mTimer;
  }
  nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID);
  return timer;
}

// Registers the observers, stores the context and names the STUN servers. A null aHubsIdentity is
// stored as an empty string.
NS_IMETHODIMP ovOnlineService::Init(ovINetworkContext* aNetworkContext, const char* aHubsIdentity) {
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "networkContext", NS_ERROR_INVALID_ARG);
  nsresult rv;
  {
    ovMutexLock lock(mLock);
    mHubsIdentity.Assign(aHubsIdentity ? aHubsIdentity : "");
  }
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // A second Init skips this block, so no topic is registered twice. The registration is strong
  // (PR_FALSE) because this class offers no weak reference support.
  if (!mObserving) {
    for (const char* topic : kTopics) {
      rv = observers->AddObserver(this, topic, PR_FALSE);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    mObserving = true;
  }
  nsCOMPtr<ovINetStateService> stun = do_GetService(OV_STUNCLIENTSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    // Set once the STUN service has been obtained, so a failure above leaves the earlier context
    // in place.
    ovMutexLock lock(mLock);
    mNetworkContext = aNetworkContext;
    mStun = stun;
    mPlainPeer = !ReadBool("is_dedicated_relay_server", false);
  }
  // The second server preference is read just when the first one is set. Without a first one, the
  // super hub's host is used alone.
  nsCString first;
  if (!ReadString("stun_server_addr.1", first)) {
    // The super hub's host runs the STUN server.
    nsCString host(OV_SUPERHUB_ADDRESS);
    // AddServerName gets the host without the port: "name:443" is cut at index 4 and becomes
    // "name". An address without a colon is passed whole.
    const PRInt32 colon = host.FindChar(':');
    if (colon >= 0) host.Truncate(PRUint32(colon));
    rv = stun->AddServerName(host.get());
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    rv = stun->AddServerName(first.get());
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString second;
    if (ReadString("stun_server_addr.2", second)) {
      rv = stun->AddServerName(second.get());
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  return NS_OK;
}

// Drops the context first, so that a late callback finds none: FailureHandling then reads the run
// state as stopped and plans no retry.
NS_IMETHODIMP ovOnlineService::Shutdown() {
  nsCOMPtr<ovIHubTieHandle> tie;
  std::vector<nsCOMPtr<ovIHubConnector>> connectors;
  nsCOMPtr<ovITimerHandle> timer;
  {
    ovMutexLock lock(mLock);
    mNetworkContext = nullptr;
    // Moved into locals so that Untie and Cancel run outside mLock. Both objects were given this
    // service as their listener, and its callbacks take the same lock.
    tie = std::move(mHubTie);
    connectors.swap(mConnectors);
    timer = std::move(mReconnectTimer);
    if (timer) timer->Cancel();
  }
  if (tie) tie->Untie(NS_ERROR_ABORT);
  for (auto& connector : connectors) connector->Cancel();
  // The observer service holds this service strongly: let go so both end.
  if (mObserving) {
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    if (observers)
      for (const char* topic : kTopics) observers->RemoveObserver(this, topic);
    mObserving = false;
  }
  return NS_OK;
}

// Needs a certificate for the user's nickname and otherwise refuses with
// OV_ERROR_SECURITY_NOTAUTHORIZED before touching any state. A zero delay posts ConnectStep to the
// context's queue. Any other delay takes the connection down now and plans the next attempt on the
// timer.
NS_IMETHODIMP ovOnlineService::Restart(PRUint32 aDelayMs) {
  nsresult rv;
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString nickname;
  rv = credentials->GetNickname(nickname);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovICertificationUtil> certificates = do_GetService(OV_CERTIFICATIONUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool found = PR_FALSE;
  rv = certificates->HasCertificate(nickname, &found);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!found) return OV_ERROR_SECURITY_NOTAUTHORIZED;
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    // A requested restart gets the full budget of immediate retries again, whatever earlier
    // failures used up.
    mImmediateRetries = kImmediateRetries;
    // Makes the FailureHandling call below skip its own retry, so that the delay asked for here is
    // the one that counts. ConnectStep lifts the deferral when the timer fires.
    if (aDelayMs != 0) mReconnectDeferred = true;
    context = mNetworkContext;
  }
  if (aDelayMs != 0) {
    FailureHandling();
    return ScheduleConnect(aDelayMs);
  }
  NS_ENSURE_TRUE_LOGGED(context, "networkContext", NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<nsIEventQueue> queue;
  rv = context->GetEventQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  // The posted function owns a reference, so the service outlives the wait in the queue.
  nsCOMPtr<ovOnlineService> self(this);
  rv = OV_PostFunction(queue, [self] { self->ConnectStep(); });
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Keeps at most one reconnection pending: a new plan cancels and replaces the old one. The timer
// reports to OnTimer through the main queue.
nsresult ovOnlineService::ScheduleConnect(PRUint32 aDelayMs) {
  nsCOMPtr<nsIEventQueue> main = MainQueue();
  NS_ENSURE_TRUE_LOGGED(main, "mainQueue", NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovITimer> timer = Timer();
  NS_ENSURE_TRUE_LOGGED(timer, "timer", NS_ERROR_NOT_AVAILABLE);
  nsresult rv;
  {
    ovMutexLock lock(mLock);
    if (mReconnectTimer) mReconnectTimer->Cancel();
    mReconnectTimer = nullptr;
    // Scheduled with mLock held so that an OnTimer arriving at once on another thread waits until
    // the handle is stored. Otherwise it could clear the member first, and the handle of a fired
    // timer would remain as if pending.
    rv = timer->ScheduleOnTimer(aDelayMs, main, this, getter_AddRefs(mReconnectTimer));
  }
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Hub will be reconnected in %d sec", int(aDelayMs / 1000));
  return NS_OK;
}

// The handle is cleared before connecting, because a failure inside ConnectStep may schedule a new
// timer whose handle must survive.
NS_IMETHODIMP ovOnlineService::OnTimer(const char*, nsISupports*) {
  {
    ovMutexLock lock(mLock);
    mReconnectTimer = nullptr;
  }
  ConnectStep();
  return NS_OK;
}

// Spreads the peers' reconnections over time. With a dispersion of 720000 and a random value of
// 1000000 the remainder is 280000. In dispersion-only mode that is the delay; otherwise 480000,
// two thirds of the dispersion, is added for 760000 ms. The range is then 480000 to 1199999. A
// dispersion of 0 is replaced by 1 for the modulo, which gives a delay of 0.
PRUint32 ovOnlineService::DelayFor(PRUint32 aRandomValue) {
  ovMutexLock lock(mLock);
  // Unsigned throughout: the dispersion -1 reads as 4294967295.
  const PRUint32 dispersion = mDispersion ? mDispersion : 1;
  PRUint32 delay = aRandomValue % dispersion;
  if (!mDispersionOnly) delay += (mDispersion / 3) * 2;
  return delay;
}

// Takes the injected generator if there is one, else the service. On failure aDelay is not
// written.
nsresult ovOnlineService::RandomDelay(PRUint32* aDelay) {
  nsCOMPtr<ovIRandomGenerator> random;
  {
    ovMutexLock lock(mLock);
    random = mRandom;
  }
  nsresult rv;
  if (!random) {
    random = do_GetService(OV_RANDOMGENERATOR_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  PRUint32 value = 0;
  rv = random->GetRandomInt(&value);
  NS_ENSURE_SUCCESS(rv, rv);
  *aDelay = DelayFor(value);
  return NS_OK;
}

// Posts the notification to the main queue, so observers run later and not inside the caller. The
// function keeps just the pointer, so aTopic must be a constant that outlives the call.
void ovOnlineService::Notify(const char* aTopic) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Notifing %s", aTopic);
  nsCOMPtr<nsIEventQueue> main = MainQueue();
  if (!main) return;
  OV_PostFunction(main, [aTopic] {
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    if (observers) observers->NotifyObservers(nullptr, aTopic, nullptr);
  });
}

// Entry of each attempt. The test of mBound and mConnecting and the setting of mConnecting share
// one lock scope, so of two callers at the same time one starts and the other is bypassed.
void ovOnlineService::ConnectStep() {
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    // Cleared even when the attempt is bypassed below, so a deferral ends with the first step
    // after it.
    mReconnectDeferred = false;
    if (mBound) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Bypass hub connect, already connected");
      return;
    }
    if (mConnecting) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Bypass hub connect, already in process of connecting");
      return;
    }
    mConnecting = true;
    context = mNetworkContext;
  }
  // Preset so that a missing context takes the same failure path as a service error. That path
  // resets mConnecting, without which later attempts would be bypassed.
  nsresult rv = NS_ERROR_NOT_INITIALIZED;
  if (context) {
    nsCOMPtr<ovIFeaturesClientService> features = do_GetService(OV_FEATURESCLIENTSERVICE_CONTRACTID, &rv);
    if (NS_SUCCEEDED(rv)) rv = features->Determine(context, this);
  }
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", unsigned(rv));
    FailureHandling();
    return;
  }
  Notify(OV_TOPIC_NETWORK_CONNECTING);
}

// Continues the chain with the step that follows aOperation. The steps return their errors, and
// this is the place that turns them into FailureHandling. The reporting service gets NS_OK in any
// case; a null or unknown operation is ignored.
NS_IMETHODIMP ovOnlineService::OnAsyncResult(nsISupports* aSubject, nsISupports*, const char* aOperation,
                                             nsresult aStatus) {
  if (!aOperation) return NS_OK;
  nsresult rv = NS_OK;
  // The status is just logged: the connection goes on even when the features could not be
  // determined.
  if (strcmp(aOperation, kFeaturesOperation) == 0) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Features determined with 0x%08x", unsigned(aStatus));
    OnFeatures();
    return NS_OK;
  }
  if (strcmp(aOperation, kUpnpOperation) == 0) {
    rv = OnPortsOpened(aSubject, aStatus);
  } else if (strcmp(aOperation, kUploadOperation) == 0) {
    rv = OnUploaded(aStatus);
  } else if (strcmp(aOperation, OV_HUBTIE_OPERATION) == 0) {
    rv = OnTie(aSubject, aStatus);
  } else {
    return NS_OK;
  }
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", unsigned(rv));
    FailureHandling();
  }
  return NS_OK;
}

// Returns nothing, so unlike the later steps it has to call FailureHandling itself.
void ovOnlineService::OnFeatures() {
  nsresult rv;
  nsCOMPtr<ovIUPnPService> upnp = do_GetService(OV_UPNPSERVICE_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv)) {
    if (ReadBool("use_upnp", true)) {
      nsCOMPtr<ovINetworkContext> context = Context();
      rv = context ? upnp->OpenPorts(context, this) : NS_ERROR_NOT_INITIALIZED;
    } else {
      // Switched-off UPnP is played as a failed port opening. Going through OnAsyncResult rather
      // than straight to OnPortsOpened keeps the error handling for that step.
      OnAsyncResult(upnp, nullptr, kUpnpOperation, NS_ERROR_FAILURE);
      return;
    }
  }
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", unsigned(rv));
    FailureHandling();
  }
}

// A failed port opening does not end the attempt. It is remembered in mUpnpSucceeded, which later
// decides on direct access and on whether a hub is needed.
nsresult ovOnlineService::OnPortsOpened(nsISupports* aSubject, nsresult aStatus) {
  nsCOMPtr<ovINetworkContext> context;
  bool plainPeer;
  {
    ovMutexLock lock(mLock);
    mUpnpSucceeded = NS_SUCCEEDED(aStatus);
    context = mNetworkContext;
    plainPeer = mPlainPeer;
  }
  // After Shutdown the chain stops here quietly. NS_OK keeps OnAsyncResult from starting the
  // failure handling.
  if (!context) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "We lost network context, do not continue");
    return NS_OK;
  }
  nsresult rv;
  if (NS_FAILED(aStatus)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "No router ports (0x%08x): external ports -1", unsigned(aStatus));
    rv = context->SetExternalUdpPort(-1);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = context->SetExternalTcpPort(-1);
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    nsCOMPtr<ovIUPnPService> upnp = do_QueryInterface(aSubject, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    PRInt32 udp = -1, tcp = -1;
    rv = upnp->GetUDPExternalPort(&udp);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = context->SetExternalUdpPort(udp);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = upnp->GetTCPExternalPort(&tcp);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = context->SetExternalTcpPort(tcp);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // STUN runs alongside the hub search. Whichever ends last goes on to HubConnected.
  StartStun();
  nsCString rendezvous;
  // A configured hub is fed in as a list of one, so it takes the same path as the result of a
  // query.
  if (ReadString("rendezvous_server_name", rendezvous) && !rendezvous.IsEmpty()) {
    const char* hubs[] = {rendezvous.get()};
    return OnHubList(NS_OK, 1, hubs);
  }
  nsCOMPtr<ovIHubInfoClientService> hubInfo = do_GetService(OV_HUBINFOCLIENTSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = hubInfo->QueryHubs(PR_FALSE, plainPeer ? 1 : 0, 1, this);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// A discovery under way is left alone, while a finished or failed one is run again, as happens
// when reconnecting. Failure to launch is no error for the attempt.
void ovOnlineService::StartStun() {
  nsCOMPtr<ovINetStateService> stun;
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    if (mStunState == kStunRunning || mStunState == kStunAwaited) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "STUN was already launched or it had finished");
      return;
    }
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Performing STUN discovery");
    // Set before Discover, so that an OnDiscover arriving inside the call is not overwritten by a
    // late "running".
    mStunState = kStunRunning;
    stun = mStun;
    context = mNetworkContext;
  }
  nsresult rv = stun && context ? stun->Discover(context, this) : NS_ERROR_NOT_INITIALIZED;
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "launch of STUN discovery failed with 0x%08x", unsigned(rv));
    ovMutexLock lock(mLock);
    // Idle lets OnHubConnectorFinished go on at once instead of waiting for an answer that will
    // not come.
    mStunState = kStunIdle;
  }
}

// A failed discovery still lets the attempt continue; the status just picks the final state.
NS_IMETHODIMP ovOnlineService::OnDiscover(nsresult aStatus) {
  if (NS_FAILED(aStatus))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "STUN discovery failed with %u", unsigned(aStatus));
  bool awaited;
  {
    // Reading the old state and storing the new one in one lock scope settles the meeting with
    // OnHubConnectorFinished. Either that method finds a finished state and goes on itself, or it
    // has left kStunAwaited here and this one goes on.
    ovMutexLock lock(mLock);
    awaited = mStunState == kStunAwaited;
    mStunState = NS_FAILED(aStatus) ? kStunFailed : kStunDone;
  }
  if (awaited && NS_FAILED(HubConnected())) FailureHandling();
  return NS_OK;
}

// Starts a connector for each hub, all competing for the first success. A failed or empty list
// ends the attempt.
NS_IMETHODIMP ovOnlineService::OnHubList(nsresult aStatus, PRUint32 aCount, const char** aHubs) {
  if (NS_SUCCEEDED(aStatus) && aCount > 0 && aHubs) {
    for (PRUint32 i = 0; i < aCount; ++i) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Connecting to hub %s", aHubs[i]);
      nsCOMPtr<ovIHubConnector> connector = new (std::nothrow) ovOnlineServiceHubConnector();
      if (!connector) {
        OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_TRUE(%s) failed", "hubConn");
        FailureHandling();
        return NS_ERROR_OUT_OF_MEMORY;
      }
      {
        // Listed first: the result may come inside Connect.
        ovMutexLock lock(mLock);
        mConnectors.push_back(connector);
      }
      nsresult rv = connector->Connect(aHubs[i], this);
      // The connector is taken off the list again, and the error return below leaves the remaining
      // hubs untried. Connectors already started go on and may still succeed, so the attempt fails
      // here just when none is left and no hub has answered.
      if (NS_FAILED(rv)) {
        bool stalled;
        {
          ovMutexLock lock(mLock);
          mConnectors.erase(std::remove(mConnectors.begin(), mConnectors.end(), connector), mConnectors.end());
          stalled = mConnectors.empty() && !mHubConnected;
        }
        // Nothing left to report a result: without this the attempt would
        // stay "connecting" and every later one be bypassed.
        if (stalled) {
          OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "All attempts to connect a hub have failed");
          FailureHandling();
        }
      }
      NS_ENSURE_SUCCESS(rv, rv);
    }
    return NS_OK;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Hub query fails, hub count=%d, result=0x%08x", int(aCount),
              unsigned(aStatus));
  // With no immediate retries left, FailureHandling below takes the timed path instead of
  // reconnecting at once. The monitor is asked to check because maintenance may be the cause.
  if (aStatus == OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE) {
    nsCOMPtr<ovINetworkContext> context;
    {
      ovMutexLock lock(mLock);
      mImmediateRetries = 0;
      context = mNetworkContext;
    }
    nsCOMPtr<ovIMaintenanceMonitor> monitor = Monitor(context);
    if (monitor) monitor->CheckNow();
  }
  FailureHandling();
  return NS_OK;
}

// Called once a connector has its result. Its entry is removed in the same lock scope that reads
// whether others remain, so the last one can be recognised.
NS_IMETHODIMP ovOnlineService::OnHubConnectorFinished(ovIHubConnector* aConnector, nsresult aStatus) {
  NS_ENSURE_TRUE(aConnector, NS_ERROR_INVALID_ARG);
  nsCString hub;
  aConnector->GetHubName(hub);
  bool connected, noneLeft;
  nsCString current;
  {
    ovMutexLock lock(mLock);
    nsCOMPtr<ovIHubConnector> held(aConnector);
    mConnectors.erase(std::remove(mConnectors.begin(), mConnectors.end(), held), mConnectors.end());
    connected = mHubConnected;
    noneLeft = mConnectors.empty();
    current = mHubName;
  }
  if (NS_SUCCEEDED(aStatus)) {
    if (connected) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Connecting to hub %s succeeded but I'm already connected to %s",
                  hub.get(), current.get());
      return NS_OK;
    }
    bool goOn;
    {
      ovMutexLock lock(mLock);
      mHubName = hub;
      // The first answer wins: later ones only log above.
      mHubConnected = true;
      // While STUN is running the hub is just remembered and the state moves to awaited;
      // OnDiscover then continues. In the three other resting states nothing is pending, so this
      // thread continues.
      goOn = mStunState == kStunIdle || mStunState == kStunDone || mStunState == kStunFailed;
      if (!goOn) mStunState = kStunAwaited;
    }
    if (goOn && NS_FAILED(HubConnected())) FailureHandling();
    return NS_OK;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Connecting to hub %s failed (inserting hub into invalid list )", hub.get());
  OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Hub %s test failed with 0x%08x", hub.get(), unsigned(aStatus));
  nsCOMPtr<ovIHubInfoClientService> hubInfo = do_GetService(OV_HUBINFOCLIENTSERVICE_CONTRACTID);
  if (hubInfo) hubInfo->MarkHubFailed(hub.get());
  // With three connectors, the first two failures leave entries in the list and change nothing.
  // The third empties it and fails the attempt, unless a hub has already answered.
  if (noneLeft && !connected) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "All attempts to connect a hub have failed");
    FailureHandling();
  }
  return NS_OK;
}

// Publishes this host: announces the current record to observers, adds identity, role and hub to
// it, and uploads it. The chain goes on in OnUploaded. Needs mHubName set by
// OnHubConnectorFinished; errors are returned for the caller to pass to FailureHandling.
nsresult ovOnlineService::HubConnected() {
  nsCString hub;
  bool plainPeer, upnp;
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    mHubConnected = true;
    hub = mHubName;
    plainPeer = mPlainPeer;
    upnp = mUpnpSucceeded;
    context = mNetworkContext;
  }
  NS_ENSURE_TRUE_LOGGED(context, "networkContext", NS_ERROR_NOT_INITIALIZED);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Connecting to hub %s succeeded", hub.get());
  nsresult rv;
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIHostInfoStructure> record;
  {
    nsCOMPtr<ovIHostInfoStructureMutable> view;
    rv = hostInfo->EditThisHostInfoStructure(PR_FALSE, getter_AddRefs(view));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = view->GetHostInfoStructure(getter_AddRefs(record));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Told on this thread: the subject is what is known of this host now.
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Notifing %s", OV_TOPIC_NETWORK_DISCOVERED);
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  observers->NotifyObservers(record, OV_TOPIC_NETWORK_DISCOVERED, nullptr);

  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString nickname, userId;
  credentials->GetNickname(nickname);
  credentials->GetUserId(userId);
  nsCOMPtr<ovICertificate> certificate = do_CreateInstance(OV_CERTIFICATE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // An identity without its certificate is not published: a failure here ends the attempt before
  // the upload.
  rv = certificate->InitFromNickname(nickname);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPeerIdentification> identification = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = identification->SetPeerId(userId);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = identification->SetCertificate(certificate);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    nsCOMPtr<ovIHostInfoStructureMutable> view;
    rv = hostInfo->EditThisHostInfoStructure(PR_FALSE, getter_AddRefs(view));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = view->SetIsDR(plainPeer ? PR_FALSE : PR_TRUE);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIHostInfoStructure> current;
    rv = view->GetHostInfoStructure(getter_AddRefs(current));
    NS_ENSURE_SUCCESS(rv, rv);
    // A host reachable without router ports is published without a hub. The emptied mHubName is
    // what Bind later tests to skip the tie. With UPnP ports open, the hub is recorded even for a
    // reachable host.
    if (IsGloballyAccessible(current) && !upnp) {
      ovMutexLock lock(mLock);
      mHubName.Truncate();  // reachable as it is: no hub needed
    } else {
      rv = view->SetRandevueServer(hub);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    rv = view->SetPeerIdentification(identification);
    NS_ENSURE_SUCCESS(rv, rv);
    // Fetched again after the edits, so the record stored and uploaded below carries them.
    rv = view->GetHostInfoStructure(getter_AddRefs(record));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Must precede the upload, since OnUploaded reads the setup back from the context.
  rv = context->SetThisHostSetup(record);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = hostInfo->UploadHostInfoStructure(record, this);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// A failed upload is returned, so OnAsyncResult fails the whole attempt. On success the host opens
// itself to direct access before it binds to the hub.
nsresult ovOnlineService::OnUploaded(nsresult aStatus) {
  if (NS_FAILED(aStatus)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Cannot upload local network information, result=0x%08x",
                unsigned(aStatus));
    return aStatus;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Local network information uploaded");
  nsCOMPtr<ovINetworkContext> context = Context();
  NS_ENSURE_TRUE_LOGGED(context, "networkContext", NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovIHostInfoStructure> setup;
  nsresult rv = context->GetThisHostSetup(getter_AddRefs(setup));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(setup, "thisHostSetup", NS_ERROR_NOT_AVAILABLE);
  DirectAccess(setup);
  return Bind();
}

// Does nothing when UPnP opened the ports. Otherwise it starts host notification and, for a
// reachable host, announcing as well. Missing services are skipped, as this step does not decide
// the attempt. FailureHandling stops both again.
void ovOnlineService::DirectAccess(ovIHostInfoStructure* aSetup) {
  bool upnp, plainPeer;
  {
    ovMutexLock lock(mLock);
    upnp = mUpnpSucceeded;
    plainPeer = mPlainPeer;
  }
  if (upnp) return;
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID);
  if (hostInfo) hostInfo->StartNotification();
  if (IsGloballyAccessible(aSetup)) {
    nsCOMPtr<ovIHubInfoClientService> hubInfo = do_GetService(OV_HUBINFOCLIENTSERVICE_CONTRACTID);
    if (hubInfo) hubInfo->StartAnnouncing(plainPeer ? 1 : 0);
  }
}

void ovOnlineService::ClearInvalidHubs() {
  nsCOMPtr<ovIHubInfoClientService> hubInfo = do_GetService(OV_HUBINFOCLIENTSERVICE_CONTRACTID);
  if (hubInfo) hubInfo->ClearFailedHubs();
}

// Ends the connecting phase and chooses how to tie to the hub. Without a hub the network is up at
// once; otherwise NetworkUp waits for the tie's answer in OnTie.
nsresult ovOnlineService::Bind() {
  nsCString hub;
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    // Set before the tie has answered, so GetState already reports bound and GetHubName the hub.
    // If the tie fails, FailureHandling takes it back.
    mBound = true;
    mConnecting = false;
    mReconnectDeferred = false;
    hub = mHubName;
    context = mNetworkContext;
  }
  // An attempt that got this far wipes the marks of the hubs that failed on the way, so they can
  // be tried again next time.
  ClearInvalidHubs();
  if (hub.IsEmpty()) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Bypassing hub binding, we do not have to have any hub");
    return NetworkUp();
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Binding to hub %s", hub.get());
  PRBool older = PR_TRUE;
  nsresult rv;
  nsCOMPtr<ovIHostVersionService> versions = do_GetService(OV_HOSTVERSIONSERVICE_CONTRACTID, &rv);
  // A hub whose version cannot be learned is treated as older than 0.56 and gets the session tie;
  // the lightweight one is used just when the service says the hub is not older.
  if (NS_FAILED(rv) || NS_FAILED(versions->IsOlderThan(hub.get(), 0, 56, &older))) older = PR_TRUE;
  nsCOMPtr<ovIHubTie> tie;
  if (older)
    tie = new (std::nothrow) ovOnlineServiceHubBindSession();
  else
    tie = new (std::nothrow) ovOnlineServiceHubBindLeightWeight();
  NS_ENSURE_TRUE_LOGGED(tie, "hubTie", NS_ERROR_OUT_OF_MEMORY);
  NS_ENSURE_TRUE_LOGGED(context, "networkContext", NS_ERROR_NOT_INITIALIZED);
  rv = tie->TieHub(context, hub.get(), this);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Handles both the first answer of a tie and its later break, which arrive as the same operation
// with a success or failure status.
nsresult ovOnlineService::OnTie(nsISupports* aSubject, nsresult aStatus) {
  nsCOMPtr<ovIHubTieHandle> handle = do_QueryInterface(aSubject);
  if (NS_FAILED(aStatus)) {
    nsCString hub;
    bool current;
    {
      ovMutexLock lock(mLock);
      hub = mHubName;
      // A report without a handle counts as the current tie. One with another handle comes from a
      // tie already replaced or dropped, so it neither clears mHubTie nor marks the present hub as
      // failed.
      current = !handle || handle == mHubTie;
      if (current) mHubTie = nullptr;
    }
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Tie with hub %s broken, reason=0x%08x", hub.get(), unsigned(aStatus));
    if (current) {
      nsCOMPtr<ovIHubInfoClientService> hubInfo = do_GetService(OV_HUBINFOCLIENTSERVICE_CONTRACTID);
      if (hubInfo) hubInfo->MarkHubFailed(hub.get());
    }
    FailureHandling();
    // The failure has been handled already; returning the error would make OnAsyncResult run
    // FailureHandling a second time.
    return NS_OK;
  }
  nsresult rv = NetworkUp();
  {
    ovMutexLock lock(mLock);
    mHubTie = handle;
  }
  return rv;
}

// Last step, reached through OnTie or directly from Bind when no hub is needed. The maintenance
// flag is read before the monitor is told of the recovery, since that call may change it.
nsresult ovOnlineService::NetworkUp() {
  nsCOMPtr<ovIMaintenanceMonitor> monitor = Monitor(Context());
  if (monitor) {
    PRBool inMaintenance = PR_FALSE;
    if (NS_SUCCEEDED(monitor->GetInMaintenance(&inMaintenance)) && inMaintenance) {
      nsCOMPtr<nsIEventQueue> main = MainQueue();
      if (main) OV_PostFunction(main, [] { OV_ShowMaintenanceAlert(); });
    }
    monitor->OnNetworkRecovered();
  }
  Notify(OV_TOPIC_NETWORK_UP);
  return NS_OK;
}

// Common end of failed attempts and lost ties, also used by a delayed Restart. It resets the
// progress flags first, so that GetState and the next ConnectStep see a clean start, then stops
// the announcements, and last decides on a retry.
void ovOnlineService::FailureHandling() {
  bool deferred;
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    deferred = mReconnectDeferred;
    mBound = false;
    mConnecting = false;
    mHubConnected = false;
    context = mNetworkContext;
  }
  if (deferred) OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Reconnection after failure deferred");
  // Stays stopped when there is no context or its state cannot be read, so after a Shutdown no
  // retry is planned.
  PRInt32 runState = OV_RUNSTATE_STOPPED;
  if (context) context->GetRunState(&runState);
  const bool retry = runState == OV_RUNSTATE_RUNNING && !deferred;
  Notify(OV_TOPIC_NETWORK_DOWN);
  nsCOMPtr<ovIHubInfoClientService> hubInfo = do_GetService(OV_HUBINFOCLIENTSERVICE_CONTRACTID);
  if (hubInfo) hubInfo->StopAnnouncing(PR_FALSE);
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID);
  if (hostInfo) {
    hostInfo->StopNotification();
    hostInfo->PurgeInvalidated();
  }
  if (!retry) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Connection retry bypassed");
    return;
  }
  PRUint32 delay = 0;
  bool immediate;
  {
    ovMutexLock lock(mLock);
    // With two immediate retries left, two failures reconnect with delay 0. The third draws a
    // random delay and refills the budget for the next round.
    immediate = mImmediateRetries > 0;
    if (immediate) --mImmediateRetries;
  }
  if (!immediate) {
    // During maintenance the monitor plans the reconnection itself.
    if (Dispersion() == PRUint32(DISABLE_RECONNECT_INTERVAL)) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "No timed retry during maintenance");
      return;
    }
    nsresult rv = RandomDelay(&delay);
    if (NS_FAILED(rv)) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Sync failure during hub reconnect, result=0x%08x", unsigned(rv));
      return;
    }
    // A new timed round starts with no hub marked as failed, otherwise a peer that had tried them
    // all could find none to use.
    ClearInvalidHubs();
    ovMutexLock lock(mLock);
    mImmediateRetries = kImmediateRetries;
  }
  // Even an immediate retry goes through the timer and the main queue, so a failure inside
  // ConnectStep does not call it recursively.
  nsresult rv = ScheduleConnect(delay);
  if (NS_FAILED(rv))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Sync failure during hub reconnect, result=0x%08x", unsigned(rv));
}

// Sets the spread for later timed retries and, with aForcePlan, schedules one now.
// DISABLE_RECONNECT_INTERVAL turns timed retries off, so combining it with aForcePlan is refused
// before anything changes.
NS_IMETHODIMP ovOnlineService::PlanReconnect(PRInt32 aDispersionMs, PRBool aDispersionOnly, PRBool aForcePlan) {
  if (aDispersionMs == DISABLE_RECONNECT_INTERVAL && aForcePlan) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_TRUE(%s) failed",
                 "!(dispersion == DISABLE_RECONNECT_INTERVAL && forcePlan)");
    return NS_ERROR_INVALID_ARG;
  }
  {
    ovMutexLock lock(mLock);
    // Zero restores the default spread and its base delay; aDispersionOnly is ignored in that
    // case.
    if (aDispersionMs == 0) {
      mDispersion = kDefaultDispersion;
      mDispersionOnly = false;
    } else {
      mDispersion = PRUint32(aDispersionMs);
      mDispersionOnly = aDispersionOnly != PR_FALSE;
    }
    // Each accepted call drops the pending reconnection, because its delay was drawn from the old
    // spread. Without aForcePlan none replaces it until FailureHandling plans the next.
    if (mReconnectTimer) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Hub reconnection canceled");
      mReconnectTimer->Cancel();
      mReconnectTimer = nullptr;
    }
  }
  if (aDispersionMs == DISABLE_RECONNECT_INTERVAL || !aForcePlan) return NS_OK;
  PRUint32 delay = 0;
  nsresult rv = RandomDelay(&delay);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ScheduleConnect(delay);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The first match wins: going offline hides the rest, and not working online hides a bound or
// connecting state. Without a context the state is idle.
NS_IMETHODIMP ovOnlineService::GetState(PRUint32* aState) {
  if (!aState) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_TRUE(%s) failed", "connected");
    return NS_ERROR_INVALID_POINTER;
  }
  nsCOMPtr<ovINetworkContext> context;
  bool goingOffline, bound, connecting;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
    goingOffline = mGoingOffline;
    bound = mBound;
    connecting = mConnecting;
  }
  *aState = STATE_IDLE;
  if (!context) return NS_OK;
  PRBool online = PR_FALSE;
  nsresult rv = context->GetWorkOnline(&online);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool inMaintenance = PR_FALSE;
  if (goingOffline) {
    *aState = STATE_GOING_OFFLINE;
  } else if (!online) {
    *aState = STATE_NOT_WORKING_ONLINE;
  } else if (bound) {
    *aState = STATE_BOUND;
  } else if (connecting) {
    *aState = STATE_CONNECTING;
  } else {
    // Maintenance is asked for last, so it is reported just while nothing is bound or connecting.
    nsCOMPtr<ovIMaintenanceMonitor> monitor = Monitor(context);
    if (monitor && NS_SUCCEEDED(monitor->GetInMaintenance(&inMaintenance)) && inMaintenance)
      *aState = STATE_MAINTENANCE;
  }
  return NS_OK;
}

// Empty unless bound, since mHubName keeps the last hub after a failure. It is also empty for a
// bound host that needs no hub.
NS_IMETHODIMP ovOnlineService::GetHubName(nsACString& aHubName) {
  ovMutexLock lock(mLock);
  if (mBound)
    aHubName = mHubName;
  else
    aHubName.Truncate();
  return NS_OK;
}

// Moves the handle out under the lock and unties outside it. With mHubTie already empty, a break
// reported with the old handle is not taken for the current tie.
void ovOnlineService::DropTie() {
  nsCOMPtr<ovIHubTieHandle> tie;
  {
    ovMutexLock lock(mLock);
    mHubConnected = false;
    tie = std::move(mHubTie);
  }
  if (tie) tie->Untie(NS_ERROR_ABORT);
}

// Turns application events into connection changes. Errors of Restart are just logged, so the
// observer service sees NS_OK.
NS_IMETHODIMP ovOnlineService::Observe(nsISupports*, const char* aTopic, const PRUnichar*) {
  if (!aTopic) return NS_OK;
  nsresult rv;
  if (strcmp(aTopic, kPeerPostRegistration) == 0) {
    rv = Restart(0);
    if (NS_FAILED(rv))
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH,
                     "Synchronous error during hub connection after user has registred 0x%08x", unsigned(rv));
  } else if (strcmp(aTopic, kPostWorkOnline) == 0) {
    // Saved as a preference, as is the opposite choice when going offline. The old tie and the
    // failed hub marks are then cleared so that Restart begins afresh.
    WriteWorkOnline(true);
    DropTie();
    ClearInvalidHubs();
    rv = Restart(0);
    if (NS_FAILED(rv))
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Synchronous error during hub connection in work-online handler 0x%08x",
                     unsigned(rv));
  } else if (strcmp(aTopic, kPreWorkOffline) == 0 || strcmp(aTopic, kPreShutdown) == 0) {
    nsCOMPtr<ovIHubInfoClientService> hubInfo = do_GetService(OV_HUBINFOCLIENTSERVICE_CONTRACTID);
    if (hubInfo) hubInfo->StopAnnouncing(PR_TRUE);
    nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID);
    if (hostInfo) hostInfo->StopNotification();
    // Shutting down stops the announcements but leaves the flags alone. Going offline also sets
    // mGoingOffline, which GetState reports until the topic for work offline arrives.
    if (strcmp(aTopic, kPreWorkOffline) == 0) {
      ovMutexLock lock(mLock);
      mConnecting = false;
      mGoingOffline = true;
    }
  } else if (strcmp(aTopic, kPostWorkOffline) == 0) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Working offline");
    WriteWorkOnline(false);
    nsCOMPtr<ovIMaintenanceMonitor> monitor = Monitor(Context());
    // Stopped before the state is reset, so the monitor does not go on planning reconnections for
    // a peer that is offline.
    if (monitor) monitor->Stop();
    DropTie();
    ClearInvalidHubs();
    // Taken after the calls to the monitor, the tie and the hub service, which run without the
    // lock.
    ovMutexLock lock(mLock);
    // A timer left running would call ConnectStep although the user has gone offline. The default
    // spread is restored below too, so a plan made during maintenance does not carry over to the
    // next time online.
    if (mReconnectTimer) mReconnectTimer->Cancel();
    mReconnectTimer = nullptr;
    mUpnpSucceeded = false;
    mGoingOffline = false;
    mDispersionOnly = false;
    mReconnectDeferred = false;
    mBound = false;
    mDispersion = kDefaultDispersion;
  }
  return NS_OK;
}
