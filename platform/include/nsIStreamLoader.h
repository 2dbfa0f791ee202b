// Collects all the data of a request into memory and hands it to an
// observer at the end, component "@mozilla.org/network/stream-loader;1".
// The loader is itself the stream listener of the request.
//
// Init(source, observer, context) starts loading: a channel (nsIChannel) is
// opened with AsyncOpen(loader, context), an input-stream pump is started
// with AsyncRead(loader, context); with a null source the caller starts
// the request itself with the loader as its listener. When the start
// fails, Init returns the failure and the observer is never called.
// Otherwise OnStreamComplete(loader, context, status, length, bytes) comes
// exactly once, on the thread that called Init (it is re-posted there if
// the request stops on another thread): status is the request's, the bytes
// are what arrived (length 0 and no bytes when nothing did, as for a file
// that could not be opened). The loader keeps the bytes until it dies and
// drops the observer and the context after the call.
#ifndef OV_PLATFORM_NSISTREAMLOADER_H_
#define OV_PLATFORM_NSISTREAMLOADER_H_

#include "nsIStreamListener.h"
#include "nsIStreamLoaderObserver.h"

class nsIRequest;

#define NS_ISTREAMLOADER_IID \
  { 0xc1eebe2b, 0x75c4, 0x4f9a, { 0xa8, 0xba, 0x2c, 0x90, 0xf4, 0xf0, 0xe0, 0xc6 } }

#define NS_STREAMLOADER_CONTRACTID "@mozilla.org/network/stream-loader;1"
#define NS_STREAMLOADER_CID \
  { 0x800684cf, 0x7b10, 0x48dc, { 0x8c, 0xbf, 0x95, 0x57, 0xd3, 0xa9, 0xd9, 0x02 } }

class nsIStreamLoader : public nsIStreamListener {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISTREAMLOADER_IID)

  NS_IMETHOD Init(nsIRequest* aSource, nsIStreamLoaderObserver* aObserver, nsISupports* aContext) = 0;
  NS_IMETHOD GetNumBytesRead(PRUint32* aNumBytes) = 0;
  // The request whose data it collects, once it has started (else null).
  NS_IMETHOD GetRequest(nsIRequest** aRequest) = 0;
};

#define NS_DECL_NSISTREAMLOADER                                                           \
  NS_IMETHOD Init(nsIRequest* aSource, nsIStreamLoaderObserver* aObserver,                \
                  nsISupports* aContext) override;                                        \
  NS_IMETHOD GetNumBytesRead(PRUint32* aNumBytes) override;                               \
  NS_IMETHOD GetRequest(nsIRequest** aRequest) override;

nsresult NS_NewStreamLoader(nsIStreamLoader** aResult, nsIRequest* aSource,
                            nsIStreamLoaderObserver* aObserver, nsISupports* aContext = nullptr);

#endif  // OV_PLATFORM_NSISTREAMLOADER_H_
