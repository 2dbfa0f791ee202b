/*
 * Feeds pref file text to nsPrefFileParser and compares the statements and errors it hands back.
 * ParseText collects both outputs into one Parsed, User builds an expected statement, and Describe
 * turns statements back into text, for failure messages and for the final round trip. The cases
 * cover values and escapes, comments, recovery after a malformed statement, input that ends inside
 * a comment or string, and writing followed by reading.
 */
#include "nsPrefFileParser.h"

#include <gtest/gtest.h>

namespace {

struct Parsed {
  std::vector<nsPrefStatement> statements;
  std::vector<nsPrefParseError> errors;
};

// Statements arrive one at a time through the callback and are moved into the list in that order;
// errors are added to the vector passed by pointer. Both can be filled by one call, as a bad
// statement doesn't stop the parse.
Parsed ParseText(std::string_view aText) {
  Parsed p;
  nsPrefFileParser::Parse(
      aText, [&](nsPrefStatement&& s) { p.statements.push_back(std::move(s)); }, &p.errors);
  return p;
}

nsPrefStatement User(std::string aName, nsPrefValue aValue) {
  return {nsPrefKind::eUser, std::move(aName), std::move(aValue)};
}

// Adds no separator of its own, so the output parses as a file only because AppendStatement ends
// each statement itself.
std::string Describe(const std::vector<nsPrefStatement>& aList) {
  std::string out;
  for (const auto& s : aList) nsPrefFileParser::AppendStatement(out, s.kind, s.name, s.value);
  return out;
}

TEST(nsPrefFileParserTest, ReadsEveryValueKindAndEscape) {
  struct Case {
    const char* text;
    nsPrefStatement expected;
  } cases[] = {
      {R"(user_pref("a.b", "plain");)", User("a.b", nsPrefValue::String("plain"))},
      {R"(user_pref("s", 'single "quoted"');)", User("s", nsPrefValue::String("single \"quoted\""))},
      {R"(user_pref("s", "q\"b\\n\n\r\t");)", User("s", nsPrefValue::String("q\"b\\n\n\r\t"))},
      {R"(user_pref("s", "\x41\u00e9\u20AC");)", User("s", nsPrefValue::String("A\xC3\xA9\xE2\x82\xAC"))},
      {R"(user_pref("s", "\ud83d\ude00");)", User("s", nsPrefValue::String("\xF0\x9F\x98\x80"))},
      {R"(user_pref("s", "\'\/");)", User("s", nsPrefValue::String("'/"))},
      {R"(user_pref("s", "");)", User("s", nsPrefValue::String(""))},
      {"user_pref(\"s\", \"raw \xC3\xA9\");", User("s", nsPrefValue::String("raw \xC3\xA9"))},
      {R"(user_pref("i", 42);)", User("i", nsPrefValue::Int(42))},
      {R"(user_pref("i", -7);)", User("i", nsPrefValue::Int(-7))},
      {R"(user_pref("i", +7);)", User("i", nsPrefValue::Int(7))},
      {R"(user_pref("i", 2147483647);)", User("i", nsPrefValue::Int(2147483647))},
      {R"(user_pref("i", -2147483648);)", User("i", nsPrefValue::Int(-2147483647 - 1))},
      {R"(user_pref("b", true);)", User("b", nsPrefValue::Bool(true))},
      {R"(user_pref("b", false);)", User("b", nsPrefValue::Bool(false))},
      {"  user_pref ( \"w\" ,\n\t 3 ) ;  ", User("w", nsPrefValue::Int(3))},
      {R"(pref("d", 1);)", {nsPrefKind::eDefault, "d", nsPrefValue::Int(1)}},
      {R"(sticky_pref("d", 1);)", {nsPrefKind::eDefault, "d", nsPrefValue::Int(1)}},
      {R"(lockPref("l", "x");)", {nsPrefKind::eLocked, "l", nsPrefValue::String("x")}},
  };
  for (const Case& c : cases) {
    Parsed p = ParseText(c.text);
    EXPECT_TRUE(p.errors.empty()) << c.text << ": " << (p.errors.empty() ? "" : p.errors[0].message);
    ASSERT_EQ(p.statements.size(), 1u) << c.text;
    EXPECT_TRUE(p.statements[0] == c.expected) << c.text << " gave " << Describe(p.statements);
  }
}

TEST(nsPrefFileParserTest, CommentsAreSkippedEverywhere) {
  Parsed p = ParseText(
      "// leading line comment\n"
      "# hash comment user_pref(\"no\", 1);\n"
      "/* block\n user_pref(\"no\", 2);\n*/ user_pref(/* inside */ \"a\", // tail\n 1);\n"
      "user_pref(\"b\", \"// not a comment /* nor this */\"); # after\n");
  EXPECT_TRUE(p.errors.empty());
  ASSERT_EQ(p.statements.size(), 2u);
  EXPECT_TRUE(p.statements[0] == User("a", nsPrefValue::Int(1)));
  EXPECT_EQ(p.statements[0].line, 5u);
  EXPECT_TRUE(p.statements[1] == User("b", nsPrefValue::String("// not a comment /* nor this */")));
  EXPECT_EQ(p.statements[1].line, 7u);
}

TEST(nsPrefFileParserTest, MalformedStatementsAreReportedAndSkipped) {
  struct Case {
    const char* bad;
    PRUint32 line;
  } cases[] = {
      {"user_pref(\"x\", 2147483648);", 1},
      {"user_pref(\"x\", -2147483649);", 1},
      {"user_pref(\"x\", 12abc);", 1},
      {"user_pref(\"x\", maybe);", 1},
      {"user_pref(\"x\" 1);", 1},
      {"user_pref(\"x\", 1)", 2},  // the ';' is missing: the next line's statement is lost with it
      {"user_pref(\"\", 1);", 1},
      {"user_pref(\"x\", \"\\u0000\");", 1},
      {"user_pref(\"x\", \"\\xZZ\");", 1},
      {"user_pref(\"x\", \"\\ud800\");", 1},
      {"user_pref(\"x\", \"\\udc00\");", 1},
      {"user_pref(x, 1);", 1},
      {"set_pref(\"x\", 1);", 1},
      {"user_pref(\"x\", );", 1},
  };
  for (const Case& c : cases) {
    std::string text = std::string("user_pref(\"before\", 1);\n") + c.bad + "\nuser_pref(\"after\", 2);\n";
    Parsed p = ParseText(text);
    // Exactly one error: skipping the rest of a bad statement must not raise further ones.
    ASSERT_EQ(p.errors.size(), 1u) << c.bad;
    EXPECT_EQ(p.errors[0].line, c.line + 1) << c.bad;
    ASSERT_GE(p.statements.size(), 1u) << c.bad;
    EXPECT_EQ(p.statements[0].name, "before");
    bool missingSemicolon = std::string_view(c.bad).back() != ';';
    if (missingSemicolon) {
      EXPECT_EQ(p.statements.size(), 1u) << c.bad;
    } else {
      ASSERT_EQ(p.statements.size(), 2u) << c.bad;
      EXPECT_TRUE(p.statements[1] == User("after", nsPrefValue::Int(2))) << c.bad;
    }
  }
}

TEST(nsPrefFileParserTest, UnclosedCommentOrStringEndsTheFile) {
  // In both texts the statement for "a" is complete before the open part begins, so it is still
  // delivered; the half-read "b" yields an error and no statement.
  for (const char* text : {"user_pref(\"a\", 1); /* never closed", "user_pref(\"a\", 1); user_pref(\"b\", \"open"}) {
    Parsed p = ParseText(text);
    EXPECT_EQ(p.errors.size(), 1u) << text;
    ASSERT_EQ(p.statements.size(), 1u) << text;
    EXPECT_EQ(p.statements[0].name, "a");
  }
}

TEST(nsPrefFileParserTest, WrittenStatementsReadBackUnchanged) {
  // Picked to strain the writer: quotes, backslashes and control characters need escaping, in
  // names as well as values, while comment marks inside a string must not be taken for comments
  // when read back.
  std::vector<nsPrefStatement> values = {
      User("quote\"and\\backslash", nsPrefValue::String("line\nfeed\rreturn\ttab")),
      User("control", nsPrefValue::String(std::string("\x01\x1F\x7F", 3))),
      User("utf8.\xC3\xA9", nsPrefValue::String("\xE2\x82\xAC \xF0\x9F\x98\x80")),
      User("comment.like", nsPrefValue::String("// /* */ #")),
      User("min", nsPrefValue::Int(-2147483647 - 1)),
      User("max", nsPrefValue::Int(2147483647)),
      User("flag", nsPrefValue::Bool(false)),
      {nsPrefKind::eDefault, "default", nsPrefValue::Bool(true)},
      {nsPrefKind::eLocked, "locked", nsPrefValue::String("'")},
  };
  std::string text = Describe(values);
  Parsed p = ParseText(text);
  EXPECT_TRUE(p.errors.empty()) << text;
  // Must stop the test on a mismatch, because the loop below indexes both lists with the same i
  // and so also checks that the order is kept.
  ASSERT_EQ(p.statements.size(), values.size()) << text;
  for (size_t i = 0; i < values.size(); ++i) EXPECT_TRUE(p.statements[i] == values[i]) << i << "\n" << text;
}

}  // namespace
