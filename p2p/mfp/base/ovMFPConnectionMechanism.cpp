/*
 * Turns a peer's host information into an open MFP flow. Connect asks DetectApproach for the way
 * and the address, then goes to StartEstablishing directly for a numeric host or through
 * OnLookupComplete for a name. Each address gets its own flow and establisher, which run side by
 * side and answer through a report object to OnEstablisherResult. The first success, or the
 * failure that leaves none running, goes to Finish, which stops the rest and posts the result. The
 * approach and mediator name found by DetectApproach are kept in members, because Finish needs
 * them to label the flow.
 */
#include "p2p/mfp/base/ovMFPConnectionMechanism.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include "nsDebug.h"
#include "nsIDNSRecord.h"
#include "nsIDNSService.h"
#include "nsServiceManagerUtils.h"
#include "network/core/src/ovPostedFunction.h"
#include "ovIFeaturesClientService.h"
#include "ovIMFPConfig.h"
#include "ovIMFPService.h"
#include "ovIPeerIdentification.h"
#include "ovLog.h"
#include "ovMFPEngine.h"
#include "p2p/mfp/base/ovMFPEstablishers.h"
#include "p2p/mfp/base/ovMFPSocketWrapper.h"

#define OV_LOG_MODULE "mfp"

namespace {

constexpr PRUint16 kDefaultApproach = 4;
// The one preference that keeps mediation where DetectApproach would otherwise switch to direct; 2
// and 4 also mediate but give way there.
constexpr PRUint16 kForceMediation = 5;

// The approach a preference gives for what the remote's NAT type calls for.
PRUint16 ApplyPreference(PRUint16 aPreference, PRUint16 aNatRule) {
  // Only the low four bits choose, so 0x13 acts as 3. Preference 3 mediates only if the NAT rule
  // does and is otherwise direct, while 6 takes the rule as it stands and can therefore yield
  // eNone. Values 0 and 7 to 15 fall back to the rule with a warning.
  switch (aPreference & 0xF) {
    case 1:
      return ovMFPConnectionMechanism::eDirect;
    case 2:
    case 4:
    case 5:
      return ovMFPConnectionMechanism::eMediate;
    case 3:
      return aNatRule == ovMFPConnectionMechanism::eMediate ? ovMFPConnectionMechanism::eMediate
                                                             : ovMFPConnectionMechanism::eDirect;
    case 6:
      return aNatRule;
    default:
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Unknown approach type %u", unsigned(aPreference & 0xF));
      return aNatRule;
  }
}

}  // namespace

// Tells the mechanism which of its flows an establisher's outcome is about:
// a failed outcome carries no flow.
class ovMFPEstablisherReport final : public ovIConnectionMechanismListener {
 public:
  NS_DECL_ISUPPORTS
  ovMFPEstablisherReport(ovMFPConnectionMechanism* aMechanism, ovIMFPSocketWrapper* aKey)
      : mMechanism(aMechanism), mKey(aKey) {}
  // Adds the key the establisher was started under, since a failed outcome could not otherwise be
  // matched to its entry in the set.
  NS_IMETHOD OnMechanismResult(ovIConnectionMechanism*, nsresult aStatus, ovISocketWrapper* aFlow) override {
    mMechanism->OnEstablisherResult(mKey, aStatus, aFlow);
    return NS_OK;
  }

 private:
  ~ovMFPEstablisherReport() = default;
  // A strong reference, so the mechanism outlives any report that may still arrive.
  nsRefPtr<ovMFPConnectionMechanism> mMechanism;
  ovIMFPSocketWrapper* mKey;  // only compared, the mechanism's set holds the flow
};
NS_IMPL_ISUPPORTS(ovMFPEstablisherReport, ovIConnectionMechanismListener)

NS_IMPL_ISUPPORTS(ovMFPConnectionMechanism, ovIConnectionMechanism, ovIConnectionMechanismListener, nsIDNSListener)

NS_IMETHODIMP ovMFPConnectionMechanism::Init(ovINetworkContext* aNetworkContext) {
  // Only checks the argument; the context is kept by Connect.
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "networkContext", NS_ERROR_NULL_POINTER);
  return NS_OK;
}

// The clone starts empty and takes nothing from this object, so it is ready for a Connect of its
// own. The caller gets one reference.
NS_IMETHODIMP ovMFPConnectionMechanism::Clone(ovIConnectionMechanism** aMechanism) {
  NS_ENSURE_TRUE_LOGGED(aMechanism, "clone", NS_ERROR_NULL_POINTER);
  *aMechanism = new ovMFPConnectionMechanism();
  NS_ADDREF(*aMechanism);
  return NS_OK;
}

NS_IMETHODIMP ovMFPConnectionMechanism::GetName(nsACString& aName) {
  aName.Assign("MFP");
  return NS_OK;
}

// For log lines only: the name is empty before Connect has set the remote, and a failed GetPeerId
// is ignored.
nsCString ovMFPConnectionMechanism::PeerName() {
  nsCString name;
  if (mRemote) mRemote->GetPeerId(name);
  return name;
}

// Works in steps: the service must be running, the endpoint is chosen, the NAT type gives a rule,
// the preference modifies it, and the mediator and network checks may override the result. A peer
// that can't be reached this way is NS_OK with eNone, while errors are kept for bad arguments and
// failing service calls. It also overwrites mMediatorName.
nsresult ovMFPConnectionMechanism::DetectApproach(ovIHostInfoStructure* aLocal, ovIHostInfoStructure* aRemote,
                                                  ovIIPAddress** aEndpoint, PRUint16* aApproach) {
  NS_ENSURE_TRUE_LOGGED(aRemote, "remoteHost", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aEndpoint && aApproach, "endpoint && approach", NS_ERROR_NULL_POINTER);
  *aEndpoint = nullptr;
  *aApproach = eNone;
  nsCOMPtr<ovIMFPService> service = do_GetService(OV_MFPSERVICE_CONTRACTID);
  if (!service) return NS_OK;
  PRBool running = PR_FALSE;
  nsresult rv = service->IsRunning(&running);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!running) return NS_OK;

  nsCOMPtr<ovIIPAddress> remoteGlobal;
  if (NS_FAILED(aRemote->GetGlobalUDPAddress(getter_AddRefs(remoteGlobal))) || !remoteGlobal) return NS_OK;
  nsCOMPtr<ovIIPAddress> endpoint = remoteGlobal;
  bool sameNetwork = false;
  if (aLocal) {
    nsCOMPtr<ovIIPAddress> localGlobal;
    // When local information is given, its public address is needed for the comparison, so a
    // missing one ends in eNone and not in a guess.
    if (NS_FAILED(aLocal->GetGlobalUDPAddress(getter_AddRefs(localGlobal))) || !localGlobal) return NS_OK;
    // Behind the same public address the mappings differ by port only.
    PRBool equal = PR_FALSE;
    if (NS_FAILED(localGlobal->EqualsHost(remoteGlobal, &equal))) return NS_OK;
    // Both hosts share a public address, so the remote's local address is used to reach it inside
    // the network. If the remote has none, the approach stays eNone.
    if (equal) {
      endpoint = nullptr;
      if (NS_FAILED(aRemote->GetLocalUDPAddress(getter_AddRefs(endpoint))) || !endpoint) return NS_OK;
      sameNetwork = true;
    }
  }

  PRUint16 nat = 0;
  if (NS_FAILED(aRemote->GetNATType(&nat))) nat = 0;
  if (nat > 6) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Unknown NAT type %u", unsigned(nat));
    nat = 0;
  }
  // Types 1 to 6 call for mediation and 0 for nothing. An unreadable type counts as 0, and so does
  // an unknown one such as 9, after its warning.
  const PRUint16 natRule = nat >= 1 ? eMediate : eNone;

  PRUint16 preference = kDefaultApproach;
  rv = service->GetConnApproach(&preference);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint16 approach = ApplyPreference(preference, natRule);

  if (approach == eMediate || approach == eNoneOther) {
    // Cleared first so that a name from an earlier detection can't pass for this remote's.
    mMediatorName.Truncate();
    // Mediation needs a mediator, so without a name the approach becomes direct, whatever the
    // preference, and the checks below are skipped.
    if (NS_FAILED(aRemote->GetRandevueServer(mMediatorName)) || mMediatorName.IsEmpty()) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "No mediator, going direct");
      *aEndpoint = endpoint.get();
      NS_IF_ADDREF(*aEndpoint);
      *aApproach = eDirect;
      return NS_OK;
    }
  }

  PRBool serverHost = PR_FALSE;
  if (NS_FAILED(aRemote->GetServerHost(&serverHost))) serverHost = PR_FALSE;
  // A peer on the same network or a server host is reached directly. With NAT type 3 and
  // preference 4 the approach arrives here as mediate and becomes direct; with preference 5 it
  // stays mediate.
  if (sameNetwork || serverHost) {
    if ((preference & 0xF) == kForceMediation) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Forcing mediation");
      approach = eMediate;
    } else {
      if (approach != eDirect)
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Approach %u changed to direct", unsigned(approach));
      approach = eDirect;
    }
  } else if (approach == natRule) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Detected approach %u", unsigned(approach));
  } else {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Approach changed from %u to %u", unsigned(natRule), unsigned(approach));
  }
  if (approach != eNone) {
    *aEndpoint = endpoint.get();
    // The local smart pointer drops its reference on return, so the caller's pointer needs one of
    // its own.
    NS_IF_ADDREF(*aEndpoint);
  }
  *aApproach = approach;
  return NS_OK;
}

// Runs the same detection as Connect but opens nothing and drops the endpoint. A disabled feature
// is a normal "no" with NS_OK, whereas a features service that is missing or fails is returned as
// an error.
NS_IMETHODIMP ovMFPConnectionMechanism::Capability(ovIHostInfoStructure* aThisHostSetup,
                                                   ovIHostInfoStructure* aPeerHostInfo, PRBool* aCapable) {
  NS_ENSURE_TRUE_LOGGED(aCapable, "_retval", NS_ERROR_NULL_POINTER);
  *aCapable = PR_FALSE;
  nsresult rv;
  nsCOMPtr<ovIFeaturesClientService> features = do_GetService(OV_FEATURESCLIENTSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool disabled = PR_FALSE;
  rv = features->IsFeatureDisabled("mfp", &disabled);
  NS_ENSURE_SUCCESS(rv, rv);
  if (disabled) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "MFP feature disabled");
    return NS_OK;
  }
  nsCOMPtr<ovIIPAddress> endpoint;
  PRUint16 approach = eNone;
  rv = DetectApproach(aThisHostSetup, aPeerHostInfo, getter_AddRefs(endpoint), &approach);
  NS_ENSURE_SUCCESS(rv, rv);
  switch (approach) {
    case eDirect:
    case eMediate:
      *aCapable = PR_TRUE;
      break;
    case eNone:
    case eNoneOther:
      break;
    default:
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Unknown eApproachType %u", unsigned(approach));
      break;
  }
  if (!*aCapable) {
    nsCString peer;
    // The peer can't be null here, as DetectApproach has already refused a null remote.
    aPeerHostInfo->GetPeerId(peer);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Not capable to connect to %s", peer.get());
  }
  return NS_OK;
}

// Failures met before any work is under way are only returned, and the listener hears nothing of
// them. Once establishing or a lookup has started, the outcome comes through Finish.
NS_IMETHODIMP ovMFPConnectionMechanism::Connect(ovINetworkContext* aNetworkContext,
                                                ovIHostInfoStructure* aThisHostSetup,
                                                ovIHostInfoStructure* aPeerHostInfo, nsISupports*, PRUint32,
                                                ovIConnectionMechanismListener* aListener) {
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "networkContext", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aPeerHostInfo, "remoteHost", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aListener, "listener", NS_ERROR_NULL_POINTER);
  // These members are set before any work starts, because the establishers and Finish read them.
  mNetworkContext = aNetworkContext;
  mRemote = aPeerHostInfo;
  mListener = aListener;
  {
    ovMutexLock lock(mLock);
    mFinished = false;
  }
  nsCOMPtr<ovIIPAddress> endpoint;
  // Kept in the member, since StartEstablishing picks the establisher by it and Finish the
  // connection fashion.
  nsresult rv = DetectApproach(aThisHostSetup, aPeerHostInfo, getter_AddRefs(endpoint), &mApproach);
  NS_ENSURE_SUCCESS(rv, rv);
  if (mApproach != eDirect && mApproach != eMediate) {
    if (mApproach != eNone && mApproach != eNoneOther)
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Unknown approach type %u", unsigned(mApproach));
    return NS_ERROR_NOT_AVAILABLE;
  }
  if (!mEventQueue) {
    rv = mNetworkContext->GetEventQueue(getter_AddRefs(mEventQueue));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(mEventQueue, "eq", NS_ERROR_NOT_INITIALIZED);
  }
  nsCString host;
  rv = endpoint->GetHost(host);
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt32 port = 0;
  rv = endpoint->GetPort(&port);
  NS_ENSURE_SUCCESS(rv, rv);
  // The range is checked before the port is narrowed to 16 bits, where 70000 would silently turn
  // into 4464.
  NS_ENSURE_TRUE_LOGGED(port > 0 && port <= 0xFFFF, "port", NS_ERROR_INVALID_ARG);
  mRemotePort = PRUint32(port);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Establishing to %s at %s:%d by %s", PeerName().get(), host.get(),
              int(port), mApproach == eDirect ? "direct" : "mediating");

  struct in_addr numeric;
  // A numeric IPv4 host needs no lookup. inet_pton already gives network byte order, so only the
  // port is swapped.
  if (inet_pton(AF_INET, host.get(), &numeric) == 1) {
    PRNetAddr address;
    memset(&address, 0, sizeof(address));
    address.inet.family = PR_AF_INET;
    address.inet.port = htons(PRUint16(mRemotePort));
    address.inet.ip = numeric.s_addr;
    return StartEstablishing(address);
  }
  nsCOMPtr<nsIDNSService> dns = do_GetService(NS_DNSSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsICancelable> request;
  // Hold the lock so the answer cannot be handled before the request is kept.
  ovMutexLock lock(mLock);
  // Passing the queue makes the answer arrive there, alongside the establisher reports, and not on
  // a thread of the DNS service.
  rv = dns->AsyncResolve(host, 0, this, mEventQueue, getter_AddRefs(request));
  NS_ENSURE_SUCCESS(rv, rv);
  // Kept so that Finish can cancel a lookup still in progress.
  mDNSRequest = request;
  return NS_OK;
}

// Starts an establisher for every usable address without waiting for the one before, so the
// addresses race. Failures are collected in last and matter only if nothing is left running.
NS_IMETHODIMP ovMFPConnectionMechanism::OnLookupComplete(nsICancelable* aRequest, nsIDNSRecord* aRecord,
                                                         nsresult aStatus) {
  NS_ENSURE_TRUE_LOGGED(aRequest, "aRequest", NS_ERROR_NULL_POINTER);
  {
    ovMutexLock lock(mLock);
    if (mFinished) return NS_OK;
    // The request is done, so Finish must not find it and cancel it.
    mDNSRequest = nullptr;
  }
  nsresult last = aStatus;
  if (NS_FAILED(aStatus)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "DNS lookup failed with stat 0x%08x", unsigned(aStatus));
  } else if (!aRecord) {
    last = NS_ERROR_UNEXPECTED;
  } else {
    PRBool more = PR_FALSE;
    while (NS_SUCCEEDED(aRecord->HasMore(&more)) && more) {
      PRNetAddr address;
      memset(&address, 0, sizeof(address));
      nsresult rv = aRecord->GetNextAddr(PRUint16(mRemotePort), &address);
      if (NS_FAILED(rv)) {
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "GetNextAddr(..) failed with 0x%08x", unsigned(rv));
        last = rv;
        break;
      }
      // A failure here, such as an IPv6 address being refused, doesn't end the loop; the next
      // address may still work.
      rv = StartEstablishing(address);
      if (NS_FAILED(rv)) {
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "StartEstablishing(..) failed with 0x%08x", unsigned(rv));
        last = rv;
      }
    }
  }
  bool none;
  {
    ovMutexLock lock(mLock);
    // With the set empty no report will come to end the attempt, so it has to end here. A record
    // without addresses leaves last successful, hence the substitute error. If a report has
    // finished the attempt already, Finish sees that and returns.
    none = mEstablishers.empty();
  }
  if (none) Finish(NS_FAILED(last) ? last : NS_ERROR_NOT_AVAILABLE, nullptr);
  return NS_OK;
}

// Opens a flow to one address and sets an establisher to work on it. On failure nothing of the
// attempt remains, and the caller decides whether another address is tried.
nsresult ovMFPConnectionMechanism::StartEstablishing(const PRNetAddr& aAddress) {
  // The engine is bound to an IPv4 socket.
  NS_ENSURE_TRUE_LOGGED(aAddress.raw.family == PR_AF_INET, "address.family == PR_AF_INET", NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIMFPSocketWrapper> flow;
  nsresult rv = OpenFlow(aAddress, getter_AddRefs(flow));
  NS_ENSURE_SUCCESS(rv, rv);
  // The flow's address serves as the key under which the establisher is entered below, so the
  // report and the entry must use the same pointer.
  nsCOMPtr<ovIConnectionMechanismListener> report = new ovMFPEstablisherReport(this, flow.get());
  nsRefPtr<ovMFPFlowEstablisher> establisher;
  if (mApproach == eDirect) {
    establisher = new ovMFPDirectEstablisher(this, report, mEventQueue, mNetworkContext, mRemote);
  } else {
    if (mApproach != eMediate)
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE,
                   "Assertion failed: mApproach == eMediate, Unexpected establishing approach type");
    establisher = new ovMFPMediatedEstablisher(this, report, mEventQueue, mNetworkContext, mRemote);
  }
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &aAddress.inet.ip, text, sizeof(text));
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Starting establisher %p to %s", static_cast<void*>(establisher.get()),
              text);
  {
    // In the set before it can report.
    ovMutexLock lock(mLock);
    mEstablishers[flow.get()] = Running{flow, establisher};
  }
  rv = establisher->StartEstablishing(flow);
  if (NS_FAILED(rv)) {
    {
      ovMutexLock lock(mLock);
      // Undoes the entry: an establisher that never started would otherwise keep the set from
      // becoming empty, and the last failure would never be reported.
      mEstablishers.erase(flow.get());
    }
    flow->Close();
    return rv;
  }
  return NS_OK;
}

// Opens an engine flow with the service's limits and wraps it for the event queue. Up to the
// wrapping an error leaves no flow behind; from then on the flow ID needs an owner, which is the
// wrapper or, if that fails, the cleanup below.
nsresult ovMFPConnectionMechanism::OpenFlow(const PRNetAddr& aAddress, ovIMFPSocketWrapper** aFlow) {
  NS_ENSURE_TRUE_LOGGED(mEventQueue, "eq", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aFlow, "flow", NS_ERROR_NULL_POINTER);
  nsresult rv;
  nsCOMPtr<ovIMFPService> service = do_GetService(OV_MFPSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIMFPConfig> config;
  rv = service->GetConfig(getter_AddRefs(config));
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt32 sendLimit = 0, receiveBuffer = 0;
  // A getter that fails, for instance with NS_ERROR_NOT_AVAILABLE for an unset limit, ends the
  // opening here.
  rv = config->GetSendBufferLimit(&sendLimit);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = config->GetReceiveBuffer(&receiveBuffer);
  NS_ENSURE_SUCCESS(rv, rv);
  MFP_instance_h instance;
  rv = service->GetMFPInstance(&instance);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCString identity;
  nsCOMPtr<ovIPeerIdentification> identification;
  if (mRemote && NS_SUCCEEDED(mRemote->GetPeerIdentification(getter_AddRefs(identification))) && identification)
    identification->GetPeerId(identity);

  struct sockaddr_storage to;
  memset(&to, 0, sizeof(to));
  auto* in = reinterpret_cast<struct sockaddr_in*>(&to);
  in->sin_family = AF_INET;
  // Port and address are in network byte order on both sides and are copied without swapping.
  in->sin_port = aAddress.inet.port;
  in->sin_addr.s_addr = aAddress.inet.ip;
  // The peer's identity is optional: without one a null pointer and length 0 are passed. A
  // negative ID means the open failed.
  int flowID = MFP_flow_open(instance, &to, 1, 0, identity.IsEmpty() ? nullptr : identity.get(),
                             int(identity.Length()), 1, sendLimit, receiveBuffer, 0, 0);
  NS_ENSURE_TRUE_LOGGED(flowID >= 0, "((flowID) >= 0)", NS_ERROR_FAILURE);
  nsRefPtr<ovMFPSocketWrapper> wrapper;
  rv = ovMFPSocketWrapper::CreateWrapper(flowID, OV_MFPWRAPPER_FLOW, service, mEventQueue, getter_AddRefs(wrapper));
  if (NS_SUCCEEDED(rv)) NS_ADDREF(*aFlow = wrapper.get());
  if (NS_FAILED(rv)) {
    // No wrapper exists to close the flow, so it is closed by its ID.
    if (MFP_flow_close(instance, flowID) != 0)
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Unable to close flow %d", flowID);
    return rv;
  }
  return NS_OK;
}

NS_IMETHODIMP ovMFPConnectionMechanism::OnMechanismResult(ovIConnectionMechanism*, nsresult aStatus,
                                                          ovISocketWrapper* aFlow) {
  // Our establishers report through their own report objects.
  OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Unexpected report 0x%08x %p", unsigned(aStatus),
                 static_cast<void*>(aFlow));
  return NS_ERROR_UNEXPECTED;
}

// A success ends the attempt at once, while a failure ends it only when no other establisher
// remains. With three addresses, two failures are just logged and the third goes to Finish with
// its own status.
void ovMFPConnectionMechanism::OnEstablisherResult(ovIMFPSocketWrapper* aKey, nsresult aStatus,
                                                   ovISocketWrapper* aFlow) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Establisher of %p to %s finished with 0x%08x", static_cast<void*>(aKey),
              PeerName().get(), unsigned(aStatus));
  bool empty;
  {
    ovMutexLock lock(mLock);
    // Erased before Finish runs, so the winning establisher isn't among those it stops. A late
    // report whose entry is already gone erases nothing.
    mEstablishers.erase(aKey);
    empty = mEstablishers.empty();
  }
  nsCOMPtr<ovIMFPSocketWrapper> flow = do_QueryInterface(aFlow);
  if (NS_SUCCEEDED(aStatus) || empty) {
    // A success whose flow is missing or isn't an MFP one is turned into an error.
    Finish(NS_SUCCEEDED(aStatus) && !flow ? NS_ERROR_UNEXPECTED : aStatus, flow);
  } else if (flow) {
    flow->Close();
  }
}

// Ends the attempt once, however many callers arrive. The flag is set in the same locked section
// that empties the members, so a second caller can neither stop the establishers again nor report
// again.
void ovMFPConnectionMechanism::Finish(nsresult aStatus, ovIMFPSocketWrapper* aFlow) {
  std::map<ovIMFPSocketWrapper*, Running> stopping;
  nsCOMPtr<nsICancelable> request;
  {
    ovMutexLock lock(mLock);
    if (mFinished) {
      // A flow that came up after the first one was reported is not wanted.
      if (aFlow) aFlow->Close();
      return;
    }
    mFinished = true;
    request.swap(mDNSRequest);
    stopping.swap(mEstablishers);
  }
  // Cancelling and stopping happen outside the lock, so a callback they set off can take mLock. It
  // then finds mFinished set.
  if (request) request->Cancel(NS_ERROR_ABORT);
  for (auto& [key, running] : stopping) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Stopping establisher %p", static_cast<void*>(running.establisher.get()));
    running.establisher->Stop();
  }
  nsCOMPtr<ovISocketWrapper> flow;
  if (NS_SUCCEEDED(aStatus) && aFlow) {
    nsresult rv;
    // The fashion tells direct from mediated flows, and a mediated one also carries its mediator's
    // name. Failures to set these are only logged, as the flow itself is usable and still gets
    // reported.
    if (mApproach == eDirect) {
      rv = aFlow->SetConnectionFashion(nsCString("mfp"));
    } else {
      if (mMediatorName.IsEmpty())
        OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Assertion failed: !mMediatorName.IsEmpty(), Mediated but no mediator");
      rv = aFlow->SetRelayHostname(mMediatorName);
      if (NS_FAILED(rv))
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "SetRelayServer(..) failed with 0x%08x", unsigned(rv));
      rv = aFlow->SetConnectionFashion(nsCString("mfp mediated"));
    }
    if (NS_FAILED(rv))
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "SetConectionFashion(..) failed with 0x%08x", unsigned(rv));
    flow = aFlow;
  }
  nsCOMPtr<ovIConnectionMechanismListener> listener;
  // Taking the listener out of the member drops the mechanism's reference to it and leaves none
  // for a second call.
  listener.swap(mListener);
  if (!listener) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE,
                 "Assertion failed: mListener, Invalid ovIConnectionMechanismListener ptr");
    // With nobody to hand the flow to, it is closed here.
    if (flow) flow->Close();
    return;
  }
  // Keeps the mechanism alive until the posted function has run.
  nsCOMPtr<ovIConnectionMechanism> self = this;
  // Posted and not called directly, so the listener runs from the queue after Finish has returned
  // to the establisher or lookup that led here.
  nsresult rv = OV_PostFunction(mEventQueue, [listener, self, aStatus, flow]() {
    // Success is passed on only together with a flow; a success without one becomes
    // NS_ERROR_FAILURE, and a failure keeps its status with a null flow.
    listener->OnMechanismResult(self, flow ? aStatus : (NS_SUCCEEDED(aStatus) ? NS_ERROR_FAILURE : aStatus), flow);
  });
  if (NS_FAILED(rv)) OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "PostEvent(..) failed with 0x%08x", unsigned(rv));
}
