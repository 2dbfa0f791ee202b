// Proxies: an object whose calls run on another thread's event queue.
// Service "@mozilla.org/xpcomproxy;1".
//
//   nsCOMPtr<nsIObserver> proxy;
//   NS_GetProxyForObject(NS_UI_THREAD_EVENTQ, NS_GET_IID(nsIObserver), observer,
//                        PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(proxy));
//
// The queue may be a real queue or NS_CURRENT_EVENTQ / NS_UI_THREAD_EVENTQ,
// resolved on the calling thread; its failure is returned. The same proxy
// comes back for the same object (by identity), resolved queue, flags and
// IID while it lives, so callers may compare proxies by pointer. Looking a
// proxy up for each call is cheap: a queued asynchronous call holds its
// proxy, and each thread remembers the last proxy it was handed (without
// keeping it alive) and finds it again without a lock.
//
// PROXY_ASYNC calls copy their in-arguments (strings copied, interfaces
// referenced), post the call and return NS_OK at once; the result is lost.
// A call with an out argument is refused with
// NS_ERROR_PROXY_INVALID_OUT_PARAMETER, one with a pointer to data of
// unknown size with NS_ERROR_PROXY_INVALID_IN_PARAMETER (both logged).
// PROXY_SYNC calls post and wait, handling the caller's own queue meanwhile
// (so threads calling each other this way cannot deadlock), and return the
// real result and out values.
// Without PROXY_ALWAYS a call made on the target thread is a plain call.
//
// A proxy holds its object strongly. The object is released on the target
// thread: posted there when the proxy dies elsewhere, or dropped where the
// proxy dies once the target accepts no more events.
//
// An interface is proxied only if a forwarding class was declared for it
// (nsProxyDecl.h); otherwise NS_ERROR_NOT_IMPLEMENTED, with an error line.
#ifndef OV_PLATFORM_NSIPROXYOBJECTMANAGER_H_
#define OV_PLATFORM_NSIPROXYOBJECTMANAGER_H_

#include "nsIEventQueueService.h"
#include "nsISupports.h"

#define NS_IPROXYOBJECTMANAGER_IID \
  { 0xeea90d43, 0xb059, 0x11d2, { 0x91, 0x5e, 0xc1, 0x2b, 0x69, 0x6c, 0x93, 0x33 } }

#define NS_XPCOMPROXY_CONTRACTID "@mozilla.org/xpcomproxy;1"
#define NS_PROXYEVENT_MANAGER_CID \
  { 0x38ead7d8, 0x48cb, 0x4678, { 0x8e, 0x73, 0xc8, 0x16, 0x82, 0xec, 0xe1, 0x10 } }

#define PROXY_SYNC 0x0001
#define PROXY_ASYNC 0x0002
#define PROXY_ALWAYS 0x0004

class nsIProxyObjectManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IPROXYOBJECTMANAGER_IID)

  // A proxy of aObject for aIID. NS_ERROR_NULL_POINTER for a null object or
  // result, NS_ERROR_INVALID_ARG for flags other than PROXY_SYNC or
  // PROXY_ASYNC, each optionally with PROXY_ALWAYS (0 means PROXY_SYNC);
  // NS_NOINTERFACE when the object does not answer aIID.
  NS_IMETHOD GetProxyForObject(nsIEventQueue* aDestQueue, REFNSIID aIID, nsISupports* aObject,
                               PRInt32 aProxyType, void** aResult) = 0;
  // Creates an instance of aClass on the target thread (waiting for it) and
  // hands out a proxy of it for aIID.
  NS_IMETHOD GetProxy(nsIEventQueue* aDestQueue, REFNSCID aClass, nsISupports* aOuter,
                      REFNSIID aIID, PRInt32 aProxyType, void** aResult) = 0;
};

#define NS_DECL_NSIPROXYOBJECTMANAGER                                                          \
  NS_IMETHOD GetProxyForObject(nsIEventQueue* aDestQueue, REFNSIID aIID, nsISupports* aObject, \
                               PRInt32 aProxyType, void** aResult) override;                   \
  NS_IMETHOD GetProxy(nsIEventQueue* aDestQueue, REFNSCID aClass, nsISupports* aOuter,         \
                      REFNSIID aIID, PRInt32 aProxyType, void** aResult) override;

// The manager's GetProxyForObject without looking the service up.
nsresult NS_GetProxyForObject(nsIEventQueue* aDestQueue, REFNSIID aIID, nsISupports* aObject,
                              PRInt32 aProxyType, void** aResult);

#endif  // OV_PLATFORM_NSIPROXYOBJECTMANAGER_H_
