// Stores typed values in a mutable property bag as new threadsafe
// variants. Holds no lock: the bag and the variants are thread-safe, and
// the bag is set once by Init.
#ifndef OV_CORE_SRC_OVPROPERTYSETTER_H_
#define OV_CORE_SRC_OVPROPERTYSETTER_H_

#include "nsCOMPtr.h"
#include "ovIMutablePropertyBag.h"
#include "ovIPropertySetter.h"

class ovPropertySetter final : public ovIPropertySetter {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPROPERTYSETTER

  ovPropertySetter() = default;

 private:
  ~ovPropertySetter() = default;

  nsresult Store(const nsACString& aName, nsresult aMade, nsIVariant* aVariant);

  nsCOMPtr<ovIMutablePropertyBag> mBag;
};

#endif  // OV_CORE_SRC_OVPROPERTYSETTER_H_
