/*
 * Formats and parses numbers for the string template and converts text between UTF-8, UTF-16 and
 * ASCII. The UTF conversions rest on two decoders, NextUTF16 and DecodeUTF8, that step through the
 * source one code point at a time, and they turn malformed input into U+FFFD instead of failing.
 * The Copy functions empty the target and then call the matching Append function. The functions
 * for nsSecretBuffer decode twice, first to measure and then to write, so that the result goes
 * straight into one buffer of the right size.
 */
#include "nsString.h"

#include <cerrno>
#include <cstdlib>

#include "nsError.h"
#include "nsMemory.h"
#include "nsSecretBuffer.h"

template <class CharT>
void nsTAString<CharT>::FormatUint(char* aBuf, PRUint64 aValue, int aRadix) {
  static const char kDigits[] = "0123456789abcdef";
  // A radix outside 2 to 16 falls back to 10, since kDigits has only 16 digits.
  if (aRadix < 2 || aRadix > 16) aRadix = 10;
  char tmp[70];
  int n = 0;
  // Digits come out lowest first and are reversed below; the do loop makes zero print as "0".
  // Radix 2 needs at most 64 digits, which fits tmp, and aBuf must have room for the digits and
  // the terminator.
  do {
    tmp[n++] = kDigits[aValue % PRUint64(aRadix)];
    aValue /= PRUint64(aRadix);
  } while (aValue);
  for (int i = 0; i < n; ++i) aBuf[i] = tmp[n - 1 - i];
  aBuf[n] = '\0';
}

template <class CharT>
void nsTAString<CharT>::FormatInt(char* aBuf, PRInt64 aValue, int aRadix) {
  // Only radix 10 gets a minus sign. In other radixes a negative value prints as its 64-bit two's
  // complement, so -1 in radix 16 is sixteen f digits.
  if (aValue < 0 && aRadix == 10) {
    aBuf[0] = '-';
    // Negating as unsigned also works for the lowest value, whose magnitude of 2^63 does not fit a
    // signed 64-bit integer.
    FormatUint(aBuf + 1, PRUint64(0) - PRUint64(aValue), aRadix);
  } else {
    FormatUint(aBuf, PRUint64(aValue), aRadix);
  }
}

template <class CharT>
PRInt64 nsTAString<CharT>::ToInteger64(PRInt32* aErrorCode, PRUint32 aRadix) const {
  *aErrorCode = PRInt32(NS_ERROR_ILLEGAL_VALUE);
  std::string ascii;
  for (CharT c : mData) {
    // Anything outside 1 to 127 is refused, so an embedded NUL cannot cut the text short for
    // strtoll. The error code set at the start stays in place on each early return, which tells a
    // failed 0 from a parsed one.
    if (c <= 0 || c >= 128) return 0;
    ascii.push_back(char(c));
  }
  size_t b = ascii.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return 0;
  size_t e = ascii.find_last_not_of(" \t\r\n");
  ascii = ascii.substr(b, e - b + 1);
  if (ascii.empty()) return 0;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(ascii.c_str(), &end, int(aRadix));
  // Overflow sets errno, and leftover characters such as the "x" in "12x" leave end short of the
  // terminator; both count as errors.
  if (errno != 0 || end == ascii.c_str() || *end != '\0') return 0;
  *aErrorCode = 0;
  return PRInt64(v);
}

template <class CharT>
double nsTAString<CharT>::ToDouble(PRInt32* aErrorCode) const {
  *aErrorCode = PRInt32(NS_ERROR_ILLEGAL_VALUE);
  std::string ascii;
  for (CharT c : mData) {
    if (c <= 0 || c >= 128) return 0;
    ascii.push_back(char(c));
  }
  if (ascii.empty()) return 0;
  errno = 0;
  char* end = nullptr;
  double v = strtod(ascii.c_str(), &end);
  // The whole text must be consumed. strtod skips leading white space itself, but trailing white
  // space is not trimmed here and makes the call fail.
  if (end == ascii.c_str() || *end != '\0') return 0;
  *aErrorCode = 0;
  return v;
}

// The member functions above are defined here and not in the header, so other sources can link
// only against the character types instantiated here.
template class nsTAString<char>;
template class nsTAString<PRUnichar>;

namespace {

void AppendCodePointUTF16(PRUint32 aCp, nsAString& aDest) {
  if (aCp < 0x10000) {
    aDest.Append(PRUnichar(aCp));
  } else {
    // Code points above 0xFFFF become a surrogate pair with ten bits in each half. U+1F600 leaves
    // 0xF600, whose upper bits 0x3D give 0xD83D and whose lower bits 0x200 give 0xDE00.
    aCp -= 0x10000;
    aDest.Append(PRUnichar(0xD800 + (aCp >> 10)));
    aDest.Append(PRUnichar(0xDC00 + (aCp & 0x3FF)));
  }
}

// Writes aCp as UTF-8 at aOut (room for 4); returns the bytes written.
size_t EncodeUTF8(PRUint32 aCp, char* aOut) {
  if (aCp < 0x80) {
    aOut[0] = char(aCp);
    return 1;
  }
  if (aCp < 0x800) {
    aOut[0] = char(0xC0 | (aCp >> 6));
    aOut[1] = char(0x80 | (aCp & 0x3F));
    return 2;
  }
  // For example, U+20AC becomes E2 82 AC: the top 4 bits are 2, the middle 6 are 2 and the last 6
  // are 0x2C.
  if (aCp < 0x10000) {
    aOut[0] = char(0xE0 | (aCp >> 12));
    aOut[1] = char(0x80 | ((aCp >> 6) & 0x3F));
    aOut[2] = char(0x80 | (aCp & 0x3F));
    return 3;
  }
  aOut[0] = char(0xF0 | (aCp >> 18));
  aOut[1] = char(0x80 | ((aCp >> 12) & 0x3F));
  aOut[2] = char(0x80 | ((aCp >> 6) & 0x3F));
  aOut[3] = char(0x80 | (aCp & 0x3F));
  return 4;
}

// The limits must match those in EncodeUTF8, because NS_CopyUTF16toSecretUTF8 reserves by this
// count and then writes with that function.
size_t UTF8Length(PRUint32 aCp) { return aCp < 0x80 ? 1 : aCp < 0x800 ? 2 : aCp < 0x10000 ? 3 : 4; }

void AppendCodePointUTF8(PRUint32 aCp, std::string& aDest) {
  char bytes[4];
  aDest.append(bytes, EncodeUTF8(aCp, bytes));
}

// The code point of UTF-16 at aPos, advancing it; unpaired surrogates
// are U+FFFD.
PRUint32 NextUTF16(const char16_t*& aPos, const char16_t* aEnd) {
  PRUint32 c = *aPos++;
  // aPos already points past the first unit here, so the bounds test covers the second one. A high
  // surrogate without a partner consumes only itself, and the unit after it is decoded on its own.
  if (c >= 0xD800 && c <= 0xDBFF && aPos < aEnd && *aPos >= 0xDC00 && *aPos <= 0xDFFF)
    return 0x10000 + ((c - 0xD800) << 10) + (PRUint32(*aPos++) - 0xDC00);
  if (c >= 0xD800 && c <= 0xDFFF) return 0xFFFD;
  return c;
}

// Decodes one UTF-8 sequence at aPos; returns 0xFFFFFFFF for a malformed
// one (then advances by one byte), rejecting overlong forms and surrogates.
PRUint32 DecodeUTF8(const unsigned char* aPos, const unsigned char* aEnd, size_t& aUsed) {
  unsigned char c = aPos[0];
  // Stays 1 until the sequence has passed every check, so a caller resumes at the very next byte
  // after a malformed one.
  aUsed = 1;
  if (c < 0x80) return c;
  int n;
  PRUint32 cp, min;
  if ((c & 0xE0) == 0xC0) {
    n = 1;
    cp = c & 0x1F;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 2;
    cp = c & 0x0F;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 3;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    return 0xFFFFFFFF;
  }
  // The sequence needs n bytes after the lead byte; this keeps the loop below from reading past
  // aEnd.
  if (aEnd - aPos <= n) return 0xFFFFFFFF;
  for (int i = 1; i <= n; ++i) {
    if ((aPos[i] & 0xC0) != 0x80) return 0xFFFFFFFF;
    cp = (cp << 6) | (aPos[i] & 0x3F);
  }
  // min is the lowest value that needs this many bytes. C0 80 decodes to 0, which is below 0x80,
  // and is refused.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFFFFFF;
  aUsed = size_t(n) + 1;
  return cp;
}

// Names, paths and keys are mostly ASCII: the run of it at aFrom goes in
// whole. Answers where the run ends.
template <class Unit, class Out>
const Unit* AppendAsciiRun(const Unit* aFrom, const Unit* aEnd, Out& aOut) {
  // Unit has to be an unsigned type, as with both callers: in a signed char, bytes from 0x80 up
  // would be negative and pass as ASCII.
  const Unit* p = aFrom;
  while (p < aEnd && *p < 0x80) ++p;
  if (p > aFrom) {
    const size_t at = aOut.size();
    aOut.resize(at + size_t(p - aFrom));
    auto* to = aOut.data() + at;
    for (const Unit* run = aFrom; run < p; ++run) *to++ = static_cast<typename Out::value_type>(*run);
  }
  return p;
}

}  // namespace

void AppendUTF8toUTF16(const nsACString& aSource, nsAString& aDest) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(aSource.BeginReading());
  const unsigned char* end = p + aSource.Length();
  std::u16string& out = aDest.Storage();
  // One reservation is enough, because no byte yields more than one UTF-16 unit: a four-byte
  // sequence gives two units and a malformed byte gives one.
  out.reserve(out.size() + aSource.Length());
  while (p < end) {
    p = AppendAsciiRun(p, end, out);
    // The run may have reached the end, and DecodeUTF8 reads its first byte without a bounds
    // check.
    if (p == end) break;
    size_t used;
    PRUint32 cp = DecodeUTF8(p, end, used);
    // The runs go in through out and the other code points through aDest. Both are the same
    // storage, so the order of the text is kept.
    AppendCodePointUTF16(cp == 0xFFFFFFFF ? 0xFFFD : cp, aDest);
    p += used;
  }
}

void CopyUTF8toUTF16(const nsACString& aSource, nsAString& aDest) {
  aDest.Truncate();
  AppendUTF8toUTF16(aSource, aDest);
}

void AppendUTF16toUTF8(const nsAString& aSource, nsACString& aDest) {
  std::string& out = aDest.Storage();
  const PRUnichar* p = aSource.BeginReading();
  const PRUnichar* end = aSource.EndReading();
  // This is a lower bound: a unit takes at least one byte and can take three, so the string may
  // still grow.
  out.reserve(out.size() + size_t(end - p));
  while (p < end) {
    p = AppendAsciiRun(p, end, out);
    if (p == end) break;
    AppendCodePointUTF8(NextUTF16(p, end), out);
  }
}

void NS_CopyUTF16toSecretUTF8(const char16_t* aText, size_t aLength, nsSecretBuffer& aOut) {
  aOut.Clear();
  if (!aText || !aLength) return;
  const char16_t* end = aText + aLength;
  size_t needed = 0;
  // Both passes decode the same units in the same way, so the second writes exactly the number of
  // bytes counted here.
  for (const char16_t* p = aText; p < end;) needed += UTF8Length(NextUTF16(p, end));
  aOut.Reserve(needed);
  size_t at = 0;
  for (const char16_t* p = aText; p < end;) at += EncodeUTF8(NextUTF16(p, end), aOut.Data() + at);
  // The bytes were written directly through Data(), so the length has to be set afterwards.
  aOut.SetLength(at);
}

char16_t* NS_SecretToNewUTF16(const nsSecretBuffer& aSecret) {
  const unsigned char* begin = reinterpret_cast<const unsigned char*>(aSecret.CString());
  const unsigned char* end = begin + aSecret.Length();
  size_t units = 0;
  for (const unsigned char* p = begin; p < end;) {
    size_t used;
    PRUint32 cp = DecodeUTF8(p, end, used);
    // A malformed byte counts as one unit, matching the single U+FFFD the second pass writes for
    // it. The two loops have to agree, or the allocation would not fit.
    units += cp != 0xFFFFFFFF && cp >= 0x10000 ? 2 : 1;
    p += used;
  }
  // The extra unit holds the terminator, so an empty secret gives an empty string and null means
  // that the allocation failed. The caller owns the buffer and gives it back through
  // NS_FreeSecretUTF16.
  auto* out = static_cast<char16_t*>(nsMemory::Alloc((units + 1) * sizeof(char16_t)));
  if (!out) return nullptr;
  size_t at = 0;
  for (const unsigned char* p = begin; p < end;) {
    size_t used;
    PRUint32 cp = DecodeUTF8(p, end, used);
    if (cp == 0xFFFFFFFF) cp = 0xFFFD;
    if (cp < 0x10000) {
      out[at++] = char16_t(cp);
    } else {
      out[at++] = char16_t(0xD800 + ((cp - 0x10000) >> 10));
      out[at++] = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
    p += used;
  }
  out[at] = 0;
  return out;
}

void NS_FreeSecretUTF16(char16_t*& aText) {
  if (!aText) return;
  size_t n = 0;
  while (aText[n]) ++n;
  // The wipe has to come before the release, as the memory may not be touched afterwards. The
  // caller's pointer is then nulled, which makes a second call return at once.
  nsSecretBuffer::Wipe(aText, n * sizeof(char16_t));
  nsMemory::Free(aText);
  aText = nullptr;
}

void CopyUTF16toUTF8(const nsAString& aSource, nsACString& aDest) {
  aDest.Truncate();
  AppendUTF16toUTF8(aSource, aDest);
}

void AppendASCIItoUTF16(const nsACString& aSource, nsAString& aDest) {
  // The cast to unsigned char prevents sign extension: where char is signed, byte 0xE9 would
  // otherwise become 0xFFE9 and not 0x00E9.
  for (char c : aSource.View()) aDest.Append(PRUnichar(static_cast<unsigned char>(c)));
}

void CopyASCIItoUTF16(const nsACString& aSource, nsAString& aDest) {
  aDest.Truncate();
  AppendASCIItoUTF16(aSource, aDest);
}

void LossyAppendUTF16toASCII(const nsAString& aSource, nsACString& aDest) {
  // Only the low byte of each unit survives, so U+20AC becomes 0xAC.
  for (PRUnichar c : aSource.View()) aDest.Append(char(c & 0xFF));
}

void LossyCopyUTF16toASCII(const nsAString& aSource, nsACString& aDest) {
  aDest.Truncate();
  LossyAppendUTF16toASCII(aSource, aDest);
}

bool IsUTF8(const nsACString& aString) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(aString.BeginReading());
  const unsigned char* end = p + aString.Length();
  while (p < end) {
    size_t used;
    // Uses the same decoder as the conversions, so true means that converting to UTF-16 replaces
    // nothing. An empty string is valid.
    if (DecodeUTF8(p, end, used) == 0xFFFFFFFF) return false;
    p += used;
  }
  return true;
}

bool IsASCII(const nsACString& aString) {
  for (char c : aString.View())
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool IsASCII(const nsAString& aString) {
  for (PRUnichar c : aString.View())
    if (c >= 0x80) return false;
  return true;
}

char* ToNewCString(const nsACString& aString) {
  // The buffer comes from malloc and belongs to the caller. Copying by length carries embedded
  // NULs along, although a reader that stops at the first one will not see the rest.
  char* p = static_cast<char*>(malloc(aString.Length() + 1));
  if (!p) return nullptr;
  memcpy(p, aString.BeginReading(), aString.Length());
  p[aString.Length()] = '\0';
  return p;
}

char* ToNewCString(const nsAString& aString) {
  nsCString ascii;
  LossyCopyUTF16toASCII(aString, ascii);
  return ToNewCString(ascii);
}

char* ToNewUTF8String(const nsAString& aString) {
  nsCString utf8;
  CopyUTF16toUTF8(aString, utf8);
  return ToNewCString(utf8);
}

PRUnichar* ToNewUnicode(const nsAString& aString) {
  PRUnichar* p = static_cast<PRUnichar*>(malloc((aString.Length() + 1) * sizeof(PRUnichar)));
  if (!p) return nullptr;
  memcpy(p, aString.BeginReading(), aString.Length() * sizeof(PRUnichar));
  p[aString.Length()] = 0;
  return p;
}

PRUnichar* UTF8ToNewUnicode(const nsACString& aString) {
  nsString wide;
  CopyUTF8toUTF16(aString, wide);
  return ToNewUnicode(wide);
}
