// The Hex Converter component (see ovIHexConverter.h), and the codec
// itself for code of this library that needs it without a component.
#ifndef OV_CORE_SRC_OVHEXCONVERTER_H_
#define OV_CORE_SRC_OVHEXCONVERTER_H_

#include <string>

#include "ovIHexConverter.h"

class ovHexConverter final : public ovIHexConverter {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHEXCONVERTER

  ovHexConverter() = default;

  static void EncodeTo(const PRUint8* aBytes, size_t aLength, std::string& aOut);
  // Appends the bytes; NS_ERROR_FAILURE (and nothing appended) for an odd
  // length or a character that is not a hexadecimal digit.
  static nsresult DecodeTo(const char* aText, size_t aLength, std::string& aOut);

 private:
  ~ovHexConverter() = default;
};

#endif  // OV_CORE_SRC_OVHEXCONVERTER_H_
