// The polling socket service (see ovIPollingSocketService.h). mLock
// guards the thread list; the service lock is taken before a thread's
// lock, and threads are joined outside it (a socket's handler may ask for
// a new poller while its thread is being stopped).
#ifndef OV_P2P_TCP_BASE_OVPOLLINGSOCKETSERVICE_H_
#define OV_P2P_TCP_BASE_OVPOLLINGSOCKETSERVICE_H_

#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "ovIPollingSocketService.h"
#include "p2p/tcp/base/ovPollingSocketThread.h"

class ovPollingSocketService final : public ovIPollingSocketService {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPOLLINGSOCKETSERVICE

  ovPollingSocketService() = default;
  // For tests: the threads in the service's order.
  std::vector<nsCOMPtr<ovPollingSocketThread>> Threads();

 private:
  ~ovPollingSocketService() override;
  nsresult PickThread(nsCOMPtr<ovPollingSocketThread>& aThread,
                      std::vector<nsCOMPtr<ovPollingSocketThread>>& aEnded) OV_REQUIRES(mLock);

  ovMutex mLock;
  // Newest first.
  std::vector<nsCOMPtr<ovPollingSocketThread>> mThreads OV_GUARDED_BY(mLock);
  PRInt32 mLastThread OV_GUARDED_BY(mLock) = -1;
};

#endif  // OV_P2P_TCP_BASE_OVPOLLINGSOCKETSERVICE_H_
