// Conversion, comparison and classification of variants, with the two
// extended types of the system (binary storages and date-times).
#ifndef OV_CORE_SRC_OVVARIANTUTILS_H_
#define OV_CORE_SRC_OVVARIANTUTILS_H_

#include "nsCOMPtr.h"
#include "ovIBase64Utils.h"
#include "ovIVariantUtils.h"

class ovVariantUtils final : public ovIVariantUtils {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIVARIANTUTILS

  ovVariantUtils();

  // One instance for the whole process: the utilities keep no state, and
  // every bag and document would otherwise make its own.
  static ovIVariantUtils* Shared();

  static bool IsStringDataType(PRUint16 aType);
  static bool IsNumericDataType(PRUint16 aType);

 private:
  ~ovVariantUtils() = default;

  nsresult DecodeToBinary(const nsACString& aText, nsISupports** aStorage);
  nsresult EncodeBinary(nsISupports* aStorage, nsACString& aText);

  // For the text form of binary values; null when it could not be made
  // (binary conversions then fail).
  nsCOMPtr<ovIBase64Utils> mBase64;
};

#endif  // OV_CORE_SRC_OVVARIANTUTILS_H_
