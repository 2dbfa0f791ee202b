// A library that declares a forwarding class, loaded and unloaded by the
// tests.
#include "nsProxyDecl.h"
#include "ovIProxyTestTarget.h"

NS_PROXY_INTERFACE(ovIProxyModuleTarget)
  NS_PROXY_METHOD(Ping, (PRUint32 aValue), (aValue))
NS_PROXY_INTERFACE_END
