/*
 * Percent-escapes and unescapes strings byte by byte, so a UTF-8 character of several bytes
 * becomes several escapes. The nsEscape and nsUnescape pair works on whole C strings: the first
 * returns a new buffer, the second rewrites its argument in place. NS_EscapeURL and NS_UnescapeURL
 * take a length and flags, build their text in a local string and append it to the result only if
 * something changed or esc_AlwaysCopy is set. Otherwise they return false, leave the result alone,
 * and the caller goes on with its own input.
 */
#include "nsEscape.h"

#include <cstring>

#include "nsMemory.h"

namespace {

const char kHex[] = "0123456789ABCDEF";

// Gives -1 for a byte that is no hex digit, the terminating NUL included, so callers test for >=
// 0.
int HexValue(char aChar) {
  if (aChar >= '0' && aChar <= '9') return aChar - '0';
  if (aChar >= 'a' && aChar <= 'f') return aChar - 'a' + 10;
  if (aChar >= 'A' && aChar <= 'F') return aChar - 'A' + 10;
  return -1;
}

bool IsAlnum(unsigned char aChar) {
  return (aChar >= 'a' && aChar <= 'z') || (aChar >= 'A' && aChar <= 'Z') || (aChar >= '0' && aChar <= '9');
}

// strchr also finds the terminator of its string, so without the aChar test a zero byte would
// count as a member of the set.
bool IsUnreserved(unsigned char aChar) { return IsAlnum(aChar) || (aChar && std::strchr("-._~", aChar)); }
bool IsSubDelim(unsigned char aChar) { return aChar && std::strchr("!$&'()*+,;=", aChar); }
bool IsPChar(unsigned char aChar) { return IsUnreserved(aChar) || IsSubDelim(aChar) || aChar == ':' || aChar == '@'; }

// Whether any of the components named in aFlags holds aChar as it stands.
bool AllowedIn(unsigned char aChar, PRUint32 aFlags) {
  if ((aFlags & esc_Scheme) && (IsAlnum(aChar) || aChar == '+' || aChar == '-' || aChar == '.')) return true;
  if ((aFlags & esc_Username) && (IsUnreserved(aChar) || IsSubDelim(aChar))) return true;
  if ((aFlags & esc_Password) && (IsUnreserved(aChar) || IsSubDelim(aChar) || aChar == ':')) return true;
  if ((aFlags & esc_Host) &&
      (IsUnreserved(aChar) || IsSubDelim(aChar) || aChar == ':' || aChar == '[' || aChar == ']'))
    return true;
  if ((aFlags & (esc_Directory | esc_Param)) && (IsPChar(aChar) || aChar == '/')) return true;
  if ((aFlags & (esc_FileBaseName | esc_FileExtension)) && IsPChar(aChar)) return true;
  if ((aFlags & esc_Query) && (IsPChar(aChar) || aChar == '/' || aChar == '?')) return true;
  if ((aFlags & esc_Ref) && (IsPChar(aChar) || aChar == '/' || aChar == '?' || aChar == '#')) return true;
  return false;
}

// The high four bits pick the first digit and the low four the second: 0xE9 gives "%E9".
void AppendEscaped(unsigned char aChar, std::string& aOut) {
  aOut.push_back('%');
  aOut.push_back(kHex[aChar >> 4]);
  aOut.push_back(kHex[aChar & 0xF]);
}

}  // namespace

char* nsEscape(const char* aStr, nsEscapeMask aMask) {
  if (!aStr) return nullptr;
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(aStr); *p; ++p) {
    unsigned char c = *p;
    bool keep = IsAlnum(c);
    // url_All is compared as a whole value, not tested as a bit: with exactly that mask these four
    // marks are escaped too.
    if (aMask != url_All && (c == '*' || c == '-' || c == '.' || c == '_')) keep = true;
    if ((aMask & url_XPAlphas) && (c == '+' || c == '/')) keep = true;
    if ((aMask & url_Path) && (c == '/' || c == '@')) keep = true;
    if (keep) {
      out.push_back(char(c));
    } else if (c == ' ' && (aMask & url_XPAlphas)) {
      // A literal "+" is kept under the same flag, so the two look alike afterwards; nsUnescape
      // does not turn "+" back into a space.
      out.push_back('+');
    } else {
      AppendEscaped(c, out);
    }
  }
  // The caller owns this buffer, which comes from nsMemory. Null means either null input or a
  // failed allocation.
  char* result = static_cast<char*>(nsMemory::Alloc(out.size() + 1));
  if (!result) return nullptr;
  memcpy(result, out.data(), out.size());
  result[out.size()] = '\0';
  return result;
}

// Decodes in place, which works because dst never overtakes src: three bytes read become one
// written. "%41b" becomes "Ab" and gives 2. The count can exceed strlen of the result, since "%00"
// writes a NUL into the middle.
PRInt32 nsUnescapeCount(char* aStr) {
  if (!aStr) return 0;
  char* src = aStr;
  char* dst = aStr;
  while (*src) {
    int hi, lo;
    // The tests run left to right and stop at the terminator, so a string ending in "%" or "%4" is
    // not read past its end.
    if (src[0] == '%' && (hi = HexValue(src[1])) >= 0 && (lo = HexValue(src[2])) >= 0) {
      *dst++ = char((hi << 4) | lo);
      src += 3;
    } else {
      *dst++ = *src++;
    }
  }
  *dst = '\0';
  return PRInt32(dst - aStr);
}

char* nsUnescape(char* aStr) {
  nsUnescapeCount(aStr);
  return aStr;
}

bool NS_EscapeURL(const char* aStr, PRInt32 aLength, PRUint32 aFlags, nsACString& aResult) {
  if (!aStr) return false;
  // A negative length means the string is NUL-terminated; otherwise exactly aLength bytes are
  // read.
  size_t length = aLength < 0 ? strlen(aStr) : size_t(aLength);
  std::string out;
  bool changed = false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(aStr[i]);
    bool escape;
    // The first branch that fits decides, so the order matters: esc_OnlyNonASCII spares "%" and
    // control characters as well, because it is tested before them.
    if (c >= 0x80) {
      escape = !(aFlags & esc_OnlyASCII);
    } else if (aFlags & esc_OnlyNonASCII) {
      escape = false;
    } else if (c == '%') {
      // A valid escape stays; a lone "%" would be read as one later.
      bool valid = i + 2 < length && HexValue(aStr[i + 1]) >= 0 && HexValue(aStr[i + 2]) >= 0;
      // "%41" stays as it is, or becomes "%2541" under esc_Forced; "100%" becomes "100%25" either
      // way.
      escape = (aFlags & esc_Forced) || !valid;
    } else if (c < 0x20 || c == 0x7F) {
      escape = !(aFlags & esc_SkipControl);
    } else if (c == ':' && (aFlags & esc_Colon)) {
      // Must come before AllowedIn, which accepts a colon for several components.
      escape = true;
    } else {
      escape = !AllowedIn(c, aFlags);
    }
    if (escape) {
      AppendEscaped(c, out);
      changed = true;
    } else {
      out.push_back(char(c));
    }
  }
  if (changed || (aFlags & esc_AlwaysCopy)) {
    aResult.Append(out.data(), PRUint32(out.size()));
    return true;
  }
  return false;
}

bool NS_UnescapeURL(const char* aStr, PRInt32 aLength, PRUint32 aFlags, nsACString& aResult) {
  if (!aStr) return false;
  size_t length = aLength < 0 ? strlen(aStr) : size_t(aLength);
  std::string out;
  bool changed = false;
  for (size_t i = 0; i < length; ++i) {
    int hi, lo;
    if (aStr[i] == '%' && i + 2 < length && (hi = HexValue(aStr[i + 1])) >= 0 &&
        (lo = HexValue(aStr[i + 2])) >= 0) {
      unsigned char d = static_cast<unsigned char>((hi << 4) | lo);
      // An escape that the flags exclude is not dropped: its "%" is copied below and its two
      // digits follow as ordinary characters in the next rounds.
      bool skip = ((aFlags & esc_OnlyASCII) && d >= 0x80) || ((aFlags & esc_OnlyNonASCII) && d < 0x80) ||
                  ((aFlags & esc_SkipControl) && (d < 0x20 || d == 0x7F));
      if (!skip) {
        out.push_back(char(d));
        // The loop's own step passes the third character. Decoded output is not looked at again,
        // so "%2541" gives "%41" and not "A".
        i += 2;
        changed = true;
        continue;
      }
    }
    out.push_back(aStr[i]);
  }
  if (changed || (aFlags & esc_AlwaysCopy)) {
    aResult.Append(out.data(), PRUint32(out.size()));
    return true;
  }
  return false;
}
