// Told once that a stream loader has finished: the status, and the bytes
// it collected (owned by the loader and valid while it lives; null when
// there are none).
#ifndef OV_PLATFORM_NSISTREAMLOADEROBSERVER_H_
#define OV_PLATFORM_NSISTREAMLOADEROBSERVER_H_

#include "nsISupports.h"

class nsIStreamLoader;

#define NS_ISTREAMLOADEROBSERVER_IID \
  { 0x359f7990, 0xd4e9, 0x11d3, { 0xa1, 0xa5, 0x00, 0x50, 0x04, 0x1c, 0xaf, 0x44 } }

class nsIStreamLoaderObserver : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISTREAMLOADEROBSERVER_IID)

  NS_IMETHOD OnStreamComplete(nsIStreamLoader* aLoader, nsISupports* aContext, nsresult aStatus,
                              PRUint32 aResultLength, const PRUint8* aResult) = 0;
};

#define NS_DECL_NSISTREAMLOADEROBSERVER                                                   \
  NS_IMETHOD OnStreamComplete(nsIStreamLoader* aLoader, nsISupports* aContext,            \
                              nsresult aStatus, PRUint32 aResultLength,                   \
                              const PRUint8* aResult) override;

#endif  // OV_PLATFORM_NSISTREAMLOADEROBSERVER_H_
