// Implemented by users of the timer: called on the thread of the queue the
// entry was scheduled for, with the name and subject given then.
#ifndef OV_INCLUDE_OVITIMERCALLBACK_H_
#define OV_INCLUDE_OVITIMERCALLBACK_H_

#include "nsISupports.h"

#define OV_ITIMERCALLBACK_IID \
  { 0x6f33c00c, 0xf250, 0x401c, { 0x8d, 0x9b, 0xd4, 0x7a, 0xb8, 0x33, 0x5e, 0x84 } }

class ovITimerCallback : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ITIMERCALLBACK_IID)

  // aName is never null (empty when none was given); aSubject may be.
  NS_IMETHOD OnTimer(const char* aName, nsISupports* aSubject) = 0;
};

#define OV_DECL_OVITIMERCALLBACK NS_IMETHOD OnTimer(const char* aName, nsISupports* aSubject) override;

#endif  // OV_INCLUDE_OVITIMERCALLBACK_H_
