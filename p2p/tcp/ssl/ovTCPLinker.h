// The TCP linker (see include/ovILinker.h): one non-blocking connect on a
// descriptor wrapper, bounded by a time-out. mLock guards the state; the
// wrapper and the listener are called without it.
#ifndef OV_P2P_TCP_SSL_OVTCPLINKER_H_
#define OV_P2P_TCP_SSL_OVTCPLINKER_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "ovILinker.h"
#include "ovISocketWrapper.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"

class ovTCPLinker final : public ovILinker, public ovISocketWrapperListener, public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVILINKER
  OV_DECL_OVISOCKETWRAPPERLISTENER
  OV_DECL_OVITIMERCALLBACK

  ovTCPLinker(ovISocketWrapper* aConnection, const PRNetAddr& aAddress, nsIEventQueue* aQueue, PRUint32 aTimeoutMs,
              ovILinkerListener* aListener);

 private:
  ~ovTCPLinker() override = default;
  // Settles the attempt once: records done, cancels the timer and hands
  // the result to the listener outside the lock.
  void Finish(nsresult aStatus) OV_EXCLUDES(mLock);

  ovMutex mLock;
  nsCOMPtr<ovISocketWrapper> mConnection OV_GUARDED_BY(mLock);
  nsCOMPtr<ovILinkerListener> mListener OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIEventQueue> mQueue OV_GUARDED_BY(mLock);
  nsCOMPtr<ovITimerHandle> mTimer OV_GUARDED_BY(mLock);
  PRNetAddr mAddress OV_GUARDED_BY(mLock);
  PRUint32 mTimeoutMs;
  bool mStarted OV_GUARDED_BY(mLock) = false;
  bool mDone OV_GUARDED_BY(mLock) = false;
};

#endif  // OV_P2P_TCP_SSL_OVTCPLINKER_H_
