/*
 * Gives a new resource its first properties and drops the stored state of a deleted one. Creation
 * writes through the resource's own setters, deletion goes to the shared data source, and the
 * computed-property and custom-data hooks decline every request with a cleared result.
 */
#include "resource/src/ovResourceAdapter.h"

#include "nsCOMPtr.h"
#include "nsServiceManagerUtils.h"
#include "ovIDatabaseDataSource.h"
#include "ovIResource.h"
#include "ovIUserCredentials.h"
#include "ovLog.h"
#include "resource/src/ovResourceServices.h"

#define OV_LOG_MODULE "resourceadapter"

NS_IMPL_ISUPPORTS(ovResourceAdapter, ovIResourceAdapter)

NS_IMETHODIMP ovResourceAdapter::GetBaseAdapter(ovIResourceAdapter** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  return NS_OK;
}

NS_IMETHODIMP ovResourceAdapter::SetBaseAdapter(ovIResourceAdapter*) { return NS_OK; }

// The version is already set when the credentials service is looked up. If that service is
// missing, the call fails, whereas a failing GetAltName still counts as success.
NS_IMETHODIMP ovResourceAdapter::OnCreate(ovIResource* aResource, nsISupports*) {
  NS_ENSURE_ARG(aResource);
  nsresult rv = aResource->SetInt64Property(NS_LITERAL_CSTRING("Version"), 0);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString altName;
  // No user certificate yet: the resource has no owner.
  if (NS_FAILED(credentials->GetAltName(altName))) return NS_OK;
  return aResource->SetProperty(NS_LITERAL_CSTRING("OwnerId"), altName);
}

NS_IMETHODIMP ovResourceAdapter::GetComputedProperty(ovIResource*, const nsACString&, nsISupports** aResult) {
  if (aResult) *aResult = nullptr;
  return NS_ERROR_NOT_AVAILABLE;
}

NS_IMETHODIMP ovResourceAdapter::GetCustomData(ovIResource*, const nsACString&, nsIURI*, nsIChannel** aResult) {
  if (aResult) *aResult = nullptr;
  return NS_ERROR_NOT_IMPLEMENTED;
}

// The flag is ignored. The data source is null after shutdown, so a late call ends in
// NS_ERROR_UNEXPECTED.
NS_IMETHODIMP ovResourceAdapter::Unpersist(ovIResource* aResource, PRBool) {
  nsCOMPtr<ovIDatabaseDataSource> source = ovResourceServices::DataSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  return source->Unpersist(aResource);
}
