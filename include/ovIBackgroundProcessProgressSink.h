// Observer of a process runner, called on its step queue thread in the
// order sinks were added: OnBegin after ProcessInit, OnProgress after each
// loop step (or when a self-notifying process reports, on its thread),
// OnFinish after ProcessFinish. aProcess is the process.
#ifndef OV_INCLUDE_OVIBACKGROUNDPROCESSPROGRESSSINK_H_
#define OV_INCLUDE_OVIBACKGROUNDPROCESSPROGRESSSINK_H_

#include "nsISupports.h"

#define OV_IBACKGROUNDPROCESSPROGRESSSINK_IID \
  { 0x73b53cdf, 0x51fc, 0x4d13, { 0x80, 0xa4, 0xda, 0x13, 0xbc, 0x03, 0xe1, 0x08 } }

class ovIBackgroundProcessProgressSink : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBACKGROUNDPROCESSPROGRESSSINK_IID)

  NS_IMETHOD OnBegin(nsISupports* aProcess, PRInt64 aTotal) = 0;
  NS_IMETHOD OnProgress(nsISupports* aProcess, nsISupports* aItem, PRInt64 aCurrent, PRInt64 aTotal) = 0;
  NS_IMETHOD OnFinish(nsISupports* aProcess, nsISupports* aItem, nsresult aCondition) = 0;
};

#define OV_DECL_OVIBACKGROUNDPROCESSPROGRESSSINK                                                           \
  NS_IMETHOD OnBegin(nsISupports* aProcess, PRInt64 aTotal) override;                                      \
  NS_IMETHOD OnProgress(nsISupports* aProcess, nsISupports* aItem, PRInt64 aCurrent, PRInt64 aTotal) override; \
  NS_IMETHOD OnFinish(nsISupports* aProcess, nsISupports* aItem, nsresult aCondition) override;

#endif  // OV_INCLUDE_OVIBACKGROUNDPROCESSPROGRESSSINK_H_
