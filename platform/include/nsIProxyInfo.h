// One proxy a connection should go through: host, port, type ("http",
// "socks4", "socks") and flags (TRANSPARENT_PROXY_RESOLVES_HOST: the proxy
// resolves host names). The fail-over operations are optional.
#ifndef OV_PLATFORM_NSIPROXYINFO_H_
#define OV_PLATFORM_NSIPROXYINFO_H_

#include "nsISupports.h"
#include "nsString.h"

#define NS_IPROXYINFO_IID \
  { 0x6ea00394, 0x5d72, 0x4bfc, { 0x8e, 0x54, 0x2f, 0x6c, 0xb5, 0x61, 0x49, 0xde } }

class nsIProxyInfo : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IPROXYINFO_IID)
  enum : PRUint32 { TRANSPARENT_PROXY_RESOLVES_HOST = 1 };
  NS_IMETHOD GetHost(nsACString& aHost) = 0;
  NS_IMETHOD GetPort(PRInt32* aPort) = 0;
  NS_IMETHOD GetType(nsACString& aType) = 0;
  NS_IMETHOD GetFlags(PRUint32* aFlags) = 0;
  NS_IMETHOD GetFailoverTimeout(PRUint32* aTimeout) = 0;
  NS_IMETHOD GetFailoverProxy(nsIProxyInfo** aProxy) = 0;
};

#define NS_DECL_NSIPROXYINFO                                   \
  NS_IMETHOD GetHost(nsACString& aHost) override;              \
  NS_IMETHOD GetPort(PRInt32* aPort) override;                 \
  NS_IMETHOD GetType(nsACString& aType) override;              \
  NS_IMETHOD GetFlags(PRUint32* aFlags) override;              \
  NS_IMETHOD GetFailoverTimeout(PRUint32* aTimeout) override;  \
  NS_IMETHOD GetFailoverProxy(nsIProxyInfo** aProxy) override;

#endif  // OV_PLATFORM_NSIPROXYINFO_H_
