// Which proxy the host application would use for a URI,
// `@mozilla.org/network/protocol-proxy-service;1`. AsyncResolve answers
// later, on the main thread, through the callback (null proxy info: go
// direct). This stand-in answers "no proxy" for every URI unless a test has
// scripted an answer for that URI's text (NS_SetProxyAnswerForTesting).
#ifndef OV_PLATFORM_NSIPROTOCOLPROXYSERVICE_H_
#define OV_PLATFORM_NSIPROTOCOLPROXYSERVICE_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIProxyInfo;
class nsIURI;

#define NS_PROTOCOLPROXYSERVICE_CONTRACTID "@mozilla.org/network/protocol-proxy-service;1"
#define NS_IPROTOCOLPROXYSERVICE_IID \
  { 0x6b398661, 0xfa04, 0x4dd8, { 0xbe, 0x29, 0x4a, 0x11, 0x34, 0xe3, 0x82, 0x6f } }
#define NS_IPROTOCOLPROXYCALLBACK_IID \
  { 0xd722a002, 0x9484, 0x477d, { 0xbb, 0x2f, 0xd5, 0x1f, 0x63, 0x89, 0xd1, 0x67 } }

class nsIProtocolProxyCallback : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IPROTOCOLPROXYCALLBACK_IID)
  NS_IMETHOD OnProxyAvailable(nsISupports* aRequest, nsIURI* aURI, nsIProxyInfo* aProxyInfo, nsresult aStatus) = 0;
};

class nsIProtocolProxyService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IPROTOCOLPROXYSERVICE_IID)
  NS_IMETHOD AsyncResolve(nsIURI* aURI, PRUint32 aFlags, nsIProtocolProxyCallback* aCallback,
                          nsISupports** aRequest) = 0;
  NS_IMETHOD NewProxyInfo(const nsACString& aType, const nsACString& aHost, PRInt32 aPort, PRUint32 aFlags,
                          nsIProxyInfo** _retval) = 0;
};

#define NS_DECL_NSIPROTOCOLPROXYCALLBACK \
  NS_IMETHOD OnProxyAvailable(nsISupports* aRequest, nsIURI* aURI, nsIProxyInfo* aProxyInfo, nsresult aStatus) override;

// The answer the stand-in gives for aSpec from now on: a proxy (type empty:
// no proxy) or, with a failure status, that failure. An empty URL text clears
// every scripted answer.
void NS_SetProxyAnswerForTesting(const nsACString& aSpec, const nsACString& aType, const nsACString& aHost,
                                 PRInt32 aPort, nsresult aStatus);

#endif  // OV_PLATFORM_NSIPROTOCOLPROXYSERVICE_H_
