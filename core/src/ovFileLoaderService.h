// The file loader service (ovIFileLoaderService.h). Stateless: each Load
// makes its own loader.
#ifndef OV_CORE_SRC_OVFILELOADERSERVICE_H_
#define OV_CORE_SRC_OVFILELOADERSERVICE_H_

#include "ovIFileLoaderService.h"

class ovFileLoaderService final : public ovIFileLoaderService {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIFILELOADERSERVICE

  ovFileLoaderService() = default;

 private:
  ~ovFileLoaderService() = default;
};

#endif  // OV_CORE_SRC_OVFILELOADERSERVICE_H_
