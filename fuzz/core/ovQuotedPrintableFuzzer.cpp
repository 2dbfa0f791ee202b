// Quoted-printable: any bytes encode to lines of at most 76 characters
// that decode back to the same bytes; any text decodes without growing.
#include <cstdlib>
#include <string>

#include "core/src/ovQuotedPrintableConverter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize > 65536) return 0;
  std::string encoded;
  ovQuotedPrintableConverter::EncodeTo(aData, aSize, encoded);
  size_t column = 0;
  for (char c : encoded) {
    column = (c == '\n' || c == '\r') ? 0 : column + 1;
    if (column > 76) abort();
  }
  std::string decoded;
  ovQuotedPrintableConverter::DecodeTo(encoded.data(), encoded.size(), decoded);
  if (decoded != std::string(reinterpret_cast<const char*>(aData), aSize)) abort();
  std::string any;
  ovQuotedPrintableConverter::DecodeTo(reinterpret_cast<const char*>(aData), aSize, any);
  if (any.size() > aSize) abort();
  return 0;
}
