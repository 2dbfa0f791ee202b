/*
 * Reads preference files made of statements such as user_pref("name", 1); and writes statements in
 * the same syntax. Parse drives a Scanner over the text, and ParseStatement builds one statement
 * at a time from the scanner's token methods. Complete statements go to the sink in file order. A
 * faulty one is recorded and skipped, so later statements still count. AppendStatement and
 * AppendQuoted form the writing side and share no state with the reader.
 */
#include "nsPrefFileParser.h"

#include <cstdio>
#include <limits>

namespace {

// A cursor over text it does not own, so the text must outlive it. The token methods leave the
// position just behind what they consumed; after an error it stays where reading stopped, and
// SkipStatement goes on from there.
class Scanner {
 public:
  Scanner(std::string_view aText) : mText(aText) {}

  bool AtEnd() const { return mPos >= mText.size(); }
  PRUint32 Line() const { return mLine; }
  // Gives '\0' beyond the end, so callers can look ahead without bounds checks. A real NUL in the
  // text looks the same; AtEnd tells the two apart.
  char Peek(size_t aAhead = 0) const { return mPos + aAhead < mText.size() ? mText[mPos + aAhead] : '\0'; }
  // The position moves nowhere else, which keeps the line count right. At the end it does nothing.
  void Advance() {
    if (mPos < mText.size()) {
      if (mText[mPos] == '\n') ++mLine;
      ++mPos;
    }
  }

  // Skips blanks and comments; false on a comment that never ends.
  bool SkipSpace(std::string* aError) {
    // Loops because blanks and comments may alternate. A line comment stops before its line break,
    // which the next turn takes as a blank. At the end of the text Peek gives '\0', which leads to
    // the true return.
    for (;;) {
      char c = Peek();
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
        Advance();
      } else if (c == '#' || (c == '/' && Peek(1) == '/')) {
        while (!AtEnd() && Peek() != '\n') Advance();
      } else if (c == '/' && Peek(1) == '*') {
        Advance();
        Advance();
        while (!AtEnd() && !(Peek() == '*' && Peek(1) == '/')) Advance();
        if (AtEnd()) {
          *aError = "comment not closed";
          return false;
        }
        Advance();
        Advance();
      } else {
        return true;
      }
    }
  }

  // Allows blanks and comments before the character. A wrong character is not consumed, so if it
  // is a ';', SkipStatement still finds it.
  bool Expect(char aChar, std::string* aError) {
    if (!SkipSpace(aError)) return false;
    if (Peek() != aChar) {
      *aError = std::string("expected '") + aChar + "'";
      return false;
    }
    Advance();
    return true;
  }

  bool Identifier(std::string& aOut) {
    aOut.clear();
    while (IsWordChar(Peek())) {
      aOut.push_back(Peek());
      Advance();
    }
    return !aOut.empty();
  }

  // Accepts either quote, closed by the same kind, and stores the decoded text. Line breaks inside
  // are allowed. On failure aOut may hold part of the text.
  bool String(std::string& aOut, std::string* aError) {
    char quote = Peek();
    if (quote != '"' && quote != '\'') {
      *aError = "expected a string";
      return false;
    }
    Advance();
    aOut.clear();
    for (;;) {
      if (AtEnd()) {
        *aError = "string not closed";
        return false;
      }
      char c = Peek();
      Advance();
      if (c == quote) return true;
      // The end was ruled out above, so this is a real NUL byte in the file.
      if (c == '\0') {
        *aError = "NUL in string";
        return false;
      }
      if (c != '\\') {
        aOut.push_back(c);
        continue;
      }
      // A backslash was the last character: the next turn reports the string as not closed.
      if (AtEnd()) continue;
      char e = Peek();
      Advance();
      switch (e) {
        case 'n': aOut.push_back('\n'); break;
        case 'r': aOut.push_back('\r'); break;
        case 't': aOut.push_back('\t'); break;
        case 'x': {
          PRUint32 v;
          if (!Hex(2, v) || v == 0) {
            *aError = "bad \\x escape";
            return false;
          }
          aOut.push_back(char(v));
          break;
        }
        case 'u': {
          PRUint32 v;
          if (!Hex(4, v) || v == 0) {
            *aError = "bad \\u escape";
            return false;
          }
          if (v >= 0xD800 && v <= 0xDBFF) {
            PRUint32 low;
            if (Peek() != '\\' || Peek(1) != 'u') {
              *aError = "unpaired surrogate";
              return false;
            }
            Advance();
            Advance();
            if (!Hex(4, low) || low < 0xDC00 || low > 0xDFFF) {
              *aError = "unpaired surrogate";
              return false;
            }
            v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
          } else if (v >= 0xDC00 && v <= 0xDFFF) {
            *aError = "unpaired surrogate";
            return false;
          }
          AppendUTF8(v, aOut);
          break;
        }
        case '\0':
          *aError = "NUL in string";
          return false;
        default:
          // \" \' \\ and any other escaped character stand for themselves.
          aOut.push_back(e);
      }
    }
  }

  bool Integer(PRInt32& aOut, std::string* aError) {
    bool negative = false;
    if (Peek() == '+' || Peek() == '-') {
      negative = Peek() == '-';
      Advance();
    }
    if (Peek() < '0' || Peek() > '9') {
      *aError = "expected a value";
      return false;
    }
    PRInt64 v = 0;
    while (Peek() >= '0' && Peek() <= '9') {
      v = v * 10 + (Peek() - '0');
      Advance();
      // Checking after each digit stops long before 64 bits could overflow. 2147483648 must pass
      // here because it is valid with a minus sign; the test after the sign is applied refuses it
      // without one.
      if (v > PRInt64(std::numeric_limits<PRInt32>::max()) + 1) {
        *aError = "integer out of range";
        return false;
      }
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<PRInt32>::max()) {
      *aError = "integer out of range";
      return false;
    }
    // Refuses text such as 12px instead of reading it as 12.
    if (IsWordChar(Peek())) {
      *aError = "bad integer";
      return false;
    }
    aOut = PRInt32(v);
    return true;
  }

  // Error recovery: drop everything up to and including the next ';'.
  void SkipStatement() {
    while (!AtEnd() && Peek() != ';') Advance();
    Advance();
  }

  static bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }

 private:
  // Needs exactly aDigits digits in either case. On a bad one it returns false with the earlier
  // digits already consumed.
  bool Hex(int aDigits, PRUint32& aOut) {
    aOut = 0;
    for (int i = 0; i < aDigits; ++i) {
      char c = Peek();
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      aOut = aOut * 16 + PRUint32(d);
      Advance();
    }
    return true;
  }

  // Surrogates have been combined or refused by String, so values end at 0x10FFFF and four bytes
  // suffice. Example: 0xE9 becomes 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
  static void AppendUTF8(PRUint32 aCp, std::string& aOut) {
    if (aCp < 0x80) {
      aOut.push_back(char(aCp));
    } else if (aCp < 0x800) {
      aOut.push_back(char(0xC0 | (aCp >> 6)));
      aOut.push_back(char(0x80 | (aCp & 0x3F)));
    } else if (aCp < 0x10000) {
      aOut.push_back(char(0xE0 | (aCp >> 12)));
      aOut.push_back(char(0x80 | ((aCp >> 6) & 0x3F)));
      aOut.push_back(char(0x80 | (aCp & 0x3F)));
    } else {
      aOut.push_back(char(0xF0 | (aCp >> 18)));
      aOut.push_back(char(0x80 | ((aCp >> 12) & 0x3F)));
      aOut.push_back(char(0x80 | ((aCp >> 6) & 0x3F)));
      aOut.push_back(char(0x80 | (aCp & 0x3F)));
    }
  }

  std::string_view mText;
  size_t mPos = 0;
  PRUint32 mLine = 1;
};

// Fills aOut as it reads, so after a false return it may be incomplete and Parse drops it.
bool ParseStatement(Scanner& aScan, nsPrefStatement& aOut, std::string* aError) {
  std::string word;
  if (!aScan.Identifier(word)) {
    *aError = "expected pref, user_pref or lockPref";
    return false;
  }
  // Both words give the same kind, so the difference is not kept, and AppendStatement writes
  // "pref".
  if (word == "pref" || word == "sticky_pref") {
    aOut.kind = nsPrefKind::eDefault;
  } else if (word == "user_pref") {
    aOut.kind = nsPrefKind::eUser;
  } else if (word == "lockPref") {
    aOut.kind = nsPrefKind::eLocked;
  } else {
    *aError = "unknown statement " + word;
    return false;
  }
  if (!aScan.Expect('(', aError) || !aScan.SkipSpace(aError)) return false;
  if (!aScan.String(aOut.name, aError)) return false;
  if (aOut.name.empty()) {
    *aError = "empty preference name";
    return false;
  }
  if (!aScan.Expect(',', aError) || !aScan.SkipSpace(aError)) return false;
  char c = aScan.Peek();
  if (c == '"' || c == '\'') {
    aOut.value.type = nsPrefValue::eString;
    if (!aScan.String(aOut.value.str, aError)) return false;
  } else if (Scanner::IsWordChar(c) && !(c >= '0' && c <= '9')) {
    // A word that does not start with a digit must be true or false. Digits, signs and stray
    // characters go to Integer, which reports what is not a number.
    std::string literal;
    aScan.Identifier(literal);
    if (literal == "true" || literal == "false") {
      aOut.value = nsPrefValue::Bool(literal == "true");
    } else {
      *aError = "unknown value " + literal;
      return false;
    }
  } else {
    PRInt32 v;
    if (!aScan.Integer(v, aError)) return false;
    aOut.value = nsPrefValue::Int(v);
  }
  // The closing ';' is required, so a statement cut off at the end of the file is an error and
  // does not reach the sink.
  return aScan.Expect(')', aError) && aScan.Expect(';', aError);
}

}  // namespace

// Has no overall result: problems appear only in aErrors, which may be null. A comment that is not
// closed ends the reading, since it swallows the rest of the text.
void nsPrefFileParser::Parse(std::string_view aText, const Sink& aSink, std::vector<nsPrefParseError>* aErrors) {
  Scanner scan(aText);
  for (;;) {
    std::string error;
    if (!scan.SkipSpace(&error)) {
      if (aErrors) aErrors->push_back({scan.Line(), error});
      return;
    }
    if (scan.AtEnd()) return;
    nsPrefStatement statement;
    // The line where the statement begins; an error carries the line where reading stopped.
    statement.line = scan.Line();
    if (ParseStatement(scan, statement, &error)) {
      aSink(std::move(statement));
    } else {
      if (aErrors) aErrors->push_back({scan.Line(), error});
      // Moves on by at least one character unless the text is at its end, so the loop finishes.
      scan.SkipStatement();
    }
  }
}

void nsPrefFileParser::AppendQuoted(std::string& aOut, std::string_view aText) {
  aOut.push_back('"');
  for (char c : aText) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters.
    // Unsigned, they compare correctly and UTF-8 text is copied unchanged.
    unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': aOut += "\\\""; break;
      case '\\': aOut += "\\\\"; break;
      case '\n': aOut += "\\n"; break;
      case '\r': aOut += "\\r"; break;
      case '\t': aOut += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          // Room for the backslash, the x, two digits and the terminator: byte 0x1B becomes \x1B.
          char buf[5];
          snprintf(buf, sizeof(buf), "\\x%02X", u);
          aOut += buf;
        } else {
          aOut.push_back(c);
        }
    }
  }
  aOut.push_back('"');
}

// Appends one statement with its line break. The name is quoted like a string value, so quotes and
// backslashes in it are escaped as well.
void nsPrefFileParser::AppendStatement(std::string& aOut, nsPrefKind aKind, std::string_view aName,
                                       const nsPrefValue& aValue) {
  switch (aKind) {
    case nsPrefKind::eDefault: aOut += "pref("; break;
    case nsPrefKind::eUser: aOut += "user_pref("; break;
    case nsPrefKind::eLocked: aOut += "lockPref("; break;
  }
  AppendQuoted(aOut, aName);
  aOut += ", ";
  switch (aValue.type) {
    case nsPrefValue::eString: AppendQuoted(aOut, aValue.str); break;
    case nsPrefValue::eInt: aOut += std::to_string(aValue.i); break;
    case nsPrefValue::eBool: aOut += aValue.b ? "true" : "false"; break;
  }
  aOut += ");\n";
}
