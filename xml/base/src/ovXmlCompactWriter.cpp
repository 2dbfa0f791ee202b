/*
 * Builds XML text by appending to one string and keeping a stack of the open elements. A start tag
 * is left without its closing bracket until the next call shows whether the element has content;
 * mStartTagOpen carries that state between calls. Names and text are checked before a byte is
 * written, so a refused call leaves the output as it was. WriteNamespace has to come before any
 * content of its element, and EndDocument comes last.
 */
#include "xml/base/src/ovXmlCompactWriter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "nsError.h"
#include "nsString.h"
#include "xml/base/src/ovXmlTextWriter.h"

namespace {

// Bounds the list of remembered names, which is searched from front to back. Further names still
// pass but are checked anew each time.
constexpr size_t kNamesKept = 32;

// Element content as libxml2 escapes it.
void AppendEscapedText(std::string& aOut, std::string_view aText) {
  // Start of the bytes not yet copied. For a<b the loop stops at index 1, copies the a, adds the
  // escape and sets this to 2; the b is copied after the loop.
  size_t plain = 0;
  for (size_t i = 0; i < aText.size(); ++i) {
    // Words without a byte to escape are passed over whole.
    while (aText.size() - i >= 8) {
      std::uint64_t word;
      // Copied because the text may start at any address, and a direct 8-byte read could be
      // misaligned.
      std::memcpy(&word, aText.data() + i, sizeof(word));
      if (ovXmlWord::Has(word, '<') || ovXmlWord::Has(word, '>') || ovXmlWord::Has(word, '&') ||
          ovXmlWord::Has(word, '"') || ovXmlWord::Has(word, '\r'))
        break;
      i += 8;
    }
    // The word loop can end exactly at the end of the text, where there is no byte left to look
    // at.
    if (i == aText.size()) break;
    const char* escape;
    switch (aText[i]) {
      case '<': escape = "&lt;"; break;
      case '>': escape = "&gt;"; break;
      case '&': escape = "&amp;"; break;
      case '"': escape = "&quot;"; break;
      case '\r': escape = "&#13;"; break;
      default: continue;
    }
    aOut.append(aText.data() + plain, i - plain);
    aOut.append(escape);
    plain = i + 1;
  }
  aOut.append(aText.data() + plain, aText.size() - plain);
}

// An attribute value as libxml2 escapes it without a document: white
// space but the blank and every character past ASCII as references. The
// text is well-formed UTF-8 (checked before).
void AppendEscapedAttribute(std::string& aOut, std::string_view aText) {
  static const char kHex[] = "0123456789ABCDEF";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(aText.data());
  const unsigned char* end = p + aText.size();
  while (p < end) {
    unsigned c = *p;
    if (c >= 0x80) {
      // The lead byte gives the length and the top bits, and each following byte adds six. C3 A9
      // has length 2: C3 leaves 3, and 3 shifted by six with 29 hex added makes E9, written as a
      // hexadecimal reference.
      unsigned length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
      unsigned code = c & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
      for (unsigned i = 1; i < length; ++i) code = (code << 6) | (p[i] & 0x3F);
      p += length;
      char digits[8];
      int count = 0;
      do {
        // Digits come out lowest first and are appended in reverse. Four bytes carry at most 21
        // bits, which is six digits, so the array is large enough.
        digits[count++] = kHex[code & 0xF];
        code >>= 4;
      } while (code);
      aOut.append("&#x");
      while (count) aOut.push_back(digits[--count]);
      aOut.push_back(';');
      continue;
    }
    // The same test as in the run loop below, so a run takes in at least one byte and the outer
    // loop moves on.
    if (c >= 0x20 && c != '<' && c != '>' && c != '&' && c != '"') {
      // A run of bytes written as they are, appended at once.
      const unsigned char* run = p;
      while (p < end && *p >= 0x20 && *p < 0x80 && *p != '<' && *p != '>' && *p != '&' && *p != '"') ++p;
      aOut.append(reinterpret_cast<const char*>(run), size_t(p - run));
      continue;
    }
    switch (c) {
      case '<': aOut.append("&lt;"); break;
      case '>': aOut.append("&gt;"); break;
      case '&': aOut.append("&amp;"); break;
      case '"': aOut.append("&quot;"); break;
      case '\n': aOut.append("&#10;"); break;
      case '\r': aOut.append("&#13;"); break;
      case '\t': aOut.append("&#9;"); break;
      default: aOut.push_back(char(c));
    }
    ++p;
  }
}

// False does not mean the name is invalid: one with characters past ASCII also ends here, and
// CheckName then asks the full check.
bool IsAsciiNCName(std::string_view aName) {
  if (aName.empty()) return false;
  auto isStart = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!isStart(static_cast<unsigned char>(aName[0]))) return false;
  for (char ch : aName.substr(1)) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (!isStart(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

// Room for a typical packet from the start instead of growing several
// times: one writer is made for every packet sent.
ovXmlCompactWriter::ovXmlCompactWriter() { mOut.reserve(512); }

// mDepth counts the elements in both stores. The seventeenth open element, pushed at depth 16, is
// the first to go to mDeeper.
void ovXmlCompactWriter::PushOpen(size_t aStart, size_t aLength) {
  if (mDepth < kInPlace) mOpen[mDepth] = {aStart, aLength};
  else mDeeper.emplace_back(aStart, aLength);
  ++mDepth;
}

// Needs at least one open element, which EndElement makes sure of. Counting down first gives the
// index PushOpen used, so both pick the same store.
std::pair<size_t, size_t> ovXmlCompactWriter::PopOpen() {
  --mDepth;
  if (mDepth < kInPlace) return mOpen[mDepth];
  std::pair<size_t, size_t> last = mDeeper.back();
  mDeeper.pop_back();
  return last;
}

bool ovXmlCompactWriter::CheckName(std::string_view aName) {
  // Names of ASCII letters, digits, '_', '-' and '.' not starting with a
  // digit, '-' or '.' are NCNames: the common case needs no library call.
  if (IsAsciiNCName(aName)) return true;
  if (std::find(mValidNames.begin(), mValidNames.end(), aName) != mValidNames.end()) return true;
  if (!ovXmlTextWriter::IsNCName(nsDependentCSubstring(aName.data(), PRUint32(aName.size())))) return false;
  if (mValidNames.size() < kNamesKept) mValidNames.emplace_back(aName);
  return true;
}

void ovXmlCompactWriter::CloseStartTag() {
  if (!mStartTagOpen) return;
  mOut.push_back('>');
  mStartTagOpen = false;
}

nsresult ovXmlCompactWriter::StartElement(std::string_view aName) {
  if (!CheckName(aName)) return NS_ERROR_ILLEGAL_VALUE;
  CloseStartTag();
  mOut.push_back('<');
  // Recorded after the bracket and before the name, so the offset is that of the name's first
  // byte. An offset stays right when mOut grows and moves, where a pointer would not.
  PushOpen(mOut.size(), aName.size());
  mOut.append(aName);
  mStartTagOpen = true;
  return NS_OK;
}

nsresult ovXmlCompactWriter::WriteNamespace(std::string_view aUri) {
  // The tag stays open only until the next child, text or end of the element, so a later call is
  // refused.
  if (!mStartTagOpen) return NS_ERROR_FAILURE;
  if (!ovXmlTextWriter::IsCarriable(aUri)) return NS_ERROR_ILLEGAL_VALUE;
  mOut.append(" xmlns=\"");
  AppendEscapedAttribute(mOut, aUri);
  mOut.push_back('"');
  return NS_OK;
}

nsresult ovXmlCompactWriter::WriteText(std::string_view aText) {
  if (!mDepth) return NS_ERROR_FAILURE;
  if (!ovXmlTextWriter::IsCarriable(aText)) return NS_ERROR_ILLEGAL_VALUE;
  // This happens for an accepted empty text too, so such an element gets a full end tag instead of
  // the short form.
  CloseStartTag();
  AppendEscapedText(mOut, aText);
  return NS_OK;
}

nsresult ovXmlCompactWriter::EndElement() {
  if (!mDepth) return NS_ERROR_FAILURE;
  auto [start, length] = PopOpen();
  // A tag still open here belongs to the element being ended, as any child or text would have
  // closed it. The popped name is then not needed.
  if (mStartTagOpen) {
    mOut.append("/>");
    mStartTagOpen = false;
    return NS_OK;
  }
  mOut.append("</");
  // The name is copied from its own start tag. The methods here only append to mOut, so the
  // recorded place still holds it.
  mOut.append(mOut, start, length);
  mOut.push_back('>');
  return NS_OK;
}

// EndElement fails only at depth zero, which the loop condition rules out, so its result can be
// ignored and each turn closes one element, innermost first.
void ovXmlCompactWriter::EndDocument() {
  while (mDepth) EndElement();
  mOut.push_back('\n');
}
