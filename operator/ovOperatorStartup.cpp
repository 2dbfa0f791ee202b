/*
 * Brings one operator process up as either the hub or the registrar and takes it down again.
 * CanStart decides from a preference whether this process takes part at all. Init then reads the
 * role, loads the identity, runs the inherited start-up, starts the role's services and goes
 * online as its last working step. Started services are held in members, and Shutdown relies on
 * these to know what has to be stopped.
 */
#include "operator/ovOperatorStartup.h"

#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "operator/ovRegistrarService.h"
#include "operator/ovS3ManagerService.h"
#include "nsDirectoryServiceDefs.h"
#include "nsIFile.h"
#include "nsIDirectoryService.h"
#include "nsIProperties.h"
#include "network/session/src/ovPacketDispatcherLookup.h"
#include "ovDeploymentSettings.h"
#include "ovIMailServerService.h"
#include "ovIPacketChannelService.h"
#include "ovINetworkContext.h"
#include "ovIProtocolServer.h"
#include "ovIUserCredentials.h"
#include "ovLog.h"

#define OV_LOG_MODULE "operator_startup"

namespace {

const char kDefaultBindingAddress[] = "127.0.0.1";

}  // namespace

// ovIStartupCondition is answered here and other interfaces fall through to ovWorkbenchStartup,
// whose reference count this class shares by forwarding AddRef and Release.
NS_INTERFACE_MAP_BEGIN(ovOperatorStartup)
  NS_INTERFACE_MAP_ENTRY(ovIStartupCondition)
NS_INTERFACE_MAP_END_INHERITING(ovWorkbenchStartup)

ovOperatorStartup::~ovOperatorStartup() = default;

// Compares the preference exactly, case included: "hub" gives PR_TRUE, while an empty or different
// value gives PR_FALSE with NS_OK, so declining to start is not reported as an error.
NS_IMETHODIMP ovOperatorStartup::CanStart(PRBool* aCanStart) {
  NS_ENSURE_ARG_POINTER(aCanStart);
  nsCOMPtr<nsIPrefBranch> branch;
  nsresult rv = GetBranch(getter_AddRefs(branch));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString instance;
  ReadString(branch, "instance", instance);
  *aCanStart = instance.EqualsLiteral("hub") ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

// Sets the role together with its port, then the inherited address members, which is why Init
// calls it before ovWorkbenchStartup::Init. An empty role counts as "hub"; matching is
// case-sensitive, so "Hub" is refused as unknown.
nsresult ovOperatorStartup::ReadPreferences() {
  nsCOMPtr<nsIPrefBranch> branch;
  nsresult rv = GetBranch(getter_AddRefs(branch));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString role;
  ReadString(branch, "operator.role", role);
  if (role.IsEmpty() || role.EqualsLiteral("hub")) {
    mRole = kHub;
    mPort = kHubPort;
  } else if (role.EqualsLiteral("registrar")) {
    mRole = kRegistrar;
    mPort = kRegistrarPort;
  } else {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Unknown operator role \"%s\"", role.get());
    return NS_ERROR_INVALID_ARG;
  }
  // The default goes in first so that it stands when no binding address is configured.
  mLocalAddress.Assign(kDefaultBindingAddress);
  ReadString(branch, "binding_address", mLocalAddress);
  // Peers' https tunnelling port (443) is theirs, not the stand-in's.
  mHttpsTunnellingPort = 0;
  mReuseAddress = PR_TRUE;
  return NS_OK;
}

// The order matters: the role picks the port and the identity's domain, the identity is loaded
// before the inherited start-up, and the role's services need the network context fetched after
// that. A failing step ends Init with its error, leaving the later steps undone.
NS_IMETHODIMP ovOperatorStartup::Init() {
  nsresult rv = ReadPreferences();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The identity's domain names the authority peers check it against.
  rv = credentials->Init(nsCString(OV_OPERATOR_CERTIFICATE_NICKNAME),
                         nsCString(mRole == kHub ? OV_HUBS_DOMAIN : OV_USERS_DOMAIN));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ovWorkbenchStartup::Init();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mRole == kHub ? StartHub(context) : StartRegistrar(context);
  NS_ENSURE_SUCCESS(rv, rv);
  // Listening starts once every listener is registered.
  rv = context->SetWorkOnline(PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  // Another process on the port: peers would reach that one, not this.
  PRInt32 port = -1;
  // The result is not checked because port starts at -1, which matches neither 36001 nor 36002: if
  // no port is written, the comparison below fails as well.
  context->GetPort(&port);
  if (port != mPort) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Operator %s cannot listen on port %d", RoleName(), int(mPort));
    return NS_ERROR_FAILURE;
  }
  nsCString id;
  credentials->GetUserId(id);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Operator %s %s on port %d", RoleName(),
              id.get(), int(mPort));
  return NS_OK;
}

// Returns string literals, so the caller must not free the result.
const char* ovOperatorStartup::RoleName() const { return mRole == kHub ? "hub" : "registrar"; }

nsresult ovOperatorStartup::StartHub(ovINetworkContext* aContext) {
  nsCOMPtr<ovIProtocolServer> server;
  nsresult rv = aContext->GetProtocolServer(getter_AddRefs(server));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(server, "protocolServer", NS_ERROR_FAILURE);
  nsRefPtr<ovHubService> hub = new (std::nothrow) ovHubService();
  NS_ENSURE_TRUE_LOGGED(hub, "hub", NS_ERROR_OUT_OF_MEMORY);
  nsCString address(mLocalAddress);
  address.Append(':');
  address.AppendInt(mPort);
  rv = hub->Start(aContext, server, nsCString(OV_BUILTIN_HUB_IDENTITY), address);
  NS_ENSURE_SUCCESS(rv, rv);
  // Kept once Start has succeeded and before the storage manager is tried, so Shutdown still stops
  // the hub if the manager fails.
  mHub = hub;
  rv = StartS3Manager(aContext);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Settings are read before anything is created, and the grants file is opened before the manager's
// Init and Start. The member is set at the very end, so Shutdown sees a manager that has fully
// started.
nsresult ovOperatorStartup::StartS3Manager(ovINetworkContext* aContext) {
  ovS3ManagerService::Settings settings;
  nsresult rv = ovS3ManagerService::ReadSettings(settings);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFile> profile;
  rv = directories->Get(NS_APP_USER_PROFILE_50_DIR, NS_GET_IID(nsIFile), getter_AddRefs(profile));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFile> grants;
  // AppendNative changes the object it is called on, so the file name is appended to a clone and
  // profile keeps naming the directory.
  rv = profile->Clone(getter_AddRefs(grants));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = grants->AppendNative(nsCString("s3grants.sqlite"));
  NS_ENSURE_SUCCESS(rv, rv);
  nsRefPtr<ovS3ManagerService> manager = new (std::nothrow) ovS3ManagerService(std::move(settings));
  NS_ENSURE_TRUE_LOGGED(manager, "manager", NS_ERROR_OUT_OF_MEMORY);
  rv = manager->OpenGrants(grants);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = manager->Init(aContext);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = manager->Start();
  NS_ENSURE_SUCCESS(rv, rv);
  mS3Manager = manager;
  return NS_OK;
}

nsresult ovOperatorStartup::StartRegistrar(ovINetworkContext* aContext) {
  nsCOMPtr<ovIProtocolServer> server;
  nsresult rv = aContext->GetProtocolServer(getter_AddRefs(server));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(server, "protocolServer", NS_ERROR_FAILURE);
  // The registrar's handlers: ovRegistrarService::Start registers them.
  nsRefPtr<ovRegistrarService> registrar = new (std::nothrow) ovRegistrarService();
  NS_ENSURE_TRUE_LOGGED(registrar, "registrar", NS_ERROR_OUT_OF_MEMORY);
  rv = registrar->Start(aContext, server);
  NS_ENSURE_SUCCESS(rv, rv);
  // Set before the mail relay starts, so that a relay failure still leaves Shutdown a registrar to
  // stop.
  mRegistrar = registrar;
  return StartMailRelay(aContext);
}

// The peers' share mails arrive on packet channels in the registrar's name
// and leave by SMTP to "ovelandi.smtp_server" (this host unless set).
nsresult ovOperatorStartup::StartMailRelay(ovINetworkContext* aContext) {
  nsresult rv;
  nsCOMPtr<nsIPrefBranch> branch;
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = prefs->GetBranch("ovelandi.", getter_AddRefs(branch));
  NS_ENSURE_SUCCESS(rv, rv);
  char* host = nullptr;
  // The value is read just to learn whether one exists, then freed, as the string belongs to the
  // caller. An existing setting is left as it is.
  if (NS_SUCCEEDED(branch->GetCharPref(OV_MAIL_SMTP_SERVER_PREF, &host)) && host) {
    nsMemory::Free(host);
  } else {
    rv = branch->SetCharPref(OV_MAIL_SMTP_SERVER_PREF, "127.0.0.1");
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher;
  rv = OV_GetServiceDispatcher(aContext, getter_AddRefs(dispatcher));
  NS_ENSURE_SUCCESS(rv, rv);
  for (const char* contract : {OV_PACKETCHANNELSERVICE_CONTRACTID, OV_MAILSERVERSERVICE_CONTRACTID}) {
    nsCOMPtr<ovINetworkService> service;
    rv = dispatcher->StartServiceAndQuery(contract, NS_GET_IID(ovINetworkService), getter_AddRefs(service));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(service, "service", NS_ERROR_FAILURE);
    // Recorded as soon as it runs: if the mail server service fails to start, the packet channel
    // service is already listed for Shutdown.
    mRelayServices.push_back(service);
  }
  return NS_OK;
}

// Stops dependants first: the storage manager before the hub, the relay services before the
// registrar, and the inherited part last. Members are cleared along the way, so a repeated call
// skips them and reaches just the inherited Shutdown.
NS_IMETHODIMP ovOperatorStartup::Shutdown() {
  if (mS3Manager) {
    mS3Manager->Stop();
    mS3Manager->Shutdown();
    mS3Manager = nullptr;
  }
  if (mHub) {
    mHub->Stop();
    mHub = nullptr;
  }
  while (!mRelayServices.empty()) {
    // Taken from the back, so the services stop in reverse order of starting: mail server first,
    // then packet channels. The local reference keeps the service alive after its entry is popped.
    nsCOMPtr<ovINetworkService> service = mRelayServices.back();
    mRelayServices.pop_back();
    service->Stop();
    service->Shutdown();
  }
  if (mRegistrar) {
    mRegistrar->Stop();
    mRegistrar = nullptr;
  }
  return ovWorkbenchStartup::Shutdown();
}

// Leaves aCancelQuit untouched, so this level never vetoes quitting; the inherited handler is not
// called.
NS_IMETHODIMP ovOperatorStartup::OnQuitApplicationRequested(nsISupportsPRBool* aCancelQuit) {
  NS_ENSURE_ARG_POINTER(aCancelQuit);
  return NS_OK;
}

// Names ovStartup directly, so the state comes from there even if ovWorkbenchStartup has its own
// GetState.
NS_IMETHODIMP ovOperatorStartup::GetState(PRUint32* aState) { return ovStartup::GetState(aState); }
