#include "nsPluginHost.h"

#include "nsIGenericFactory.h"
#include "nsPlatformComponents.h"

#define OV_LOG_MODULE "pluginhost"

NS_IMPL_ISUPPORTS(nsPluginHost, nsIPluginHost)

NS_IMETHODIMP nsPluginHost::IsPluginEnabledForType(const char* aMimeType) {
  NS_ENSURE_ARG_POINTER(aMimeType);
  // No window to draw a plug-in in: none is ever loaded.
  return NS_ERROR_FAILURE;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsPluginHost)
NS_PLATFORM_COMPONENT(PluginHost, "Plug-in Host", NS_PLUGINHOST_CID, NS_PLUGINHOST_CONTRACTID,
                      nsPluginHostConstructor);
