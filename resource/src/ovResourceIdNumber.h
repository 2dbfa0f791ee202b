// A resource id's number: a signed 64-bit value no greater than 2^48 - 1.
// Storing, reading or writing a larger one fails with
// OV_ERROR_RESOURCE_ID_TOO_LARGE and leaves the value as it was.
#ifndef OV_RESOURCE_SRC_OVRESOURCEIDNUMBER_H_
#define OV_RESOURCE_SRC_OVRESOURCEIDNUMBER_H_

#include "nsString.h"
#include <prtypes.h>

class ovResourceIdNumber {
 public:
  static constexpr PRInt64 kMax = (PRInt64(1) << 48) - 1;

  void Clear() { mValue = 0; }
  nsresult Set(PRInt64 aValue);
  // The text must be exactly one decimal integer.
  nsresult Parse(const nsACString& aText);
  nsresult Format(nsACString& aResult) const;
  PRInt64 Value() const { return mValue; }

 private:
  PRInt64 mValue = 0;
};

#endif  // OV_RESOURCE_SRC_OVRESOURCEIDNUMBER_H_
