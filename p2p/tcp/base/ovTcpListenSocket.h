// The TCP listen socket (see ovITcpListenSocket.h). mLock guards every
// member; wrappers, the polling service and the protocol server are called
// outside it. On each poll event it accepts until nothing is waiting and
// re-arms, so a burst of connections or a spurious event never leaves the
// port unwatched. A failing accept (no descriptor left) re-arms only after
// a wait on the timer, doubling from 50 ms to 1 s while accepts keep
// failing, on the protocol server's queue.
#ifndef OV_P2P_TCP_BASE_OVTCPLISTENSOCKET_H_
#define OV_P2P_TCP_BASE_OVTCPLISTENSOCKET_H_

#include <atomic>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "ovIPollingSocketService.h"
#include "ovIProtocolServer.h"
#include "ovISocketWrapper.h"
#include "ovITcpListenSocket.h"
#include "ovITimerCallback.h"
#include "p2p/tcp/base/ovFileDescWrapper.h"

// Ports of the shared-port fallback; no address reuse on them.
#define OV_TCP_DEFAULT_PORT 36000
#define OV_TCP_LOWEST_FALLBACK_PORT 35990

class ovTcpListenSocket final : public ovITcpListenSocket,
                                public ovISocketWrapperListener,
                                public ovIProtocolServerCallback,
                                public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVITCPLISTENSOCKET
  OV_DECL_OVISOCKETWRAPPERLISTENER
  OV_DECL_OVITIMERCALLBACK
  NS_IMETHOD OnEventQueue(ovIProtocolServer* aServer, nsIEventQueue* aEventQueue) override;

  ovTcpListenSocket() = default;
  // Init with a polling service of the caller's.
  nsresult InitWithService(ovIPollingSocketService* aService);
  // The ports bound, in the order of Listen's families.
  std::vector<PRUint16> BoundPorts();
  // Accepts that failed with a connection waiting, since creation.
  PRUint32 FailedAccepts() const { return mFailedAccepts.load(); }

 private:
  ~ovTcpListenSocket() override = default;
  nsresult ListenOne(const PRNetAddr& aAddress, PRInt32 aReuseAddress);
  // One accepted connection; NS_BASE_STREAM_WOULD_BLOCK when none waits.
  nsresult AcceptOne(PRFileDesc* aListening);
  // The next wait after a failing accept; aReset after one that worked.
  PRUint32 BackOffDelay(bool aReset);
  // Re-arms aSocketWrapper after aMilliseconds.
  nsresult ListenLater(ovISocketWrapper* aSocketWrapper, PRUint32 aMilliseconds);

  ovMutex mLock;
  nsCOMPtr<ovIPollingSocketService> mPSS OV_GUARDED_BY(mLock);
  PRInt32 mPort OV_GUARDED_BY(mLock) = 0;
  PRInt32 mReuseAddress OV_GUARDED_BY(mLock) = 0;
  nsCOMPtr<nsIEventQueue> mEventQueue OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIAcceptedSocketListener> mProtocolServer OV_GUARDED_BY(mLock);
  std::vector<nsCOMPtr<ovFileDescWrapper>> mListening OV_GUARDED_BY(mLock);
  PRUint32 mBackOffMs OV_GUARDED_BY(mLock) = 0;
  std::atomic<PRUint32> mFailedAccepts{0};
};

#endif  // OV_P2P_TCP_BASE_OVTCPLISTENSOCKET_H_
