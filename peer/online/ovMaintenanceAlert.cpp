/*
 * Looks up the maintenance title and message in the peer string bundle and hands them to the alert
 * service. Nothing is returned to the caller of the alert: a missing text or service ends in a
 * logged warning.
 */
#include "peer/online/ovMaintenanceAlert.h"

#include "nsCOMPtr.h"
#include "nsIStringBundle.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "ovIAlertService.h"
#include "ovLog.h"
#include "ovModuleServices.h"

#define OV_LOG_MODULE "initial_connection"

nsresult OV_PeerText(const char* aKey, nsAString& aText) {
  nsresult rv;
  nsCOMPtr<nsIStringBundleService> bundles = do_GetService(NS_STRINGBUNDLE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStringBundle> bundle;
  rv = bundles->CreateBundle(OV_PEER_BUNDLE_URL, getter_AddRefs(bundle));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ConvertUTF8toUTF16 key(aKey);
  PRUnichar* text = nullptr;
  // The bundle hands over an allocated buffer, which is copied and then freed here. On any failure
  // aText keeps its old value.
  rv = bundle->GetStringFromName(key.get(), &text);
  NS_ENSURE_SUCCESS(rv, rv);
  aText.Assign(text);
  nsMemory::Free(text);
  return NS_OK;
}

void OV_ShowMaintenanceAlert() {
  nsString title, text;
  nsresult rv = OV_PeerText("MAINTENANCEPAGE_ALERT_LABEL", title);
  // The message is looked up only if the title was found, so an alert is not shown with half its
  // text.
  if (NS_SUCCEEDED(rv)) rv = OV_PeerText("MAINTENANCEPAGE_ALERT_MESSAGE", text);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", unsigned(rv));
    return;
  }
  nsCOMPtr<ovIAlertService> alert = do_GetService(OV_ALERTSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv) || !alert) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "No alert component, maintenance alert not shown");
    return;
  }
  NS_ConvertUTF8toUTF16 image("chrome://ovelandi/skin/workbench/ovelandi_32.png");
  alert->ShowAlertNotification(image, title, text, PR_TRUE, nsString(), nullptr);
}
