// Answered by a top start-up level that may decline to start at all (for
// example a process that is not a peer); asked before anything starts.
#ifndef OV_INCLUDE_OVISTARTUPCONDITION_H_
#define OV_INCLUDE_OVISTARTUPCONDITION_H_

#include "nsISupports.h"

#define OV_ISTARTUPCONDITION_IID \
  { 0x989d48a7, 0xc409, 0x4323, { 0xa0, 0x45, 0x51, 0x98, 0x24, 0x4d, 0x18, 0xd2 } }

class ovIStartupCondition : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISTARTUPCONDITION_IID)

  NS_IMETHOD CanStart(PRBool* aCanStart) = 0;
};

#define OV_DECL_OVISTARTUPCONDITION NS_IMETHOD CanStart(PRBool* aCanStart) override;

#endif  // OV_INCLUDE_OVISTARTUPCONDITION_H_
