// What the timer keeps for each pending entry; the same object is the
// caller's handle. Fire is called by the timer thread only, once the entry
// is due, and only posts: the entry's work runs on its target queue.
#ifndef OV_INCLUDE_OVITIMEREVENTHANDLER_H_
#define OV_INCLUDE_OVITIMEREVENTHANDLER_H_

#include "ovITimerHandle.h"

#define OV_ITIMEREVENTHANDLER_IID \
  { 0x5984fa04, 0xed9e, 0x4f71, { 0x99, 0x4f, 0x98, 0x96, 0x45, 0x9f, 0xee, 0xef } }

class ovITimerEventHandler : public ovITimerHandle {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ITIMEREVENTHANDLER_IID)

  // Success without posting for a cancelled entry; NS_ERROR_FAILURE when
  // the entry has nothing to post or nowhere to post it.
  NS_IMETHOD Fire() = 0;
};

#define OV_DECL_OVITIMEREVENTHANDLER NS_IMETHOD Fire() override;

#endif  // OV_INCLUDE_OVITIMEREVENTHANDLER_H_
