// The browser plug-in host, "@mozilla.org/plugin/host;1" (a service).
// This platform is headless and loads no browser plug-ins: no type has
// one enabled. IsPluginEnabledForType(type) succeeds exactly when a
// plug-in is enabled for the MIME type, so it answers NS_ERROR_FAILURE for
// every type (NS_ERROR_NULL_POINTER for a null one). Any thread may call.
#ifndef OV_PLATFORM_NSIPLUGINHOST_H_
#define OV_PLATFORM_NSIPLUGINHOST_H_

#include "nsISupports.h"

#define NS_PLUGINHOST_CONTRACTID "@mozilla.org/plugin/host;1"

#define NS_IPLUGINHOST_IID \
  { 0x9802f495, 0x24ef, 0x4f42, { 0xb3, 0x0a, 0x8b, 0x72, 0xbe, 0x43, 0x4c, 0xc7 } }

class nsIPluginHost : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IPLUGINHOST_IID)

  NS_IMETHOD IsPluginEnabledForType(const char* aMimeType) = 0;
};

#define NS_DECL_NSIPLUGINHOST NS_IMETHOD IsPluginEnabledForType(const char* aMimeType) override;

#endif  // OV_PLATFORM_NSIPLUGINHOST_H_
