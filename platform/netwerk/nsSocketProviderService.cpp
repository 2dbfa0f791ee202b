// The socket-provider service of the stand-in and its two SOCKS providers.
// Providers are ordinary components under "@mozilla.org/network/socket;2?type=",
// so a module can add a type of its own.
#include "nsISocketProviderService.h"

#include <cstring>
#include <new>
#include <string>

#include "nsCOMPtr.h"
#include "nsDebug.h"
#include "nsIGenericFactory.h"
#include "nsISocketProvider.h"
#include "nsISupportsImpl.h"
#include "nsPlatformComponents.h"
#include "nsServiceManagerUtils.h"
#include "nsSOCKSIOLayer.h"
// After the platform's own headers, which fix PRUnichar first.
#include <prerror.h>
#include <prnetdb.h>

#define OV_LOG_MODULE "platform"

namespace {

// It keeps no table of types: a lookup goes through the service manager by contract ID, so a new
// type needs a registration and no change here.
class SocketProviderService final : public nsISocketProviderService {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSISOCKETPROVIDERSERVICE
  SocketProviderService() = default;

 private:
  ~SocketProviderService() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(SocketProviderService, nsISocketProviderService)

NS_IMETHODIMP SocketProviderService::GetSocketProvider(const char* aType, nsISocketProvider** aProvider) {
  NS_ENSURE_TRUE(aType && aProvider, NS_ERROR_INVALID_ARG);
  *aProvider = nullptr;
  // The type is the tail of the contract ID: "socks" gives
  // "@mozilla.org/network/socket;2?type=socks", which must match a registered component exactly.
  std::string contract = std::string(NS_NETWORK_SOCKET_CONTRACTID_PREFIX) + aType;
  nsresult rv;
  // do_GetService hands out a shared instance, so one provider serves many callers and must keep
  // no state about a single socket.
  nsCOMPtr<nsISocketProvider> provider = do_GetService(contract.c_str(), &rv);
  // The cause of a failed lookup is dropped; callers see one error for an unknown type.
  if (NS_FAILED(rv) || !provider) return NS_ERROR_UNKNOWN_SOCKET_TYPE;
  *aProvider = provider.forget().take();
  return NS_OK;
}

// The proxy's address: numeric, or the first address the resolver gives.
nsresult ProxyAddress(const char* aHost, PRInt32 aPort, PRNetAddr* aAddr) {
  // Port 0 is refused too, since a proxy must have a real port to connect to.
  NS_ENSURE_TRUE(aHost && *aHost && aPort > 0 && aPort <= 65535, NS_ERROR_INVALID_ARG);
  if (PR_StringToNetAddr(aHost, aAddr) == PR_SUCCESS) {
    // Parsing the text sets family and address but no port. PR_IpAddrNull tells NSPR to leave the
    // address alone while the port is filled in.
    PR_SetNetAddr(PR_IpAddrNull, aAddr->raw.family, PRUint16(aPort), aAddr);
    return NS_OK;
  }
  PRAddrInfo* info = PR_GetAddrInfoByName(aHost, PR_AF_UNSPEC, PR_AI_ADDRCONFIG);
  if (!info) return NS_ERROR_UNKNOWN_PROXY_HOST;
  // One step of the enumeration copies the first result into aAddr, so the list can be freed right
  // after. Null here means the list held no address.
  void* next = PR_EnumerateAddrInfo(nullptr, info, PRUint16(aPort), aAddr);
  PR_FreeAddrInfo(info);
  return next ? NS_OK : NS_ERROR_UNKNOWN_PROXY_HOST;
}

class SOCKSSocketProvider final : public nsISocketProvider {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSISOCKETPROVIDER
  explicit SOCKSSocketProvider(int aVersion) : mVersion(aVersion) {}

 private:
  ~SOCKSSocketProvider() = default;
  // The SOCKS protocol version, 4 or 5, fixed by the constructor function that made the object.
  const int mVersion;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(SOCKSSocketProvider, nsISocketProvider)

NS_IMETHODIMP SOCKSSocketProvider::NewSocket(PRInt32, const char*, PRInt32, const char* aProxyHost,
                                             PRInt32 aProxyPort, PRUint32, PRFileDesc** aFileDesc,
                                             nsISupports** aSecurityInfo) {
  NS_ENSURE_TRUE(aFileDesc, NS_ERROR_INVALID_ARG);
  *aFileDesc = nullptr;
  // No security object is ever made here, so the caller's pointer is cleared before anything can
  // fail.
  if (aSecurityInfo) *aSecurityInfo = nullptr;
  PRNetAddr proxy;
  nsresult rv = ProxyAddress(aProxyHost, aProxyPort, &proxy);
  NS_ENSURE_SUCCESS(rv, rv);
  // The socket talks to the proxy, so it takes the proxy's family whatever
  // the target's is.
  PRFileDesc* fd = PR_OpenTCPSocket(proxy.raw.family);
  NS_ENSURE_TRUE(fd, NS_ERROR_FAILURE);
  if (NS_PushSOCKSLayer(fd, mVersion, proxy) != PR_SUCCESS) {
    // The descriptor has not been handed out yet, so it must be closed here or it would leak.
    PR_Close(fd);
    return NS_ERROR_FAILURE;
  }
  *aFileDesc = fd;
  return NS_OK;
}

// Puts the SOCKS layer on a socket the caller already has. On failure the descriptor is not
// closed, so it stays the caller's to close.
NS_IMETHODIMP SOCKSSocketProvider::AddToSocket(PRInt32, const char*, PRInt32, const char* aProxyHost,
                                               PRInt32 aProxyPort, PRUint32, PRFileDesc* aFileDesc,
                                               nsISupports** aSecurityInfo) {
  NS_ENSURE_TRUE(aFileDesc, NS_ERROR_INVALID_ARG);
  if (aSecurityInfo) *aSecurityInfo = nullptr;
  PRNetAddr proxy;
  nsresult rv = ProxyAddress(aProxyHost, aProxyPort, &proxy);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_PushSOCKSLayer(aFileDesc, mVersion, proxy) == PR_SUCCESS ? NS_OK : NS_ERROR_FAILURE;
}

nsresult SOCKS5Constructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  NS_ENSURE_TRUE(!aOuter, NS_ERROR_NO_AGGREGATION);
  // The nsCOMPtr holds a reference during QueryInterface; if the interface is refused, the object
  // is freed on return.
  nsCOMPtr<nsISocketProvider> provider = new (std::nothrow) SOCKSSocketProvider(5);
  NS_ENSURE_TRUE(provider, NS_ERROR_OUT_OF_MEMORY);
  return provider->QueryInterface(aIID, aResult);
}
nsresult SOCKS4Constructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  NS_ENSURE_TRUE(!aOuter, NS_ERROR_NO_AGGREGATION);
  nsCOMPtr<nsISocketProvider> provider = new (std::nothrow) SOCKSSocketProvider(4);
  NS_ENSURE_TRUE(provider, NS_ERROR_OUT_OF_MEMORY);
  return provider->QueryInterface(aIID, aResult);
}

NS_GENERIC_FACTORY_CONSTRUCTOR(SocketProviderService)

}  // namespace

NS_PLATFORM_COMPONENT(SocketProviderService, "Socket Provider Service", NS_SOCKETPROVIDERSERVICE_CID,
                      NS_SOCKETPROVIDERSERVICE_CONTRACTID, SocketProviderServiceConstructor);
// Both SOCKS entries register the same class; the contract ID's ending picks the constructor
// function and so the version.
NS_PLATFORM_COMPONENT(SOCKSSocketProvider, "SOCKS 5 Socket Provider",
                      {0x8dbe7246, 0x1dd2, 0x11b2, {0x9b, 0x8f, 0xb9, 0xa8, 0x49, 0x0f, 0x3a, 0x7c}},
                      NS_NETWORK_SOCKET_CONTRACTID_PREFIX "socks", SOCKS5Constructor);
NS_PLATFORM_COMPONENT(SOCKS4SocketProvider, "SOCKS 4 Socket Provider",
                      {0xf7c9f5f4, 0x4451, 0x41c3, {0xa2, 0x8a, 0x5b, 0xa2, 0x44, 0x7f, 0xba, 0xce}},
                      NS_NETWORK_SOCKET_CONTRACTID_PREFIX "socks4", SOCKS4Constructor);
