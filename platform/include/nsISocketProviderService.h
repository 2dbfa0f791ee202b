// Finds the provider of a socket type: the component registered under
// "@mozilla.org/network/socket;2?type=" followed by the type. Any thread.
#ifndef OV_PLATFORM_NSISOCKETPROVIDERSERVICE_H_
#define OV_PLATFORM_NSISOCKETPROVIDERSERVICE_H_

#include "nsISupports.h"

class nsISocketProvider;

#define NS_SOCKETPROVIDERSERVICE_CONTRACTID "@mozilla.org/network/socket-provider-service;1"
#define NS_SOCKETPROVIDERSERVICE_CID \
  { 0xed394ba0, 0x5472, 0x11d3, { 0xbb, 0xc8, 0x00, 0x00, 0x86, 0x1d, 0x12, 0x37 } }

#define NS_ISOCKETPROVIDERSERVICE_IID \
  { 0x8f8a23d0, 0x5472, 0x11d3, { 0xbb, 0xc8, 0x00, 0x00, 0x86, 0x1d, 0x12, 0x37 } }

class nsISocketProviderService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISOCKETPROVIDERSERVICE_IID)
  // NS_ERROR_UNKNOWN_SOCKET_TYPE when no provider is registered for aType.
  NS_IMETHOD GetSocketProvider(const char* aType, nsISocketProvider** aProvider) = 0;
};

#define NS_DECL_NSISOCKETPROVIDERSERVICE \
  NS_IMETHOD GetSocketProvider(const char* aType, nsISocketProvider** aProvider) override;

#endif  // OV_PLATFORM_NSISOCKETPROVIDERSERVICE_H_
