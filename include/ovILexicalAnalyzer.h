// Splits UTF-8 text from an input stream into tokens and matches token
// sequences against small patterns, `@ovelandi/core/lexical-analyzer;1`.
// One thread at a time; initialise again to start over on new input.
//
// Tokens: WORD (a letter, '_', '~', a control or non-ASCII character, then
// any run of those and digits), INTEGER (a run of digits), WHITESPACE (one
// TAB, LF or CR), SYMBOL (one punctuation character, the space included)
// and END (the end of the input, empty text). The analyzer reads the
// stream one character at a time and never reads ahead of what it hands
// out, except for the one character it may push back.
//
// With aMoreToCome the stream may grow later: running dry answers
// NS_ERROR_IN_PROGRESS, a partly read token survives, and END never comes.
// Without it the end of the stream gives END once, and
// OV_ERROR_LEXER_END_OF_INPUT after that.
//
// Patterns for ScanPattern, one token per element: "%s" a WORD, "%d" an
// INTEGER, "%c" a SYMBOL (each appended to the result; a token of another
// type is OV_ERROR_LEXER_TOKEN_MISMATCH), "%e" the END, "%%" a '%' symbol,
// any other character that symbol or any WHITESPACE token (a token that
// does not match is OV_ERROR_LEXER_PATTERN_MISMATCH, as is an input that
// ends before the pattern). "%*" and "*" take every token up to and
// including the first that the element after them accepts; "%*" appends
// the tokens it takes, "*" drops them. A refused one-character token is
// pushed back so that the next call reads it again.
#ifndef OV_INCLUDE_OVILEXICALANALYZER_H_
#define OV_INCLUDE_OVILEXICALANALYZER_H_

#include "nsISupports.h"
#include "nsString.h"
#include "ovCoreErrors.h"

class nsIInputStream;

#define OV_LEXICALANALYZER_CONTRACTID "@ovelandi/core/lexical-analyzer;1"
#define OV_LEXICALANALYZER_CID \
  { 0x3b1a40b5, 0x028b, 0x4343, { 0x90, 0x70, 0x49, 0x64, 0x0b, 0xa5, 0x4e, 0x73 } }

#define OV_ILEXICALANALYZER_IID \
  { 0x99872ed6, 0xdb97, 0x4d77, { 0xb1, 0x55, 0xdc, 0xce, 0xc7, 0xed, 0x10, 0xac } }

class ovILexicalAnalyzer : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ILEXICALANALYZER_IID)

  enum : PRUint32 { WORD = 1, INTEGER = 2, WHITESPACE = 3, SYMBOL = 4, END = 255 };

  NS_IMETHOD Init(nsIInputStream* aInput, PRBool aMoreToCome) = 0;
  // Reads a copy of aText, with no more to come.
  NS_IMETHOD InitWithString(const nsACString& aText) = 0;
  // A read failure (NS_ERROR_IN_PROGRESS among them) leaves the partly
  // gathered token in the analyzer; the next call continues it.
  NS_IMETHOD NextToken(nsACString& aText, PRUint32* aTokenType) = 0;
  // Compares characters (not tokens) with aText: *aMatched is false at the
  // first differing character, which is pushed back.
  NS_IMETHOD ExpectString(const char* aText, PRBool* aMatched) = 0;
  // Skips tokens of aType and stops before the first other one.
  NS_IMETHOD SkipTokensOfType(PRUint32 aType) = 0;
  // True once END was handed out; NS_ERROR_IN_PROGRESS (and false) when
  // nothing is buffered in more-to-come mode.
  NS_IMETHOD IsAtEnd(PRBool* aAtEnd) = 0;
  NS_IMETHOD ScanPattern(const char* aPattern, nsACString& aResult) = 0;
};

#define OV_DECL_OVILEXICALANALYZER                                           \
  NS_IMETHOD Init(nsIInputStream* aInput, PRBool aMoreToCome) override;      \
  NS_IMETHOD InitWithString(const nsACString& aText) override;               \
  NS_IMETHOD NextToken(nsACString& aText, PRUint32* aTokenType) override;    \
  NS_IMETHOD ExpectString(const char* aText, PRBool* aMatched) override;     \
  NS_IMETHOD SkipTokensOfType(PRUint32 aType) override;                      \
  NS_IMETHOD IsAtEnd(PRBool* aAtEnd) override;                               \
  NS_IMETHOD ScanPattern(const char* aPattern, nsACString& aResult) override;

#endif  // OV_INCLUDE_OVILEXICALANALYZER_H_
