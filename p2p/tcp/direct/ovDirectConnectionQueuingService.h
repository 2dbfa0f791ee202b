// The direct connection queuing service (see
// include/ovIDirectConnectionQueuingService.h). mLock guards the queue
// pointer only; the queue is called without it.
#ifndef OV_P2P_TCP_DIRECT_OVDIRECTCONNECTIONQUEUINGSERVICE_H_
#define OV_P2P_TCP_DIRECT_OVDIRECTCONNECTIONQUEUINGSERVICE_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "ovIDirectConnectionQueuingService.h"
#include "ovISimpleQueue.h"

class ovDirectConnectionQueuingService final : public ovIDirectConnectionQueuingService {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIDIRECTCONNECTIONQUEUINGSERVICE
  ovDirectConnectionQueuingService() = default;

 private:
  ~ovDirectConnectionQueuingService() = default;
  nsCOMPtr<ovISimpleQueue> Queue();

  ovMutex mLock;
  nsCOMPtr<ovISimpleQueue> mQueue OV_GUARDED_BY(mLock);
};

#endif  // OV_P2P_TCP_DIRECT_OVDIRECTCONNECTIONQUEUINGSERVICE_H_
