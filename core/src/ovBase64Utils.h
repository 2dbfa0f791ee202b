// The Base64 Utils component (see ovIBase64Utils.h), and the codec itself
// for code of this library that needs it without a component.
#ifndef OV_CORE_SRC_OVBASE64UTILS_H_
#define OV_CORE_SRC_OVBASE64UTILS_H_

#include <string>

#include "ovIBase64Utils.h"

class ovBase64Utils final : public ovIBase64Utils {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBASE64UTILS

  ovBase64Utils() = default;

  // Appends the text without '=' fill.
  static void EncodeTo(const PRUint8* aBytes, size_t aLength, bool aUrlSafe, std::string& aOut);
  // Appends the bytes; NS_ERROR_INVALID_ARG for a text that is not Base64.
  static nsresult DecodeTo(const char* aText, size_t aLength, bool aUrlSafe, std::string& aOut);

 private:
  ~ovBase64Utils() = default;
};

#endif  // OV_CORE_SRC_OVBASE64UTILS_H_
