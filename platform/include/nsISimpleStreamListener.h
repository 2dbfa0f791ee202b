// A stream listener that writes what it receives into an output stream
// and passes the start and the stop on to an observer (which may be null),
// component "@mozilla.org/network/simple-stream-listener;1". A sink that
// takes fewer bytes than offered, or fails, cancels the request.
#ifndef OV_PLATFORM_NSISIMPLESTREAMLISTENER_H_
#define OV_PLATFORM_NSISIMPLESTREAMLISTENER_H_

#include "nsIStreamListener.h"

class nsIOutputStream;

#define NS_ISIMPLESTREAMLISTENER_IID \
  { 0x5b712eec, 0x090e, 0x45fe, { 0x8a, 0xff, 0x58, 0x96, 0xa4, 0x3a, 0x2d, 0x40 } }

#define NS_SIMPLESTREAMLISTENER_CONTRACTID "@mozilla.org/network/simple-stream-listener;1"
#define NS_SIMPLESTREAMLISTENER_CID \
  { 0x48efaa53, 0x9620, 0x4514, { 0xa5, 0x8d, 0xcd, 0x33, 0x6b, 0xdd, 0xc1, 0x4b } }

class nsISimpleStreamListener : public nsIStreamListener {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISIMPLESTREAMLISTENER_IID)

  NS_IMETHOD Init(nsIOutputStream* aSink, nsIRequestObserver* aObserver) = 0;
};

#define NS_DECL_NSISIMPLESTREAMLISTENER \
  NS_IMETHOD Init(nsIOutputStream* aSink, nsIRequestObserver* aObserver) override;

nsresult NS_NewSimpleStreamListener(nsIStreamListener** aResult, nsIOutputStream* aSink,
                                    nsIRequestObserver* aObserver = nullptr);

#endif  // OV_PLATFORM_NSISIMPLESTREAMLISTENER_H_
