// The proxy settings of the host application,
// `@ovelandi/network/proxy-info-service;1` (a service): read from the
// platform's "network.proxy." preferences at "ovelandi-pre-startup" and on
// their changes, or detected through the platform's protocol proxy service
// for three probe addresses when the host is set to automatic
// configuration. Subscribers are called once the settings have been
// resolved (at once when they are), outside the service's lock, on the
// thread that resolved them. GetProxyInfo and Subscribe: any thread.
#ifndef OV_INCLUDE_OVIPROXYINFOSERVICE_H_
#define OV_INCLUDE_OVIPROXYINFOSERVICE_H_

#include "nsISupports.h"

class nsIProxyInfo;
class ovIProxyInfoService;

#define OV_PROXYINFOSERVICE_CONTRACTID "@ovelandi/network/proxy-info-service;1"
#define OV_IPROXYINFOSERVICE_IID \
  { 0x2156f4f3, 0x3b07, 0x49fe, { 0xa6, 0xe2, 0xf2, 0x49, 0x33, 0xf1, 0xab, 0x1d } }
#define OV_IPROXYINFOSUBSCRIBER_IID \
  { 0xf552c27c, 0xe154, 0x4aa4, { 0xa9, 0xf5, 0xc8, 0xd7, 0x1b, 0x56, 0xd9, 0x14 } }

#define OV_PROXY_TYPE_HTTP 1u
#define OV_PROXY_TYPE_SOCKS 2u

class ovIProxyInfoSubscriber : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPROXYINFOSUBSCRIBER_IID)
  NS_IMETHOD OnProxyInfoResolved(ovIProxyInfoService* aService) = 0;
};

class ovIProxyInfoService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPROXYINFOSERVICE_IID)
  // Null (and success) when there is no proxy of that type; NS_ERROR_NOT_IMPLEMENTED
  // for an unknown type while proxies are configured.
  NS_IMETHOD GetProxyInfo(PRUint32 aType, nsIProxyInfo** _retval) = 0;
  NS_IMETHOD Subscribe(ovIProxyInfoSubscriber* aSubscriber) = 0;
};

#define OV_DECL_OVIPROXYINFOSUBSCRIBER NS_IMETHOD OnProxyInfoResolved(ovIProxyInfoService* aService) override;
#define OV_DECL_OVIPROXYINFOSERVICE                                         \
  NS_IMETHOD GetProxyInfo(PRUint32 aType, nsIProxyInfo** _retval) override; \
  NS_IMETHOD Subscribe(ovIProxyInfoSubscriber* aSubscriber) override;

#endif  // OV_INCLUDE_OVIPROXYINFOSERVICE_H_
