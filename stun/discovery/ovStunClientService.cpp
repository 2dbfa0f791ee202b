#include "stun/discovery/ovStunClientService.h"

#include "nsComponentManagerUtils.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "ovIHostInfoStructure.h"
#include "ovIIPAddress.h"
#include "ovINetworkContext.h"
#include "ovIMFPService.h"
#include "ovLog.h"
#include "stun/discovery/ovStunDiscovery.h"
#include "stun/discovery/ovStunNetwork.h"

#define OV_LOG_MODULE "stun"

NS_IMPL_ADDREF(ovStunClientService)
NS_IMPL_RELEASE(ovStunClientService)
NS_INTERFACE_MAP_BEGIN(ovStunClientService)
  NS_INTERFACE_MAP_ENTRY(ovINetStateService)
  NS_INTERFACE_MAP_ENTRY(ovINetStateCallback)
  NS_INTERFACE_MAP_ENTRY(nsIObserver)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, ovINetStateService)
NS_INTERFACE_MAP_END

ovStunClientService::ovStunClientService() : mNetworkFactory(&OV_NewStunPRNetwork) {
  Subscribe("ovelandi-pre-work-online", this, &ovStunClientService::OnDropCache);
  Subscribe("ovelandi-network-cut", this, &ovStunClientService::OnDropCache);
  Subscribe("ovelandi-network-discovered", this, &ovStunClientService::OnDiscovered);
}

ovStunClientService::~ovStunClientService() = default;

// Not a start-up component: it joins the topics when first used, which is
// before any discovery it could cache.
void ovStunClientService::EnsureObserving() {
  if (mObserving) return;
  mObserving = true;
  Observe(nullptr, "xpcom-startup", nullptr);
}

NS_IMETHODIMP ovStunClientService::Discover(nsISupports* aNetworkContext, ovINetStateCallback* aCallback) {
  EnsureObserving();
  NS_ENSURE_TRUE_LOGGED(!mDiscovery, "!(mDiscovery)", NS_ERROR_IN_PROGRESS);
  if (mCache) {
    if (aCallback) aCallback->OnDiscover(NS_OK);
    return NS_OK;
  }
  NS_ENSURE_TRUE_LOGGED(mServerNames.size() > 0, "mServerNames.Count() > 0", NS_ERROR_FAILURE);
  nsCOMPtr<ovINetworkContext> context = do_QueryInterface(aNetworkContext);
  std::unique_ptr<ovStunNetwork> network = mNetworkFactory ? mNetworkFactory() : nullptr;
  NS_ENSURE_TRUE(network, NS_ERROR_OUT_OF_MEMORY);
  PRBool plain = PR_FALSE;
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  if (!prefs || NS_FAILED(prefs->GetBoolPref(OV_STUN_PLAIN_TYPES_PREF, &plain))) plain = PR_FALSE;

  mCallback = aCallback;
  StepAsideUdpTransport();
  mDiscovery = new ovStunDiscovery(std::move(network));
  nsresult rv = mDiscovery->Start(mServerNames, this, context, 0, plain);
  if (NS_FAILED(rv)) {
    mDiscovery = nullptr;
    mCallback = nullptr;
    RestoreUdpTransport();
  }
  return rv;
}

// The UDP transport holds the port the discovery binds (this host's local
// UDP port): the run takes it, so that the mapping it publishes is the
// transport's, and the transport binds it back afterwards.
void ovStunClientService::StepAsideUdpTransport() {
  nsCOMPtr<ovIMFPService> mfp = do_GetService(OV_MFPSERVICE_CONTRACTID);
  PRBool running = PR_FALSE;
  if (!mfp || NS_FAILED(mfp->IsRunning(&running)) || !running) return;
  nsresult rv = mfp->Unbind();
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Unbinding the UDP transport failed with %x", unsigned(rv));
    return;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "UDP transport unbound for the discovery");
  mUnboundTransport = mfp;
}

void ovStunClientService::RestoreUdpTransport() {
  nsCOMPtr<ovIMFPService> mfp = mUnboundTransport.forget();
  if (!mfp) return;
  nsresult rv = mfp->Bind();
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Binding the UDP transport back failed with %x", unsigned(rv));
    return;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "UDP transport bound back");
}

NS_IMETHODIMP ovStunClientService::AddServerName(const char* aName) {
  EnsureObserving();
  NS_ENSURE_TRUE(aName, NS_ERROR_INVALID_POINTER);
  mServerNames.emplace_back(aName);
  return NS_OK;
}

NS_IMETHODIMP ovStunClientService::ClearServerNames() {
  EnsureObserving();
  mServerNames.clear();
  return NS_OK;
}

NS_IMETHODIMP ovStunClientService::OnDiscover(nsresult aStatus) {
  if (NS_FAILED(aStatus)) OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "discovery failed with %x", unsigned(aStatus));
  nsRefPtr<ovStunDiscovery> done = mDiscovery.forget();
  nsCOMPtr<ovINetStateCallback> callback = mCallback.forget();
  // The thread is joined here, after it posted this call; the release
  // also closes the discovery's socket, so its port is free again.
  done = nullptr;
  RestoreUdpTransport();
  if (callback) {
    nsresult rv = callback->OnDiscover(aStatus);
    if (NS_FAILED(rv))
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "ovINetStateCallback::OnDiscover(%x) failed with %x", unsigned(aStatus),
                     unsigned(rv));
  }
  return NS_OK;
}

nsresult ovStunClientService::OnDropCache(void* aOwner, nsISupports*, const char*, const PRUnichar*) {
  static_cast<ovStunClientService*>(aOwner)->mCache = nullptr;
  return NS_OK;
}

nsresult ovStunClientService::OnDiscovered(void* aOwner, nsISupports* aSubject, const char*, const PRUnichar*) {
  auto* self = static_cast<ovStunClientService*>(aOwner);
  nsCOMPtr<ovIHostInfoStructureMutable> his = do_QueryInterface(aSubject);
  if (!his) return NS_ERROR_INVALID_ARG;
  // An existing cache wins: its addresses and NAT type are written into the subject, and mCache
  // stays as it is. When there is none, the subject's own structure becomes the cache.
  if (self->mCache) {
    nsCOMPtr<ovIIPAddress> local, global;
    if (NS_SUCCEEDED(self->mCache->GetLocalUDPAddress(getter_AddRefs(local))) && local) his->SetLocalUDPAddress(local);
    if (NS_SUCCEEDED(self->mCache->GetGlobalUDPAddress(getter_AddRefs(global))) && global)
      his->SetGlobalUDPAddress(global);
    PRUint16 nat = 0;
    if (NS_SUCCEEDED(self->mCache->GetNATType(&nat))) his->SetNATType(nat);
    return NS_OK;
  }
  return his->GetHostInfoStructure(getter_AddRefs(self->mCache));
}
