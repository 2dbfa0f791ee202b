// The process runner (see ovIBackgroundProcessRunner.h). mLock guards the
// flags, the condition, the process, the queue and the sink list; the
// process and the sinks are always called outside it. At most one step
// event exists at a time (the queued flag), so no call sequence can start
// a second chain of steps.
#ifndef OV_CORE_SRC_OVBACKGROUNDPROCESSRUNNER_H_
#define OV_CORE_SRC_OVBACKGROUNDPROCESSRUNNER_H_

#include <mutex>
#include <vector>

#include "nsCOMPtr.h"
#include "ovIBackgroundProcessRunner.h"
#include "plevent.h"

class ovBackgroundProcessRunner final : public ovIBackgroundProcessRunner {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBACKGROUNDPROCESSCONTROL
  OV_DECL_OVIBACKGROUNDPROCESSRUNNER

  enum Step { kInit, kLoop, kDecide, kFinish };

  ovBackgroundProcessRunner();

  // The step event's handling, on the step queue's thread.
  void RunStep(Step aStep);

 private:
  enum Flags : PRUint32 {
    kInitialised = 1u << 0,  // ProcessInit has started
    kCancelled = 1u << 1,
    kPaused = 1u << 2,
    kIdle = 1u << 3,  // the next step has not been started
    kSelfNotifying = 1u << 4,
    kQueued = 1u << 5,    // a step event is waiting in the queue
    kFinished = 1u << 6,  // ProcessFinish has run: the runner is spent
  };
  typedef std::vector<nsCOMPtr<ovIBackgroundProcessProgressSink>> SinkList;

  ~ovBackgroundProcessRunner() override;

  bool Has(PRUint32 aFlag) const { return (mFlags & aFlag) != 0; }
  // Under mLock.
  nsresult PostStepLocked(Step aStep);
  // A paused step does nothing, unless the run was also cancelled: then
  // it goes on to Finish, since nobody else will. True when the step stops.
  bool StopsForPauseLocked();
  void StepInit();
  void StepLoop();
  void StepDecide();
  void StepFinish();
  void StepFailed(nsresult aResult);
  PRInt64 ReadTotal(ovIBackgroundProcess* aProcess);

  std::mutex mLock;
  nsresult mCondition = NS_OK;
  nsCOMPtr<nsIEventQueue> mQueue;
  SinkList mSinks;
  nsCOMPtr<ovIBackgroundProcess> mProcess;
  PRInt64 mCurrent = 0;
  PRUint32 mFlags = kIdle;
};

#endif  // OV_CORE_SRC_OVBACKGROUNDPROCESSRUNNER_H_
