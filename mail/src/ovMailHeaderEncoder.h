// The encoding of mail header values and parameters: RFC 2047 encoded
// words ("=?charset?Q?...?=" and "?B?"), folded so that lines stay within
// 76 columns, whole UTF-8 characters in each word.
//
// Columns are 1-based: aColumn is where the value's first character goes.
// Stateless; any thread. The quoted-printable converter does the Q words'
// byte escaping (the one converter of the system).
#ifndef OV_MAIL_SRC_OVMAILHEADERENCODER_H_
#define OV_MAIL_SRC_OVMAILHEADERENCODER_H_

#include "nsString.h"
#include "ovIQuotedPrintableConverter.h"

class ovMailHeaderEncoder {
 public:
  enum Kind { kPlain, kQ, kB };

  // The longest line the encoder aims at.
  static constexpr PRUint32 kLineLimit = 76;

  // Which encoding a value gets at aColumn in the header aHeaderName. A
  // value that is already encoded (white space, then "=?") is plain.
  static Kind Choose(const nsACString& aHeaderName, const nsACString& aValue, PRUint32 aColumn);

  // Appends aValue encoded as aKind to aResult. NS_ERROR_ILLEGAL_VALUE for
  // an empty charset; a converter failure is passed up (aResult then holds
  // part of the words).
  static nsresult Encode(Kind aKind, const nsACString& aCharset, const nsACString& aValue, PRUint32 aColumn,
                         ovIQuotedPrintableConverter* aConverter, nsACString& aResult);

  // Choose, then Encode.
  static nsresult EncodeValue(const nsACString& aHeaderName, const nsACString& aCharset, const nsACString& aValue,
                              PRUint32 aColumn, ovIQuotedPrintableConverter* aConverter, nsACString& aResult);

  // Where the next character of aText goes: the characters from its last LF
  // (that LF counted) to its end, or its whole length without LF.
  static PRUint32 ColumnAfter(const nsACString& aText);
};

#endif  // OV_MAIL_SRC_OVMAILHEADERENCODER_H_
