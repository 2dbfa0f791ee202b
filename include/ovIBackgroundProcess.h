// A long piece of work run in steps by a process runner: ProcessInit, then
// ProcessLoop while the loop condition holds, then ProcessFinish. Every
// call comes on the runner's step queue thread, one at a time.
#ifndef OV_INCLUDE_OVIBACKGROUNDPROCESS_H_
#define OV_INCLUDE_OVIBACKGROUNDPROCESS_H_

#include "nsISupports.h"

#define OV_IBACKGROUNDPROCESS_IID \
  { 0xd01bfce5, 0xcfd8, 0x433b, { 0x90, 0x5c, 0x8f, 0xcb, 0x1c, 0x8a, 0x66, 0xe1 } }

class ovIBackgroundProcess : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBACKGROUNDPROCESS_IID)

  // Total amount of work; a failure is read as -1.
  NS_IMETHOD GetProgress(PRInt64* aTotal) = 0;
  NS_IMETHOD ProcessInit() = 0;
  // True while loop steps remain.
  NS_IMETHOD GetLoopCondition(PRBool* aContinue) = 0;
  // One step; *aItem (may stay null) goes to the progress sinks.
  NS_IMETHOD ProcessLoop(nsISupports** aItem) = 0;
  // Ends the work with the run's condition (0, a step's failure, or the
  // cancel result).
  NS_IMETHOD ProcessFinish(nsresult aCondition, nsISupports** aItem) = 0;
};

#define OV_DECL_OVIBACKGROUNDPROCESS                                        \
  NS_IMETHOD GetProgress(PRInt64* aTotal) override;                         \
  NS_IMETHOD ProcessInit() override;                                        \
  NS_IMETHOD GetLoopCondition(PRBool* aContinue) override;                  \
  NS_IMETHOD ProcessLoop(nsISupports** aItem) override;                     \
  NS_IMETHOD ProcessFinish(nsresult aCondition, nsISupports** aItem) override;

#endif  // OV_INCLUDE_OVIBACKGROUNDPROCESS_H_
