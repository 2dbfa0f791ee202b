// The pieces of HTTP/1.1 syntax that both ends of our HTTP check the same
// way: token characters (methods, header names) and decimal lengths.
#ifndef OV_HTTP_SRC_OVHTTPSYNTAX_H_
#define OV_HTTP_SRC_OVHTTPSYNTAX_H_

#include <prtypes.h>

#include <string>

class ovHttpSyntax {
 public:
  static bool IsTokenChar(unsigned char aChar);
  static bool IsToken(const std::string& aText);
  // Decimal digits only (no sign, no blank, not empty), at most aMaximum.
  static bool ParseLength(const std::string& aText, PRUint64 aMaximum, PRUint64& aLength);
  static bool EqualsIgnoreCase(const std::string& aLeft, const char* aRight);
};

#endif  // OV_HTTP_SRC_OVHTTPSYNTAX_H_
