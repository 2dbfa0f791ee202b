// What the TCP and the SSL linker share (see include/ovILinker.h): one
// attempt on a descriptor wrapper, bounded by a time-out on the caller's
// queue, settled once. mLock guards the state; the wrapper, the timer and
// the listener are called without it.
#ifndef OV_P2P_TCP_SSL_OVLINKERBASE_H_
#define OV_P2P_TCP_SSL_OVLINKERBASE_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "ovILinker.h"
#include "ovISocketWrapper.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"

class ovLinkerBase : public ovILinker, public ovISocketWrapperListener, public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Cancel() override;
  OV_DECL_OVITIMERCALLBACK

 protected:
  ovLinkerBase(ovISocketWrapper* aConnection, nsIEventQueue* aQueue, PRUint32 aTimeoutMs,
               ovILinkerListener* aListener);
  virtual ~ovLinkerBase() = default;

  // Marks the attempt started (once: NS_ERROR_ALREADY_INITIALIZED after)
  // and hands out its connection and queue.
  nsresult BeginStart(nsCOMPtr<ovISocketWrapper>& aConnection, nsCOMPtr<nsIEventQueue>& aQueue)
      OV_EXCLUDES(mLock);
  // Arms the time-out and waits for the connection to become writable; a
  // wait that cannot be asked for cancels the attempt.
  nsresult ArmAndWait(ovISocketWrapper* aConnection, nsIEventQueue* aQueue) OV_EXCLUDES(mLock);
  // Ends the attempt without a report (a failure the caller returns).
  void Abandon() OV_EXCLUDES(mLock);
  // The connection while the attempt runs; null once it was settled (an
  // event after that is logged and ignored).
  nsCOMPtr<ovISocketWrapper> Running(PRUint32 aFlags) OV_EXCLUDES(mLock);
  // Settles the attempt once: cancels the timer and reports outside the lock.
  void Finish(nsresult aStatus) OV_EXCLUDES(mLock);

  virtual void Report(ovILinkerListener* aListener, ovISocketWrapper* aConnection, nsresult aStatus) = 0;
  virtual const char* TimeoutText() const = 0;

  ovMutex mLock;
  const PRUint32 mTimeoutMs;

 private:
  nsCOMPtr<ovISocketWrapper> mConnection OV_GUARDED_BY(mLock);
  nsCOMPtr<ovILinkerListener> mListener OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIEventQueue> mQueue OV_GUARDED_BY(mLock);
  nsCOMPtr<ovITimerHandle> mTimer OV_GUARDED_BY(mLock);
  bool mStarted OV_GUARDED_BY(mLock) = false;
  bool mDone OV_GUARDED_BY(mLock) = false;
};

#endif  // OV_P2P_TCP_SSL_OVLINKERBASE_H_
