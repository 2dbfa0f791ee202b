#include "mail/src/ovSmtpReplyReader.h"

#include <cstdlib>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "ovILexicalAnalyzer.h"
#include "ovLog.h"

#define OV_LOG_MODULE "mail"

nsresult ovSmtpReplyReader::Append(const char* aBytes, PRUint32 aCount) {
  mPending.Append(aBytes, aCount);
  NS_ENSURE_TRUE_LOGGED(mPending.Length() <= kMaxPending, "reply too long", NS_ERROR_UNEXPECTED);
  return NS_OK;
}

nsresult ovSmtpReplyReader::Next(bool* aComplete, PRInt32* aCode, nsACString& aText) {
  *aComplete = false;
  PRUint32 start = 0;
  PRInt32 end = -1;
  for (PRInt32 lf = mPending.FindChar('\n', start); lf >= 0; lf = mPending.FindChar('\n', start)) {
    const PRUint32 next = PRUint32(lf) + 1;
    const bool continued = next - start > 4 && mPending[start + 3] == '-';
    if (!continued) {
      end = PRInt32(next);
      break;
    }
    start = next;
  }
  if (end < 0) return NS_OK;
  nsCString line(Substring(mPending, start, PRUint32(end) - start));
  mPending.Cut(0, PRUint32(end));
  // Replies are ASCII; other bytes (which the lexer would take for broken
  // UTF-8) only ever stand in the text, which is logged.
  char* text = line.BeginWriting();
  for (PRUint32 i = 0; i < line.Length(); ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) text[i] = '?';

  nsresult rv;
  nsCOMPtr<ovILexicalAnalyzer> lexer = do_CreateInstance(OV_LEXICALANALYZER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = lexer->InitWithString(line);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString token;
  PRUint32 type = 0;
  rv = lexer->NextToken(token, &type);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(type == ovILexicalAnalyzer::INTEGER && token.Length() <= 9,
                        "tokenType == ovILexicalAnalyzer::INTEGER", NS_ERROR_UNEXPECTED);
  nsCString rest;
  if (NS_FAILED(lexer->ScanPattern(" %*\r\n", rest))) rest.Truncate();
  rest.Trim(" \t\r\n");
  *aCode = PRInt32(std::strtol(token.get(), nullptr, 10));
  aText = rest;
  *aComplete = true;
  return NS_OK;
}
