/*
 * Answers whether a feature is disabled from a list of names held in memory. Determine starts an
 * ovFeaturesClientProtocol, which hands the received list to SetDisabled. Until then the list is
 * empty and every feature counts as enabled.
 */
#include "network/core/src/ovFeaturesClientService.h"

#include <algorithm>
#include <new>

#include "network/core/src/ovFeaturesClientProtocol.h"

#define OV_LOG_MODULE "feature"

NS_IMPL_ISUPPORTS(ovFeaturesClientService, ovIFeaturesClientService)

NS_IMETHODIMP ovFeaturesClientService::Determine(ovINetworkContext* aNetworkContext, ovIOperationListener* aListener) {
  nsCOMPtr<ovFeaturesClientProtocol> client = new (std::nothrow) ovFeaturesClientProtocol(this);
  NS_ENSURE_TRUE(client, NS_ERROR_OUT_OF_MEMORY);
  return client->Start(aNetworkContext, aListener);
}

NS_IMETHODIMP ovFeaturesClientService::IsFeatureDisabled(const char* aFeature, PRBool* _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  *_retval = PR_FALSE;
  // No name counts as not disabled, with a success code.
  if (!aFeature) return NS_OK;
  ovMutexLock lock(mLock);
  *_retval = std::find(mDisabled.begin(), mDisabled.end(), aFeature) != mDisabled.end() ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

void ovFeaturesClientService::SetDisabled(std::vector<std::string> aDisabled) {
  ovMutexLock lock(mLock);
  // The old names are freed with the parameter, after the lock is released.
  mDisabled.swap(aDisabled);
}
