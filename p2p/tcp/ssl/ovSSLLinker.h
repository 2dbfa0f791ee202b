// The SSL linker (see include/ovILinker.h): one TLS handshake on a
// descriptor wrapper, bounded by a time-out. The poll request is for
// writing: NSS's own poll layer turns it into a wait for reading while the
// handshake expects the peer, so each event is a step NSS can take. mLock
// guards the state; the wrapper and the listener are called without it.
#ifndef OV_P2P_TCP_SSL_OVSSLLINKER_H_
#define OV_P2P_TCP_SSL_OVSSLLINKER_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "ovILinker.h"
#include "ovISocketWrapper.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"

class ovSSLLinker final : public ovILinker, public ovISocketWrapperListener, public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVILINKER
  OV_DECL_OVISOCKETWRAPPERLISTENER
  OV_DECL_OVITIMERCALLBACK

  ovSSLLinker(ovISocketWrapper* aConnection, nsIEventQueue* aQueue, PRUint32 aTimeoutMs,
              ovILinkerListener* aListener);

 private:
  ~ovSSLLinker() override = default;
  // Settles the attempt once: records done, cancels the timer and hands
  // the result to the listener outside the lock.
  void Finish(nsresult aStatus) OV_EXCLUDES(mLock);

  ovMutex mLock;
  nsCOMPtr<ovISocketWrapper> mConnection OV_GUARDED_BY(mLock);
  nsCOMPtr<ovILinkerListener> mListener OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIEventQueue> mQueue OV_GUARDED_BY(mLock);
  nsCOMPtr<ovITimerHandle> mTimer OV_GUARDED_BY(mLock);
  PRUint32 mTimeoutMs;
  bool mStarted OV_GUARDED_BY(mLock) = false;
  bool mDone OV_GUARDED_BY(mLock) = false;
};

#endif  // OV_P2P_TCP_SSL_OVSSLLINKER_H_
