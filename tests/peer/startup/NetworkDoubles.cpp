#include "NetworkDoubles.h"

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "ovIIPAddress.h"
#include "ovIMaintenanceMonitor.h"
#include "ovISession.h"
#include "ovISessionService.h"
#include "ovIProtocolServer.h"
#include "nsString.h"
#include "ovIUserCredentials.h"

namespace ovtest {

NS_IMPL_ISUPPORTS(TransportRegistryDouble, ovISocketTransportRegistry)
NS_IMETHODIMP TransportRegistryDouble::Init() { return RecordNetworkCall("registry.Init"); }
// Updates and descriptions of transports succeed without leaving a record, so the number of
// sockets touched does not alter the recorded sequence.
NS_IMETHODIMP TransportRegistryDouble::UpdateTransport(ovISocketTransport*, PRUint32) { return NS_OK; }
NS_IMETHODIMP TransportRegistryDouble::DescribeTransport(ovISocketTransport*, const nsACString&) { return NS_OK; }
// Answers "not available" rather than "not implemented": the caller sees a lookup that found
// nothing. The out parameter is left unwritten, so only the result code may be relied on.
NS_IMETHODIMP TransportRegistryDouble::GetSnapshot(PRUint32, ovISocketTransportSnapshot**) {
  return NS_ERROR_NOT_AVAILABLE;
}
NS_IMETHODIMP TransportRegistryDouble::GetAllStats(nsISimpleEnumerator**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP TransportRegistryDouble::GetHistoryLimit(PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP TransportRegistryDouble::SetHistoryLimit(PRUint32) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP TransportRegistryDouble::GetEnabled(PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP TransportRegistryDouble::SetEnabled(PRBool) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMPL_ISUPPORTS(HostInfoDouble, ovIHostInfoService)
// The rest of the service is not called by the chain.
NS_IMETHODIMP HostInfoDouble::Init(ovINetworkContext* aContext, PRBool aCleanup) {
  // The context is reduced to present or null, because a pointer value would differ from run to
  // run. Init with a context and PR_TRUE records "hostinfo.Init(context,true)". The leading
  // std::string is needed, since two plain character pointers cannot be joined with +.
  return RecordNetworkCall(std::string("hostinfo.Init(") + (aContext ? "context," : "null,") +
                           (aCleanup ? "true)" : "false)"));
}
NS_IMETHODIMP HostInfoDouble::GetNotifyPeriod(PRInt32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP HostInfoDouble::SetNotifyPeriod(PRInt32) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP HostInfoDouble::StartNotification() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP HostInfoDouble::StopNotification() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP HostInfoDouble::GetHostInfoStructure(const char*, ovIOperationListener*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP HostInfoDouble::GetCachedHostInfoStructure(const char*, ovIHostInfoStructure**) {
  // Acts as an empty cache for every peer, whatever was edited before through
  // EditHostInfoStructure.
  return NS_ERROR_NOT_AVAILABLE;
}
// Records the peer under the shortened name "hostinfo.Edit" and gives out a fresh
// HostInfoMutableDouble, so two edits of the same peer share no object. aPeer must not be null, as
// it is appended to a std::string.
NS_IMETHODIMP HostInfoDouble::EditHostInfoStructure(const char* aPeer, ovIHostInfoStructureMutable** aView) {
  nsresult rv = RecordNetworkCall(std::string("hostinfo.Edit(") + aPeer + ")");
  // A failure from the recorder leaves before anything is created, and *aView stays untouched.
  if (NS_FAILED(rv)) return rv;
  // The new object starts without a reference; NS_ADDREF takes the one that the caller then owns
  // and must release.
  NS_ADDREF(*aView = new HostInfoMutableDouble);
  return NS_OK;
}
NS_IMETHODIMP HostInfoDouble::CreateHostInfoStructure(const char*, ovIHostInfoStructureMutable**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP HostInfoDouble::EditThisHostInfoStructure(PRBool, ovIHostInfoStructureMutable**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP HostInfoDouble::DeleteHostInfoStructure(const char*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP HostInfoDouble::InvalidateHostInfoStructure(const char*, PRUint32) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP HostInfoDouble::PurgeInvalidated() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP HostInfoDouble::UploadHostInfoStructure(ovIHostInfoStructure*, ovIOperationListener*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP HostInfoDouble::RegisterResolver(const char* aName) {
  // Only the name is recorded and no resolver is created from it. aName must not be null.
  return RecordNetworkCall(std::string("hostinfo.RegisterResolver(") + aName + ")");
}

// The setters below store nothing. Their records start with "hub." and do not name the peer, so
// the preceding "hostinfo.Edit(...)" record is what tells whose structure is being filled in.
NS_IMPL_ISUPPORTS(HostInfoMutableDouble, ovIHostInfoStructureMutable)
namespace {
// Spells a PRBool as a word; any nonzero value counts as "true".
std::string Flag(PRBool aValue) { return aValue ? "true" : "false"; }
// Gives an address as text for the record, or "null" when there is none, so clearing an address
// can be told from setting one. The characters are copied into the returned std::string before the
// local buffer goes away.
std::string Text(ovIIPAddress* aAddress) {
  nsCString text;
  if (aAddress) aAddress->ToString(text);
  return aAddress ? text.get() : "null";
}
}  // namespace
NS_IMETHODIMP HostInfoMutableDouble::Deserialize(ovIBencodedDictionary*) { return RecordNetworkCall("hub.Deserialize"); }
NS_IMETHODIMP HostInfoMutableDouble::SetPeerIdentification(ovIPeerIdentification*) {
  return RecordNetworkCall("hub.SetPeerIdentification");
}
NS_IMETHODIMP HostInfoMutableDouble::SetLocalAddress(ovIIPAddress* aAddress) {
  return RecordNetworkCall("hub.SetLocalAddress(" + Text(aAddress) + ")");
}
NS_IMETHODIMP HostInfoMutableDouble::SetGlobalAddress(ovIIPAddress* aAddress) {
  return RecordNetworkCall("hub.SetGlobalAddress(" + Text(aAddress) + ")");
}
NS_IMETHODIMP HostInfoMutableDouble::SetLocalUDPAddress(ovIIPAddress* aAddress) {
  return RecordNetworkCall("hub.SetLocalUDPAddress(" + Text(aAddress) + ")");
}
NS_IMETHODIMP HostInfoMutableDouble::SetGlobalUDPAddress(ovIIPAddress* aAddress) {
  return RecordNetworkCall("hub.SetGlobalUDPAddress(" + Text(aAddress) + ")");
}
// The value is left out of this record, as it is for the preferred mechanism, NAT type, version,
// locale and SetIsDR. A test can check that such a setter was called and when, but not with what.
NS_IMETHODIMP HostInfoMutableDouble::SetRandevueServer(const nsACString&) {
  return RecordNetworkCall("hub.SetRandevueServer");
}
NS_IMETHODIMP HostInfoMutableDouble::SetServerHost(PRBool aValue) {
  return RecordNetworkCall("hub.SetServerHost(" + Flag(aValue) + ")");
}
NS_IMETHODIMP HostInfoMutableDouble::SetAddressHost(PRBool aValue) {
  return RecordNetworkCall("hub.SetAddressHost(" + Flag(aValue) + ")");
}
NS_IMETHODIMP HostInfoMutableDouble::SetHttpsTunneling(PRBool aValue) {
  return RecordNetworkCall("hub.SetHttpsTunneling(" + Flag(aValue) + ")");
}
NS_IMETHODIMP HostInfoMutableDouble::SetPreferredMechanism(const char*) {
  return RecordNetworkCall("hub.SetPreferredMechanism");
}
NS_IMETHODIMP HostInfoMutableDouble::SetUnresolved(PRBool aValue) {
  return RecordNetworkCall("hub.SetUnresolved(" + Flag(aValue) + ")");
}
NS_IMETHODIMP HostInfoMutableDouble::SetPersistent(PRBool aValue) {
  return RecordNetworkCall("hub.SetPersistent(" + Flag(aValue) + ")");
}
NS_IMETHODIMP HostInfoMutableDouble::SetNATType(PRUint16) { return RecordNetworkCall("hub.SetNATType"); }
NS_IMETHODIMP HostInfoMutableDouble::SetVersion(const nsACString&) { return RecordNetworkCall("hub.SetVersion"); }
NS_IMETHODIMP HostInfoMutableDouble::SetAgentLocale(const nsACString&) { return RecordNetworkCall("hub.SetAgentLocale"); }
NS_IMETHODIMP HostInfoMutableDouble::SetIsDR(PRBool) { return RecordNetworkCall("hub.SetIsDR"); }
NS_IMETHODIMP HostInfoMutableDouble::GetHostInfoStructure(ovIHostInfoStructure**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP HostInfoMutableDouble::SetHostInfoStructure(ovIHostInfoStructure*) { return NS_ERROR_NOT_IMPLEMENTED; }
// This method and Shutdown belong to HostInfoDouble, although they stand among the methods of the
// mutable structure.
NS_IMETHODIMP HostInfoDouble::UnregisterResolver(const char*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP HostInfoDouble::Shutdown() { return RecordNetworkCall("hostinfo.Shutdown"); }

NS_IMPL_ISUPPORTS(DispatcherDouble, ovINamespacePacketDispatcher)
NS_IMETHODIMP DispatcherDouble::StartService(const char* aContractID) {
  return RecordNetworkCall(std::string("dispatcher.StartService(") + aContractID + ")");
}

// Writes the same "dispatcher.StartService(...)" text as StartService, so the records do not show
// which of the two entry points was used. The difference is that this one also returns a service
// object.
NS_IMETHODIMP DispatcherDouble::StartServiceAndQuery(const char* aContractID, const nsIID& aIID, void** aResult) {
  nsresult rv = RecordNetworkCall(std::string("dispatcher.StartService(") + aContractID + ")");
  if (NS_FAILED(rv)) return rv;
  // The local pointer keeps the new service alive during the query. On success the caller's
  // reference remains once the local one is dropped; if the interface is not supported, the
  // service is destroyed on return.
  nsCOMPtr<ovINetworkService> service = new NetworkServiceDouble(aContractID);
  return service->QueryInterface(aIID, aResult);
}

// Both records carry mContractID, so when several services are running a test can check the order
// in which each one is stopped and shut down.
NS_IMPL_ISUPPORTS(NetworkServiceDouble, ovINetworkService)
NS_IMETHODIMP NetworkServiceDouble::Stop() { return RecordNetworkCall("service.Stop(" + mContractID + ")"); }
NS_IMETHODIMP NetworkServiceDouble::Shutdown() { return RecordNetworkCall("service.Shutdown(" + mContractID + ")"); }

NS_IMPL_ISUPPORTS(HubInfoDouble, ovIHubInfoClientService)
NS_IMETHODIMP HubInfoDouble::Init(ovINetworkContext* aContext) {
  return RecordNetworkCall(std::string("hubinfo.Init(") + (aContext ? "context)" : "null)"));
}
// The rest is the online service's, not the chain's.
NS_IMETHODIMP HubInfoDouble::QueryHubs(PRBool, PRInt32, PRInt32, ovIHubInfoListener*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP HubInfoDouble::RemoveHub(const char*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP HubInfoDouble::MarkHubFailed(const char*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP HubInfoDouble::ClearFailedHubs() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP HubInfoDouble::StartAnnouncing(PRInt32) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP HubInfoDouble::StopAnnouncing(PRBool) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP HubInfoDouble::IsAnnouncing(PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP HubInfoDouble::AddHub(const char*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMPL_ISUPPORTS(OnlineServiceDouble, ovIOnlineService)
NS_IMETHODIMP OnlineServiceDouble::Init(ovINetworkContext* aContext, const char* aHubsIdentity) {
  // A null identity is written as "null", because appending a null character pointer to a
  // std::string is undefined. Init with a context and no identity records
  // "online.Init(context,null)".
  return RecordNetworkCall(std::string("online.Init(") + (aContext ? "context," : "null,") +
                           (aHubsIdentity ? aHubsIdentity : "null") + ")");
}
NS_IMETHODIMP OnlineServiceDouble::Shutdown() { return RecordNetworkCall("online.Shutdown"); }
// What the stand-by detector and the maintenance monitor call.
NS_IMETHODIMP OnlineServiceDouble::Restart(PRUint32 aDelay) {
  return RecordNetworkCall("online.Restart(" + std::to_string(aDelay) + ")");
}
NS_IMETHODIMP OnlineServiceDouble::PlanReconnect(PRInt32 aDispersion, PRBool aOnly, PRBool aForce) {
  // Dispersion, then the two flags in parameter order: PlanReconnect(60, PR_TRUE, PR_FALSE)
  // records "online.PlanReconnect(60,true,false)". No reconnect is scheduled.
  return RecordNetworkCall("online.PlanReconnect(" + std::to_string(aDispersion) + "," + (aOnly ? "true," : "false,") +
                           (aForce ? "true)" : "false)"));
}
// The state reported by GetState, shared by all instances and starting at 0. None of the methods
// here change it, not even Restart or Shutdown, so a value set by one test stays for the next.
// Reading it leaves no record.
PRUint32 OnlineServiceDouble::sState = 0;
NS_IMETHODIMP OnlineServiceDouble::GetState(PRUint32* aState) {
  *aState = sState;
  return NS_OK;
}
NS_IMETHODIMP OnlineServiceDouble::GetHubName(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }

// The context also answers for nsIInterfaceRequestor and ovIInterfaceRegistry, so code holding
// only the context can query it for either one.
NS_IMPL_ISUPPORTS(NetworkContextDouble, ovINetworkContext, nsIInterfaceRequestor, ovIInterfaceRegistry)
NS_IMETHODIMP NetworkContextDouble::RegisterInterface(const nsIID& aIID, nsISupports*) {
  // Names the two interfaces that matter and files all others under "other". The object passed in
  // is not kept, so registering it does not make GetInterface return it.
  const char* name = aIID.Equals(NS_GET_IID(ovIMaintenanceMonitor))     ? "maintenance-monitor"
                     : aIID.Equals(NS_GET_IID(ovIOfflinePacketStorage)) ? "packet-storage"
                                                                          : "other";
  return RecordNetworkCall(std::string("context.RegisterInterface(") + name + ")");
}
NS_IMETHODIMP NetworkContextDouble::UnregisterInterface(const nsIID&) {
  return RecordNetworkCall("context.UnregisterInterface");
}
// Optional objects for GetInterface to hand out, shared by all contexts. While one is null, a
// request for its interface ends in NS_ERROR_NO_INTERFACE. Each holds a strong reference until it
// is cleared or replaced.
nsCOMPtr<nsISupports> NetworkContextDouble::sSessionService;
nsCOMPtr<nsISupports> NetworkContextDouble::sMaintenanceMonitor;
NS_IMETHODIMP NetworkContextDouble::GetInterface(const nsIID& aIID, void** aResult) {
  if (sSessionService && aIID.Equals(NS_GET_IID(ovISessionService))) return sSessionService->QueryInterface(aIID, aResult);
  if (sMaintenanceMonitor && aIID.Equals(NS_GET_IID(ovIMaintenanceMonitor)))
    return sMaintenanceMonitor->QueryInterface(aIID, aResult);
  // Past the two optional objects, the dispatcher is the only interface on offer.
  if (!aIID.Equals(NS_GET_IID(ovINamespacePacketDispatcher))) return NS_ERROR_NO_INTERFACE;
  // A new dispatcher for each request. This does no harm because its methods keep no state of
  // their own, but callers must not expect the same pointer twice.
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher = new DispatcherDouble();
  return dispatcher->QueryInterface(aIID, aResult);
}
NS_IMETHODIMP NetworkContextDouble::SetBufferLevel(PRInt32 aLevel) {
  return RecordNetworkCall("context.SetBufferLevel(" + std::to_string(aLevel) + ")");
}
NS_IMETHODIMP NetworkContextDouble::SetLocalAddress(const nsACString& aAddress) {
  // The nsCString copy supplies a terminated buffer, which an nsACString does not promise. The
  // temporary lives until the end of the full expression, long enough for the text to be appended.
  return RecordNetworkCall(std::string("context.SetLocalAddress(") + nsCString(aAddress).get() + ")");
}
NS_IMETHODIMP NetworkContextDouble::SetHttpsTunnellingPort(PRInt32 aPort) {
  return RecordNetworkCall("context.SetHttpsTunnellingPort(" + std::to_string(aPort) + ")");
}
NS_IMETHODIMP NetworkContextDouble::SetReuseAddress(PRBool aReuse) {
  return RecordNetworkCall(std::string("context.SetReuseAddress(") + (aReuse ? "true" : "false") + ")");
}
NS_IMETHODIMP NetworkContextDouble::Init(ovIUserCredentials* aCredentials, PRInt32 aPort) {
  // Fetched only to compare identities: the record tells whether the caller passed the registered
  // credentials service or some other object.
  nsCOMPtr<ovIUserCredentials> service = do_GetService(OV_USERCREDENTIALS_CONTRACTID);
  // Null is tested first, so missing credentials read "none" even when the service lookup also
  // gave null. With the service itself and port 5000 the record is
  // "context.Init(credentials,5000)".
  const char* which = !aCredentials ? "none" : (aCredentials == service ? "credentials" : "other");
  // Stored before recording, so GetPort returns this port even when the recorder makes Init fail.
  mPort = aPort;
  return RecordNetworkCall(std::string("context.Init(") + which + "," + std::to_string(aPort) + ")");
}
NS_IMETHODIMP NetworkContextDouble::Close() { return RecordNetworkCall("context.Close"); }
// Only records the request. GetWorkOnline goes on answering PR_TRUE after SetWorkOnline(PR_FALSE).
NS_IMETHODIMP NetworkContextDouble::SetWorkOnline(PRBool aOnline) {
  return RecordNetworkCall(std::string("context.SetWorkOnline(") + (aOnline ? "true" : "false") + ")");
}
// The rest of the context is not called by the chain.
// Running and working online, its socket thread the main thread: what the
// online service asks of it.
NS_IMETHODIMP NetworkContextDouble::GetWorkOnline(PRBool* aOnline) {
  *aOnline = PR_TRUE;
  return NS_OK;
}
NS_IMETHODIMP NetworkContextDouble::Connect(const char*, const char*, PRUint32, nsISupports*, nsISocketTransport**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP NetworkContextDouble::CloseAllConnections() { return RecordNetworkCall("context.CloseAllConnections"); }
// An unbound protocol server of the module, one for the process: the peer
// level registers the HTTP server and the netstate service with it.
NS_IMETHODIMP NetworkContextDouble::GetProtocolServer(ovIProtocolServer** aServer) {
  static nsCOMPtr<ovIProtocolServer> sServer;
  // Created on first use and then shared by all contexts, so handlers registered through one are
  // present for the next. A failed creation leaves the pointer null, and the following call tries
  // again.
  if (!sServer) {
    nsresult rv;
    sServer = do_CreateInstance(OV_PROTOCOLSERVER_CONTRACTID, &rv);
    if (NS_FAILED(rv)) return rv;
  }
  // The static keeps its own reference; the caller gets an additional one to release.
  NS_ADDREF(*aServer = sServer);
  return NS_OK;
}
NS_IMETHODIMP NetworkContextDouble::GetUserCredentials(ovIUserCredentials**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP NetworkContextDouble::GetEventQueue(nsIEventQueue** aQueue) {
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  if (!queues) return NS_ERROR_NOT_AVAILABLE;
  // NS_UI_THREAD_EVENTQ is a special handle that the service resolves to the main thread's queue,
  // so events posted there run only when that thread processes its queue.
  return queues->ResolveEventQueue(NS_UI_THREAD_EVENTQ, aQueue);
}
NS_IMETHODIMP NetworkContextDouble::GetShutdownReference(nsISupports**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP NetworkContextDouble::GetConnectionReference(nsISupports**) { return NS_ERROR_NOT_IMPLEMENTED; }
// Reports running at all times, even before Init and after Close.
NS_IMETHODIMP NetworkContextDouble::GetRunState(PRInt32* aState) {
  *aState = OV_RUNSTATE_RUNNING;
  return NS_OK;
}
NS_IMETHODIMP NetworkContextDouble::GetLocalAddress(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP NetworkContextDouble::GetUdpPort(PRInt32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP NetworkContextDouble::SetUdpPort(PRInt32) { return NS_ERROR_NOT_IMPLEMENTED; }
// Returns the port of the last Init on this instance. SetPort is refused and does not affect it.
NS_IMETHODIMP NetworkContextDouble::GetPort(PRInt32* aPort) {
  if (!aPort) return NS_ERROR_NULL_POINTER;
  *aPort = mPort;
  return NS_OK;
}
NS_IMETHODIMP NetworkContextDouble::SetPort(PRInt32) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP NetworkContextDouble::GetHttpsTunnellingPort(PRInt32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP NetworkContextDouble::GetExternalUdpPort(PRInt32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP NetworkContextDouble::SetExternalUdpPort(PRInt32) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP NetworkContextDouble::GetExternalTcpPort(PRInt32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP NetworkContextDouble::SetExternalTcpPort(PRInt32) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP NetworkContextDouble::GetReuseAddress(PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP NetworkContextDouble::GetBufferLevel(PRInt32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP NetworkContextDouble::GetThisHostSetup(ovIHostInfoStructure**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP NetworkContextDouble::SetThisHostSetup(ovIHostInfoStructure*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP NetworkContextDouble::SubscribeThisHostSetup(ovIOperationListener*) { return NS_ERROR_NOT_IMPLEMENTED; }

}  // namespace ovtest
