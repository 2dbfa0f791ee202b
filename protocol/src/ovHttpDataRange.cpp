/*
 * Turns the text of range, length and digest headers into numbers and back. The parsers walk a
 * position through the text with Expect and ReadNumber and write their outputs only after the
 * pattern has matched, so a failed parse leaves the caller's values alone.
 */
#include "ovHttpDataRange.h"

#include "core/src/ovBase64Utils.h"

namespace ovHttpDataRange {

namespace {

// Reads the digits at aPos on; false when there are none or they overflow.
bool ReadNumber(std::string_view aText, size_t& aPos, PRUint64& aValue) {
  const size_t start = aPos;
  PRUint64 value = 0;
  while (aPos < aText.size() && aText[aPos] >= '0' && aText[aPos] <= '9') {
    const PRUint64 digit = PRUint64(aText[aPos] - '0');
    // Tests before multiplying, so value never wraps: after 1844674407370955161 a digit 5 still
    // fits 64 bits, while a digit 6 is refused.
    if (value > (~PRUint64(0) - digit) / 10) return false;
    value = value * 10 + digit;
    ++aPos;
  }
  if (aPos == start) return false;
  aValue = value;
  return true;
}

bool Expect(std::string_view aText, size_t& aPos, std::string_view aWord) {
  if (aText.substr(aPos, aWord.size()) != aWord) return false;
  aPos += aWord.size();
  return true;
}

}  // namespace

std::string DigestText(const PRUint8* aDigest, size_t aLength) {
  std::string text;
  // The padding is added by the loop below: a 16-byte digest gives 22 characters and then two '='.
  ovBase64Utils::EncodeTo(aDigest, aLength, false, text);
  while (text.size() % 4) text += '=';
  return text;
}

nsresult RequestWindow(const std::string_view* aRange, PRUint64 aFileLength, PRUint64& aFirst, PRUint64& aLength) {
  PRUint64 first = 0, last = aFileLength ? aFileLength - 1 : 0;
  if (aRange) {
    if (!ParseRange(*aRange, first, last)) return NS_ERROR_UNEXPECTED;
    // A window that ends before it starts holds no byte.
    if (last < first) return NS_ERROR_NOT_AVAILABLE;
  }
  if (aFileLength == 0 || first >= aFileLength) return NS_ERROR_NOT_AVAILABLE;
  // An end past the file is cut back: "bytes=900-1999" of a 1000-byte file gives aFirst 900 and
  // aLength 100.
  if (last >= aFileLength) last = aFileLength - 1;
  aFirst = first;
  aLength = last - first + 1;
  return NS_OK;
}

bool ParseNumber(std::string_view aText, PRUint64& aValue) {
  size_t pos = 0;
  // The position check refuses trailing text, so "12a" fails although 12 was read.
  return ReadNumber(aText, pos, aValue) && pos == aText.size();
}

bool ParseRange(std::string_view aText, PRUint64& aFirst, PRUint64& aLast) {
  size_t pos = 0;
  PRUint64 first = 0, last = 0;
  if (!Expect(aText, pos, "bytes=") || !ReadNumber(aText, pos, first) || !Expect(aText, pos, "-") ||
      !ReadNumber(aText, pos, last) || pos != aText.size())
    return false;
  aFirst = first;
  aLast = last;
  return true;
}

bool ParseContentRange(std::string_view aText, PRUint64& aFirst, PRUint64& aLast) {
  size_t pos = 0;
  PRUint64 first = 0, last = 0, length = 0;
  if (!Expect(aText, pos, "bytes ") || !ReadNumber(aText, pos, first) || !Expect(aText, pos, "-") ||
      !ReadNumber(aText, pos, last) || !Expect(aText, pos, "/"))
    return false;
  (void)ReadNumber(aText, pos, length);  // the length is not used
  aFirst = first;
  aLast = last;
  return true;
}

}  // namespace ovHttpDataRange
