/*
 * Assembles the hub at start-up. Start makes the hub's structure once and gives the same bytes to
 * the resolver and the hub information, then registers the packet handlers, the netstate service
 * and the HTTP server with one protocol server. A single modes object is shared by the handlers,
 * the status page and the control socket. StartOfflineStore opens the store and publishes it in
 * the context before it starts the multicast service. Stop acts on the store, the control socket
 * and the context reference.
 */
#include "operator/ovHubService.h"

#include <new>

#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "operator/ovHubFeatures.h"
#include "operator/ovHubInformation.h"
#include "operator/ovHubPacketServer.h"
#include "operator/ovHubResolver.h"
#include "nsIDirectoryService.h"
#include "nsIInterfaceRequestor.h"
#include "nsIFile.h"
#include "nsIProperties.h"
#include "operator/ovOfflineStore.h"
#include "operator/ovOperatorControl.h"
#include "ovIMulticastSender.h"
#include "ovINamespacePacketDispatcher.h"
#include "operator/ovOperatorModes.h"
#include "operator/ovStatusPage.h"
#include "nsComponentManagerUtils.h"
#include "ovIHttpServer.h"
#include "ovIHttpServerEventSink.h"
#include "ovINetworkContext.h"
#include "ovIProtocolServer.h"
#include "ovINetStateService.h"
#include "ovLog.h"

#define OV_LOG_MODULE "operator_hub"

NS_IMPL_ISUPPORTS1(ovHubService, nsISupports)

ovHubService::ovHubService() = default;
// Defined here because the header only forward-declares ovOperatorControl, and the unique_ptr in
// mControl needs the complete type to delete it.
ovHubService::~ovHubService() = default;

// The one address is written as both the local and the global one, and both accessible flags are
// 1. The result passes through the same serialiser and limit as a peer's store, so a structure
// above 16384 bytes makes Start fail.
nsresult OV_MakeHubStructure(const nsACString& aAddress, const nsACString& aVersion, std::string& aBytes) {
  nsCOMPtr<ovIBencodedDictionaryMutable> structure = OV_NewOperatorDictionary();
  NS_ENSURE_TRUE(structure, NS_ERROR_OUT_OF_MEMORY);
  for (const char* key : {"LocalAddress", "GlobalAddress"}) {
    nsresult rv = structure->SetString(nsCString(key), aAddress);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  for (const char* key : {"LocalAccessible", "GlobalAccessible"}) {
    nsresult rv = structure->SetInt32(nsCString(key), 1);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsresult rv = structure->SetString(nsCString("Version"), aVersion);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(structure, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return OV_SerializeOperatorDictionary(readable, ovHubResolver::kMaxStructure, aBytes);
}

nsresult ovHubService::Start(ovINetworkContext* aContext, ovIProtocolServer* aServer, const nsACString& aHub,
                             const nsACString& aAddress) {
  NS_ENSURE_ARG_POINTER(aContext);
  NS_ENSURE_ARG_POINTER(aServer);
  nsCString version(OV_HUB_DEFAULT_VERSION);
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  nsCString controlPath;
  char* value = nullptr;
  // GetCharPref hands over an allocated string, which must be given back with nsMemory::Free once
  // it is copied. An unset preference leaves the default version in place.
  if (prefs && NS_SUCCEEDED(prefs->GetCharPref("ovelandi.operator.hub_version", &value)) && value) {
    version.Assign(value);
    nsMemory::Free(value);
  }
  // The pointer was freed above, so it is cleared before it is used for the second preference.
  value = nullptr;
  if (prefs && NS_SUCCEEDED(prefs->GetCharPref("ovelandi.operator.control", &value)) && value) {
    controlPath.Assign(value);
    nsMemory::Free(value);
  }
  std::string structure;
  nsresult rv = OV_MakeHubStructure(aAddress, version, structure);
  NS_ENSURE_SUCCESS(rv, rv);
  mModes = std::make_shared<ovOperatorModes>();
  mResolver = std::make_shared<ovHubResolver>(aHub, structure);
  const std::shared_ptr<ovHubPacketHandler> handlers[] = {
      mResolver, std::make_shared<ovHubInformation>(aHub, structure), std::make_shared<ovHubFeatures>()};
  for (const std::shared_ptr<ovHubPacketHandler>& handler : handlers) {
    // Must come before RegisterProtocol: the handler keeps its modes without a lock, and once it
    // is registered, a connection may call ModeOf on the socket thread.
    handler->SetModes(mModes);
    nsRefPtr<ovHubPacketServer> server = new (std::nothrow) ovHubPacketServer(handler);
    NS_ENSURE_TRUE_LOGGED(server, "server", NS_ERROR_OUT_OF_MEMORY);
    rv = aServer->RegisterProtocol(server);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Peers test that the hub answers, and their own reachability, with the
  // netstate exchange on the shared port.
  nsCOMPtr<ovIProtocolServerListener> netState = do_CreateInstance(OV_NETSTATESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aServer->RegisterProtocol(netState);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = StartOfflineStore(aContext);
  NS_ENSURE_SUCCESS(rv, rv);
  // The status page, plain HTTP on the shared port.
  nsCOMPtr<ovIHttpServer> http = do_CreateInstance(OV_HTTPSERVER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = http->RegisterWith(aServer);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIHttpServerEventSink> sink = do_GetService(OV_HTTPSERVEREVENTSINK_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = http->SetEventSink(sink, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  nsRefPtr<ovStatusPage> page = new (std::nothrow) ovStatusPage(mModes);
  NS_ENSURE_TRUE_LOGGED(page, "page", NS_ERROR_OUT_OF_MEMORY);
  // The same page is registered twice: here with an empty path, and below with OV_STATUS_PAGE_PATH
  // less its first character, which the + 1 skips.
  rv = sink->RegisterHandler(page, nsCString("GET"), nsCString(""), nsCString(""));
  NS_ENSURE_SUCCESS(rv, rv);
  // With a query the page is found by its path.
  rv = sink->RegisterHandler(page, nsCString("GET"), nsCString(OV_STATUS_PAGE_PATH + 1), nsCString(""));
  NS_ENSURE_SUCCESS(rv, rv);
  // Without the preference controlPath is empty, mControl stays null and no control socket is
  // started.
  if (!controlPath.IsEmpty()) {
    mControl = std::make_unique<ovOperatorControl>(mModes);
    rv = mControl->Start(std::string(controlPath.get()));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Kept for Stop, which looks up the interface registry through it.
  mContext = aContext;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Hub %s at %s, version %s", nsCString(aHub).get(),
              nsCString(aAddress).get(), version.get());
  return NS_OK;
}

// Offline envelopes reach the store through the multicast service, which
// finds it in the context's interface registry.
nsresult ovHubService::StartOfflineStore(ovINetworkContext* aContext) {
  nsresult rv;
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFile> file;
  rv = directories->Get("ProfD", NS_GET_IID(nsIFile), getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = file->Append(NS_LITERAL_STRING("offline.sqlite"));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString path;
  rv = file->GetNativePath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  // Holds the default beforehand because the result of GetIntPref is not checked; an unset
  // preference leaves the value as it was.
  PRInt32 cap = PRInt32(ovOfflineStore::kDefaultRecipientCap);
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  if (prefs) prefs->GetIntPref("ovelandi.operator.offline_per_recipient", &cap);
  nsRefPtr<ovOfflineStore> store = new (std::nothrow) ovOfflineStore();
  NS_ENSURE_TRUE_LOGGED(store, "store", NS_ERROR_OUT_OF_MEMORY);
  // The cap is at least one envelope: a preference of 0 or -5 becomes 1, while 250 stays 250.
  rv = store->Open(std::string(path.get()), cap > 0 ? cap : 1);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = store->Init(aContext);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIInterfaceRegistry> registry = do_QueryInterface(aContext, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Has to precede StartService below, since a multicast service started first would find no store
  // in the registry. The store is already open and initialised at this point, so whoever looks it
  // up does not meet a half-made one.
  rv = registry->RegisterInterface(NS_GET_IID(ovIMulticastOfflineStore),
                                   static_cast<ovIMulticastOfflineStore*>(store.get()));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = store->Start();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher = do_GetInterface(aContext, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(dispatcher, "dispatcher", NS_ERROR_NOT_AVAILABLE);
  rv = dispatcher->StartService(OV_MULTICASTSERVICE_CONTRACTID);
  NS_ENSURE_SUCCESS(rv, rv);
  // Set only after every step above has succeeded; Stop takes a null store as nothing to do.
  mOfflineStore = store;
  return NS_OK;
}

nsresult ovHubService::Stop() {
  if (mOfflineStore) {
    // The order matters: the store is stopped, then taken out of the registry so that new lookups
    // miss it, and only then closed.
    mOfflineStore->Stop();
    nsCOMPtr<ovIInterfaceRegistry> registry = do_QueryInterface(mContext);
    if (registry) registry->UnregisterInterface(NS_GET_IID(ovIMulticastOfflineStore));
    mOfflineStore->Close();
    mOfflineStore = nullptr;
  }
  if (mControl) mControl->Stop();
  mControl = nullptr;
  // Released after the store's part, which needs the context to unregister. With the members
  // cleared, a second Stop finds nothing to do.
  mContext = nullptr;
  return NS_OK;
}
