// Reads typed values of one multi-valued property by index. Made only by
// the property getter's GetValueGetter.
#ifndef OV_CORE_SRC_OVPROPERTYVALUEGETTER_H_
#define OV_CORE_SRC_OVPROPERTYVALUEGETTER_H_

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIPropertyBag.h"
#include "ovIPropertyValueGetter.h"

class ovPropertyValueGetter final : public ovIPropertyValueGetter {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPROPERTYVALUEGETTER

  ovPropertyValueGetter(ovIPropertyBag* aBag, const nsACString& aName) : mBag(aBag), mName(aName) {}

 private:
  ~ovPropertyValueGetter() = default;

  nsCOMPtr<ovIPropertyBag> mBag;
  nsCString mName;
};

#endif  // OV_CORE_SRC_OVPROPERTYVALUEGETTER_H_
