// A pending timer entry as its scheduler sees it. Releasing the handle does
// not cancel the entry.
#ifndef OV_INCLUDE_OVITIMERHANDLE_H_
#define OV_INCLUDE_OVITIMERHANDLE_H_

#include "nsISupports.h"

#define OV_ITIMERHANDLE_IID \
  { 0x70ec6d7b, 0xfc90, 0x4560, { 0x9e, 0xd8, 0xf4, 0xd5, 0x98, 0xce, 0x1f, 0xf6 } }

class ovITimerHandle : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ITIMERHANDLE_IID)

  // Makes sure the entry's work never runs. An event entry can be
  // cancelled until it is posted (its event is destroyed here), a callback
  // entry until its OnTimer is about to be called. NS_ERROR_NOT_AVAILABLE
  // when it already ran, was posted, or was cancelled.
  NS_IMETHOD Cancel() = 0;
};

#define OV_DECL_OVITIMERHANDLE NS_IMETHOD Cancel() override;

#endif  // OV_INCLUDE_OVITIMERHANDLE_H_
