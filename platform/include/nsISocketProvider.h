// Makes the descriptors of one socket type ("socks", "socks4", ...):
// a new socket, or a layer pushed onto an existing one. Any thread.
#ifndef OV_PLATFORM_NSISOCKETPROVIDER_H_
#define OV_PLATFORM_NSISOCKETPROVIDER_H_

#include "nsISupports.h"
// After the platform's own headers, which fix PRUnichar first.
#include <prio.h>

#define NS_NETWORK_SOCKET_CONTRACTID_PREFIX "@mozilla.org/network/socket;2?type="

#define NS_ISOCKETPROVIDER_IID \
  { 0x00b3df92, 0xe830, 0x11d8, { 0xd4, 0x8e, 0x00, 0x04, 0xe2, 0x2f, 0x36, 0x4c } }

class nsISocketProvider : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISOCKETPROVIDER_IID)
  enum : PRUint32 { PROXY_RESOLVES_HOST = 1 };
  // A new descriptor, blocking as NSPR makes them, owned by the caller.
  // aHost/aPort name the final target, aProxyHost/aProxyPort the proxy (if
  // the type has one). aSecurityInfo may be null.
  NS_IMETHOD NewSocket(PRInt32 aFamily, const char* aHost, PRInt32 aPort, const char* aProxyHost,
                       PRInt32 aProxyPort, PRUint32 aFlags, PRFileDesc** aFileDesc,
                       nsISupports** aSecurityInfo) = 0;
  // Pushes the type's layer onto aFileDesc (still the caller's).
  NS_IMETHOD AddToSocket(PRInt32 aFamily, const char* aHost, PRInt32 aPort, const char* aProxyHost,
                         PRInt32 aProxyPort, PRUint32 aFlags, PRFileDesc* aFileDesc,
                         nsISupports** aSecurityInfo) = 0;
};

#define NS_DECL_NSISOCKETPROVIDER                                                                 \
  NS_IMETHOD NewSocket(PRInt32 aFamily, const char* aHost, PRInt32 aPort, const char* aProxyHost, \
                       PRInt32 aProxyPort, PRUint32 aFlags, PRFileDesc** aFileDesc,               \
                       nsISupports** aSecurityInfo) override;                                     \
  NS_IMETHOD AddToSocket(PRInt32 aFamily, const char* aHost, PRInt32 aPort, const char* aProxyHost, \
                         PRInt32 aProxyPort, PRUint32 aFlags, PRFileDesc* aFileDesc,               \
                         nsISupports** aSecurityInfo) override;

#endif  // OV_PLATFORM_NSISOCKETPROVIDER_H_
