// Quoted Printable Converter (see ovIQuotedPrintableConverter.h); the codec
// also as plain functions.
#ifndef OV_CORE_SRC_OVQUOTEDPRINTABLECONVERTER_H_
#define OV_CORE_SRC_OVQUOTEDPRINTABLECONVERTER_H_

#include <cstddef>
#include <string>

#include "ovIQuotedPrintableConverter.h"

class ovQuotedPrintableConverter final : public ovIQuotedPrintableConverter {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIQUOTEDPRINTABLECONVERTER

  ovQuotedPrintableConverter() = default;

  static void EncodeTo(const unsigned char* aData, size_t aLength, std::string& aOut);
  // Appends the decoded bytes; true when one of them is a NUL.
  static bool DecodeTo(const char* aText, size_t aLength, std::string& aOut);

 private:
  ~ovQuotedPrintableConverter() = default;
};

#endif  // OV_CORE_SRC_OVQUOTEDPRINTABLECONVERTER_H_
