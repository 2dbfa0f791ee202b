/*
 * Runs an ovIBackgroundProcess as a chain of short steps, each posted as an event, so that the
 * queue's thread can serve other events between loops. Start posts the init step; after init and
 * after each loop StepDecide asks the process whether to go on, and posts either another loop or
 * the finish step. Pause and Cancel only set flags under mLock, which the steps read when they are
 * taken and when they decide. Sinks hear of the beginning, the progress and the end, and are
 * called from copies of the list with the lock released.
 */
#include "ovBackgroundProcessRunner.h"

#include <algorithm>
#include <new>

#include "nsIEventQueueService.h"
#include "nsProxyDecl.h"
#include "nsServiceManagerUtils.h"
#include "ovIBackgroundThreadPool.h"
#include "ovLog.h"
#include "ovSchedulingConstructors.h"

#define OV_LOG_MODULE "backgroundprocessor"

// User interfaces often drive a runner, or listen to one, from another
// thread.
NS_PROXY_INTERFACE(ovIBackgroundProcessProgressSink)
  NS_PROXY_METHOD(OnBegin, (nsISupports* aProcess, PRInt64 aTotal), (aProcess, aTotal))
  NS_PROXY_METHOD(OnProgress, (nsISupports* aProcess, nsISupports* aItem, PRInt64 aCurrent, PRInt64 aTotal),
                  (aProcess, aItem, aCurrent, aTotal))
  NS_PROXY_METHOD(OnFinish, (nsISupports* aProcess, nsISupports* aItem, nsresult aCondition),
                  (aProcess, aItem, aCondition))
NS_PROXY_INTERFACE_END

NS_PROXY_INTERFACE(ovIBackgroundProcessControl)
  NS_PROXY_METHOD(Cancel, (nsresult aResult), (aResult))
  NS_PROXY_METHOD(Pause, (), ())
  NS_PROXY_METHOD(Resume, (), ())
  NS_PROXY_METHOD(AddProgressSink, (ovIBackgroundProcessProgressSink* aSink), (aSink))
  NS_PROXY_METHOD(RemoveProgressSink, (ovIBackgroundProcessProgressSink* aSink), (aSink))
  NS_PROXY_METHOD(Start, (nsIEventQueue* aQueue), (aQueue))
NS_PROXY_INTERFACE_END

namespace {

// Carries one step to the queue's thread. The reference in mRunner keeps the runner alive while
// the event waits and while the step runs, even if every other owner lets go meanwhile.
struct ovBackgroundProcessRunnerEvent {
  // Must stay the first member, because Handle and Destroy cast the PLEvent pointer to the whole
  // struct.
  PLEvent mEvent;
  nsRefPtr<ovBackgroundProcessRunner> mRunner;
  ovBackgroundProcessRunner::Step mStep;

  static void* Handle(PLEvent* aEvent) {
    auto* self = reinterpret_cast<ovBackgroundProcessRunnerEvent*>(aEvent);
    self->mRunner->RunStep(self->mStep);
    return nullptr;
  }
  static void Destroy(PLEvent* aEvent) { delete reinterpret_cast<ovBackgroundProcessRunnerEvent*>(aEvent); }
};

// Gives a PRInt64 the exact type that %lld expects, whatever type the platform uses for it.
long long LL(PRInt64 aValue) { return static_cast<long long>(aValue); }

}  // namespace

NS_IMPL_ISUPPORTS(ovBackgroundProcessRunner, ovIBackgroundProcessRunner, ovIBackgroundProcessControl)

ovBackgroundProcessRunner::ovBackgroundProcessRunner() = default;

ovBackgroundProcessRunner::~ovBackgroundProcessRunner() { OV_LOG_DISPOSE(OV_LOG_MODULE, OV_LOG_BONE); }

nsresult ovBackgroundProcessRunner::PostStepLocked(Step aStep) {
  // Set before anything can fail, so each early return below leaves the chain in kStopped; only an
  // accepted event moves it on to kQueued.
  mState = State::kStopped;
  NS_ENSURE_TRUE(mQueue, NS_ERROR_NOT_INITIALIZED);
  auto* event = new (std::nothrow) ovBackgroundProcessRunnerEvent();
  NS_ENSURE_TRUE(event, NS_ERROR_OUT_OF_MEMORY);
  event->mRunner = this;
  event->mStep = aStep;
  PL_InitEvent(&event->mEvent, static_cast<ovIBackgroundProcessRunner*>(this), &ovBackgroundProcessRunnerEvent::Handle,
               &ovBackgroundProcessRunnerEvent::Destroy);
  // Whoever calls holds a reference, so destroying a refused event here
  // never destroys the runner under its own lock.
  nsresult rv = mQueue->PostEvent(&event->mEvent);
  if (NS_FAILED(rv)) {
    PL_DestroyEvent(&event->mEvent);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  mState = State::kQueued;
  return NS_OK;
}

// For callers inside a step, which have nobody to return an error to: the failure is logged and
// the chain stays in kStopped.
void ovBackgroundProcessRunner::PostOrLogLocked(Step aStep) {
  if (NS_FAILED(PostStepLocked(aStep)))
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Could not post ovBackgroundProcessRunnerEvent");
}

bool ovBackgroundProcessRunner::TakeStepLocked(Step aStep) {
  if (mState != State::kQueued) {
    // Only the one queued event may run; anything else is a second chain.
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Step event out of turn");
    return false;
  }
  // The finish step skips the pause and cancel checks: it must run even on a paused runner, or a
  // cancelled run would never end.
  if (aStep != kFinish) {
    if (mPaused) {
      // A paused step does nothing, unless the run was also cancelled:
      // then it goes on to Finish, since nobody else will.
      if (mCancelled) {
        PostOrLogLocked(kFinish);
        return false;
      }
      // Nothing is lost by dropping the event. If a kLoop step is dropped here, Resume posts
      // kDecide, which asks for the loop condition again and posts a new kLoop.
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "The runner is paused");
      mState = State::kStopped;
      return false;
    }
    // Only kLoop is cut short here. A cancelled kInit still runs, so the process gets ProcessInit
    // before ProcessFinish, and kDecide handles the cancel itself in StepDecide.
    if (aStep == kLoop && mCancelled) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "The runner is canceled");
      PostOrLogLocked(kFinish);
      return false;
    }
    // Set as the step is taken, before ProcessInit is called, so that a later Resume goes on with
    // kDecide and does not initialise the process twice. A kInit step dropped by a pause leaves it
    // false, and Resume posts kInit again.
    if (aStep == kInit) mInitialised = true;
  }
  mState = State::kRunning;
  return true;
}

// Asks the process for its total; -1 stands for a total that could not be read, even if the failed
// call wrote something to the variable.
PRInt64 ovBackgroundProcessRunner::ReadTotal(ovIBackgroundProcess* aProcess) {
  PRInt64 total = -1;
  if (NS_FAILED(aProcess->GetProgress(&total))) total = -1;
  return total;
}

// Returns a copy that holds its own references, so a sink may add or remove sinks during its call
// without upsetting the caller's loop. A sink removed meanwhile can still get the call in
// progress.
ovBackgroundProcessRunner::SinkList ovBackgroundProcessRunner::Sinks() {
  ovMutexLock lock(mLock);
  return mSinks;
}

void ovBackgroundProcessRunner::RunStep(Step aStep) {
  if (aStep == kLoop) OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Processing loop");
  {
    // The lock covers only the taking of the step. The step itself calls the process and the
    // sinks, which may call back into Pause, Cancel or NotifyProgress, and these take mLock.
    ovMutexLock lock(mLock);
    if (!TakeStepLocked(aStep)) return;
  }
  switch (aStep) {
    case kInit:
      StepInit();
      break;
    case kLoop:
      StepLoop();
      break;
    case kDecide:
      StepDecide();
      break;
    case kFinish:
      StepFinish();
      break;
  }
}

// Ends the run after a failed call of the process: the error becomes the condition that StepFinish
// hands to ProcessFinish and to the sinks. The remaining loops are skipped, but the process still
// gets its finish call.
void ovBackgroundProcessRunner::StepFailed(nsresult aResult) {
  OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Process runner failed with result 0x%08x", aResult);
  ovMutexLock lock(mLock);
  mCondition = aResult;
  PostOrLogLocked(kFinish);
}

// Initialises the process, then announces the total to the sinks. If ProcessInit fails, the sinks
// get OnFinish without a preceding OnBegin.
void ovBackgroundProcessRunner::StepInit() {
  nsCOMPtr<ovIBackgroundProcess> process;
  {
    ovMutexLock lock(mLock);
    process = mProcess;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Processing init");
  nsresult rv = process->ProcessInit();
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Process failed to initiate");
    StepFailed(rv);
    return;
  }
  PRInt64 total = ReadTotal(process);
  for (auto& sink : Sinks()) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Notifing progress begin, total=%lld", LL(total));
    sink->OnBegin(process, total);
  }
  // Called directly, not posted: the state is still kRunning, and StepDecide is what moves it on.
  StepDecide();
}

// Chooses what follows a step and leaves kRunning on each path: to kQueued with a loop or finish
// step, or to kStopped when paused. It is reached from StepInit and StepLoop, and as a step of its
// own after Resume.
void ovBackgroundProcessRunner::StepDecide() {
  nsCOMPtr<ovIBackgroundProcess> process;
  {
    ovMutexLock lock(mLock);
    process = mProcess;
  }
  PRBool condition = PR_FALSE;
  nsresult rv = process->GetLoopCondition(&condition);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Failed to get loop continue condition");
    StepFailed(rv);
    return;
  }
  // Held from the flag checks to the post, so a Pause, Cancel or Resume from another thread comes
  // wholly before or wholly after the decision. A Resume just after a stop therefore sees kStopped
  // and posts the next step.
  ovMutexLock lock(mLock);
  // Checked before the pause, so a run that is both cancelled and paused goes on to its finish
  // step instead of stopping.
  if (mCancelled) {
    if (condition)
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE,
                  "Loop condition is TRUE, but runner is canceled. Cut-down condition to FALSE");
    condition = PR_FALSE;
  } else if (mPaused) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "The runner is paused");
    mState = State::kStopped;
    return;
  }
  if (condition) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Posting \"ProcessLoop\"");
    PostOrLogLocked(kLoop);
  } else {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Loop condition is FALSE, posting \"ProcessFinish\"");
    PostOrLogLocked(kFinish);
  }
}

// Runs one round of the process and reports it, unless the process reports its own progress
// through NotifyProgress. A pause or cancel that arrives during ProcessLoop takes effect only
// afterwards, in StepDecide.
void ovBackgroundProcessRunner::StepLoop() {
  nsCOMPtr<ovIBackgroundProcess> process;
  bool selfNotifying = false;
  {
    ovMutexLock lock(mLock);
    process = mProcess;
    selfNotifying = mSelfNotifying;
  }
  nsCOMPtr<nsISupports> item;
  nsresult rv = process->ProcessLoop(getter_AddRefs(item));
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Process failed to execute loop");
    StepFailed(rv);
    return;
  }
  if (!selfNotifying) {
    // Read anew after each round, so a total that changes as the process works is reported
    // correctly.
    PRInt64 total = ReadTotal(process);
    PRInt64 current = 0;
    SinkList sinks;
    {
      ovMutexLock lock(mLock);
      // Counts finished rounds, not units of work: Start sets it to 0, so three loops report 1, 2
      // and 3.
      current = ++mCurrent;
      sinks = mSinks;
    }
    for (auto& sink : sinks) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Notifing progress, current=%lld, total=%lld", LL(current), LL(total));
      sink->OnProgress(process, item, current, total);
    }
  }
  StepDecide();
}

// Closes the run: ProcessFinish first, then OnFinish for the sinks, then the release of the
// process. The state stays kRunning until the end, so a Cancel on a paused runner meanwhile does
// not post a second finish step.
void ovBackgroundProcessRunner::StepFinish() {
  nsCOMPtr<ovIBackgroundProcess> process;
  nsresult condition = NS_OK;
  {
    ovMutexLock lock(mLock);
    condition = mCondition;
    process = mProcess;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Processing finish with condition 0x%08x", condition);
  if (!process) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "mProcess member is already released");
    ovMutexLock lock(mLock);
    mState = State::kFinished;
    return;
  }
  nsCOMPtr<nsISupports> item;
  nsresult rv = process->ProcessFinish(condition, getter_AddRefs(item));
  if (NS_FAILED(rv)) {
    // An earlier failure wins. After Cancel(NS_ERROR_ABORT) the sinks are told NS_ERROR_ABORT even
    // if ProcessFinish fails with another code; after a run without errors they get the code from
    // ProcessFinish.
    if (NS_SUCCEEDED(condition)) condition = rv;
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Process failed to finish with result 0x%08x", rv);
  }
  SinkList sinks;
  {
    ovMutexLock lock(mLock);
    mCondition = condition;
    sinks = mSinks;
  }
  for (auto& sink : sinks) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Notifing status, condition=0x%08x", condition);
    sink->OnFinish(process, item, condition);
  }
  // Declared outside the locked block so that the last reference to the process, if this is it, is
  // dropped after mLock is released; its destructor may then call the runner.
  nsCOMPtr<ovIBackgroundProcess> released;
  {
    ovMutexLock lock(mLock);
    released.swap(mProcess);
    mState = State::kFinished;
  }
  OV_LOG_SPLIT(OV_LOG_MODULE, OV_LOG_BONE, released.get(), "mProcess");
}

NS_IMETHODIMP ovBackgroundProcessRunner::Cancel(nsresult aResult) {
  ovMutexLock lock(mLock);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Canceling the process runner on user request, result is 0x%08x", aResult);
  mCancelled = true;
  // Becomes the condition passed to ProcessFinish, unless a later failure of the process replaces
  // it.
  mCondition = aResult;
  if (!mPaused) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Bypassing post of \"ProcessFinish\"");
    return NS_OK;
  }
  // Paused: nobody would carry the run to its end, unless a step is queued
  // or running (it sees the cancel), or the run never started or is over.
  if (mState != State::kStopped) return NS_OK;
  // In kStopped no step is left to notice the cancel, so the finish step is posted from here. It
  // runs although mPaused is still set.
  return PostStepLocked(kFinish);
}

// Takes effect between steps: a call of the process already under way completes and its progress
// is still reported. A pause before Start holds back the init step.
NS_IMETHODIMP ovBackgroundProcessRunner::Pause() {
  ovMutexLock lock(mLock);
  if (mPaused) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Pausing runner which is already paused");
  } else {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Pausing runner");
    mPaused = true;
  }
  return NS_OK;
}

NS_IMETHODIMP ovBackgroundProcessRunner::Resume() {
  ovMutexLock lock(mLock);
  if (!mPaused) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Resuming runner which is not paused");
    return NS_OK;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Resuming runner");
  mPaused = false;
  NS_ENSURE_TRUE(mProcess, NS_ERROR_NOT_INITIALIZED);
  // A cancelled or failed run is not carried on; its finish step is posted by Cancel or by the
  // steps. The caller gets the stored condition back.
  if (NS_FAILED(mCondition)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Condition fails with 0x%08x", mCondition);
    return mCondition;
  }
  switch (mState) {
    case State::kMade:      // Start posts the first step
    case State::kFinished:  // nothing left to run
      return NS_OK;
    case State::kQueued:
    case State::kRunning:
      // The step queued or running carries the run on: posting another
      // one would start a second chain.
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Resume may not process methods");
      return NS_OK;
    case State::kStopped:
      break;
  }
  // Tells a run stopped before its init step from one stopped later: the first still needs
  // ProcessInit, the second only a new decision.
  if (mInitialised) {
    // The decision runs on the step queue's thread, like every call of
    // the process.
    return PostStepLocked(kDecide);
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Posting \"ProcessInit\"");
  return PostStepLocked(kInit);
}

// Duplicates are kept: a sink added twice is called twice for each notification and needs two
// removals. One added after the init step has passed gets no OnBegin.
NS_IMETHODIMP ovBackgroundProcessRunner::AddProgressSink(ovIBackgroundProcessProgressSink* aSink) {
  NS_ENSURE_ARG_POINTER(aSink);
  ovMutexLock lock(mLock);
  mSinks.push_back(aSink);
  OV_LOG_JOINT(OV_LOG_MODULE, OV_LOG_BONE, aSink, "progressSink");
  return NS_OK;
}

NS_IMETHODIMP ovBackgroundProcessRunner::RemoveProgressSink(ovIBackgroundProcessProgressSink* aSink) {
  ovMutexLock lock(mLock);
  // Matches by pointer and finds the first entry only. A null or unknown sink is not found and
  // gives NS_ERROR_UNEXPECTED.
  auto found = std::find_if(mSinks.begin(), mSinks.end(), [aSink](const auto& aEntry) { return aEntry == aSink; });
  NS_ENSURE_TRUE(found != mSinks.end(), NS_ERROR_UNEXPECTED);
  mSinks.erase(found);
  OV_LOG_SPLIT(OV_LOG_MODULE, OV_LOG_BONE, aSink, "progressSink");
  return NS_OK;
}

NS_IMETHODIMP ovBackgroundProcessRunner::Start(nsIEventQueue* aQueue) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIEventQueue> queue;
  // This value is a marker that is only compared; it selects the queue of the pool's named
  // background thread.
  if (aQueue == OV_BACKGROUND_THREAD_EVENTQ) {
    nsCOMPtr<ovIBackgroundThreadPool> pool = do_GetService(OV_BACKGROUNDTHREADPOOL_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = pool->GetEventQueue(OV_BACKGROUND_THREAD_NAME, getter_AddRefs(queue));
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = service->ResolveEventQueue(aQueue, getter_AddRefs(queue));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Taken only now, so the service calls above run without the lock. The checks and the post share
  // one section, so of two concurrent Start calls only one can get past the mQueue check.
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mProcess, NS_ERROR_NOT_INITIALIZED);
  if (mCancelled) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Process runner canceled before start");
    return NS_ERROR_ABORT;
  }
  // A second Start would run a second chain of steps.
  NS_ENSURE_FALSE(mQueue, NS_ERROR_ALREADY_INITIALIZED);
  mQueue = queue;
  mCurrent = 0;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Starting the process runner, posting \"ProcessInit\"");
  rv = PostStepLocked(kInit);
  // Undoes the start: with mQueue empty and the state back to kMade, Start can be called again,
  // where it would otherwise return NS_ERROR_ALREADY_INITIALIZED.
  if (NS_FAILED(rv)) {
    mQueue = nullptr;
    mState = State::kMade;
  }
  return rv;
}

NS_IMETHODIMP ovBackgroundProcessRunner::SetProcess(ovIBackgroundProcess* aProcess, PRBool aSelfNotifying) {
  NS_ENSURE_TRUE_LOGGED(aProcess, "process", NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  // A process can be set once. StepFinish empties mProcess, so this check alone would let a
  // finished runner take another one.
  NS_ENSURE_FALSE(mProcess, NS_ERROR_ALREADY_INITIALIZED);
  // A finished runner stays spent.
  NS_ENSURE_FALSE(mState == State::kFinished, NS_ERROR_ALREADY_INITIALIZED);
  mProcess = aProcess;
  OV_LOG_JOINT(OV_LOG_MODULE, OV_LOG_BONE, aProcess, "mProcess");
  mSelfNotifying = aSelfNotifying;
  return NS_OK;
}

// Lets a self-notifying process report its own position, aCurrent, in place of the runner's round
// count. The sinks are called on the caller's thread, before this returns.
NS_IMETHODIMP ovBackgroundProcessRunner::NotifyProgress(nsISupports* aItem, PRInt64 aCurrent) {
  nsCOMPtr<ovIBackgroundProcess> process;
  SinkList sinks;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE(mSelfNotifying, NS_ERROR_UNEXPECTED);
    process = mProcess;
    sinks = mSinks;
  }
  // Null before SetProcess and again after StepFinish, so a report that comes after the end is
  // refused.
  NS_ENSURE_TRUE(process, NS_ERROR_NOT_INITIALIZED);
  PRInt64 total = ReadTotal(process);
  for (auto& sink : sinks) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Self-notifying progress, current=%lld, total=%lld", LL(aCurrent),
                LL(total));
    sink->OnProgress(process, aItem, aCurrent, total);
  }
  return NS_OK;
}

nsresult ovBackgroundProcessRunnerConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_TRUE(!aOuter, NS_ERROR_NO_AGGREGATION);
  // This reference holds the runner during QueryInterface, which adds the caller's own. If the
  // interface is not supported, the runner is destroyed on return.
  nsRefPtr<ovBackgroundProcessRunner> runner = new (std::nothrow) ovBackgroundProcessRunner();
  NS_ENSURE_TRUE(runner, NS_ERROR_OUT_OF_MEMORY);
  return runner->QueryInterface(aIID, aResult);
}
