// A pending asynchronous operation that can be called off.
#ifndef OV_PLATFORM_NSICANCELABLE_H_
#define OV_PLATFORM_NSICANCELABLE_H_

#include "nsISupports.h"

#define NS_ICANCELABLE_IID \
  { 0xd94ac0a0, 0xbb18, 0x46b8, { 0x84, 0x4e, 0x84, 0x15, 0x9d, 0x7d, 0x1a, 0x5a } }

class nsICancelable : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ICANCELABLE_IID)
  // Any thread. aReason must be a failure code.
  NS_IMETHOD Cancel(nsresult aReason) = 0;
};

#define NS_DECL_NSICANCELABLE NS_IMETHOD Cancel(nsresult aReason) override;

#endif  // OV_PLATFORM_NSICANCELABLE_H_
