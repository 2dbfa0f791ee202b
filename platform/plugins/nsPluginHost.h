// The headless plug-in host (see nsIPluginHost.h): it knows no plug-ins.
#ifndef OV_PLATFORM_PLUGINS_NSPLUGINHOST_H_
#define OV_PLATFORM_PLUGINS_NSPLUGINHOST_H_

#include "nsIPluginHost.h"

#define NS_PLUGINHOST_CID \
  { 0x9ca97d7f, 0x9677, 0x4816, { 0xb2, 0xdc, 0x75, 0x8c, 0x54, 0x66, 0xd9, 0xf5 } }

class nsPluginHost final : public nsIPluginHost {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIPLUGINHOST

  nsPluginHost() = default;

 private:
  ~nsPluginHost() = default;
};

#endif  // OV_PLATFORM_PLUGINS_NSPLUGINHOST_H_
