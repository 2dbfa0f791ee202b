// Reader and writer of .properties files (UTF-8): one entry per logical
// line, "key=value", "key:value" or "key value"; lines starting with # or !
// are comments; a line ending in an odd number of backslashes continues on
// the next one, whose leading blanks are dropped. Escapes in keys and
// values: \uXXXX (one to four hex digits), \n \t \r \f, and \c for any other
// c. Unescaped blanks around keys and values are not part of them.
// Malformed UTF-8 reads as U+FFFD; a leading byte-order mark is skipped.
#ifndef OV_PLATFORM_INTL_NSPROPERTIESPARSER_H_
#define OV_PLATFORM_INTL_NSPROPERTIESPARSER_H_

#include <functional>
#include <string>
#include <string_view>

#include "nscore.h"

class nsPropertiesParser {
 public:
  using Sink = std::function<void(std::u16string&& aKey, std::u16string&& aValue)>;

  // Every entry in file order; a later duplicate key is the caller's to
  // resolve (bundles keep the last one).
  static void Parse(std::string_view aUtf8, const Sink& aSink);

  // One entry and its line feed, in pure ASCII (everything else as \uXXXX),
  // which Parse reads back to the same key and value.
  static void AppendEntry(std::string& aOut, std::u16string_view aKey, std::u16string_view aValue);
};

#endif  // OV_PLATFORM_INTL_NSPROPERTIESPARSER_H_
