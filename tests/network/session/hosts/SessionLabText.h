// The session lab's answer texts, shared by its command files: a result
// code as 8 hex digits, and bytes to and from lower-case hex.
#ifndef OV_TESTS_NETWORK_SESSION_HOSTS_SESSIONLABTEXT_H_
#define OV_TESTS_NETWORK_SESSION_HOSTS_SESSIONLABTEXT_H_

#include <cstdio>
#include <cstdlib>
#include <string>

#include "nscore.h"

namespace ovlab {

inline std::string Hex(nsresult aValue) {
  char text[16];
  snprintf(text, sizeof(text), "%08x", unsigned(aValue));
  return text;
}

inline std::string HexOf(const std::string& aBytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : aBytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

inline std::string FromHex(const std::string& aHex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < aHex.size(); i += 2) bytes += char(strtoul(aHex.substr(i, 2).c_str(), nullptr, 16));
  return bytes;
}

}  // namespace ovlab

#endif  // OV_TESTS_NETWORK_SESSION_HOSTS_SESSIONLABTEXT_H_
