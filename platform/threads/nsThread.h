// nsIThread over an NSPR thread. The running thread holds a reference to
// its nsThread, so the object lives at least as long as the thread runs.
#ifndef OV_PLATFORM_THREADS_NSTHREAD_H_
#define OV_PLATFORM_THREADS_NSTHREAD_H_

#include <mutex>

#include "nsCOMPtr.h"
#include "nsIThread.h"

class nsThread final : public nsIThread {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSITHREAD

  nsThread() = default;

 private:
  ~nsThread();
  static void Main(void* aSelf);

  std::mutex mMutex;
  PRThread* mThread = nullptr;  // null before Init and after Join
  nsCOMPtr<nsIRunnable> mRunnable;  // handed to the thread, which drops it
  PRThreadPriority mPriority = PR_PRIORITY_NORMAL;
  PRThreadScope mScope = PR_LOCAL_THREAD;
  PRThreadState mState = PR_JOINABLE_THREAD;
  bool mStarted = false;
  bool mRunning = false;  // cleared by the thread as it ends
  bool mJoined = false;
};

#endif  // OV_PLATFORM_THREADS_NSTHREAD_H_
