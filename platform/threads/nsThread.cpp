#include "nsThread.h"

#include <prerror.h>

#include "nsIGenericFactory.h"
#include "nsPlatformComponents.h"

#define OV_LOG_MODULE "threads"

NS_IMPL_ISUPPORTS(nsThread, nsIThread)

nsThread::~nsThread() {
  // A joinable thread nobody joined is reaped here, unless the last
  // reference went away on the thread itself (it cannot wait for itself).
  if (mStarted && mState == PR_JOINABLE_THREAD && !mJoined && mThread &&
      mThread != PR_GetCurrentThread())
    PR_JoinThread(mThread);
}

void nsThread::Main(void* aSelf) {
  nsThread* self = static_cast<nsThread*>(aSelf);  // carries the reference Init added
  nsCOMPtr<nsIRunnable> runnable;
  {
    std::lock_guard<std::mutex> lock(self->mMutex);
    runnable.swap(self->mRunnable);
  }
  runnable->Run();
  runnable = nullptr;
  {
    std::lock_guard<std::mutex> lock(self->mMutex);
    self->mRunning = false;
  }
  self->Release();
}

NS_IMETHODIMP nsThread::Init(nsIRunnable* aRunnable, PRUint32 aStackSize, PRThreadPriority aPriority,
                             PRThreadScope aScope, PRThreadState aState) {
  NS_ENSURE_ARG_POINTER(aRunnable);
  NS_ENSURE_TRUE(aPriority >= PR_PRIORITY_FIRST && aPriority <= PR_PRIORITY_LAST, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aScope == PR_LOCAL_THREAD || aScope == PR_GLOBAL_THREAD || aScope == PR_GLOBAL_BOUND_THREAD,
                 NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aState == PR_JOINABLE_THREAD || aState == PR_UNJOINABLE_THREAD, NS_ERROR_INVALID_ARG);

  std::lock_guard<std::mutex> lock(mMutex);
  NS_ENSURE_FALSE(mStarted, NS_ERROR_ALREADY_INITIALIZED);
  mRunnable = aRunnable;
  mPriority = aPriority;
  mScope = aScope;
  mState = aState;
  mRunning = true;
  AddRef();  // the thread's own
  // The new thread waits on mMutex before it touches anything, so mThread
  // is set before the thread can end (an unjoinable one frees its PRThread).
  PRThread* thread = PR_CreateThread(PR_USER_THREAD, Main, this, aPriority, aScope, aState, aStackSize);
  if (!thread) {
    mRunnable = nullptr;
    mRunning = false;
    --mRefCnt;  // the caller still holds one, so this never destroys
    NS_LOG_FAILED_CHECK("PR_CreateThread failed, PR_GetError=%d", int(PR_GetError()));
    return NS_ERROR_FAILURE;
  }
  mThread = thread;
  mStarted = true;
  return NS_OK;
}

NS_IMETHODIMP nsThread::Join() {
  PRThread* thread;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    NS_ENSURE_TRUE(mStarted, NS_ERROR_NOT_INITIALIZED);
    NS_ENSURE_TRUE(mState == PR_JOINABLE_THREAD, NS_ERROR_FAILURE);
    NS_ENSURE_FALSE(mJoined, NS_ERROR_FAILURE);
    NS_ENSURE_TRUE(mThread != PR_GetCurrentThread(), NS_ERROR_FAILURE);
    mJoined = true;
    thread = mThread;
  }
  PRStatus status = PR_JoinThread(thread);
  std::lock_guard<std::mutex> lock(mMutex);
  mThread = nullptr;
  return status == PR_SUCCESS ? NS_OK : NS_ERROR_FAILURE;
}

NS_IMETHODIMP nsThread::GetPriority(PRThreadPriority* aPriority) {
  NS_ENSURE_ARG_POINTER(aPriority);
  std::lock_guard<std::mutex> lock(mMutex);
  *aPriority = mPriority;
  return NS_OK;
}

NS_IMETHODIMP nsThread::SetPriority(PRThreadPriority aPriority) {
  NS_ENSURE_TRUE(aPriority >= PR_PRIORITY_FIRST && aPriority <= PR_PRIORITY_LAST, NS_ERROR_INVALID_ARG);
  std::lock_guard<std::mutex> lock(mMutex);
  NS_ENSURE_TRUE(mStarted, NS_ERROR_NOT_INITIALIZED);
  mPriority = aPriority;
  if (mRunning) PR_SetThreadPriority(mThread, aPriority);
  return NS_OK;
}

NS_IMETHODIMP nsThread::Interrupt() {
  std::lock_guard<std::mutex> lock(mMutex);
  NS_ENSURE_TRUE(mStarted, NS_ERROR_NOT_INITIALIZED);
  // An ended thread has nothing to be woken from.
  if (!mRunning) return NS_OK;
  return PR_Interrupt(mThread) == PR_SUCCESS ? NS_OK : NS_ERROR_FAILURE;
}

NS_IMETHODIMP nsThread::GetState(PRThreadState* aState) {
  NS_ENSURE_ARG_POINTER(aState);
  std::lock_guard<std::mutex> lock(mMutex);
  *aState = mState;
  return NS_OK;
}

NS_IMETHODIMP nsThread::GetScope(PRThreadScope* aScope) {
  NS_ENSURE_ARG_POINTER(aScope);
  std::lock_guard<std::mutex> lock(mMutex);
  *aScope = mScope;
  return NS_OK;
}

NS_IMETHODIMP nsThread::GetPRThread(PRThread** aThread) {
  NS_ENSURE_ARG_POINTER(aThread);
  std::lock_guard<std::mutex> lock(mMutex);
  *aThread = nullptr;
  NS_ENSURE_TRUE(mStarted, NS_ERROR_NOT_INITIALIZED);
  // An unjoinable thread's PRThread is gone once it ends; a joined one too.
  NS_ENSURE_TRUE(mThread && (mRunning || mState == PR_JOINABLE_THREAD), NS_ERROR_NOT_AVAILABLE);
  *aThread = mThread;
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsThread)
NS_PLATFORM_COMPONENT(Thread, "Thread", NS_THREAD_CID, NS_THREAD_CONTRACTID, nsThreadConstructor);
