// Host name resolution over the system resolver (getaddrinfo). Lookups run
// on worker threads of the service; any thread may call it.
#ifndef OV_PLATFORM_NSIDNSSERVICE_H_
#define OV_PLATFORM_NSIDNSSERVICE_H_

#include "nsISupports.h"
#include "nsString.h"

class nsICancelable;
class nsIDNSListener;
class nsIDNSRecord;
class nsIEventTarget;

#define NS_DNSSERVICE_CONTRACTID "@mozilla.org/network/dns-service;1"
#define NS_DNSSERVICE_CID \
  { 0xb0ff4572, 0xdae4, 0x4bef, { 0xa0, 0x92, 0x83, 0xc1, 0xb8, 0x8f, 0x6b, 0xe9 } }

#define NS_IDNSSERVICE_IID \
  { 0x5c8ec09d, 0xbfbf, 0x4eb4, { 0x8f, 0xff, 0x7f, 0x2e, 0xc3, 0x68, 0x1c, 0xb6 } }

class nsIDNSService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IDNSSERVICE_IID)
  enum : PRUint32 { RESOLVE_CANONICAL_NAME = 1 << 2 };
  // Starts a lookup; aListener hears it once on aTarget (the caller's own
  // thread queue when aTarget is null; NS_ERROR_NOT_AVAILABLE when that
  // thread has none). The request holds the listener until it was told.
  NS_IMETHOD AsyncResolve(const nsACString& aHostName, PRUint32 aFlags, nsIDNSListener* aListener,
                          nsIEventTarget* aTarget, nsICancelable** aRequest) = 0;
  // Blocks the calling thread for the lookup.
  NS_IMETHOD Resolve(const nsACString& aHostName, PRUint32 aFlags, nsIDNSRecord** aRecord) = 0;
};

#define NS_DECL_NSIDNSSERVICE                                                                        \
  NS_IMETHOD AsyncResolve(const nsACString& aHostName, PRUint32 aFlags, nsIDNSListener* aListener, \
                          nsIEventTarget* aTarget, nsICancelable** aRequest) override;             \
  NS_IMETHOD Resolve(const nsACString& aHostName, PRUint32 aFlags, nsIDNSRecord** aRecord) override;

#endif  // OV_PLATFORM_NSIDNSSERVICE_H_
