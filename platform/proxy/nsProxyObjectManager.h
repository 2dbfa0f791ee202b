// The proxy-object manager service. It keeps no state of its own: the
// forwarding classes and the table of live proxies are process-wide, so
// proxies outlive the service and every instance hands out the same ones.
#ifndef OV_PLATFORM_PROXY_NSPROXYOBJECTMANAGER_H_
#define OV_PLATFORM_PROXY_NSPROXYOBJECTMANAGER_H_

#include "nsIProxyObjectManager.h"

class nsProxyObjectManager final : public nsIProxyObjectManager {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIPROXYOBJECTMANAGER

  nsProxyObjectManager() = default;

 private:
  ~nsProxyObjectManager() = default;
};

#endif  // OV_PLATFORM_PROXY_NSPROXYOBJECTMANAGER_H_
