/*
 * Converts a 128-bit identifier between its fields and hex text grouped as 8-4-4-4-12 digits.
 * Braces are optional when parsing, but printing writes them.
 */
#include "nsID.h"

#include <cstdio>

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly aDigits hex digits.
bool ReadHex(const char*& aPos, int aDigits, PRUint64& aOut) {
  aOut = 0;
  for (int i = 0; i < aDigits; ++i) {
    int v = HexValue(aPos[i]);
    // The terminator also yields -1, so text that is too short stops here before anything past its
    // end is read.
    if (v < 0) return false;
    aOut = (aOut << 4) | PRUint64(v);
  }
  aPos += aDigits;
  return true;
}

}  // namespace

bool nsID::Parse(const char* aText) {
  if (!aText) return false;
  const char* p = aText;
  bool braces = *p == '{';
  if (braces) ++p;
  // Filled as a local and copied at the end, so a failed parse leaves this object as it was.
  nsID id{};
  PRUint64 v;
  if (!ReadHex(p, 8, v) || *p++ != '-') return false;
  id.m0 = PRUint32(v);
  if (!ReadHex(p, 4, v) || *p++ != '-') return false;
  id.m1 = PRUint16(v);
  if (!ReadHex(p, 4, v) || *p++ != '-') return false;
  id.m2 = PRUint16(v);
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(p, 2, v)) return false;
    id.m3[i] = PRUint8(v);
    // The last dash follows the first two bytes of m3, which splits its 16 digits into 4 and 12.
    if (i == 1 && *p++ != '-') return false;
  }
  if (braces && *p++ != '}') return false;
  if (*p != '\0') return false;
  *this = id;
  return true;
}

void nsID::ToProvidedString(char (&aDest)[kStringLength + 1]) const {
  snprintf(aDest, sizeof(aDest), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", m0, m1, m2, m3[0], m3[1],
           m3[2], m3[3], m3[4], m3[5], m3[6], m3[7]);
}

std::string nsID::ToString() const {
  char buf[kStringLength + 1];
  ToProvidedString(buf);
  return std::string(buf, kStringLength);
}
