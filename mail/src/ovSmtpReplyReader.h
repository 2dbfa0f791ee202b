// Puts SMTP replies together from the bytes a server sends, however they
// are cut: a reply is its lines up to the first one that is not "NNN-"
// (a continuation); its code and text are those of that last line, read
// with the lexical analyzer. One thread at a time.
#ifndef OV_MAIL_SRC_OVSMTPREPLYREADER_H_
#define OV_MAIL_SRC_OVSMTPREPLYREADER_H_

#include "nsString.h"

class ovSmtpReplyReader {
 public:
  // Bytes of a reply never ended are refused beyond this.
  static constexpr PRUint32 kMaxPending = 64 * 1024;

  // Adds received bytes; NS_ERROR_UNEXPECTED once more than kMaxPending
  // wait for their reply's end.
  nsresult Append(const char* aBytes, PRUint32 aCount);
  // The next whole reply: NS_OK with *aComplete and its code and text, NS_OK
  // without *aComplete when none is whole yet, NS_ERROR_UNEXPECTED for a
  // last line that does not start with a number.
  nsresult Next(bool* aComplete, PRInt32* aCode, nsACString& aText);
  void Clear() { mPending.Truncate(); }

 private:
  nsCString mPending;
};

#endif  // OV_MAIL_SRC_OVSMTPREPLYREADER_H_
