// Implemented by users of the thread pool's PostCallback: called on the
// thread that posted the marker once the named pool thread has reached it.
#ifndef OV_INCLUDE_OVIBACKGROUNDTHREADCALLBACK_H_
#define OV_INCLUDE_OVIBACKGROUNDTHREADCALLBACK_H_

#include "nsISupports.h"

#define OV_IBACKGROUNDTHREADCALLBACK_IID \
  { 0x9da5d902, 0xd1dc, 0x466d, { 0xb9, 0x56, 0x8f, 0xb1, 0x88, 0xc3, 0x4b, 0xb1 } }

class ovIBackgroundThreadCallback : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBACKGROUNDTHREADCALLBACK_IID)

  NS_IMETHOD OnThreadCallback(nsISupports* aParam, PRUint32 aValue) = 0;
};

#define OV_DECL_OVIBACKGROUNDTHREADCALLBACK \
  NS_IMETHOD OnThreadCallback(nsISupports* aParam, PRUint32 aValue) override;

#endif  // OV_INCLUDE_OVIBACKGROUNDTHREADCALLBACK_H_
