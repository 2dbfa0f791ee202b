// Reads typed values from a property bag with the platform variant's
// conversions, date-times and binary values also from their text forms.
// Holds no lock; the bag is set once by Init.
#ifndef OV_CORE_SRC_OVPROPERTYGETTER_H_
#define OV_CORE_SRC_OVPROPERTYGETTER_H_

#include "nsCOMPtr.h"
#include "ovIPropertyBag.h"
#include "ovIPropertyGetter.h"

class ovPropertyGetter final : public ovIPropertyGetter {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPROPERTYGETTER

  ovPropertyGetter() = default;

 private:
  ~ovPropertyGetter() = default;

  nsCOMPtr<ovIPropertyBag> mBag;
};

#endif  // OV_CORE_SRC_OVPROPERTYGETTER_H_
