// The background thread pool (see ovIBackgroundThreadPool.h). The pool
// lock guards the table and the accepting flag; finding or making a thread
// (with its wait for the new queue) happens under it, so creations are
// serialised. It embeds an observe subscriber with no topics only so that
// its "xpcom-startup" category entry creates it at platform start-up.
#ifndef OV_CORE_SRC_OVBACKGROUNDTHREADPOOL_H_
#define OV_CORE_SRC_OVBACKGROUNDTHREADPOOL_H_

#include <prthread.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "core/src/ovLocks.h"
#include "core/static/ovObserveSubscriber.h"
#include "nsCOMPtr.h"
#include "ovBackgroundThread.h"
#include "ovIBackgroundThreadPool.h"

class ovWatchDogCheckIn;

class ovBackgroundThreadPool final : public ovObserveSubscriber, public ovIBackgroundThreadPool {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBACKGROUNDTHREADPOOL

  ovBackgroundThreadPool();

 private:
  ~ovBackgroundThreadPool() override;

  nsresult FindOrMakeThreadLocked(const char* aName, PRThreadPriority aPriority, bool aWatch,
                                  ovBackgroundThread** aResult) OV_REQUIRES(mLock);

  ovMutex mLock;
  bool mAccepting OV_GUARDED_BY(mLock) = true;
  std::unordered_map<std::string, nsRefPtr<ovBackgroundThread>> mThreads OV_GUARDED_BY(mLock);
  // The UI thread's watchdog check-in; empty unless something enables it.
  std::unique_ptr<ovWatchDogCheckIn> mUICheckIn;
};

#endif  // OV_CORE_SRC_OVBACKGROUNDTHREADPOOL_H_
