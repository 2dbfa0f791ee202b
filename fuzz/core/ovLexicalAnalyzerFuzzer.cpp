// Any text through the lexical analyzer: tokens put back together give the
// text (up to the first byte that cannot begin a character), END comes
// once, and patterns, the program's own and fuzzed ones, end without
// reading past the text.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/src/ovLexicalAnalyzer.h"
#include "nsCOMPtr.h"

namespace {

const char* const kPatterns[] = {"%d%e", "%*:", "[%*]", "%s/", "%d.", "%d ", " %*\r\n", "%s=",
                                 "%d-",  "%d",  "*?%*=", "%*&", "%*@", "%*%e", "%c%%", "%*"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize > 4096) return 0;
  std::string input(reinterpret_cast<const char*>(aData), aSize);
  // A pattern up to the first zero byte, then the text.
  size_t split = input.find('\0');
  std::string pattern = split == std::string::npos ? std::string() : input.substr(0, split);
  std::string text = split == std::string::npos ? input : input.substr(split + 1);

  nsCOMPtr<ovILexicalAnalyzer> lexer = new ovLexicalAnalyzer();
  if (NS_FAILED(lexer->InitWithString(nsCString(text)))) return 0;
  std::string joined;
  int ends = 0;
  nsresult rv;
  while (true) {
    nsCString token;
    PRUint32 type = 0;
    rv = lexer->NextToken(token, &type);
    if (NS_FAILED(rv)) break;
    if (type == ovILexicalAnalyzer::END) {
      if (!token.IsEmpty()) abort();
      ++ends;
    } else if (token.IsEmpty()) {
      abort();
    }
    joined += token.Storage();
  }
  if (rv == OV_ERROR_LEXER_END_OF_INPUT) {
    if (ends != 1 || joined.size() > text.size()) abort();
    // Only a character cut short by the end of the text is dropped.
    if (text.compare(0, joined.size(), joined) != 0 || text.size() - joined.size() > 5) abort();
  } else if (rv != NS_ERROR_CANNOT_CONVERT_DATA || ends != 0) {
    abort();
  }

  for (const char* p : kPatterns) {
    lexer->InitWithString(nsCString(text));
    nsCString result;
    for (int i = 0; i < 4; ++i)
      if (NS_FAILED(lexer->ScanPattern(p, result))) break;
  }
  lexer->InitWithString(nsCString(text));
  nsCString result;
  for (int i = 0; i < 8; ++i) {
    if (NS_FAILED(lexer->ScanPattern(pattern.c_str(), result))) break;
    if (result.Length() > text.size()) abort();
  }
  PRBool matched = PR_FALSE;
  lexer->InitWithString(nsCString(text));
  if (!pattern.empty()) lexer->ExpectString(pattern.c_str(), &matched);
  lexer->SkipTokensOfType(ovILexicalAnalyzer::SYMBOL);
  lexer->IsAtEnd(&matched);
  return 0;
}
