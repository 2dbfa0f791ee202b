/*
 * Splits an input stream into words, integers, whitespace, symbols and one closing END token.
 * ReadChar delivers one UTF-8 character into mChar and can deliver it again after mPushback is
 * set; NextToken, ExpectString and SkipTokensOfType are built on it, and ScanPattern matches
 * NextToken's results against a pattern. Input may arrive in pieces: a partial token, a held lead
 * byte and the skip state survive a call that runs dry, so the caller can try again later.
 */
#include "ovLexicalAnalyzer.h"

#include <cstring>

#include "nsIStringInputStream.h"

#define OV_LOG_MODULE "lexer"

namespace {

// 0 for a byte that cannot begin a UTF-8 character.
PRUint32 SequenceLength(unsigned char aLead) {
  // The count of leading one bits gives the length. The old 5- and 6-byte forms are accepted too;
  // a continuation byte such as 0x80 gives 0.
  if (aLead < 0x80) return 1;
  if ((aLead & 0xE0) == 0xC0) return 2;
  if ((aLead & 0xF0) == 0xE0) return 3;
  if ((aLead & 0xF8) == 0xF0) return 4;
  if ((aLead & 0xFC) == 0xF8) return 5;
  if ((aLead & 0xFE) == 0xFC) return 6;
  return 0;
}

// Whether a character of class aClass goes on with a token of aTokenType.
bool Continues(PRUint32 aTokenType, PRUint32 aClass) {
  // Digits may follow in a word, but letters end a number: "ab12" is one token, "12ab" is two.
  if (aTokenType == ovILexicalAnalyzer::WORD)
    return aClass == ovILexicalAnalyzer::WORD || aClass == ovILexicalAnalyzer::INTEGER;
  if (aTokenType == ovILexicalAnalyzer::INTEGER) return aClass == ovILexicalAnalyzer::INTEGER;
  return false;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovLexicalAnalyzer, ovILexicalAnalyzer)

PRUint32 ovLexicalAnalyzer::ClassOf(unsigned char c) {
  if (c >= '0' && c <= '9') return INTEGER;
  if (c == '\t' || c == '\n' || c == '\r') return WHITESPACE;
  // The space, 0x20, is a SYMBOL here, not WHITESPACE. What no test names falls through to WORD:
  // letters, '_' (0x5F), '~' (0x7E), other control characters and lead bytes of multi-byte
  // characters.
  if ((c >= 0x20 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x5E) || c == 0x60 ||
      (c >= 0x7B && c <= 0x7D))
    return SYMBOL;
  return WORD;
}

NS_IMETHODIMP ovLexicalAnalyzer::Init(nsIInputStream* aInput, PRBool aMoreToCome) {
  NS_ENSURE_ARG(aInput);
  mInput = aInput;
  mMoreToCome = aMoreToCome;
  // An analyzer can be set up again, so anything left from the previous input is cleared.
  mToken.Truncate();
  mTokenType = 0;
  mCharLength = 0;
  mPushback = false;
  mHeldLead = -1;
  mHeldLength = 0;
  mEndDelivered = false;
  mLastTokenSingle = false;
  mSkipFor = mSkipIn = 0;
  return NS_OK;
}

NS_IMETHODIMP ovLexicalAnalyzer::InitWithString(const nsACString& aText) {
  nsCOMPtr<nsIInputStream> stream;
  nsresult rv = NS_NewCStringInputStream(getter_AddRefs(stream), aText);
  if (NS_FAILED(rv)) return rv;
  // The string is complete from the start, so no more input is announced.
  return Init(stream, PR_FALSE);
}

// A stream may return fewer bytes than asked for, so this repeats until aCount bytes are in.
nsresult ovLexicalAnalyzer::ReadExactly(char* aBuf, PRUint32 aCount) {
  while (aCount > 0) {
    PRUint32 got = 0;
    nsresult rv = mInput->Read(aBuf, aCount, &got);
    if (NS_FAILED(rv)) return rv;
    // The stream said these bytes were there.
    NS_ENSURE_TRUE(got > 0, NS_ERROR_UNEXPECTED);
    aBuf += got;
    aCount -= got;
  }
  return NS_OK;
}

nsresult ovLexicalAnalyzer::ReadChar() {
  // mChar and mCharLength still hold the last character, so giving it back needs just the flag.
  // There is room for one character, not more.
  if (mPushback) {
    mPushback = false;
    return NS_OK;
  }
  PRUint32 available = 0;
  nsresult rv = mInput->Available(&available);
  if (NS_FAILED(rv)) return rv;
  if (available == 0) return DryAnswer();

  PRUint32 length;
  if (mHeldLead < 0) {
    char lead = 0;
    PRUint32 got = 0;
    rv = mInput->Read(&lead, 1, &got);
    if (NS_FAILED(rv)) return rv;
    if (got == 0) return DryAnswer();
    length = SequenceLength(static_cast<unsigned char>(lead));
    if (length == 0) return NS_ERROR_CANNOT_CONVERT_DATA;
    // available was taken before the lead byte was read and includes it. If a 3-byte character has
    // just 2 bytes there, the lead is held and the call answers as dry.
    if (available < length) {
      mHeldLead = static_cast<unsigned char>(lead);
      mHeldLength = length;
      return DryAnswer();
    }
    mChar[0] = lead;
  } else {
    length = mHeldLength;
    // The held lead is already out of the stream, so a 3-byte character needs 2 more bytes. Until
    // they are there, the lead stays held.
    if (available < length - 1) return DryAnswer();
    mChar[0] = char(mHeldLead);
    mHeldLead = -1;
  }
  // The following bytes are taken as they come, not tested.
  rv = ReadExactly(mChar + 1, length - 1);
  if (NS_FAILED(rv)) return rv;
  mCharLength = length;
  return NS_OK;
}

void ovLexicalAnalyzer::CompleteToken(nsACString& aText, PRUint32* aTokenType, bool aEnd) {
  if (aEnd) {
    mTokenType = END;
    mToken.Truncate();
    mEndDelivered = true;
  }
  // True when the token is exactly the character still in mChar, so that pushback can restore it.
  // With mPushback set, mChar already holds the character after the token. This must be worked out
  // before mToken is cleared.
  mLastTokenSingle = !aEnd && !mPushback && mToken.Length() == mCharLength;
  aText.Assign(mToken);
  *aTokenType = mTokenType;
  mToken.Truncate();
  mTokenType = 0;
}

NS_IMETHODIMP ovLexicalAnalyzer::NextToken(nsACString& aText, PRUint32* aTokenType) {
  NS_ENSURE_TRUE(mInput, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_ARG(aTokenType);
  mSkipFor = mSkipIn = 0;
  while (true) {
    nsresult rv = ReadChar();
    if (rv == OV_ERROR_LEXER_END_OF_INPUT) {
      // The end of input first completes the token in progress; END follows on the next call.
      if (!mToken.IsEmpty()) {
        CompleteToken(aText, aTokenType, false);
        return NS_OK;
      }
      // END is handed out once; later calls get the error code.
      if (mEndDelivered) return rv;
      CompleteToken(aText, aTokenType, true);
      return NS_OK;
    }
    // A partial token stays for the next call.
    if (NS_FAILED(rv)) return rv;

    PRUint32 cls = ClassOf(static_cast<unsigned char>(mChar[0]));
    if (mToken.IsEmpty()) {
      mTokenType = cls;
      mToken.Append(mChar, mCharLength);
      // Whitespace and symbols are complete after one character, so two blanks give two tokens.
      if (cls == WHITESPACE || cls == SYMBOL) {
        CompleteToken(aText, aTokenType, false);
        return NS_OK;
      }
    } else if (!Continues(mTokenType, cls)) {
      // The character that ended the token belongs to the next one. For "12ab" this returns "12"
      // and keeps 'a' for the next call.
      mPushback = true;
      CompleteToken(aText, aTokenType, false);
      return NS_OK;
    } else {
      mToken.Append(mChar, mCharLength);
    }
  }
}

NS_IMETHODIMP ovLexicalAnalyzer::ExpectString(const char* aText, PRBool* aMatched) {
  NS_ENSURE_TRUE(mInput, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(aText && *aText, NS_ERROR_UNEXPECTED);
  NS_ENSURE_ARG_POINTER(aMatched);
  mSkipFor = mSkipIn = 0;
  size_t length = strlen(aText);
  size_t matched = 0;
  while (matched < length) {
    nsresult rv = ReadChar();
    if (NS_FAILED(rv)) return rv;
    // The length test comes first so that memcmp stays inside aText when a multi-byte character
    // meets the end of the expected text.
    if (mCharLength > length - matched || memcmp(mChar, aText + matched, mCharLength) != 0) {
      // Just the character that differs is given back. Expecting "abc" in "abd" uses up "ab" and
      // leaves 'd'.
      mPushback = true;
      *aMatched = PR_FALSE;
      return NS_OK;
    }
    matched += mCharLength;
  }
  *aMatched = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP ovLexicalAnalyzer::SkipTokensOfType(PRUint32 aType) {
  NS_ENSURE_TRUE(mInput, NS_ERROR_NOT_INITIALIZED);
  // A token begun by NextToken has to be finished first, or its characters would be split between
  // the two calls.
  NS_ENSURE_TRUE(mToken.IsEmpty(), NS_ERROR_FAILURE);
  NS_ENSURE_TRUE(aType != END, NS_ERROR_NOT_AVAILABLE);
  // Go on inside the word or number that an earlier call ran dry in.
  PRUint32 inToken = mSkipFor == aType ? mSkipIn : 0;
  mSkipFor = mSkipIn = 0;
  bool readAny = false;
  while (true) {
    nsresult rv = ReadChar();
    // Running out after some characters were skipped is success; the next call, which reads
    // nothing, reports the end.
    if (rv == OV_ERROR_LEXER_END_OF_INPUT) return readAny ? NS_OK : rv;
    if (NS_FAILED(rv)) {
      // Remembers that the input ran dry inside a token, so that digits arriving later still count
      // as part of a word such as "ab12".
      if (inToken) {
        mSkipFor = aType;
        mSkipIn = inToken;
      }
      return rv;
    }
    readAny = true;
    PRUint32 cls = ClassOf(static_cast<unsigned char>(mChar[0]));
    // This precedes the type test because a digit inside a word has class INTEGER and would
    // otherwise stop a skip of words.
    if (inToken && Continues(inToken, cls)) continue;
    if (cls != aType) {
      // The first character of another type is left for the next reader.
      mPushback = true;
      return NS_OK;
    }
    inToken = (cls == WORD || cls == INTEGER) ? cls : 0;
  }
}

NS_IMETHODIMP ovLexicalAnalyzer::IsAtEnd(PRBool* aAtEnd) {
  NS_ENSURE_TRUE(mInput, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_ARG_POINTER(aAtEnd);
  PRUint32 available = 0;
  nsresult rv = mInput->Available(&available);
  if (NS_FAILED(rv)) return rv;
  // A character given back is still to be read, even if the stream itself is empty.
  if (available > 0 || mPushback) {
    *aAtEnd = PR_FALSE;
    return NS_OK;
  }
  *aAtEnd = mEndDelivered ? PR_TRUE : PR_FALSE;
  // With more input announced, an empty stream proves nothing about the end, hence the different
  // code.
  return mMoreToCome ? NS_ERROR_IN_PROGRESS : NS_OK;
}

// One pattern element at aPos against one token. aPos == aLength is the
// end of the pattern, which only the END token matches.
ovLexicalAnalyzer::Match ovLexicalAnalyzer::MatchAt(const char* aPattern, size_t aLength, size_t aPos,
                                                    PRUint32 aType, const nsACString& aText) const {
  Match m;
  auto accept = [&](bool aAppend, size_t aNext) {
    m.accepted = true;
    m.append = aAppend;
    m.next = aNext;
    return m;
  };
  auto refuse = [&](nsresult aCode) {
    m.refusal = aCode;
    return m;
  };
  // A wildcard first lets the element after it try the token; when that
  // one accepts, both are used up and it decides on appending. Otherwise
  // the wildcard takes the token and stays.
  auto wildcard = [&](size_t aSelf, size_t aAfter, bool aAppendSelf) {
    // With "*%d", a word is refused by %d and the wildcard takes it; the integer 7 is accepted by
    // %d, which ends the wildcard and appends "7".
    Match after = MatchAt(aPattern, aLength, aAfter, aType, aText);
    // NS_ERROR_UNEXPECTED means a malformed pattern. It has to get through, or the wildcard would
    // swallow tokens in front of an element that can never match.
    if (after.accepted || after.refusal == NS_ERROR_UNEXPECTED) return after;
    return accept(aAppendSelf, aSelf);
  };

  if (aPos >= aLength) return aType == END ? accept(false, aPos) : refuse(OV_ERROR_LEXER_PATTERN_MISMATCH);
  char c = aPattern[aPos];
  // A plain '*' drops the tokens it takes, while "%*" below appends them.
  if (c == '*') return wildcard(aPos, aPos + 1, false);
  if (c != '%') {
    bool symbol = aType == SYMBOL && aText.Length() == 1 && aText.CharAt(0) == c;
    return (symbol || aType == WHITESPACE) ? accept(false, aPos + 1) : refuse(OV_ERROR_LEXER_PATTERN_MISMATCH);
  }
  // A '%' at the very end of the pattern has no letter to go with it.
  if (aPos + 1 >= aLength) return refuse(NS_ERROR_UNEXPECTED);
  size_t next = aPos + 2;
  switch (aPattern[aPos + 1]) {
    case 's':
      return aType == WORD ? accept(true, next) : refuse(OV_ERROR_LEXER_TOKEN_MISMATCH);
    case 'd':
      return aType == INTEGER ? accept(true, next) : refuse(OV_ERROR_LEXER_TOKEN_MISMATCH);
    case 'c':
      return aType == SYMBOL ? accept(true, next) : refuse(OV_ERROR_LEXER_TOKEN_MISMATCH);
    case 'e':
      return aType == END ? accept(false, next) : refuse(OV_ERROR_LEXER_PATTERN_MISMATCH);
    case '%':
      return (aType == SYMBOL && aText.EqualsLiteral("%")) ? accept(false, next)
                                                           : refuse(OV_ERROR_LEXER_PATTERN_MISMATCH);
    case '*':
      return wildcard(aPos, next, true);
    default:
      return refuse(NS_ERROR_UNEXPECTED);
  }
}

// Matches tokens against the pattern and collects the text of those the elements append. For
// "%s=%d" on "key=42;" the position goes 0, 2, 3, 5 and the result is "key42"; the ';' that ended
// the number stays pushed back.
NS_IMETHODIMP ovLexicalAnalyzer::ScanPattern(const char* aPattern, nsACString& aResult) {
  aResult.Truncate();
  NS_ENSURE_TRUE(mInput, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(aPattern, NS_ERROR_UNEXPECTED);
  size_t length = strlen(aPattern);
  size_t pos = 0;
  // An empty pattern succeeds without reading a token.
  if (length == 0) return NS_OK;
  nsCString text;
  while (true) {
    PRUint32 type = 0;
    nsresult rv = NextToken(text, &type);
    if (NS_FAILED(rv)) return rv;
    Match m = MatchAt(aPattern, length, pos, type, text);
    if (!m.accepted) {
      // Give a one-character token back for the next call. The characters
      // of a longer token are gone, and END stands for no character at all.
      if (type != END && mLastTokenSingle) mPushback = true;
      return m.refusal;
    }
    pos = m.next;
    // END can satisfy an element while others are still waiting, and no further token will come
    // for them, so the match fails.
    if (type == END) return pos >= length ? NS_OK : OV_ERROR_LEXER_PATTERN_MISMATCH;
    if (m.append) aResult.Append(text);
    // Stops as soon as the pattern is used up, so the rest of the input is left for later calls.
    if (pos >= length) return NS_OK;
  }
}
