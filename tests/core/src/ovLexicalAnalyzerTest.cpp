// The lexical analyzer: token classes, UTF-8 characters, patterns,
// character matching, skipping, and input that arrives in parts.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "CoreValueTestSupport.h"
#include "core/src/ovLexicalAnalyzer.h"
#include "nsIPipe.h"

using corevalues::Escaped;

namespace {

using Lexer = ovILexicalAnalyzer;

nsCOMPtr<Lexer> LexerOf(const std::string& aText) {
  nsCOMPtr<Lexer> lexer = new ovLexicalAnalyzer();
  EXPECT_EQ(lexer->InitWithString(nsCString(aText)), NS_OK);
  return lexer;
}

struct Token {
  PRUint32 type;
  std::string text;
  bool operator==(const Token& aOther) const { return type == aOther.type && text == aOther.text; }
};

void PrintTo(const Token& aToken, std::ostream* aOut) {
  *aOut << "{" << aToken.type << ", \"" << Escaped(aToken.text) << "\"}";
}

// Every token up to END, and the answer after it.
std::vector<Token> AllTokens(Lexer* aLexer, nsresult* aAfter) {
  std::vector<Token> tokens;
  while (true) {
    nsCString text;
    PRUint32 type = 0;
    nsresult rv = aLexer->NextToken(text, &type);
    if (NS_FAILED(rv)) {
      *aAfter = rv;
      return tokens;
    }
    tokens.push_back({type, text.Storage()});
    if (tokens.size() > 100) return tokens;
  }
}

TEST(LexicalAnalyzer, TokensOfEachClass) {
  struct TokenCase {
    std::string text;
    std::vector<Token> tokens;
  };
  const TokenCase cases[] = {
      {"abc123 45", {{Lexer::WORD, "abc123"}, {Lexer::SYMBOL, " "}, {Lexer::INTEGER, "45"}, {Lexer::END, ""}}},
      {"a_b", {{Lexer::WORD, "a_b"}, {Lexer::END, ""}}},
      {"12ab", {{Lexer::INTEGER, "12"}, {Lexer::WORD, "ab"}, {Lexer::END, ""}}},
      {"a-b", {{Lexer::WORD, "a"}, {Lexer::SYMBOL, "-"}, {Lexer::WORD, "b"}, {Lexer::END, ""}}},
      {"\t\t", {{Lexer::WHITESPACE, "\t"}, {Lexer::WHITESPACE, "\t"}, {Lexer::END, ""}}},
      {"\r\n", {{Lexer::WHITESPACE, "\r"}, {Lexer::WHITESPACE, "\n"}, {Lexer::END, ""}}},
      {"  ", {{Lexer::SYMBOL, " "}, {Lexer::SYMBOL, " "}, {Lexer::END, ""}}},
      {"caf\xc3\xa9s", {{Lexer::WORD, "caf\xc3\xa9s"}, {Lexer::END, ""}}},
      {"\xe2\x82\xac" "5", {{Lexer::WORD, "\xe2\x82\xac" "5"}, {Lexer::END, ""}}},
      {"~x\x7f", {{Lexer::WORD, "~x\x7f"}, {Lexer::END, ""}}},
      {"[a]{b}`^@", {{Lexer::SYMBOL, "["}, {Lexer::WORD, "a"}, {Lexer::SYMBOL, "]"}, {Lexer::SYMBOL, "{"},
                     {Lexer::WORD, "b"}, {Lexer::SYMBOL, "}"}, {Lexer::SYMBOL, "`"}, {Lexer::SYMBOL, "^"},
                     {Lexer::SYMBOL, "@"}, {Lexer::END, ""}}},
      {"", {{Lexer::END, ""}}},
  };
  for (const auto& c : cases) {
    auto lexer = LexerOf(c.text);
    nsresult after = NS_OK;
    EXPECT_EQ(AllTokens(lexer, &after), c.tokens) << Escaped(c.text);
    EXPECT_EQ(after, OV_ERROR_LEXER_END_OF_INPUT) << Escaped(c.text);
  }
}

TEST(LexicalAnalyzer, BytesThatCannotBeginACharacter) {
  for (const char* text : {"\x80", "ab\xbf", "\xfe", "\xff"}) {
    auto lexer = LexerOf(text);
    nsresult after = NS_OK;
    AllTokens(lexer, &after);
    EXPECT_EQ(after, NS_ERROR_CANNOT_CONVERT_DATA) << Escaped(text);
  }
}

TEST(LexicalAnalyzer, CallsBeforeInitAndBadArguments) {
  nsCOMPtr<Lexer> lexer = new ovLexicalAnalyzer();
  nsCString text;
  PRUint32 type = 0;
  PRBool flag = PR_FALSE;
  EXPECT_EQ(lexer->NextToken(text, &type), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(lexer->ExpectString("a", &flag), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(lexer->SkipTokensOfType(Lexer::SYMBOL), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(lexer->IsAtEnd(&flag), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(lexer->ScanPattern("%d", text), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(lexer->Init(nullptr, PR_FALSE), NS_ERROR_INVALID_ARG);
  ASSERT_EQ(lexer->InitWithString(nsCString("x")), NS_OK);
  EXPECT_EQ(lexer->NextToken(text, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(lexer->ExpectString(nullptr, &flag), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(lexer->ExpectString("", &flag), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(lexer->SkipTokensOfType(Lexer::END), NS_ERROR_NOT_AVAILABLE);
}

// One row is a series of patterns scanned in turn over one text, then the
// token that is read next.
TEST(LexicalAnalyzer, ScanPatterns) {
  struct Step {
    const char* pattern;
    nsresult rv;
    std::string result;
  };
  struct PatternCase {
    std::string text;
    std::vector<Step> steps;
    Token next;
  };
  const PatternCase cases[] = {
      {"8080", {{"%d%e", NS_OK, "8080"}}, {0, ""}},
      {"8080x", {{"%d%e", OV_ERROR_LEXER_PATTERN_MISMATCH, "8080"}}, {Lexer::WORD, "x"}},
      {"x", {{"%d%e", OV_ERROR_LEXER_TOKEN_MISMATCH, ""}}, {Lexer::WORD, "x"}},
      {"host:80", {{"%*:", NS_OK, "host"}, {"%d%e", NS_OK, "80"}}, {0, ""}},
      {"host", {{"%*:", OV_ERROR_LEXER_PATTERN_MISMATCH, "host"}}, {0, ""}},
      {"[::1]:8080", {{"[%*]", NS_OK, "::1"}, {":%d", NS_OK, "8080"}}, {Lexer::END, ""}},
      {" 2.0.0 OK here\r\n", {{" %*\r\n", NS_OK, "2.0.0 OK here"}}, {Lexer::END, ""}},
      {"HTTP/1.1 200 OK\r\n",
       {{"%s/", NS_OK, "HTTP"}, {"%d.", NS_OK, "1"}, {"%d ", NS_OK, "1"}, {"%d ", NS_OK, "200"}},
       {Lexer::WORD, "OK"}},
      {"bytes=0-499", {{"%s=", NS_OK, "bytes"}, {"%d-", NS_OK, "0"}, {"%d", NS_OK, "499"}}, {Lexer::END, ""}},
      {"/p/a?key=v1&x=2", {{"*?%*=", NS_OK, "key"}, {"%*&", NS_OK, "v1"}}, {Lexer::WORD, "x"}},
      {"rest of it", {{"%*%e", NS_OK, "rest of it"}}, {0, ""}},
      {"all of it", {{"%*", NS_OK, "all of it"}}, {0, ""}},
      {"skip me?", {{"*?", NS_OK, ""}}, {Lexer::END, ""}},
      {"50%", {{"%d%%%e", NS_OK, "50"}}, {0, ""}},
      {"50!", {{"%d%%", OV_ERROR_LEXER_PATTERN_MISMATCH, "50"}}, {Lexer::SYMBOL, "!"}},
      {"!", {{"%c", NS_OK, "!"}}, {Lexer::END, ""}},
      {"a", {{"%c", OV_ERROR_LEXER_TOKEN_MISMATCH, ""}}, {Lexer::WORD, "a"}},
      {":", {{"%s", OV_ERROR_LEXER_TOKEN_MISMATCH, ""}}, {Lexer::SYMBOL, ":"}},
      // A literal also matches any white-space token.
      {"a\tb", {{"%s:%s", NS_OK, "ab"}}, {Lexer::END, ""}},
      {"a;b", {{"%s:%s", OV_ERROR_LEXER_PATTERN_MISMATCH, "a"}}, {Lexer::SYMBOL, ";"}},
      // The input ending before the pattern gives no phantom character.
      {"80", {{"%d:%d", OV_ERROR_LEXER_PATTERN_MISMATCH, "80"}}, {0, ""}},
      {"ab", {{"%s%d", OV_ERROR_LEXER_TOKEN_MISMATCH, "ab"}}, {0, ""}},
      {"12", {{"%x", NS_ERROR_UNEXPECTED, ""}}, {Lexer::END, ""}},
      {"12", {{"%d%", NS_ERROR_UNEXPECTED, "12"}}, {0, ""}},
      {"12", {{"", NS_OK, ""}, {"%d", NS_OK, "12"}}, {Lexer::END, ""}},
  };
  for (const auto& c : cases) {
    auto lexer = LexerOf(c.text);
    for (const auto& step : c.steps) {
      nsCString result("stale");
      EXPECT_EQ(lexer->ScanPattern(step.pattern, result), step.rv) << Escaped(c.text) << " / " << Escaped(step.pattern);
      EXPECT_EQ(result.Storage(), step.result) << Escaped(c.text) << " / " << Escaped(step.pattern);
    }
    nsCString text;
    PRUint32 type = 0;
    nsresult rv = lexer->NextToken(text, &type);
    if (c.next.type == 0) {
      EXPECT_EQ(rv, OV_ERROR_LEXER_END_OF_INPUT) << Escaped(c.text) << " then " << type << " " << text.get();
    } else {
      EXPECT_EQ(rv, NS_OK) << Escaped(c.text);
      EXPECT_EQ((Token{type, text.Storage()}), c.next) << Escaped(c.text);
    }
  }
}

TEST(LexicalAnalyzer, ExpectStringComparesCharacters) {
  struct ExpectCase {
    std::string text;
    const char* expected;
    nsresult rv;
    bool matched;
    Token next;
  };
  const ExpectCase cases[] = {
      {"\r\n", "\r\n", NS_OK, true, {Lexer::END, ""}},
      {"\rX", "\r\n", NS_OK, false, {Lexer::WORD, "X"}},
      {"abcdef", "abc", NS_OK, true, {Lexer::WORD, "def"}},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t", NS_OK, true, {Lexer::WORD, "\xc3\xa9"}},
      {"\xc3\xa9", "\xc3\xa8", NS_OK, false, {Lexer::WORD, "\xc3\xa9"}},
      {"ab", "abc", OV_ERROR_LEXER_END_OF_INPUT, false, {Lexer::END, ""}},
  };
  for (const auto& c : cases) {
    auto lexer = LexerOf(c.text);
    PRBool matched = !c.matched;
    EXPECT_EQ(lexer->ExpectString(c.expected, &matched), c.rv) << Escaped(c.text);
    if (c.rv == NS_OK) {
      EXPECT_EQ(bool(matched), c.matched) << Escaped(c.text);
    }
    nsCString text;
    PRUint32 type = 0;
    EXPECT_EQ(lexer->NextToken(text, &type), NS_OK);
    EXPECT_EQ((Token{type, text.Storage()}), c.next) << Escaped(c.text);
  }
}

TEST(LexicalAnalyzer, SkipTokensOfType) {
  struct SkipCase {
    std::string text;
    PRUint32 type;
    nsresult rv;
    Token next;
  };
  const SkipCase cases[] = {
      {"   x", Lexer::SYMBOL, NS_OK, {Lexer::WORD, "x"}},
      {"\t\r\nabc", Lexer::WHITESPACE, NS_OK, {Lexer::WORD, "abc"}},
      {"ab12 x", Lexer::WORD, NS_OK, {Lexer::SYMBOL, " "}},
      {"12ab", Lexer::INTEGER, NS_OK, {Lexer::WORD, "ab"}},
      {"x", Lexer::SYMBOL, NS_OK, {Lexer::WORD, "x"}},
      {"   ", Lexer::SYMBOL, NS_OK, {Lexer::END, ""}},
      {"", Lexer::SYMBOL, OV_ERROR_LEXER_END_OF_INPUT, {Lexer::END, ""}},
  };
  for (const auto& c : cases) {
    auto lexer = LexerOf(c.text);
    EXPECT_EQ(lexer->SkipTokensOfType(c.type), c.rv) << Escaped(c.text);
    nsCString text;
    PRUint32 type = 0;
    EXPECT_EQ(lexer->NextToken(text, &type), NS_OK);
    EXPECT_EQ((Token{type, text.Storage()}), c.next) << Escaped(c.text);
  }
}

TEST(LexicalAnalyzer, IsAtEndOnlyAfterTheEndToken) {
  auto lexer = LexerOf("a");
  PRBool atEnd = PR_TRUE;
  EXPECT_EQ(lexer->IsAtEnd(&atEnd), NS_OK);
  EXPECT_FALSE(atEnd) << "bytes are still there";
  nsCString text;
  PRUint32 type = 0;
  ASSERT_EQ(lexer->NextToken(text, &type), NS_OK);
  EXPECT_EQ(lexer->IsAtEnd(&atEnd), NS_OK);
  EXPECT_FALSE(atEnd) << "END has not been handed out";
  ASSERT_EQ(lexer->NextToken(text, &type), NS_OK);
  ASSERT_EQ(type, Lexer::END);
  EXPECT_EQ(lexer->IsAtEnd(&atEnd), NS_OK);
  EXPECT_TRUE(atEnd);

  // A pushed-back character is not the end.
  auto pushed = LexerOf("a:");
  ASSERT_EQ(pushed->NextToken(text, &type), NS_OK);
  ASSERT_EQ(pushed->NextToken(text, &type), NS_OK);
  ASSERT_EQ(type, Lexer::SYMBOL);
  auto refused = LexerOf(":");
  EXPECT_EQ(refused->ScanPattern("%d", text), OV_ERROR_LEXER_TOKEN_MISMATCH);
  EXPECT_EQ(refused->IsAtEnd(&atEnd), NS_OK);
  EXPECT_FALSE(atEnd);
}

// A non-blocking pipe whose writer the test drives: the analyzer sees the
// text arrive in parts.
class MoreToCome : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NS_NewPipe(getter_AddRefs(mIn), getter_AddRefs(mOut), 0, 0, PR_TRUE, PR_FALSE), NS_OK);
    mLexer = new ovLexicalAnalyzer();
    ASSERT_EQ(mLexer->Init(mIn, PR_TRUE), NS_OK);
  }
  void Write(const std::string& aBytes) {
    PRUint32 n = 0;
    ASSERT_EQ(mOut->Write(aBytes.data(), PRUint32(aBytes.size()), &n), NS_OK);
    ASSERT_EQ(n, aBytes.size());
  }
  nsresult Next(Token* aToken) {
    nsCString text;
    PRUint32 type = 0;
    nsresult rv = mLexer->NextToken(text, &type);
    *aToken = {type, text.Storage()};
    return rv;
  }

  nsCOMPtr<nsIInputStream> mIn;
  nsCOMPtr<nsIOutputStream> mOut;
  nsCOMPtr<Lexer> mLexer;
};

TEST_F(MoreToCome, APartialWordSurvivesUntilItEnds) {
  Token token;
  EXPECT_EQ(Next(&token), NS_ERROR_IN_PROGRESS);
  Write("ab");
  EXPECT_EQ(Next(&token), NS_ERROR_IN_PROGRESS);
  // Something partly gathered: skipping is refused.
  EXPECT_EQ(mLexer->SkipTokensOfType(Lexer::SYMBOL), NS_ERROR_FAILURE);
  Write("cd");
  EXPECT_EQ(Next(&token), NS_ERROR_IN_PROGRESS);
  Write(" ");
  ASSERT_EQ(Next(&token), NS_OK);
  EXPECT_EQ(token, (Token{Lexer::WORD, "abcd"}));
  ASSERT_EQ(Next(&token), NS_OK);
  EXPECT_EQ(token, (Token{Lexer::SYMBOL, " "}));
  EXPECT_EQ(Next(&token), NS_ERROR_IN_PROGRESS) << "never END while more may come";
  PRBool atEnd = PR_TRUE;
  EXPECT_EQ(mLexer->IsAtEnd(&atEnd), NS_ERROR_IN_PROGRESS);
  EXPECT_FALSE(atEnd);
}

TEST_F(MoreToCome, ACharacterIsDeliveredOnceItsLastByteArrives) {
  PRBool matched = PR_FALSE;
  Write("\xe2\x82");
  EXPECT_EQ(mLexer->ExpectString("\xe2\x82\xac", &matched), NS_ERROR_IN_PROGRESS);
  Write("\xac");
  EXPECT_EQ(mLexer->ExpectString("\xe2\x82\xac", &matched), NS_OK);
  EXPECT_TRUE(matched);
}

TEST_F(MoreToCome, SkippingGoesOnInsideAWordAcrossParts) {
  Write("ab");
  EXPECT_EQ(mLexer->SkipTokensOfType(Lexer::WORD), NS_ERROR_IN_PROGRESS);
  Write("12 x");
  EXPECT_EQ(mLexer->SkipTokensOfType(Lexer::WORD), NS_OK);
  Token token;
  ASSERT_EQ(Next(&token), NS_OK);
  EXPECT_EQ(token, (Token{Lexer::SYMBOL, " "})) << "the digits belonged to the word being skipped";
}

TEST_F(MoreToCome, ReinitialisingStartsOver) {
  Write("ab");
  Token token;
  EXPECT_EQ(Next(&token), NS_ERROR_IN_PROGRESS);
  ASSERT_EQ(mLexer->InitWithString(nsCString("7")), NS_OK);
  ASSERT_EQ(Next(&token), NS_OK);
  EXPECT_EQ(token, (Token{Lexer::INTEGER, "7"}));
  ASSERT_EQ(Next(&token), NS_OK);
  EXPECT_EQ(token.type, Lexer::END);
}

}  // namespace
