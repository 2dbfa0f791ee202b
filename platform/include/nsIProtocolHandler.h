// The handler of one URI scheme. The IO service finds it as the component
// "@mozilla.org/network/protocol;1?name=<scheme>" and asks it for URI
// objects and channels of its scheme.
#ifndef OV_PLATFORM_NSIPROTOCOLHANDLER_H_
#define OV_PLATFORM_NSIPROTOCOLHANDLER_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIChannel;
class nsIURI;

#define NS_IPROTOCOLHANDLER_IID \
  { 0x6a72c06e, 0xec0a, 0x4015, { 0xa0, 0xe1, 0xcb, 0x0f, 0x3d, 0xa3, 0x84, 0x1f } }

#define NS_NETWORK_PROTOCOL_CONTRACTID_PREFIX "@mozilla.org/network/protocol;1?name="

class nsIProtocolHandler : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IPROTOCOLHANDLER_IID)

  // Protocol flags.
  enum : PRUint32 {
    URI_STD = 0,              // hierarchical URIs, relative references resolve
    URI_NORELATIVE = 1u << 0,  // relative references have no meaning
    URI_NOAUTH = 1u << 1,      // no authority part
    ALLOWS_PROXY = 1u << 2,
    ALLOWS_PROXY_HTTP = 1u << 3
  };

  NS_IMETHOD GetScheme(nsACString& aScheme) = 0;
  // -1 when the scheme has no port.
  NS_IMETHOD GetDefaultPort(PRInt32* aDefaultPort) = 0;
  NS_IMETHOD GetProtocolFlags(PRUint32* aProtocolFlags) = 0;
  // aSpec may be relative to aBaseURI (which may be null).
  NS_IMETHOD NewURI(const nsACString& aSpec, const char* aOriginCharset, nsIURI* aBaseURI,
                    nsIURI** aResult) = 0;
  NS_IMETHOD NewChannel(nsIURI* aURI, nsIChannel** aResult) = 0;
  // Asked by the IO service only for ports it refuses by default: true lets
  // this scheme use aPort anyway.
  NS_IMETHOD AllowPort(PRInt32 aPort, const char* aScheme, PRBool* aResult) = 0;
};

#define NS_DECL_NSIPROTOCOLHANDLER                                                       \
  NS_IMETHOD GetScheme(nsACString& aScheme) override;                                    \
  NS_IMETHOD GetDefaultPort(PRInt32* aDefaultPort) override;                             \
  NS_IMETHOD GetProtocolFlags(PRUint32* aProtocolFlags) override;                        \
  NS_IMETHOD NewURI(const nsACString& aSpec, const char* aOriginCharset, nsIURI* aBaseURI, \
                    nsIURI** aResult) override;                                          \
  NS_IMETHOD NewChannel(nsIURI* aURI, nsIChannel** aResult) override;                    \
  NS_IMETHOD AllowPort(PRInt32 aPort, const char* aScheme, PRBool* aResult) override;

#endif  // OV_PLATFORM_NSIPROTOCOLHANDLER_H_
