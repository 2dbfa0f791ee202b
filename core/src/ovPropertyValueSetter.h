// Appends typed values to one multi-valued property of a bag. Made only by
// the property setter's GetValueSetter.
#ifndef OV_CORE_SRC_OVPROPERTYVALUESETTER_H_
#define OV_CORE_SRC_OVPROPERTYVALUESETTER_H_

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIMutablePropertyBag.h"
#include "ovIPropertyValueSetter.h"

class ovPropertyValueSetter final : public ovIPropertyValueSetter {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPROPERTYVALUESETTER

  ovPropertyValueSetter(ovIMutablePropertyBag* aBag, const nsACString& aName) : mBag(aBag), mName(aName) {}

 private:
  ~ovPropertyValueSetter() = default;

  nsresult Store(nsresult aMade, nsIVariant* aVariant);

  nsCOMPtr<ovIMutablePropertyBag> mBag;
  nsCString mName;
};

#endif  // OV_CORE_SRC_OVPROPERTYVALUESETTER_H_
