// The features client service (see ovIFeaturesClientService.h). mLock
// guards the disabled list, replaced whole by each answer.
#ifndef OV_NETWORK_CORE_SRC_OVFEATURESCLIENTSERVICE_H_
#define OV_NETWORK_CORE_SRC_OVFEATURESCLIENTSERVICE_H_

#include <string>
#include <vector>

#include "core/src/ovLocks.h"
#include "ovIFeaturesClientService.h"

class ovFeaturesClientService final : public ovIFeaturesClientService {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIFEATURESCLIENTSERVICE

  ovFeaturesClientService() = default;
  void SetDisabled(std::vector<std::string> aDisabled);

 private:
  ~ovFeaturesClientService() = default;
  ovMutex mLock;
  std::vector<std::string> mDisabled OV_GUARDED_BY(mLock);
};

#endif  // OV_NETWORK_CORE_SRC_OVFEATURESCLIENTSERVICE_H_
