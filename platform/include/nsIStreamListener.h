// Receives a request's data: between OnStartRequest and OnStopRequest, any
// number of OnDataAvailable calls, each offering aCount bytes of aInputStream
// (at aOffset from the start of the data). The listener reads all aCount
// bytes; a failure cancels the request with that failure.
#ifndef OV_PLATFORM_NSISTREAMLISTENER_H_
#define OV_PLATFORM_NSISTREAMLISTENER_H_

#include "nsIRequestObserver.h"

class nsIInputStream;

#define NS_ISTREAMLISTENER_IID \
  { 0xc78d5b98, 0xf5b3, 0x4501, { 0xb0, 0xfd, 0x31, 0x1c, 0x73, 0xcd, 0x3f, 0xca } }

class nsIStreamListener : public nsIRequestObserver {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISTREAMLISTENER_IID)

  NS_IMETHOD OnDataAvailable(nsIRequest* aRequest, nsISupports* aContext,
                             nsIInputStream* aInputStream, PRUint32 aOffset, PRUint32 aCount) = 0;
};

#define NS_DECL_NSISTREAMLISTENER                                                       \
  NS_IMETHOD OnDataAvailable(nsIRequest* aRequest, nsISupports* aContext,               \
                             nsIInputStream* aInputStream, PRUint32 aOffset,            \
                             PRUint32 aCount) override;

#endif  // OV_PLATFORM_NSISTREAMLISTENER_H_
