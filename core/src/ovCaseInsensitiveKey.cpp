/*
 * Folds, hashes and compares names through one ASCII-only upper-casing, so names that compare
 * equal also hash equal, as a hash table requires.
 */
#include "core/src/ovCaseInsensitiveKey.h"

namespace {
char Upper(char aChar) { return (aChar >= 'a' && aChar <= 'z') ? char(aChar - 'a' + 'A') : aChar; }
}  // namespace

std::string ovCaseInsensitiveKey::Normalize(const std::string& aName) {
  std::string upper(aName);
  for (char& c : upper) c = Upper(c);
  return upper;
}

PRUint32 ovCaseInsensitiveKey::Hash(const std::string& aName) {
  PRUint32 h = 0;
  for (char c : aName) {
    // Sign-extended, as the byte is a signed char.
    PRUint32 byte = PRUint32(PRInt32(static_cast<signed char>(Upper(c))));
    // Order matters: "Ab" folds to "AB", giving 0x41, then 0x42 ^ 0x410 = 0x452.
    h = byte ^ (h >> 28) ^ (h << 4);
  }
  return h;
}

bool ovCaseInsensitiveKey::Equals(const std::string& aLeft, const std::string& aRight) {
  if (aLeft.size() != aRight.size()) return false;
  for (size_t i = 0; i < aLeft.size(); ++i) {
    if (Upper(aLeft[i]) != Upper(aRight[i])) return false;
  }
  return true;
}
