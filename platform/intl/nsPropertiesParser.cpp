#include "nsPropertiesParser.h"

#include <cstdio>

#include "nsString.h"

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\f'; }
bool IsLineEnd(char16_t c) { return c == u'\n' || c == u'\r'; }

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Walks the decoded text character by character, folding continued lines
// into one logical line and resolving escapes.
class LineReader {
 public:
  explicit LineReader(const std::u16string& aText) : mText(aText) {}

  bool AtEnd() const { return mPos >= mText.size(); }

  // Skips blank and comment lines; false at the end of the text.
  bool StartLogicalLine() {
    while (!AtEnd()) {
      while (!AtEnd() && IsBlank(mText[mPos])) ++mPos;
      if (AtEnd()) return false;
      char16_t c = mText[mPos];
      if (IsLineEnd(c)) {
        SkipLineEnd();
      } else if (c == u'#' || c == u'!') {
        while (!AtEnd() && !IsLineEnd(mText[mPos])) ++mPos;
      } else {
        return true;
      }
    }
    return false;
  }

  // The next character of the logical line. aEscaped tells whether it came
  // from an escape; false at the end of the logical line.
  bool Next(char16_t& aChar, bool& aEscaped) {
    for (;;) {
      if (AtEnd() || IsLineEnd(mText[mPos])) return false;
      char16_t c = mText[mPos++];
      if (c != u'\\') {
        aChar = c;
        aEscaped = false;
        return true;
      }
      if (AtEnd()) return false;
      char16_t e = mText[mPos];
      if (IsLineEnd(e)) {
        // Continuation: the next physical line's leading blanks go.
        SkipLineEnd();
        while (!AtEnd() && IsBlank(mText[mPos])) ++mPos;
        continue;
      }
      ++mPos;
      aEscaped = true;
      switch (e) {
        case u'n': aChar = u'\n'; break;
        case u't': aChar = u'\t'; break;
        case u'r': aChar = u'\r'; break;
        case u'f': aChar = u'\f'; break;
        case u'u': {
          PRUint32 v = 0;
          int digits = 0;
          while (digits < 4 && !AtEnd() && HexDigit(mText[mPos]) >= 0) {
            v = v * 16 + PRUint32(HexDigit(mText[mPos++]));
            ++digits;
          }
          aChar = digits ? char16_t(v) : u'u';
          break;
        }
        default: aChar = e;
      }
      return true;
    }
  }

  // Looks at the next raw character without consuming it (0 at line end).
  char16_t PeekRaw() const { return AtEnd() || IsLineEnd(mText[mPos]) ? 0 : mText[mPos]; }
  void SkipRaw() { ++mPos; }

  void FinishLine() {
    while (!AtEnd() && !IsLineEnd(mText[mPos])) ++mPos;
    SkipLineEnd();
  }

  // Skips blanks, also across continuation backslashes.
  void SkipBlanks() {
    for (;;) {
      while (!AtEnd() && IsBlank(mText[mPos])) ++mPos;
      if (mPos + 1 < mText.size() && mText[mPos] == u'\\' && IsLineEnd(mText[mPos + 1])) {
        ++mPos;
        SkipLineEnd();
        continue;
      }
      if (mPos + 1 == mText.size() && mText[mPos] == u'\\') {
        ++mPos;
        continue;
      }
      return;
    }
  }

 private:
  void SkipLineEnd() {
    if (AtEnd()) return;
    if (mText[mPos] == u'\r') {
      ++mPos;
      if (!AtEnd() && mText[mPos] == u'\n') ++mPos;
    } else if (mText[mPos] == u'\n') {
      ++mPos;
    }
  }

  const std::u16string& mText;
  size_t mPos = 0;
};

void AppendEscaped(std::string& aOut, char16_t aChar, bool aForceEscape) {
  switch (aChar) {
    case u'\\': aOut += "\\\\"; return;
    case u'\n': aOut += "\\n"; return;
    case u'\t': aOut += "\\t"; return;
    case u'\r': aOut += "\\r"; return;
    case u'\f': aOut += "\\f"; return;
    default: break;
  }
  if (aForceEscape || aChar < 0x20 || aChar > 0x7E) {
    char buf[7];
    snprintf(buf, sizeof(buf), "\\u%04X", unsigned(aChar));
    aOut += buf;
  } else {
    aOut.push_back(char(aChar));
  }
}

}  // namespace

void nsPropertiesParser::Parse(std::string_view aUtf8, const Sink& aSink) {
  nsString decoded;
  CopyUTF8toUTF16(nsCString(aUtf8.data(), PRUint32(aUtf8.size())), decoded);
  std::u16string text = std::move(decoded.Storage());
  if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);

  LineReader reader(text);
  while (reader.StartLogicalLine()) {
    std::u16string key;
    std::u16string value;
    char16_t c;
    bool escaped;
    bool separated = false;
    // Key: up to an unescaped '=', ':' or blank.
    for (;;) {
      char16_t raw = reader.PeekRaw();
      if (raw == u'=' || raw == u':') {
        reader.SkipRaw();
        separated = true;
        break;
      }
      if (IsBlank(raw)) break;
      if (!reader.Next(c, escaped)) break;
      key.push_back(c);
    }
    reader.SkipBlanks();
    if (!separated) {
      char16_t raw = reader.PeekRaw();
      if (raw == u'=' || raw == u':') {
        reader.SkipRaw();
        reader.SkipBlanks();
      }
    } else {
      reader.SkipBlanks();
    }
    // Value: the rest of the logical line, unescaped trailing blanks dropped.
    size_t keep = 0;
    while (reader.Next(c, escaped)) {
      value.push_back(c);
      if (escaped || !IsBlank(c)) keep = value.size();
    }
    value.resize(keep);
    reader.FinishLine();
    aSink(std::move(key), std::move(value));
  }
}

void nsPropertiesParser::AppendEntry(std::string& aOut, std::u16string_view aKey, std::u16string_view aValue) {
  for (size_t i = 0; i < aKey.size(); ++i) {
    char16_t c = aKey[i];
    bool special = c == u'=' || c == u':' || IsBlank(c) || (i == 0 && (c == u'#' || c == u'!'));
    AppendEscaped(aOut, c, special);
  }
  aOut += "=";
  for (size_t i = 0; i < aValue.size(); ++i) {
    char16_t c = aValue[i];
    // Blanks at either end would be dropped on reading.
    bool edge = IsBlank(c) && (i == 0 || i + 1 == aValue.size());
    AppendEscaped(aOut, c, edge);
  }
  aOut += "\n";
}
