/*
 * Checks the parser for properties text in both directions. Parse hands every entry to a callback,
 * which ParseText gathers in order; AppendEntry writes entries back as text. One table covers
 * single entries, a longer text covers comments and line ends, and a round trip joins writer and
 * parser.
 */
#include "nsPropertiesParser.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "nsString.h"

namespace {

using Entries = std::vector<std::pair<std::u16string, std::u16string>>;

// Keeps order and repeated keys, so tests see exactly what the parser reported.
Entries ParseText(std::string_view aText) {
  Entries out;
  nsPropertiesParser::Parse(aText, [&](std::u16string&& k, std::u16string&& v) {
    out.emplace_back(std::move(k), std::move(v));
  });
  return out;
}

// Serves as the readable form in failure messages and as the writer under test in the round trip.
std::string Show(const Entries& aEntries) {
  std::string out;
  for (const auto& [k, v] : aEntries) nsPropertiesParser::AppendEntry(out, k, v);
  return out;
}

TEST(nsPropertiesParserTest, OneEntryPerLogicalLine) {
  struct Case {
    const char* text;
    std::u16string key;
    std::u16string value;
  } cases[] = {
      {"key=value", u"key", u"value"},
      {"key:value", u"key", u"value"},
      {"key value", u"key", u"value"},
      {"  key  =  value  ", u"key", u"value"},
      {"key\t:\tvalue", u"key", u"value"},
      {"key  value with  inner  spaces", u"key", u"value with  inner  spaces"},
      {"key==v", u"key", u"=v"},
      {"key = :v", u"key", u":v"},
      {"key", u"key", u""},
      {"key=", u"key", u""},
      {"=lonely", u"", u"lonely"},
      {"a\\=b\\:c\\ d=e", u"a=b:c d", u"e"},
      {"k=\\u00e9\\u20AC", u"k", u"\u00E9\u20AC"},
      {"k=\\ud83d\\ude00", u"k", u"\U0001F600"},
      {"k=\\u41x", u"k", u"Ax"},
      {"k=\\uzz", u"k", u"uzz"},
      {"k=tab\\there\\nnew\\rret\\fform", u"k", u"tab\there\nnew\rret\fform"},
      {"k=back\\\\slash \\q", u"k", u"back\\slash q"},
      {"k=\\ lead and trail\\ ", u"k", u" lead and trail "},
      {"k=%S and %1$S %%", u"k", u"%S and %1$S %%"},
      {"k=one \\\n    two", u"k", u"one two"},
      {"k=one \\\r\n\ttwo\\\n three", u"k", u"one twothree"},
      {"k=ends with escaped backslash \\\\", u"k", u"ends with escaped backslash \\"},
      {"ke\\\n  y=v", u"key", u"v"},
      {"\xEF\xBB\xBFk=v", u"k", u"v"},
      {"k=\xC3\xA9t\xC3\xA9", u"k", u"\u00E9t\u00E9"},
      {"k=bad\xFFutf8", u"k", u"bad\uFFFDutf8"},
  };
  for (const Case& c : cases) {
    Entries e = ParseText(c.text);
    // Must hold before e[0] is read.
    ASSERT_EQ(e.size(), 1u) << c.text;
    EXPECT_TRUE(e[0].first == c.key) << c.text << " -> " << Show(e);
    EXPECT_TRUE(e[0].second == c.value) << c.text << " -> " << Show(e);
  }
}

TEST(nsPropertiesParserTest, CommentsBlankLinesAndLineEnds) {
  Entries e = ParseText(
      "# comment = no\n"
      "   ! also a comment\n"
      "\n"
      "a=1\r\n"
      "b=2\r"
      "c=3 # not a comment\n"
      "# continued comment lines do not continue \\\n"
      "d=4\n"
      "a=again");
  // Nine lines give five entries. A lone carriage return ends the line for b, the backslash ending
  // a comment does not swallow d, and the parser reports a twice, leaving duplicates to its
  // caller.
  Entries expected = {{u"a", u"1"}, {u"b", u"2"}, {u"c", u"3 # not a comment"}, {u"d", u"4"}, {u"a", u"again"}};
  EXPECT_TRUE(e == expected) << Show(e);
}

TEST(nsPropertiesParserTest, WrittenEntriesReadBackUnchanged) {
  // Strings with an embedded null or a lone surrogate are built with explicit lengths; a plain
  // pointer would stop at the null and lose the b.
  Entries values = {
      {u"plain", u"text"},
      {u"#hash", u"!bang"},
      {u"with = and : and space", u"  padded  "},
      {u"tab\tkey", u"\ttab\f"},
      {u"lines", u"one\ntwo\r\nthree\\"},
      {u"unicode\u00E9", u"\u20AC\U0001F600"},
      {std::u16string(1, char16_t(0xD800)), std::u16string(u"lone\xDC00", 5)},
      {u"", u""},
      {u"nul", std::u16string(u"a\0b", 3)},
  };
  std::string text = Show(values);
  // The written text must be pure ASCII, so characters such as U+20AC have to be escaped. The cast
  // matters because char may be signed, which would make high bytes negative.
  for (char c : text) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << text;
  Entries back = ParseText(text);
  ASSERT_EQ(back.size(), values.size()) << text;
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_TRUE(back[i] == values[i]) << i << "\n" << text;
  }
}

}  // namespace
