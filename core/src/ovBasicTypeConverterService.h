// Text forms of numbers, booleans, date-times and binary data, for the
// resource store and the transfer code. Holds no state.
#ifndef OV_CORE_SRC_OVBASICTYPECONVERTERSERVICE_H_
#define OV_CORE_SRC_OVBASICTYPECONVERTERSERVICE_H_

#include "ovIBasicTypeConverterService.h"

class ovBasicTypeConverterService final : public ovIBasicTypeConverterService {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBASICTYPECONVERTERSERVICE

  ovBasicTypeConverterService() = default;

 private:
  ~ovBasicTypeConverterService() = default;
};

#endif  // OV_CORE_SRC_OVBASICTYPECONVERTERSERVICE_H_
