/*
 * Runs a network-state discovery against one named hub and hands the result to the owner. Connect
 * prepares the cached host entry, stores the owner and starts Discover; OnDiscover moves the owner
 * out and calls it, while Cancel moves it out and calls nobody. Whichever takes the owner first
 * decides whether the result is delivered. mLock is not held while a service or the owner is
 * called.
 */
#include "peer/online/ovOnlineServiceHubConnector.h"

#include "nsServiceManagerUtils.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovINetStateService.h"
#include "ovINetworkContext.h"
#include "ovLog.h"

#define OV_LOG_MODULE "initial_connection"

NS_IMPL_ISUPPORTS(ovOnlineServiceHubConnector, ovIHubConnector, ovINetStateCallback)

NS_IMETHODIMP ovOnlineServiceHubConnector::GetHubName(nsACString& aHubName) {
  std::lock_guard<std::mutex> lock(mLock);
  aHubName = mHubName;
  return NS_OK;
}

NS_IMETHODIMP ovOnlineServiceHubConnector::Connect(const char* aHubName, ovIHubConnectorOwner* aOwner) {
  NS_ENSURE_TRUE(aHubName && *aHubName && aOwner, NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovINetStateService> netState = do_GetService(OV_NETSTATESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    // Every connection to a hub goes through the multiplexed tunnels; the
    // cached entry is the one connections read.
    nsCOMPtr<ovIHostInfoStructureMutable> hub;
    rv = hostInfo->EditHostInfoStructure(aHubName, getter_AddRefs(hub));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(hub, "hub", NS_ERROR_FAILURE);
    rv = hub->SetPreferredMechanism("mux");
    NS_ENSURE_SUCCESS(rv, rv);
  }
  {
    // Kept before Discover: its result may come before it returns.
    std::lock_guard<std::mutex> lock(mLock);
    mHubName.Assign(aHubName);
    mOwner = aOwner;
  }
  // Names left from an earlier test are cleared first, so that this hub is the one tested. Each
  // step runs only if the one before succeeded.
  rv = netState->ClearServerNames();
  if (NS_SUCCEEDED(rv)) rv = netState->AddServerName(aHubName);
  if (NS_SUCCEEDED(rv)) rv = netState->Discover(context, this);
  // The caller learns of this failure from the return value alone: with the owner dropped, a late
  // OnDiscover reports nothing.
  if (NS_FAILED(rv)) {
    std::lock_guard<std::mutex> lock(mLock);
    mOwner = nullptr;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovOnlineServiceHubConnector::OnDiscover(nsresult aStatus) {
  nsCOMPtr<ovIHubConnectorOwner> owner;
  {
    std::lock_guard<std::mutex> lock(mLock);
    owner = std::move(mOwner);
  }
  if (owner) owner->OnHubConnectorFinished(this, aStatus);
  return NS_OK;
}

// The discovery itself is not stopped; its result just finds no owner. The local pointer outlives
// the lock's scope, so a last release of the owner runs after mLock is free.
NS_IMETHODIMP ovOnlineServiceHubConnector::Cancel() {
  nsCOMPtr<ovIHubConnectorOwner> owner;
  {
    std::lock_guard<std::mutex> lock(mLock);
    owner = std::move(mOwner);
  }
  return NS_OK;
}
