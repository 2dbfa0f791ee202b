// The Lexical Analyzer component: tokens and small patterns over UTF-8
// text from a stream (see ovILexicalAnalyzer.h). One thread at a time.
#ifndef OV_CORE_SRC_OVLEXICALANALYZER_H_
#define OV_CORE_SRC_OVLEXICALANALYZER_H_

#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "nsString.h"
#include "ovILexicalAnalyzer.h"

class ovLexicalAnalyzer final : public ovILexicalAnalyzer {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVILEXICALANALYZER

  ovLexicalAnalyzer() = default;

  // The class of a character, decided by its first byte.
  static PRUint32 ClassOf(unsigned char aLead);

 private:
  ~ovLexicalAnalyzer() = default;

  struct Match {
    bool accepted = false;
    bool append = false;
    size_t next = 0;
    nsresult refusal = NS_OK;
  };

  nsresult ReadChar();
  nsresult ReadExactly(char* aBuf, PRUint32 aCount);
  nsresult DryAnswer() const {
    return mMoreToCome ? NS_ERROR_IN_PROGRESS : OV_ERROR_LEXER_END_OF_INPUT;
  }
  void CompleteToken(nsACString& aText, PRUint32* aTokenType, bool aEnd);
  Match MatchAt(const char* aPattern, size_t aLength, size_t aPos, PRUint32 aType,
                const nsACString& aText) const;

  nsCOMPtr<nsIInputStream> mInput;
  bool mMoreToCome = false;
  nsCString mToken;
  PRUint32 mTokenType = 0;
  char mChar[6] = {};
  PRUint32 mCharLength = 0;
  bool mPushback = false;
  // A lead byte read while the rest of its character was not yet there.
  int mHeldLead = -1;
  PRUint32 mHeldLength = 0;
  bool mEndDelivered = true;
  // The last token handed out was exactly the current character, so a
  // refusal can give it back.
  bool mLastTokenSingle = false;
  // SkipTokensOfType that ran dry inside a word or number: the type it was
  // skipping and the type of the token it was in.
  PRUint32 mSkipFor = 0;
  PRUint32 mSkipIn = 0;
};

#endif  // OV_CORE_SRC_OVLEXICALANALYZER_H_
