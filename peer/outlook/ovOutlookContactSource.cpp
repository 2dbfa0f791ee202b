/*
 * Answers the contact source interface with no contacts behind it: the two parameters are stored
 * and read back as plain strings and have no effect on the other methods. A caller that asks
 * IsAvailable first learns that there is nothing to import; one that calls Import directly gets an
 * error and a null result.
 */
#include "peer/outlook/ovOutlookContactSource.h"

#include "nsComponentManagerUtils.h"
#include "ovIContactImportRequest.h"
#include "ovLog.h"

#define OV_LOG_MODULE "contactimport"

NS_IMPL_ISUPPORTS(ovOutlookContactSource, ovIContactSource)

NS_IMETHODIMP ovOutlookContactSource::GetParameter(const nsACString& aName, nsACString& aValue) {
  if (aName.EqualsLiteral("Name")) {
    aValue = mName;
    return NS_OK;
  }
  if (aName.EqualsLiteral("Password")) {
    aValue = mPassword;
    return NS_OK;
  }
  return NS_ERROR_NOT_AVAILABLE;
}

// An unknown name is ignored with NS_OK, whereas GetParameter refuses it, so the result does not
// tell a caller whether the value was kept.
NS_IMETHODIMP ovOutlookContactSource::SetParameter(const nsACString& aName, const nsACString& aValue) {
  if (aName.EqualsLiteral("Name"))
    mName = aValue;
  else if (aName.EqualsLiteral("Password"))
    mPassword = aValue;
  return NS_OK;
}

NS_IMETHODIMP ovOutlookContactSource::IsAvailable(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // The application object cannot be created without Outlook.
  *aResult = PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovOutlookContactSource::GetName(nsACString& aName) {
  aName.AssignLiteral("MS Outlook");
  return NS_OK;
}

NS_IMETHODIMP ovOutlookContactSource::Import(nsISupports* aDataSource, ovIContactImportRequest** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsresult rv;
  nsCOMPtr<ovIContactImportRequestSink> sink = do_CreateInstance(OV_CONTACTIMPORTREQUEST_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Where the run would start Outlook: it is not there to start.
  OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "MS Outlook cannot be started, no contacts to import from it");
  return NS_ERROR_FAILURE;
}
