#include "peer/startup/ovPeerStartup.h"

#include <cstring>

#include "nsCOMPtr.h"
#include "nsIPrefBranch.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "nsComponentManagerUtils.h"
#include "core/static/ovInstanceHelpers.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovIIPAddress.h"
#include "ovIHttpServer.h"
#include "ovIHttpServerEventSink.h"
#include "ovINetStateService.h"
#include "nsIInterfaceRequestor.h"
#include "ovINamespacePacketDispatcher.h"
#include "ovIMulticastSender.h"
#include "ovIPacketChannelService.h"
#include "ovINetworkContext.h"
#include "ovIProtocolServer.h"
#include "ovIUserCredentials.h"
#include "nsIPrefService.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "ovLog.h"

#define OV_LOG_MODULE "peer_startup"

namespace {

// The nickname of the user's certificate in the certificate database.
const char kUserCertificateNickname[] = "Ovelandi User Certificate";

constexpr PRInt32 kDefaultHttpsTunnellingPort = 443;
constexpr PRInt32 kDefaultBufferLevel = 2;

}  // namespace

NS_INTERFACE_MAP_BEGIN(ovPeerStartup)
  NS_INTERFACE_MAP_ENTRY(ovIStartupCondition)
NS_INTERFACE_MAP_END_INHERITING(ovWorkbenchStartup)

NS_IMETHODIMP ovPeerStartup::CanStart(PRBool* aCanStart) {
  NS_ENSURE_ARG_POINTER(aCanStart);
  nsCOMPtr<nsIPrefBranch> branch;
  nsresult rv = GetBranch(getter_AddRefs(branch));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString instance;
  ReadString(branch, "instance", instance);
  *aCanStart = (instance.IsEmpty() || instance.EqualsLiteral("peer")) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

nsresult ovPeerStartup::ReadPreferences() {
  nsCOMPtr<nsIPrefBranch> branch;
  nsresult rv = GetBranch(getter_AddRefs(branch));
  NS_ENSURE_SUCCESS(rv, rv);
  mLocalAddress.Truncate();
  mWorkOnline = PR_TRUE;
  mHttpsTunnellingPort = kDefaultHttpsTunnellingPort;
  mReuseAddress = PR_FALSE;
  mBufferLevel = kDefaultBufferLevel;
  ReadString(branch, "binding_address", mLocalAddress);
  ReadBool(branch, "work_online", &mWorkOnline);
  ReadInt(branch, "https_tunnelling_port", &mHttpsTunnellingPort);
  ReadBool(branch, "reuse_address", &mReuseAddress);
  ReadInt(branch, "buffer_level", &mBufferLevel);
  mPort = kPort;
  return NS_OK;
}

// The host information service, with the super hub as the resolver of
// the hubs' identities. Its entry is the cached one: the resolver client
// finds the hub's address only in the cache.
nsresult ovPeerStartup::StartHostInfo(ovINetworkContext* aContext) {
  nsresult rv;
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = hostInfo->Init(aContext, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString superHub(OV_SUPERHUB_ADDRESS);
  nsCOMPtr<nsIPrefBranch> branch;
  if (NS_SUCCEEDED(GetBranch(getter_AddRefs(branch)))) ReadString(branch, "superhub", superHub);
  {
    nsCOMPtr<ovIHostInfoStructureMutable> hub;
    rv = hostInfo->EditHostInfoStructure(OV_BUILTIN_HUB_IDENTITY, getter_AddRefs(hub));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(hub, "hub", NS_ERROR_FAILURE);
    // Only making the object can fail; an unparsable text leaves it empty.
    nsCOMPtr<ovIIPAddress> address;
    rv = OV_CreateIPAddressFromString(superHub, PR_TRUE, getter_AddRefs(address));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = hub->SetGlobalAddress(address);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = hub->SetLocalAddress(address);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = hub->SetServerHost(PR_TRUE);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = hub->SetHttpsTunneling(PR_TRUE);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = hub->SetPersistent(PR_TRUE);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // The edit has ended: the service is called with no editor held.
  rv = hostInfo->RegisterResolver(OV_BUILTIN_HUB_IDENTITY);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovPeerStartup::Init() {
  nsresult rv;
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = credentials->Init(nsCString(kUserCertificateNickname), nsCString(OV_USERS_DOMAIN));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ReadPreferences();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ovWorkbenchStartup::Init();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = context->SetWorkOnline(mWorkOnline);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIProtocolServer> protocolServer;
  rv = context->GetProtocolServer(getter_AddRefs(protocolServer));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(protocolServer, "protocolServer", NS_ERROR_FAILURE);
  rv = StartHostInfo(context);
  NS_ENSURE_SUCCESS(rv, rv);
  // Peers fetch data over HTTP on the shared port.
  nsCOMPtr<ovIHttpServer> httpServer = do_CreateInstance(OV_HTTPSERVER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = httpServer->RegisterWith(protocolServer);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIHttpServerEventSink> sink = do_GetService(OV_HTTPSERVEREVENTSINK_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = httpServer->SetEventSink(sink, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  // The peer services, through the dispatcher the sessions layer published;
  // the others join with their subsystems.
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher = do_GetInterface(context, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(dispatcher, "dispatcher", NS_ERROR_NOT_AVAILABLE);
  rv = dispatcher->StartService(OV_PACKETCHANNELSERVICE_CONTRACTID);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = dispatcher->StartService(OV_MULTICASTSERVICE_CONTRACTID);
  NS_ENSURE_SUCCESS(rv, rv);
  // Hubs and peers test this host's reachability on the shared port.
  nsCOMPtr<ovIProtocolServerListener> netState = do_CreateInstance(OV_NETSTATESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = protocolServer->RegisterProtocol(netState);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovPeerStartup::Shutdown() {
  nsresult rv = ovWorkbenchStartup::Shutdown();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// No upload can run before the upload manager joins this level, so the
// quit goes ahead without asking.
NS_IMETHODIMP ovPeerStartup::OnQuitApplicationRequested(nsISupportsPRBool* aCancelQuit) {
  NS_ENSURE_ARG_POINTER(aCancelQuit);
  return NS_OK;
}

NS_IMETHODIMP ovPeerStartup::GetState(PRUint32* aState) { return ovStartup::GetState(aState); }

