/*
 * Exercises the narrow and wide string classes through their public calls: conversion between
 * UTF-8 and UTF-16, editing, searching, number parsing and printing, the void state and heap
 * copies. The conversion tests run tables of text pairs in both directions and compare the raw
 * contents from Storage(). Text that cannot be converted is replaced rather than refused, so those
 * cases check the exact number of replacement characters.
 */
#include "nsString.h"

#include <gtest/gtest.h>

namespace {

TEST(nsStringTest, Utf8Utf16Conversions) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const Case& c : cases) {
    nsCString narrow(c.utf8);
    NS_ConvertUTF8toUTF16 wide(narrow);
    EXPECT_TRUE(wide.Storage() == c.utf16) << c.utf8;
    NS_ConvertUTF16toUTF8 back(wide);
    EXPECT_EQ(back.Storage(), c.utf8);
    EXPECT_TRUE(IsUTF8(narrow));
  }
}

// Each byte that cannot be part of a valid sequence becomes its own U+FFFD. The truncated
// "\xE2\x82" therefore gives two of them, and the three bytes of an encoded surrogate give three.
TEST(nsStringTest, MalformedUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::u16string expected;
  } cases[] = {
      {"a\xFF" "b", u"a\uFFFDb"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},          // overlong "/"
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xE2\x82", u"\uFFFD\uFFFD"},          // truncated
  };
  for (const Case& c : cases) {
    nsCString narrow(c.bytes);
    EXPECT_FALSE(IsUTF8(narrow));
    EXPECT_TRUE(NS_ConvertUTF8toUTF16(narrow).Storage() == c.expected);
  }
  nsString lone;
  lone.Append(PRUnichar(0xD800));
  EXPECT_EQ(NS_ConvertUTF16toUTF8(lone).Storage(), "\xEF\xBF\xBD");
}

// Conversions append: runs of ASCII beside other characters, and text
// already in the destination, come out in order.
TEST(nsStringTest, ConversionsAppendAsciiRunsBesideOtherCharacters) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"a", u"a"},
      {"\xC3\xA9", u"\u00E9"},
      {"path/to/file.dat", u"path/to/file.dat"},
      {"\xC3\xA9" "abc", u"\u00E9" "abc"},
      {"abc" "\xC3\xA9", u"abc" "\u00E9"},
      {"ab" "\xE2\x82\xAC" "cd" "\xF0\x9F\x98\x80" "ef", u"ab\u20ACcd\U0001F600ef"},
      {"\x7F\xC2\x80\x01", u"\u007F\u0080\u0001"},
      {"x\xFFy", u"x\uFFFDy"},
  };
  for (const Case& c : cases) {
    // The destination starts out empty, ending in ASCII, or ending in a two-byte character, so
    // appending is tried after each kind of existing text.
    for (const std::string& before : {std::string(), std::string("head "), std::string("\xC3\xBC")}) {
      nsCString narrow(before);
      nsString wideBefore;
      CopyUTF8toUTF16(narrow, wideBefore);
      nsString wide(wideBefore);
      AppendUTF8toUTF16(nsCString(c.utf8), wide);
      EXPECT_TRUE(wide.Storage() == wideBefore.Storage() + c.utf16) << before << c.utf8;
      if (c.utf8 == "x\xFFy") continue;  // not UTF-8: no way back
      nsCString back(before);
      AppendUTF16toUTF8(nsString(c.utf16), back);
      EXPECT_EQ(back.Storage(), before + c.utf8);
    }
  }
  // A lone surrogate after an ASCII run, and one ending the text.
  nsString lone(u"ab");
  // 0xDC00 is a low surrogate with no high one before it, and 0xD800 below is a high one with
  // nothing after it. Each becomes the three bytes EF BF BD, and the "c" between them must
  // survive.
  lone.Append(PRUnichar(0xDC00));
  lone.Append(u'c');
  lone.Append(PRUnichar(0xD800));
  EXPECT_EQ(NS_ConvertUTF16toUTF8(lone).Storage(), "ab\xEF\xBF\xBD" "c\xEF\xBF\xBD");
}

TEST(nsStringTest, EditingAndSearching) {
  nsCString s("Hello, World");
  EXPECT_EQ(s.Find("World"), 7);
  EXPECT_EQ(s.Find("world"), -1);
  EXPECT_EQ(s.RFindChar('o'), 8);
  // Cut takes a start and a length: 7 characters from index 5 are ", World", which leaves "Hello".
  s.Cut(5, 7);
  EXPECT_TRUE(s.EqualsLiteral("Hello"));
  s.Insert(nsCString("!"), 5);
  s.Replace(0, 1, nsCString("J"));
  EXPECT_TRUE(s.Equals(nsCString("Jello!")));
  s.Truncate(3);
  EXPECT_TRUE(s.EqualsLiteral("Jel"));
  EXPECT_TRUE(nsCString("MiXeD").LowerCaseEqualsLiteral("mixed"));
  EXPECT_TRUE(nsCString("abc").EqualsIgnoreCase(nsCString("ABC")));
  nsCString t("  a  b\t c ");
  t.CompressWhitespace();
  EXPECT_TRUE(t.EqualsLiteral("a b c"));
  EXPECT_TRUE(StringBeginsWith(nsCString("prefix.rest"), NS_LITERAL_CSTRING("prefix.")));
  EXPECT_TRUE(StringEndsWith(nsCString("name.log"), NS_LITERAL_CSTRING(".log")));
  EXPECT_TRUE(Substring(nsCString("abcdef"), 2, 3).EqualsLiteral("cde"));
  // A start beyond the end gives an empty string instead of an error.
  EXPECT_TRUE(Substring(nsCString("abc"), 5).IsEmpty());
}

TEST(nsStringTest, Numbers) {
  struct Case {
    const char* text;
    bool ok;
    PRInt64 value;
  } cases[] = {
      {"12", true, 12}, {"-7", true, -7}, {" 42 ", true, 42}, {"", false, 0},
      {"12x", false, 0}, {"x", false, 0}, {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", false, 0},
  };
  for (const Case& c : cases) {
    PRInt32 err = 0;
    PRInt64 v = nsCString(c.text).ToInteger64(&err);
    // The error code is what tells a failure from a parsed value. Blanks around the digits are
    // accepted, but trailing letters, an empty text and INT64_MAX + 1 all fail.
    EXPECT_EQ(err == 0, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  PRInt32 err = 0;
  // 4294967296 is 2^32, one more than even an unsigned 32-bit integer can hold.
  nsCString("4294967296").ToInteger(&err);
  EXPECT_NE(err, 0) << "out of 32-bit range";
  nsCString n;
  // The smallest 64-bit value is written as a subtraction because the minus sign is not part of
  // the literal, and 9223372036854775808 alone does not fit a signed 64-bit type.
  n.AppendInt(PRInt64(-9223372036854775807LL - 1));
  EXPECT_TRUE(n.EqualsLiteral("-9223372036854775808"));
  n.Truncate();
  n.AppendInt(PRUint32(255), 16);
  EXPECT_TRUE(n.EqualsLiteral("ff"));
}

TEST(nsStringTest, VoidIsNotEmpty) {
  nsCString s;
  EXPECT_FALSE(s.IsVoid());
  // Void is a state on top of being empty: a void string also reports IsEmpty, and assigning text
  // ends the state.
  s.SetIsVoid(true);
  EXPECT_TRUE(s.IsVoid());
  EXPECT_TRUE(s.IsEmpty());
  s.Assign("x");
  EXPECT_FALSE(s.IsVoid());
}

TEST(nsStringTest, LiteralsAndHeapCopies) {
  NS_NAMED_LITERAL_STRING(wide, "w\u00E9");
  EXPECT_EQ(wide.Length(), 2u);
  char* c = ToNewCString(NS_LITERAL_CSTRING("abc"));
  EXPECT_STREQ(c, "abc");
  // The copy belongs to the caller and is released with free.
  free(c);
  char* u = ToNewUTF8String(wide);
  EXPECT_STREQ(u, "w\xC3\xA9");
  free(u);
}

}  // namespace
