/*
 * Reports the product's extension id and finds its directory by asking the extension manager for
 * the install location and then that location for the item. The same id constant serves both
 * methods, so the directory is found only if the extension was registered under exactly that id.
 */
#include "ovLocation.h"

#include <new>

#include "nsCOMPtr.h"
#include "nsIExtensionManager.h"
#include "nsIFile.h"
#include "nsPlatformComponents.h"
#include "nsServiceManagerUtils.h"

#define OV_LOG_MODULE "location"

NS_IMPL_ISUPPORTS(ovLocation, ovILocation)

NS_IMETHODIMP
ovLocation::GetExtensionID(nsAString& aId) {
  aId.AssignLiteral(OV_EXTENSION_ID);
  return NS_OK;
}

NS_IMETHODIMP
ovLocation::GetExtensionDirectory(nsIFile** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsresult rv;
  nsCOMPtr<nsIExtensionManager> manager = do_GetService(NS_EXTENSIONMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The manager takes UTF-16 ids, so the ASCII constant is widened once for both lookups.
  NS_ConvertASCIItoUTF16 id(OV_EXTENSION_ID);
  nsCOMPtr<nsIInstallLocation> location;
  rv = manager->GetInstallLocation(id, getter_AddRefs(location));
  if (NS_FAILED(rv)) return rv;  // not registered: the caller decides
  // This is a second lookup, so it can still fail if the extension is unregistered between the two
  // calls.
  return location->GetItemLocation(id, aResult);
}

NS_GENERIC_FACTORY_CONSTRUCTOR(ovLocation)
NS_PLATFORM_COMPONENT(Location, "Ovelandi location", OV_LOCATION_CID, OV_LOCATION_CONTRACTID, ovLocationConstructor);
