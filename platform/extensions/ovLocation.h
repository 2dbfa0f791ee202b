// The product's location component (see ovILocation.h).
#ifndef OV_PLATFORM_EXTENSIONS_OVLOCATION_H_
#define OV_PLATFORM_EXTENSIONS_OVLOCATION_H_

#include "ovILocation.h"

class ovLocation final : public ovILocation {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_OVILOCATION

  ovLocation() = default;

 private:
  ~ovLocation() = default;
};

#endif  // OV_PLATFORM_EXTENSIONS_OVLOCATION_H_
