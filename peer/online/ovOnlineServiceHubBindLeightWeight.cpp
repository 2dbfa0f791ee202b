/*
 * Forwards a hub tie request to the ovIHubTie obtained from the network context and keeps no state
 * of its own. The listener is passed straight on, so results reach it without coming back through
 * this object.
 */
#include "peer/online/ovOnlineServiceHubBindLeightWeight.h"

#include "nsCOMPtr.h"
#include "nsIInterfaceRequestor.h"
#include "ovINetworkContext.h"
#include "ovLog.h"

#define OV_LOG_MODULE "initial_connection"

NS_IMPL_ISUPPORTS(ovOnlineServiceHubBindLeightWeight, ovIHubTie)

NS_IMETHODIMP ovOnlineServiceHubBindLeightWeight::TieHub(ovINetworkContext* aNetworkContext, const char* aHubName,
                                                         ovIOperationListener* aListener) {
  NS_ENSURE_TRUE(aNetworkContext && aHubName && aListener, NS_ERROR_INVALID_ARG);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Binding hub %s using leight weight protocol", aHubName);
  nsresult rv;
  nsCOMPtr<ovIHubTie> provider = do_GetInterface(aNetworkContext, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The pointer is checked as well as the result code, since the next call goes through it.
  NS_ENSURE_TRUE_LOGGED(provider, "hubTieProvider", NS_ERROR_NOT_AVAILABLE);
  rv = provider->TieHub(aNetworkContext, aHubName, aListener);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
