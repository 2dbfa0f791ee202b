// The process runner (see ovIBackgroundProcessRunner.h). mLock guards the
// chain state, the requests (pause, cancel), the condition, the process, the
// queue and the sink list; the process and the sinks are always called
// outside it.
//
// The chain of steps is one state, changed only under mLock, and each
// change is made in the same lock section as the check that allows it:
//   kMade --Start--> kQueued --RunStep--> kRunning --post--> kQueued ...
//   kQueued --RunStep finds paused--> kStopped --Resume/Cancel--> kQueued
//   kRunning --decision finds paused--> kStopped
//   kRunning --Finish done--> kFinished
// Only kStopped lets Resume or Cancel post a step, so at most one step is
// ever queued or running.
#ifndef OV_CORE_SRC_OVBACKGROUNDPROCESSRUNNER_H_
#define OV_CORE_SRC_OVBACKGROUNDPROCESSRUNNER_H_

#include <vector>

#include "core/src/ovLocks.h"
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
  enum class State {
    kMade,      // not started
    kQueued,    // one step event waits in the queue
    kRunning,   // a step runs on the queue's thread
    kStopped,   // paused between steps: nothing queued or running
    kFinished,  // ProcessFinish has run: the runner is spent
  };
  typedef std::vector<nsCOMPtr<ovIBackgroundProcessProgressSink>> SinkList;

  ~ovBackgroundProcessRunner() override;

  // Posts aStep and enters kQueued; on failure the chain stops (kStopped)
  // so that a later Resume can carry it on.
  nsresult PostStepLocked(Step aStep) OV_REQUIRES(mLock);
  void PostOrLogLocked(Step aStep) OV_REQUIRES(mLock);
  // Takes the queued step aStep: true when it is to run (kRunning).
  bool TakeStepLocked(Step aStep) OV_REQUIRES(mLock);
  void StepInit();
  void StepLoop();
  void StepDecide();
  void StepFinish();
  void StepFailed(nsresult aResult);
  PRInt64 ReadTotal(ovIBackgroundProcess* aProcess);
  SinkList Sinks();

  ovMutex mLock;
  State mState OV_GUARDED_BY(mLock) = State::kMade;
  bool mInitialised OV_GUARDED_BY(mLock) = false;  // ProcessInit has started
  bool mPaused OV_GUARDED_BY(mLock) = false;
  bool mCancelled OV_GUARDED_BY(mLock) = false;
  bool mSelfNotifying OV_GUARDED_BY(mLock) = false;
  nsresult mCondition OV_GUARDED_BY(mLock) = NS_OK;
  nsCOMPtr<nsIEventQueue> mQueue OV_GUARDED_BY(mLock);
  SinkList mSinks OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIBackgroundProcess> mProcess OV_GUARDED_BY(mLock);
  PRInt64 mCurrent OV_GUARDED_BY(mLock) = 0;
};

#endif  // OV_CORE_SRC_OVBACKGROUNDPROCESSRUNNER_H_
