/*
 * Checks HTTP text character by character without changing it, and turns decimal lengths into
 * numbers under a caller's limit.
 */
#include "http/src/ovHttpSyntax.h"

#include <cctype>
#include <cstring>

bool ovHttpSyntax::IsTokenChar(unsigned char aChar) {
  return aChar > 0x20 && aChar < 0x7F && !strchr("()<>@,;:\\\"/[]?={}", aChar);
}

bool ovHttpSyntax::IsToken(const std::string& aText) {
  if (aText.empty()) return false;
  for (unsigned char c : aText) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

bool ovHttpSyntax::ParseLength(const std::string& aText, PRUint64 aMaximum, PRUint64& aLength) {
  // Twenty digits are enough for the largest 64-bit value; leading zeros count too.
  if (aText.empty() || aText.size() > 20) return false;
  PRUint64 value = 0;
  for (char c : aText) {
    if (c < '0' || c > '9') return false;
    PRUint64 digit = PRUint64(c - '0');
    // Tested before multiplying, so value cannot overflow. With a maximum of 100, "101" fails at
    // its last digit: 10 > (100 - 1) / 10 = 9.
    if (value > (aMaximum - digit) / 10) return false;
    value = value * 10 + digit;
  }
  aLength = value;
  return true;
}

bool ovHttpSyntax::EqualsIgnoreCase(const std::string& aLeft, const char* aRight) {
  size_t length = strlen(aRight);
  if (aLeft.size() != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (tolower((unsigned char)aLeft[i]) != tolower((unsigned char)aRight[i])) return false;
  }
  return true;
}
