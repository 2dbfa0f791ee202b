// Reader and writer of preference files: the defaults shipped in
// defaults/preferences/*.js and the profile's prefs.js. A file is a list of
// statements
//   pref("name", value);        a default value
//   user_pref("name", value);   a user value
//   lockPref("name", value);    a default value that user values cannot hide
// where value is a string ("..." or '...', escapes \" \' \\ \n \r \t \xHH
// \uXXXX), a 32-bit integer or true/false, and // # /* */ are comments.
// Names and string values are bytes, UTF-8 by convention.
#ifndef OV_PLATFORM_PREFS_NSPREFFILEPARSER_H_
#define OV_PLATFORM_PREFS_NSPREFFILEPARSER_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "nscore.h"

struct nsPrefValue {
  enum Type : PRUint8 { eString, eInt, eBool };
  Type type = eInt;
  std::string str;
  PRInt32 i = 0;
  bool b = false;

  static nsPrefValue String(std::string_view aText) {
    nsPrefValue v;
    v.type = eString;
    v.str = aText;
    return v;
  }
  static nsPrefValue Int(PRInt32 aValue) {
    nsPrefValue v;
    v.type = eInt;
    v.i = aValue;
    return v;
  }
  static nsPrefValue Bool(bool aValue) {
    nsPrefValue v;
    v.type = eBool;
    v.b = aValue;
    return v;
  }
  bool operator==(const nsPrefValue& aOther) const {
    if (type != aOther.type) return false;
    switch (type) {
      case eString: return str == aOther.str;
      case eInt: return i == aOther.i;
      case eBool: return b == aOther.b;
    }
    return false;
  }
  bool operator!=(const nsPrefValue& aOther) const { return !(*this == aOther); }
};

enum class nsPrefKind : PRUint8 { eDefault, eUser, eLocked };

struct nsPrefStatement {
  nsPrefKind kind = nsPrefKind::eDefault;
  std::string name;
  nsPrefValue value;
  PRUint32 line = 0;  // 1-based line of the statement's start
  bool operator==(const nsPrefStatement& aOther) const {
    return kind == aOther.kind && name == aOther.name && value == aOther.value;
  }
};

struct nsPrefParseError {
  PRUint32 line = 0;
  std::string message;
};

class nsPrefFileParser {
 public:
  using Sink = std::function<void(nsPrefStatement&&)>;

  // Hands every well-formed statement to aSink in file order. A malformed
  // statement is reported in aErrors (when given) and skipped up to the next
  // ';', so that one bad line does not lose the rest of a user's file.
  // Empty names and values holding a NUL byte are refused.
  static void Parse(std::string_view aText, const Sink& aSink, std::vector<nsPrefParseError>* aErrors);

  // One statement with its line feed, in the form Parse reads back to the
  // same name and value.
  static void AppendStatement(std::string& aOut, nsPrefKind aKind, std::string_view aName,
                              const nsPrefValue& aValue);
  static void AppendQuoted(std::string& aOut, std::string_view aText);
};

#endif  // OV_PLATFORM_PREFS_NSPREFFILEPARSER_H_
