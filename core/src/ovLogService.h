// Fans log messages out to listeners; each listener is held as an
// asynchronous, always-proxied proxy on the main thread's queue.
#ifndef OV_CORE_SRC_OVLOGSERVICE_H_
#define OV_CORE_SRC_OVLOGSERVICE_H_

#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "ovILogService.h"

class ovLogService final : public ovILogService {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVILOGSERVICE

  ovLogService() = default;

  // Second construction step, run by the factory.
  nsresult Init();

 private:
  ~ovLogService() = default;

  nsresult ProxyOf(ovIDebugLogger* aListener, ovIDebugLogger** aProxy);

  ovMutex mLock;
  bool mReady OV_GUARDED_BY(mLock) = false;
  std::vector<nsCOMPtr<ovIDebugLogger>> mListeners OV_GUARDED_BY(mLock);
};

#endif  // OV_CORE_SRC_OVLOGSERVICE_H_
