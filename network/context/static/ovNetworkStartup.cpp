/*
 * Starts and stops the network level on top of the security level. Init brings up the security
 * level first, then StartNetwork prepares the transport registry and configures the network
 * context before starting it. Shutdown goes the other way: host info service, network context,
 * then the security level.
 */
#include "network/context/static/ovNetworkStartup.h"

#include "nsCOMPtr.h"
#include "nsServiceManagerUtils.h"
#include "ovIHostInfoService.h"
#include "ovINetworkContext.h"
#include "ovISocketTransportRegistry.h"
#include "ovIUserCredentials.h"
#include "ovLog.h"

#define OV_LOG_MODULE "network_startup"

NS_IMETHODIMP ovNetworkStartup::Init() {
  nsresult rv = ovSecurityStartup::Init();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = StartNetwork();
  // The result of this shutdown is dropped; the caller gets the error that stopped the start.
  if (NS_FAILED(rv)) {
    // The network context did not start, so only the levels below stop.
    ovSecurityStartup::Shutdown();
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Stops at the first failure and undoes nothing itself; Init reacts to the error.
nsresult ovNetworkStartup::StartNetwork() {
  nsresult rv;
  nsCOMPtr<ovISocketTransportRegistry> registry = do_GetService(OV_TRANSPORTREGISTRY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = registry->Init();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The settings go in before context->Init, so the context starts with them in place.
  rv = context->SetBufferLevel(mBufferLevel);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = context->SetLocalAddress(mLocalAddress);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = context->SetHttpsTunnellingPort(mHttpsTunnellingPort);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = context->SetReuseAddress(mReuseAddress);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = context->Init(credentials, mPort);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Every step runs even when one before it failed, so that no thread of
// the network outlives the host; the first failure is returned.
NS_IMETHODIMP ovNetworkStartup::Shutdown() {
  nsresult first = NS_OK;
  // Keeps the earliest failure only: if Close and the security level both fail, the result of
  // Close is returned.
  auto keep = [&first](nsresult aResult) {
    if (NS_FAILED(aResult) && NS_SUCCEEDED(first)) first = aResult;
  };
  nsresult rv;
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  keep(rv);
  // A service that cannot be had is recorded as a failure above and its step skipped.
  if (hostInfo) keep(hostInfo->Shutdown());
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  keep(rv);
  if (context) keep(context->Close());
  keep(ovSecurityStartup::Shutdown());
  NS_ENSURE_SUCCESS(first, first);
  return NS_OK;
}

NS_IMETHODIMP ovNetworkStartup::GetState(PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }
