// The system's locks and their scoped guards, one guard per lock kind:
//   ovMutex + ovMutexLock    the default lock of new code (a std::mutex
//                            the compiler can check with -Wthread-safety)
//   PRLock  + ovAutoPRLock   NSPR locks kept where NSPR APIs want them
//   PRMonitor + ovAutoPRMonitor
// Annotate what a lock guards with OV_GUARDED_BY(mLock) and functions that
// expect it held with OV_REQUIRES(mLock); clang checks both.
#ifndef OV_CORE_SRC_OVLOCKS_H_
#define OV_CORE_SRC_OVLOCKS_H_

#include <prlock.h>
#include <prmon.h>

#include <mutex>

#if defined(__clang__)
#define OV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define OV_THREAD_ANNOTATION(x)
#endif

#define OV_CAPABILITY(x) OV_THREAD_ANNOTATION(capability(x))
#define OV_SCOPED_CAPABILITY OV_THREAD_ANNOTATION(scoped_lockable)
#define OV_GUARDED_BY(x) OV_THREAD_ANNOTATION(guarded_by(x))
#define OV_PT_GUARDED_BY(x) OV_THREAD_ANNOTATION(pt_guarded_by(x))
#define OV_REQUIRES(...) OV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define OV_EXCLUDES(...) OV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The order of two locks a thread may hold together (checked by clang's
// -Wthread-safety-beta).
#define OV_ACQUIRED_BEFORE(...) OV_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define OV_ACQUIRED_AFTER(...) OV_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define OV_ACQUIRE(...) OV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define OV_RELEASE(...) OV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define OV_RETURN_CAPABILITY(x) OV_THREAD_ANNOTATION(lock_returned(x))
#define OV_NO_THREAD_SAFETY_ANALYSIS OV_THREAD_ANNOTATION(no_thread_safety_analysis)

// A plain non-recursive mutex. Also BasicLockable (lock/unlock), so
// std::condition_variable_any can wait on it.
class OV_CAPABILITY("mutex") ovMutex {
 public:
  ovMutex() = default;
  ovMutex(const ovMutex&) = delete;
  ovMutex& operator=(const ovMutex&) = delete;

  void Lock() OV_ACQUIRE() { mMutex.lock(); }
  void Unlock() OV_RELEASE() { mMutex.unlock(); }
  void lock() OV_ACQUIRE() { mMutex.lock(); }
  void unlock() OV_RELEASE() { mMutex.unlock(); }

 private:
  std::mutex mMutex;
};

// Holds an ovMutex for its scope; Unlock() lets go early, Lock() takes it
// again (the destructor releases only what is held).
class OV_SCOPED_CAPABILITY ovMutexLock {
 public:
  explicit ovMutexLock(ovMutex& aMutex) OV_ACQUIRE(aMutex) : mMutex(aMutex) { mMutex.Lock(); }
  ~ovMutexLock() OV_RELEASE() {
    if (mHeld) mMutex.Unlock();
  }
  void Unlock() OV_RELEASE() {
    mMutex.Unlock();
    mHeld = false;
  }
  void Lock() OV_ACQUIRE() {
    mMutex.Lock();
    mHeld = true;
  }
  ovMutexLock(const ovMutexLock&) = delete;
  ovMutexLock& operator=(const ovMutexLock&) = delete;

 private:
  ovMutex& mMutex;
  bool mHeld = true;
};

// Holds an NSPR lock for its scope. A null lock is none (objects made
// without a lock of their own).
class ovAutoPRLock {
 public:
  explicit ovAutoPRLock(PRLock* aLock) : mLock(aLock) {
    if (mLock) PR_Lock(mLock);
  }
  ~ovAutoPRLock() {
    if (mLock) PR_Unlock(mLock);
  }
  // Lets go before the end of the scope (only once).
  void Unlock() {
    if (mLock) PR_Unlock(mLock);
    mLock = nullptr;
  }
  ovAutoPRLock(const ovAutoPRLock&) = delete;
  ovAutoPRLock& operator=(const ovAutoPRLock&) = delete;

 private:
  PRLock* mLock;
};

// Enters an NSPR monitor for its scope.
class ovAutoPRMonitor {
 public:
  explicit ovAutoPRMonitor(PRMonitor* aMonitor) : mMonitor(aMonitor) { PR_EnterMonitor(mMonitor); }
  ~ovAutoPRMonitor() {
    if (mMonitor) PR_ExitMonitor(mMonitor);
  }
  void Exit() {
    PR_ExitMonitor(mMonitor);
    mMonitor = nullptr;
  }
  PRStatus Wait(PRIntervalTime aTimeout = PR_INTERVAL_NO_TIMEOUT) { return PR_Wait(mMonitor, aTimeout); }
  PRStatus Notify() { return PR_Notify(mMonitor); }
  PRStatus NotifyAll() { return PR_NotifyAll(mMonitor); }
  ovAutoPRMonitor(const ovAutoPRMonitor&) = delete;
  ovAutoPRMonitor& operator=(const ovAutoPRMonitor&) = delete;

 private:
  PRMonitor* mMonitor;
};

#endif  // OV_CORE_SRC_OVLOCKS_H_
