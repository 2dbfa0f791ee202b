// Forwarding classes of the platform interfaces that callers proxy, and
// the table that registers them. Libraries add their own interfaces in
// their own sources.
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsIInputStream.h"
#include "nsIInputStreamCallback.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsIOutputStreamCallback.h"
#include "nsIRequest.h"
#include "nsIRequestObserver.h"
#include "nsIRunnable.h"
#include "nsIStreamListener.h"
#include "nsProxyDecl.h"

// Each NS_PROXY_METHOD names a method, its typed parameters, and then the same parameters as call
// arguments, so both lists must keep the same order. A block needs its NS_PROXY_CLASS entry in the
// table below as well, since that table is what the class registry reads. nsIStreamListener
// repeats the two nsIRequestObserver methods in its own block.
NS_PROXY_INTERFACE(nsIObserver)
  NS_PROXY_METHOD(Observe, (nsISupports* aSubject, const char* aTopic, const PRUnichar* aData), (aSubject, aTopic, aData))
NS_PROXY_INTERFACE_LISTED_END

NS_PROXY_INTERFACE(nsIRunnable)
  NS_PROXY_METHOD(Run, (), ())
NS_PROXY_INTERFACE_LISTED_END

NS_PROXY_INTERFACE(nsIObserverService)
  NS_PROXY_METHOD(AddObserver, (nsIObserver* aObserver, const char* aTopic, PRBool aOwnsWeak), (aObserver, aTopic, aOwnsWeak))
  NS_PROXY_METHOD(RemoveObserver, (nsIObserver* aObserver, const char* aTopic), (aObserver, aTopic))
  NS_PROXY_METHOD(NotifyObservers, (nsISupports* aSubject, const char* aTopic, const PRUnichar* aData), (aSubject, aTopic, aData))
  NS_PROXY_METHOD(EnumerateObservers, (const char* aTopic, nsISimpleEnumerator** aResult), (aTopic, aResult))
NS_PROXY_INTERFACE_LISTED_END

NS_PROXY_INTERFACE(nsIRequestObserver)
  NS_PROXY_METHOD(OnStartRequest, (nsIRequest* aRequest, nsISupports* aContext), (aRequest, aContext))
  NS_PROXY_METHOD(OnStopRequest, (nsIRequest* aRequest, nsISupports* aContext, nsresult aStatusCode), (aRequest, aContext, aStatusCode))
NS_PROXY_INTERFACE_LISTED_END

NS_PROXY_INTERFACE(nsIStreamListener, nsIRequestObserver)
  NS_PROXY_METHOD(OnStartRequest, (nsIRequest* aRequest, nsISupports* aContext), (aRequest, aContext))
  NS_PROXY_METHOD(OnStopRequest, (nsIRequest* aRequest, nsISupports* aContext, nsresult aStatusCode), (aRequest, aContext, aStatusCode))
  NS_PROXY_METHOD(OnDataAvailable, (nsIRequest* aRequest, nsISupports* aContext, nsIInputStream* aInputStream, PRUint32 aOffset, PRUint32 aCount), (aRequest, aContext, aInputStream, aOffset, aCount))
NS_PROXY_INTERFACE_LISTED_END

NS_PROXY_INTERFACE(nsIInputStreamCallback)
  NS_PROXY_METHOD(OnInputStreamReady, (nsIAsyncInputStream* aStream), (aStream))
NS_PROXY_INTERFACE_LISTED_END

NS_PROXY_INTERFACE(nsIOutputStreamCallback)
  NS_PROXY_METHOD(OnOutputStreamReady, (nsIAsyncOutputStream* aStream), (aStream))
NS_PROXY_INTERFACE_LISTED_END

namespace ns_proxy {

// The registry makes one registration per entry, in this order, when it is first used. Its lookup
// walks from the newest registration back, so a library that later registers one of these
// interfaces takes precedence over the entry here. An interface with no registration at all makes
// the creation of its proxy fail with NS_ERROR_NOT_IMPLEMENTED.
const nsProxyClassEntry kPlatformProxyClasses[] = {
    NS_PROXY_CLASS(nsIObserver),           NS_PROXY_CLASS(nsIRunnable),
    NS_PROXY_CLASS(nsIObserverService),    NS_PROXY_CLASS(nsIRequestObserver),
    NS_PROXY_CLASS(nsIStreamListener),     NS_PROXY_CLASS(nsIInputStreamCallback),
    NS_PROXY_CLASS(nsIOutputStreamCallback),
};
// Derived from the array so that the registry's loop follows it when entries are added or removed:
// the seven entries above give 7, and the loop runs from index 0 to 6.
const size_t kPlatformProxyClassCount = sizeof(kPlatformProxyClasses) / sizeof(kPlatformProxyClasses[0]);

}  // namespace ns_proxy
