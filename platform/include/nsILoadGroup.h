// A set of requests that a caller watches as one load. A channel that was
// given a load group tells it when one of its requests begins and when it
// ends (with the request's final status). Our stand-in keeps only these two
// notifications and the count of requests in flight; implementations are
// the callers' own (the platform has no default load group).
#ifndef OV_PLATFORM_NSILOADGROUP_H_
#define OV_PLATFORM_NSILOADGROUP_H_

#include "nsISupports.h"

class nsIRequest;

#define NS_ILOADGROUP_IID \
  { 0x2a7e9d31, 0x64c5, 0x4f0b, { 0x8d, 0x17, 0xb3, 0x52, 0x0e, 0x9a, 0xc4, 0x6f } }

class nsILoadGroup : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ILOADGROUP_IID)
  NS_IMETHOD AddRequest(nsIRequest* aRequest, nsISupports* aContext) = 0;
  NS_IMETHOD RemoveRequest(nsIRequest* aRequest, nsISupports* aContext, nsresult aStatus) = 0;
  NS_IMETHOD GetActiveCount(PRUint32* aCount) = 0;
};

#define NS_DECL_NSILOADGROUP                                                              \
  NS_IMETHOD AddRequest(nsIRequest* aRequest, nsISupports* aContext) override;            \
  NS_IMETHOD RemoveRequest(nsIRequest* aRequest, nsISupports* aContext, nsresult aStatus) override; \
  NS_IMETHOD GetActiveCount(PRUint32* aCount) override;

#endif  // OV_PLATFORM_NSILOADGROUP_H_
