/*
 * Takes a flow through one run: StartEstablishing prepares it, marks it begun and waits on it, and
 * OnPollEvent later judges the notice and gives the outcome through OnFlowEstablished. The
 * subclasses fill in the steps around that core: what to prepare, whom to trust, how long to wait
 * and who hears the result. A flow is marked done before its outcome goes out, and results meant
 * for a connection mechanism's listener are posted to its queue. State shared between threads is
 * read and written under mLock, which is let go before calls to listeners, services or the flow.
 */
#include "p2p/mfp/base/ovMFPEstablishers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "ovIIPAddress.h"
#include "nsServiceManagerUtils.h"
#include "network/core/src/ovPostedFunction.h"
#include "ovIMFPConfig.h"
#include "ovIMFPService.h"
#include "ovIPeerIdentification.h"
#include "ovLog.h"

#define OV_LOG_MODULE "mfp"

NS_IMPL_ISUPPORTS(ovMFPFlowEstablisher, ovISocketWrapperListener)

bool ovMFPFlowEstablisher::IsStopped() {
  ovMutexLock lock(mLock);
  return mStopped;
}

void ovMFPFlowEstablisher::Stop() {
  ovMutexLock lock(mLock);
  mStopped = true;
}

// The configured value is signed: zero and negatives both come out as 0, so -1 does not turn into
// a wait of 4294967295 ms.
nsresult ovMFPFlowEstablisher::GetEstablishingTTL(PRUint32* aMs) {
  nsresult rv;
  nsCOMPtr<ovIMFPService> service = do_GetService(OV_MFPSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIMFPConfig> config;
  rv = service->GetConfig(getter_AddRefs(config));
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt32 ttl = 0;
  rv = config->GetEstablishingTTL(&ttl);
  NS_ENSURE_SUCCESS(rv, rv);
  *aMs = ttl > 0 ? PRUint32(ttl) : 0;
  return NS_OK;
}

// FlowBegun has to come before the wait: OnPollEvent takes a flow that has not begun for a stopped
// one and closes it, and a notice may arrive as soon as the wait is set. If the wait cannot be
// set, the mark is taken back and the caller learns of it from the return value alone; the flow is
// not closed here and no outcome is given.
nsresult ovMFPFlowEstablisher::StartEstablishing(ovIMFPSocketWrapper* aFlow) {
  NS_ENSURE_TRUE_LOGGED(aFlow, "flow", NS_ERROR_NULL_POINTER);
  nsresult rv = Prepare(aFlow);
  NS_ENSURE_SUCCESS(rv, rv);
  FlowBegun(aFlow);
  rv = WaitForFlow(aFlow);
  if (NS_FAILED(rv)) FlowDone(aFlow);
  return rv;
}

bool ovMFPFlowEstablisher::FlowStopped(ovIMFPSocketWrapper*) { return IsStopped(); }

// The flag starts out true and returns to true when a run is done, so one object can serve several
// runs, one after another.
void ovMFPFlowEstablisher::FlowBegun(ovIMFPSocketWrapper*) {
  ovMutexLock lock(mLock);
  mStopped = false;
}

void ovMFPFlowEstablisher::FlowDone(ovIMFPSocketWrapper*) {
  ovMutexLock lock(mLock);
  mStopped = true;
}

nsresult ovMFPFlowEstablisher::WaitForFlow(ovIMFPSocketWrapper* aFlow) {
  PRUint32 ttl = 0;
  nsresult rv = GetEstablishingTTL(&ttl);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!ttl)
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Assertion failed: establishingTTL > 0, Establishing TTL must be > 0");
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Using timout %u ms", unsigned(ttl));
  // The engine reports a flow writable once its session is up.
  return aFlow->AsyncWait(this, PR_FALSE, PR_TRUE, ttl);
}

// The listener gets the same status whatever the cause, so a stop, an engine exception, a session
// that is down and an unexpected peer look alike to it; only the log tells some of them apart.
nsresult ovMFPFlowEstablisher::Fail(ovIMFPSocketWrapper* aFlow) {
  // The outcome ends the run.
  FlowDone(aFlow);
  aFlow->Close();
  return OnFlowEstablished(nullptr, NS_ERROR_FAILURE);
}

NS_IMETHODIMP ovMFPFlowEstablisher::OnPollEvent(PRUint32 aFlags, ovISocketWrapper* aSocket) {
  NS_ENSURE_TRUE_LOGGED(aSocket, "socket", NS_ERROR_NULL_POINTER);
  nsresult rv;
  nsCOMPtr<ovIMFPSocketWrapper> flow = do_QueryInterface(aSocket, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Checked before writability: a notice with both the writable and the exception flag fails the
  // flow.
  if (FlowStopped(flow) || (aFlags & OV_POLL_EXCEPTION)) return Fail(flow);
  if (aFlags != OV_POLL_WRITABLE)
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Assertion failed: flags == PR_POLL_WRITE, Expected write goahead");
  // Extra flags beside the writable one are logged above but do not matter. Without it the flow is
  // still pending, so it is waited for again, with the whole time limit anew.
  if (!(aFlags & OV_POLL_WRITABLE)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Unexpected flags %u", unsigned(aFlags));
    return WaitForFlow(flow);
  }
  PRBool up = PR_FALSE;
  rv = flow->IsSessionUp(&up);
  NS_ENSURE_SUCCESS(rv, rv);
  bool good = up != PR_FALSE;
  // Trust is asked about only once the session is up.
  if (good && !IsTrustworthy(flow)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Flow %p is not trustworthy", flow.get());
    good = false;
  }
  // One outcome per flow.
  FlowDone(flow);
  // Fail marks the flow done a second time, which changes nothing: the flag is already set, or the
  // flow is no longer in the list.
  if (!good) return Fail(flow);
  return OnFlowEstablished(flow, NS_OK);
}

// Missing arguments are only logged here; without a queue or a listener, PostOutcome later returns
// NS_ERROR_NOT_INITIALIZED. The expected remote is not part of the check, since a null one makes
// every flow fail the identity check.
ovMFPDirectEstablisher::ovMFPDirectEstablisher(ovIConnectionMechanism* aMechanism,
                                               ovIConnectionMechanismListener* aListener,
                                               nsIEventQueue* aEventQueue, ovINetworkContext* aNetworkContext,
                                               ovIHostInfoStructure* aExpectedRemote)
    : mCM(aMechanism),
      mListener(aListener),
      mEventQueue(aEventQueue),
      mNetworkContext(aNetworkContext),
      mExpectedRemote(aExpectedRemote) {
  if (!mCM || !mListener || !mEventQueue || !mNetworkContext)
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE,
                 "Assertion failed: mCM && mListener && mEventQueue && mNetworkContext, Invalid argument(s)");
}

// Refuses a second start while a run is under way, as both would share the one mStopped flag.
nsresult ovMFPDirectEstablisher::Prepare(ovIMFPSocketWrapper*) {
  NS_ENSURE_TRUE_LOGGED(IsStopped(), "IsStopped()", NS_ERROR_IN_PROGRESS);
  return NS_OK;
}

bool ovMFPDirectEstablisher::IsTrustworthy(ovIMFPSocketWrapper* aFlow) {
  return RemoteIsExpected(aFlow, mExpectedRemote);
}

// Doubt counts as a no: a null expected peer or a check that itself fails gives false, just like a
// peer that does not match.
bool ovMFPFlowEstablisher::RemoteIsExpected(ovIMFPSocketWrapper* aFlow, ovIHostInfoStructure* aExpected) {
  PRBool expected = PR_FALSE;
  nsresult rv = aExpected ? aFlow->IsRemoteExpected(aExpected, &expected) : NS_ERROR_NULL_POINTER;
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "RemoteEndIsTrustworthy(..) failed with 0x%08x", unsigned(rv));
    return false;
  }
  return expected != PR_FALSE;
}

nsresult ovMFPDirectEstablisher::OnFlowEstablished(ovIMFPSocketWrapper* aFlow, nsresult aStatus) {
  NS_ENSURE_TRUE_LOGGED(NS_FAILED(aStatus) || aFlow, "flow", NS_ERROR_UNEXPECTED);
  return PostOutcome(mEventQueue, mListener, mCM, aFlow, aStatus);
}

// The queued function holds its own references, so the listener, mechanism and flow live until it
// has run, even if the establisher is gone by then. The returned status tells only whether posting
// worked, not what the listener answered.
nsresult ovMFPFlowEstablisher::PostOutcome(nsIEventQueue* aQueue, ovIConnectionMechanismListener* aListener,
                                           ovIConnectionMechanism* aMechanism, ovIMFPSocketWrapper* aFlow,
                                           nsresult aStatus) {
  if (!aQueue || !aListener) return NS_ERROR_NOT_INITIALIZED;
  nsCOMPtr<ovIConnectionMechanismListener> listener = aListener;
  nsCOMPtr<ovIConnectionMechanism> mechanism = aMechanism;
  nsCOMPtr<ovISocketWrapper> flow = aFlow;
  return OV_PostFunction(aQueue,
                         [listener, mechanism, flow, aStatus]() { listener->OnMechanismResult(mechanism, aStatus, flow); });
}

ovMFPMediatedEstablisher::ovMFPMediatedEstablisher(ovIConnectionMechanism* aMechanism,
                                                   ovIConnectionMechanismListener* aListener,
                                                   nsIEventQueue* aEventQueue, ovINetworkContext* aNetworkContext,
                                                   ovIHostInfoStructure* aExpectedRemote)
    : mCM(aMechanism),
      mListener(aListener),
      mEventQueue(aEventQueue),
      mNetworkContext(aNetworkContext),
      mExpectedRemote(aExpectedRemote) {
  if (!mCM || !mListener || !mEventQueue || !mNetworkContext)
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE,
                 "Assertion failed: mCM && mListener && mEventQueue && mNetworkContext, Invalid argument(s)");
}

// Each inherited interface brings its own AddRef and Release; forwarding them to the base class
// keeps one reference count for the object. QueryInterface tries the two added interfaces first,
// then those of the base.
NS_IMPL_ADDREF_INHERITED(ovMFPMediatedEstablisher, ovMFPFlowEstablisher)
NS_IMPL_RELEASE_INHERITED(ovMFPMediatedEstablisher, ovMFPFlowEstablisher)
NS_IMPL_QUERY_INTERFACE_INHERITED(ovMFPMediatedEstablisher, ovMFPFlowEstablisher, ovIMFPExternalHello,
                                  ovIMFPMediatingListener)

nsresult ovMFPMediatedEstablisher::GetEstablishingTTL(PRUint32* aMs) {
  // WaitForFlow gets this longer limit through the virtual call. Doubling cannot overflow: the
  // base gives at most 2147483647, and twice that, 4294967294, still fits 32 unsigned bits.
  nsresult rv = ovMFPFlowEstablisher::GetEstablishingTTL(aMs);
  NS_ENSURE_SUCCESS(rv, rv);
  *aMs *= 2;
  return NS_OK;
}

bool ovMFPMediatedEstablisher::IsTrustworthy(ovIMFPSocketWrapper* aFlow) {
  return RemoteIsExpected(aFlow, mExpectedRemote);
}

nsresult ovMFPMediatedEstablisher::OnFlowEstablished(ovIMFPSocketWrapper* aFlow, nsresult aStatus) {
  NS_ENSURE_TRUE_LOGGED(NS_FAILED(aStatus) || aFlow, "flow", NS_ERROR_UNEXPECTED);
  return PostOutcome(mEventQueue, mListener, mCM, aFlow, aStatus);
}

// Builds the hello with this host's global UDP address as the initiator's and offers this object
// to the flow as the sender of external hellos. Any missing piece of the address ends the start
// before a run begins.
nsresult ovMFPMediatedEstablisher::Prepare(ovIMFPSocketWrapper* aFlow) {
  NS_ENSURE_TRUE_LOGGED(IsStopped(), "IsStopped()", NS_ERROR_IN_PROGRESS);
  PRBool up = PR_FALSE;
  nsresult rv = aFlow->IsSessionUp(&up);
  NS_ENSURE_SUCCESS(rv, rv);
  // With a session already up no hello is needed; the wait that follows goes through the same
  // checks as for a new one.
  if (up) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Reusing existing session for flow %p", static_cast<void*>(aFlow));
    return NS_OK;
  }
  nsCOMPtr<ovIMFPMediatingHello> hello = do_CreateInstance(OV_MFPMEDIATINGHELLO_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(mNetworkContext, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovIHostInfoStructure> setup;
  if (NS_FAILED(mNetworkContext->GetThisHostSetup(getter_AddRefs(setup))) || !setup) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<ovIIPAddress> global;
  if (NS_FAILED(setup->GetGlobalUDPAddress(getter_AddRefs(global))) || !global) return NS_ERROR_NOT_AVAILABLE;
  nsCString host;
  PRInt32 port = 0;
  rv = global->GetHost(host);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = global->GetPort(&port);
  NS_ENSURE_SUCCESS(rv, rv);
  struct in_addr numeric;
  // Only a numeric IPv4 address will do: inet_pton turns down names and IPv6 text. The port range
  // is checked before the cast below, which would turn 65536 into 0.
  if (inet_pton(AF_INET, host.get(), &numeric) != 1 || port < 1 || port > 0xFFFF) return NS_ERROR_NOT_AVAILABLE;
  PRNetAddr address;
  memset(&address, 0, sizeof(address));
  address.inet.family = PR_AF_INET;
  // inet_pton already gives the address in network byte order, so only the port is converted: 1935
  // (0x078F) is stored as the bytes 07 8F.
  address.inet.port = htons(PRUint16(port));
  address.inet.ip = numeric.s_addr;
  rv = hello->SetInitiatorAddr(address);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    // The hello must be in place before AddExternalHello, after which the engine may ask for it
    // from another thread. Clearing mHelloSent lets each run mediate once.
    ovMutexLock lock(mLock);
    mHello = hello;
    mHelloSent = false;
  }
  rv = aFlow->AddExternalHello(this);
  if (NS_FAILED(rv))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "AddExternalHello(..) failed with 0x%08x", unsigned(rv));
  return NS_OK;
}

// A stopped run answers PR_FALSE. After the first accepted request, further ones in the same run
// answer PR_TRUE without starting another mediation.
NS_IMETHODIMP ovMFPMediatedEstablisher::SendHello(PRInt32 aVersion, const PRUint8* aTag, PRInt32 aTagSize,
                                                  PRBool* aSucceeded) {
  NS_ENSURE_TRUE_LOGGED(aSucceeded, "succeeded", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aTag, "tagData", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aTagSize >= 1, "(tagSize) >= 1", NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIMFPMediatingHello> hello;
  {
    // Testing and setting mHelloSent under one lock keeps two engine threads from both posting a
    // mediation. The local reference lets the hello be filled in after the lock is released.
    ovMutexLock lock(mLock);
    if (mStopped) {
      *aSucceeded = PR_FALSE;
      return NS_OK;
    }
    if (mHelloSent) {
      *aSucceeded = PR_TRUE;
      return NS_OK;
    }
    NS_ENSURE_TRUE_LOGGED(mHello, "mHello", NS_ERROR_NOT_INITIALIZED);
    hello = mHello;
    mHelloSent = true;
  }
  nsresult rv = hello->SetVersion(aVersion);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = hello->SetTag(aTag, PRUint32(aTagSize));
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Mediating hello ver %u, tag of %d bytes", unsigned(aVersion),
              int(aTagSize));
  // The mediating service takes no locks: it runs where the flow's other
  // work runs, not on the engine's thread.
  nsRefPtr<ovMFPMediatedEstablisher> self = this;
  // The captured self keeps the establisher alive until the function has run. Success reported to
  // the engine means that the mediation was queued; if it fails later, that is only logged.
  rv = OV_PostFunction(mEventQueue, [this, self, hello]() {
    nsresult status;
    nsCOMPtr<ovIMFPMediatingService> service = do_GetService(OV_MFPMEDIATINGSERVICE_CONTRACTID, &status);
    if (NS_SUCCEEDED(status))
      status = service->Mediate(self->mNetworkContext, self->mExpectedRemote, self, hello);
    if (NS_FAILED(status))
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Mediate(..) failed with 0x%08x", unsigned(status));
  });
  NS_ENSURE_SUCCESS(rv, rv);
  *aSucceeded = PR_TRUE;
  return NS_OK;
}

// Nothing is torn down here: mHello stays until a later Prepare replaces it or the object goes
// away.
NS_IMETHODIMP ovMFPMediatedEstablisher::Done(PRBool* aSucceeded) {
  NS_ENSURE_TRUE_LOGGED(aSucceeded, "succeeded", NS_ERROR_NULL_POINTER);
  *aSucceeded = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP ovMFPMediatedEstablisher::OnFinished(ovIMFPMediatingProtocol*, nsresult aStatus) {
  // Only the flow's notices and the time limit end the establishing.
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Mediation ended with status 0x%08x", unsigned(aStatus));
  return NS_OK;
}

// This side only sends hellos through the mediation, so one coming in is refused.
NS_IMETHODIMP ovMFPMediatedEstablisher::OnHelloRecieved(ovIMFPMediatingProtocol*, ovIMFPMediatingHello*) {
  return NS_ERROR_UNEXPECTED;
}

// Both are set under one lock, so GetCallback never pairs a new server with an old queue.
nsresult ovMFPListenEstablisher::SetCallback(ovIAcceptedSocketListener* aServer, nsIEventQueue* aEventQueue) {
  ovMutexLock lock(mLock);
  mServer = aServer;
  mServerQueue = aEventQueue;
  return NS_OK;
}

// The references are added under the lock, so a SetCallback at the same time cannot free what is
// handed out. The caller owns both and must expect either to be null.
nsresult ovMFPListenEstablisher::GetCallback(ovIAcceptedSocketListener** aServer, nsIEventQueue** aEventQueue) {
  NS_ENSURE_TRUE_LOGGED(aServer, "sac", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aEventQueue, "et", NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  *aServer = mServer.get();
  NS_IF_ADDREF(*aServer);
  *aEventQueue = mServerQueue.get();
  NS_IF_ADDREF(*aEventQueue);
  return NS_OK;
}

// Being in the list is what makes a run current. With flows A and B waiting, the end of A leaves B
// listed and running, while another notice for A finds it stopped.
bool ovMFPListenEstablisher::FlowStopped(ovIMFPSocketWrapper* aFlow) {
  ovMutexLock lock(mLock);
  for (const nsCOMPtr<ovIMFPSocketWrapper>& flow : mEstablishing)
    if (flow == aFlow) return false;
  return true;
}

// The list's reference keeps the flow alive while it waits.
void ovMFPListenEstablisher::FlowBegun(ovIMFPSocketWrapper* aFlow) {
  ovMutexLock lock(mLock);
  mEstablishing.push_back(aFlow);
}

void ovMFPListenEstablisher::FlowDone(ovIMFPSocketWrapper* aFlow) {
  // Declared before the lock: released after it is let go.
  nsCOMPtr<ovIMFPSocketWrapper> done;
  ovMutexLock lock(mLock);
  for (auto at = mEstablishing.begin(); at != mEstablishing.end(); ++at) {
    if (*at != aFlow) continue;
    // Erasing the entry with its reference still inside could destroy the flow while mLock is
    // held; after the swap the entry is empty.
    done.swap(*at);
    mEstablishing.erase(at);
    break;
  }
}

// Failures stop here: Fail has already closed the flow, and the server hears only of flows that
// came up.
nsresult ovMFPListenEstablisher::OnFlowEstablished(ovIMFPSocketWrapper* aFlow, nsresult aStatus) {
  if (NS_FAILED(aStatus)) {
    if (aFlow) OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Assertion failed: !flow, Expected nsnull flow");
    return NS_OK;
  }
  NS_ENSURE_TRUE_LOGGED(aFlow, "flow", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIAcceptedSocketListener> server;
  nsCOMPtr<nsIEventQueue> queue;
  nsresult rv = GetCallback(getter_AddRefs(server), getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIMFPSocketWrapper> flow = aFlow;
  if (!server) {
    // Nobody to hand it to: the flow does not stay open.
    flow->Close();
    return NS_OK;
  }
  // A server that refuses the flow does not take it over, so it is closed here.
  auto hand = [server, flow]() {
    if (NS_FAILED(server->OnSocketAccepted(flow))) flow->Close();
  };
  // Without a queue the server is called at once on the current thread; mLock is not held, so it
  // may call SetCallback from there.
  if (!queue) {
    hand();
    return NS_OK;
  }
  return OV_PostFunction(queue, hand);
}
