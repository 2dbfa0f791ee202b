// A snapshot of a property's values (ovIResourceValueList.h).
#ifndef OV_RESOURCE_SRC_OVRESOURCEVALUELIST_H_
#define OV_RESOURCE_SRC_OVRESOURCEVALUELIST_H_

#include <vector>

#include "nsString.h"
#include "ovIResourceValueList.h"

// Reference-counted and read-only: the values are fixed at construction, so a count taken with
// GetCount stays right for as long as the list is held, and later changes to the property do not
// show in it.
class ovResourceValueList final : public ovIResourceValueList {
 public:
  NS_DECL_ISUPPORTS
  explicit ovResourceValueList(std::vector<nsCString> aValues) : mValues(std::move(aValues)) {}

  NS_IMETHOD GetCount(PRUint32* aResult) override;
  NS_IMETHOD GetValue(PRUint32 aIndex, nsACString& aResult) override;
  NS_IMETHOD GetInt64Value(PRUint32 aIndex, PRInt64* aResult) override;
  NS_IMETHOD GetDoubleValue(PRUint32 aIndex, double* aResult) override;
  NS_IMETHOD GetBoolValue(PRUint32 aIndex, PRBool* aResult) override;
  NS_IMETHOD GetDateTimeValue(PRUint32 aIndex, ovIDateTime** aResult) override;
  NS_IMETHOD GetBinaryValue(PRUint32 aIndex, ovIBinaryStorage** aResult) override;
  NS_IMETHOD ContainsValue(const nsACString& aValue, PRBool* aResult) override;

 private:
  ~ovResourceValueList() = default;
  // Owned by the list and const, so no method can add, drop or reorder values between two indexed
  // reads.
  const std::vector<nsCString> mValues;
};

#endif  // OV_RESOURCE_SRC_OVRESOURCEVALUELIST_H_
