// The process runner, `@ovelandi/core/process-runner;1` (one instance per
// user): drives an ovIBackgroundProcess in steps posted one at a time to a
// step queue, checking pause and cancel between steps and telling progress
// sinks. At most one step is queued or running at any time. Once the
// process has finished the runner is spent.
#ifndef OV_INCLUDE_OVIBACKGROUNDPROCESSRUNNER_H_
#define OV_INCLUDE_OVIBACKGROUNDPROCESSRUNNER_H_

#include "ovIBackgroundProcess.h"
#include "ovIBackgroundProcessControl.h"

#define OV_BACKGROUNDPROCESSRUNNER_CONTRACTID "@ovelandi/core/process-runner;1"
#define OV_BACKGROUNDPROCESSRUNNER_CID \
  { 0xd222f66b, 0xca37, 0x4d9f, { 0xab, 0x97, 0x1e, 0xb9, 0xc4, 0xbf, 0xdb, 0x72 } }

#define OV_IBACKGROUNDPROCESSRUNNER_IID \
  { 0x0e05b8b8, 0xdeb0, 0x453f, { 0xaa, 0x5b, 0x40, 0x01, 0x34, 0x01, 0x25, 0x23 } }

class ovIBackgroundProcessRunner : public ovIBackgroundProcessControl {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBACKGROUNDPROCESSRUNNER_IID)

  // Once only (NS_ERROR_ALREADY_INITIALIZED after). A self-notifying
  // process reports progress itself with NotifyProgress; its loop steps
  // notify nobody.
  NS_IMETHOD SetProcess(ovIBackgroundProcess* aProcess, PRBool aSelfNotifying) = 0;
  // Tells every sink OnProgress(process, aItem, aCurrent, total) on the
  // calling thread; NS_ERROR_UNEXPECTED unless self-notifying.
  NS_IMETHOD NotifyProgress(nsISupports* aItem, PRInt64 aCurrent) = 0;
};

#define OV_DECL_OVIBACKGROUNDPROCESSRUNNER                                               \
  NS_IMETHOD SetProcess(ovIBackgroundProcess* aProcess, PRBool aSelfNotifying) override; \
  NS_IMETHOD NotifyProgress(nsISupports* aItem, PRInt64 aCurrent) override;

#endif  // OV_INCLUDE_OVIBACKGROUNDPROCESSRUNNER_H_
