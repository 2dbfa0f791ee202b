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
#include "ovIS3ManagerClientService.h"
#include "ovIMulticastSender.h"
#include "ovIPacketChannelService.h"
#include "ovINetworkContext.h"
#include "ovIProtocolHandler.h"
#include "ovIProtocolServer.h"
#include "ovIResourceDownloadManager.h"
#include "ovIResourceUploadManager.h"
#include "nsIPromptService.h"
#include "nsIStringBundle.h"
#include "nsISupportsPrimitives.h"
#include "mail/src/ovMessageResource.h"
#include "ovIHashedQueue.h"
#include "ovIUserCredentials.h"
#include "nsIPrefService.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "ovLog.h"
#include "module/ovModuleRows.h"
#include "network/session/src/ovPacketDispatcherLookup.h"
#include "module/ovModuleTable.h"
#include "ovIHubInfoClientService.h"
#include "ovIMaintenanceMonitor.h"
#include "ovIOnlineService.h"
#include "ovIPeerAdapter.h"
#include "peer/contacts/ovGroupCreator.h"
#include "peer/online/ovMaintenanceMonitor.h"
#include "peer/storage/ovLocalPacketStorage.h"

#define OV_LOG_MODULE "peer_instance"

namespace {

// The nickname of the user's certificate in the certificate database.
const char kUserCertificateNickname[] = "Ovelandi User Certificate";

// The peer level's texts (the quit confirmation).
const char kPeerBundleURL[] = "chrome://ovelandi/locale/peer/ovPeer.properties";

constexpr PRInt32 kDefaultHttpsTunnellingPort = 443;
constexpr PRInt32 kDefaultBufferLevel = 2;

}  // namespace

// Adds the one interface this level brings and passes other queries to ovWorkbenchStartup, whose
// reference count both base classes share.
NS_INTERFACE_MAP_BEGIN(ovPeerStartup)
  NS_INTERFACE_MAP_ENTRY(ovIStartupCondition)
NS_INTERFACE_MAP_END_INHERITING(ovWorkbenchStartup)

NS_IMETHODIMP ovPeerStartup::CanStart(PRBool* aCanStart) {
  NS_ENSURE_ARG_POINTER(aCanStart);
  nsCOMPtr<nsIPrefBranch> branch;
  nsresult rv = GetBranch(getter_AddRefs(branch));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString instance;
  // The result is not checked: a preference that is not set leaves the text empty, and empty
  // counts as a peer. The comparison is exact, so "peer" answers PR_TRUE while "Peer" or "hub"
  // answers PR_FALSE.
  ReadString(branch, "instance", instance);
  *aCanStart = (instance.IsEmpty() || instance.EqualsLiteral("peer")) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

// Fills the members that ovWorkbenchStartup::Init hands to the network level, so it has to run
// before that call. A missing preference branch makes it fail; a single value that cannot be read
// does not.
nsresult ovPeerStartup::ReadPreferences() {
  nsCOMPtr<nsIPrefBranch> branch;
  nsresult rv = GetBranch(getter_AddRefs(branch));
  NS_ENSURE_SUCCESS(rv, rv);
  // Each member gets its default first, because the results of the reads below are not looked at.
  // With just buffer_level set to 4, for example, the buffer level becomes 4 and the tunnelling
  // port stays 443.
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

const char* const ovPeerStartup::kServices[15] = {
    "@ovelandi/session/packet-channel-service;1",
    "@ovelandi/peer/invite-service;1",
    "@ovelandi/protocol/resource-share-service;1",
    "@ovelandi/peer/share-confirmation-service;1",
    "@ovelandi/peer/add-contact-service;1",
    "@ovelandi/peer/presence-service;1",
    "@ovelandi/peer/relation-service;1",
    "@ovelandi/network/offline-client-service",
    "@ovelandi/network/multicast-service;1",
    "@ovelandi/mail/client-service;1",
    "@ovelandi/chat/service;1",
    "@ovelandi/protocol/source-service;1",
    "@ovelandi/peer/registration-client-service;1",
    "@ovelandi/peer/account-restore-service;1",
    "@ovelandi/netresource/resource-distribution-service;1",
};

// The first row with exactly this contract ID decides. A misspelt ID finds no row and is therefore
// skipped, not reported as an error.
bool ovPeerStartup::ComponentBuilt(const char* aContractID) {
  for (const ovModuleRowSpec& row : kOvModuleRows)
    if (strcmp(row.mContractID, aContractID) == 0) return OV_ModuleRowIsBuilt(row.mRow);
  return false;
}

namespace {

void LogSkipped(const char* aWhat) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Skipping %s: not built yet", aWhat);
}

}  // namespace

// A fixed entry of an operator server in the host information cache. Its
// entry is the cached one: the resolver client finds the hub's address
// only in the cache.
nsresult ovPeerStartup::AddServerEntry(const char* aIdentity, const char* aPreference, const char* aDefault,
                                       bool aResolver) {
  nsresult rv;
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The built-in address stands unless the preference gives another one; a missing branch is no
  // error here.
  nsCString address(aDefault);
  nsCOMPtr<nsIPrefBranch> branch;
  if (NS_SUCCEEDED(GetBranch(getter_AddRefs(branch)))) ReadString(branch, aPreference, address);
  {
    nsCOMPtr<ovIHostInfoStructureMutable> entry;
    rv = hostInfo->EditHostInfoStructure(aIdentity, getter_AddRefs(entry));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(entry, "entry", NS_ERROR_FAILURE);
    // Only making the object can fail; an unparsable text leaves it empty.
    nsCOMPtr<ovIIPAddress> ip;
    rv = OV_CreateIPAddressFromString(address, PR_TRUE, getter_AddRefs(ip));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = entry->SetGlobalAddress(ip);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = entry->SetLocalAddress(ip);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = entry->SetServerHost(PR_TRUE);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = entry->SetHttpsTunneling(PR_TRUE);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = entry->SetPersistent(PR_TRUE);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // The edit has ended: the service is called with no editor held.
  if (aResolver) {
    rv = hostInfo->RegisterResolver(aIdentity);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// The service is initialised before its entries are edited, and both operator servers are entered
// before the peer services start. Of the two only the hub is also registered as a resolver.
nsresult ovPeerStartup::StartHostInfo(ovINetworkContext* aContext) {
  nsresult rv;
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = hostInfo->Init(aContext, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = AddServerEntry(OV_BUILTIN_HUB_IDENTITY, "superhub", OV_SUPERHUB_ADDRESS, true);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = AddServerEntry(OV_REGISTRAR_IDENTITY, "register_server_url", OV_REGISTRAR_ADDRESS, false);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// A component that is not built is passed over and does not count as a failure. A start that fails
// ends the walk at once; the services started so far stay in mStarted, from where Init stops them.
nsresult ovPeerStartup::StartServices(ovINamespacePacketDispatcher* aDispatcher) {
  for (const char* contract : kServices) {
    if (!ComponentBuilt(contract)) {
      LogSkipped(contract);
      continue;
    }
    nsresult rv = StartService(aDispatcher, contract);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Started through the dispatcher (Init, then Start); the service is kept
// so that it is stopped even when its contract answers differently later.
nsresult ovPeerStartup::StartService(ovINamespacePacketDispatcher* aDispatcher, const char* aContractID) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Starting %s", aContractID);
  nsCOMPtr<ovINetworkService> service;
  nsresult rv = aDispatcher->StartServiceAndQuery(aContractID, NS_GET_IID(ovINetworkService), getter_AddRefs(service));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(service, "service", NS_ERROR_FAILURE);
  // Noted only after a successful start, so StopServices touches no service whose start failed.
  // The reference kept here also keeps the service alive until then.
  mStarted.push_back({aContractID, service});
  return NS_OK;
}

// The reverse of StartServices, each stopped then shut down; a failure of
// one does not keep the others running.
void ovPeerStartup::StopServices() {
  // With services A, B and C started in this order, C is stopped and shut down first, then B, then
  // A. A second call finds the list empty and does nothing.
  while (!mStarted.empty()) {
    Started started = std::move(mStarted.back());
    // Removed before Stop runs, so a call that comes back in here meanwhile cannot stop the same
    // service twice.
    mStarted.pop_back();
    nsresult rv = started.mService->Stop();
    if (NS_FAILED(rv))
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Stopping %s failed with 0x%08x", started.mContractID.c_str(),
                     unsigned(rv));
    rv = started.mService->Shutdown();
    if (NS_FAILED(rv))
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Shutting down %s failed with 0x%08x", started.mContractID.c_str(),
                     unsigned(rv));
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Stopped %s", started.mContractID.c_str());
  }
}

nsresult ovPeerStartup::InitPeerServices(ovINetworkContext* aContext, ovIProtocolServer* aProtocolServer) {
  nsresult rv;
  // The storage lives on through what its Init registers.
  mPacketStorage = new (std::nothrow) ovLocalPacketStorage();
  NS_ENSURE_TRUE_LOGGED(mPacketStorage, "packetStorage", NS_ERROR_OUT_OF_MEMORY);
  rv = mPacketStorage->Init(aContext);
  if (NS_FAILED(rv)) mPacketStorage = nullptr;
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIMaintenanceMonitor> monitor = new (std::nothrow) ovMaintenanceMonitor(aContext);
  NS_ENSURE_TRUE_LOGGED(monitor, "maintenanceMonitor", NS_ERROR_OUT_OF_MEMORY);
  nsCOMPtr<ovIInterfaceRegistry> registry = do_QueryInterface(aContext, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = registry->RegisterInterface(NS_GET_IID(ovIMaintenanceMonitor), monitor);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIHubInfoClientService> hubInfo = do_GetService(OV_HUBINFOCLIENTSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = hubInfo->Init(aContext);
  NS_ENSURE_SUCCESS(rv, rv);
  // Product URIs name the shared port as their default port.
  nsCOMPtr<ovIProtocolHandler> protocolHandler = do_GetService(OV_PROTOCOLHANDLER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = protocolHandler->SetNetworkContext(aContext);
  NS_ENSURE_SUCCESS(rv, rv);
  // Peers fetch data over HTTP on the shared port.
  nsCOMPtr<ovIHttpServer> httpServer = do_CreateInstance(OV_HTTPSERVER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = httpServer->RegisterWith(aProtocolServer);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIHttpServerEventSink> sink = do_GetService(OV_HTTPSERVEREVENTSINK_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = httpServer->SetEventSink(sink, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher;
  rv = OV_GetPacketDispatcher(aContext, getter_AddRefs(dispatcher));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = StartServices(dispatcher);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIOnlineService> online = do_GetService(OV_ONLINESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = online->Init(aContext, OV_BUILTIN_HUB_IDENTITY);
  NS_ENSURE_SUCCESS(rv, rv);
  // Hubs and peers test this host's reachability on the shared port.
  nsCOMPtr<ovIProtocolServerListener> netState = do_CreateInstance(OV_NETSTATESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aProtocolServer->RegisterProtocol(netState);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = StartService(dispatcher, OV_S3MANAGERCLIENTSERVICE_CONTRACTID);
  NS_ENSURE_SUCCESS(rv, rv);
  // Held by the observer service until its topic has come.
  nsRefPtr<ovGroupCreator> groupCreator = new (std::nothrow) ovGroupCreator();
  NS_ENSURE_TRUE_LOGGED(groupCreator, "groupCreator", NS_ERROR_OUT_OF_MEMORY);
  rv = groupCreator->Init();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The steps depend on each other: the preferences come before the workbench level that uses them,
// the context is set up after that level, and the host information precedes the peer services.
NS_IMETHODIMP ovPeerStartup::Init() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Peer instance starting up");
  nsresult rv;
  nsCOMPtr<ovIPeerAdapter> adapter;
  // The adapter is optional: without its component the pointer stays null. Its cache is loaded
  // further down, only after the credentials are initialised.
  if (ComponentBuilt(OV_PEERADAPTER_CONTRACTID)) {
    adapter = do_GetService(OV_PEERADAPTER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    LogSkipped("the Peer adapter and its cache");
  }
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = credentials->Init(nsCString(kUserCertificateNickname), nsCString(OV_USERS_DOMAIN));
  NS_ENSURE_SUCCESS(rv, rv);
  if (adapter) {
    rv = adapter->LoadCache();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = ReadPreferences();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ovWorkbenchStartup::Init();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // mWorkOnline is a private member of this class, which the workbench level cannot see, so it is
  // given to the context here and not by the Init above.
  rv = context->SetWorkOnline(mWorkOnline);
  NS_ENSURE_SUCCESS(rv, rv);
  // At most three downloads run at once.
  nsCOMPtr<ovIResourceDownloadManager> downloads = do_GetService(OV_RESOURCEDOWNLOADMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIHashedQueue> downloadQueue;
  rv = downloads->GetDownloadQueue(getter_AddRefs(downloadQueue));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = downloadQueue->SetMaxActive(3);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIProtocolServer> protocolServer;
  rv = context->GetProtocolServer(getter_AddRefs(protocolServer));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(protocolServer, "protocolServer", NS_ERROR_FAILURE);
  rv = StartHostInfo(context);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = InitPeerServices(context, protocolServer);
  if (NS_FAILED(rv)) {
    // What started is stopped again: nothing keeps running half set up.
    StopServices();
    if (mPacketStorage) mPacketStorage->Close();
    mPacketStorage = nullptr;
    // rv still holds the error of InitPeerServices, since StopServices keeps its results to itself
    // and that of Close is not taken.
    NS_ENSURE_SUCCESS(rv, rv);
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Peer instance started up");
  return NS_OK;
}

// Goes down from the top level. Failures of the online service and the started services are only
// logged, so the workbench level is still shut down; its own failure is returned.
NS_IMETHODIMP ovPeerStartup::Shutdown() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Peer instance shutting down");
  nsresult rv;
  nsCOMPtr<ovIOnlineService> online = do_GetService(OV_ONLINESERVICE_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv)) rv = online->Shutdown();
  if (NS_FAILED(rv))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", unsigned(rv));
  StopServices();
  // It has closed itself at "ovelandi-post-shutdown".
  mPacketStorage = nullptr;
  rv = ovWorkbenchStartup::Shutdown();
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Peer instance shutted down");
  return NS_OK;
}

// No upload can run before the upload manager joins this level, so the
// quit goes ahead without asking.
NS_IMETHODIMP ovPeerStartup::OnQuitApplicationRequested(nsISupportsPRBool* aCancelQuit) {
  NS_ENSURE_ARG_POINTER(aCancelQuit);
  nsresult rv;
  nsCOMPtr<ovIResourceUploadManager> uploads = do_GetService(OV_RESOURCEUPLOADMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 count = 0;
  rv = uploads->GetActiveUploadCount(&count);
  NS_ENSURE_SUCCESS(rv, rv);
  if (count == 0) return ovStartup::OnQuitApplicationRequested(aCancelQuit);
  // Without its texts the user is still asked.
  nsCOMPtr<nsIStringBundleService> bundles = do_GetService(NS_STRINGBUNDLE_CONTRACTID, &rv);
  nsCOMPtr<nsIStringBundle> bundle;
  if (bundles) rv = bundles->CreateBundle(kPeerBundleURL, getter_AddRefs(bundle));
  if (NS_FAILED(rv))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", unsigned(rv));
  ovMessageResource title(bundle, "ONUPLOAD_EXIT_CONFIRM_DIALOG_TITLE");
  ovMessageResource text(bundle, "ONUPLOAD_EXIT_CONFIRM_DIALOG_MESSAGE");
  nsCOMPtr<nsIPromptService> prompts = do_GetService(NS_PROMPTSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Yes takes position 0 and No position 1, and ConfirmEx reports the position. The test of the
  // pressed button below depends on this order.
  const PRUint32 buttons = nsIPromptService::BUTTON_POS_0 * nsIPromptService::BUTTON_TITLE_YES +
                           nsIPromptService::BUTTON_POS_1 * nsIPromptService::BUTTON_TITLE_NO;
  PRInt32 pressed = 0;
  rv = prompts->ConfirmEx(nullptr, title.Message().get(), text.Message().get(), buttons, nullptr, nullptr, nullptr,
                          nullptr, nullptr, &pressed);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Quit asked with %u uploads running, button %d pressed", count, pressed);
  // The flag means cancel, so the answer is turned round: Yes gives 0 and PR_FALSE, No gives 1 and
  // PR_TRUE. Closing the dialog window also reports 1 and so asks to cancel the quit.
  rv = aCancelQuit->SetData(pressed == 1 ? PR_TRUE : PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  return ovStartup::OnQuitApplicationRequested(aCancelQuit);
}

NS_IMETHODIMP ovPeerStartup::GetState(PRUint32* aState) { return ovStartup::GetState(aState); }

