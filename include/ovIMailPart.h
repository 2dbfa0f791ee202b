// One MIME entity of a mail message: headers (one per name, names compared
// without regard to case), contents and ordered subparts.
//
// The contents are raw text for text parts (transfer-encoded by
// EncodeContents just before they are written), base64 text for binary
// parts, the preamble for multiparts. The part owns its headers and
// subparts; a Clone shares nothing with the original, so a per-recipient
// substitution never touches the message it came from.
//
// No lock: a part tree is used by one thread at a time (the composer's,
// then the relay's or the SMTP client's, handed over without overlap).
#ifndef OV_INCLUDE_OVIMAILPART_H_
#define OV_INCLUDE_OVIMAILPART_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIInputStream;
class nsISimpleEnumerator;
class ovIMailPartHeader;

#define OV_IMAILPART_IID \
  { 0x7c1a319e, 0xbf2b, 0x4eaa, { 0x81, 0xb3, 0x55, 0xd1, 0x51, 0x09, 0x19, 0xec } }

class ovIMailPart : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IMAILPART_IID)

  // A new empty part appended to the subparts.
  NS_IMETHOD AddSubpart(ovIMailPart** aPart) = 0;
  // A new text part: Content-Type aContentType; charset="UTF-8",
  // quoted-printable transfer encoding, the text unencoded. aPart may be null.
  NS_IMETHOD AddTextSubpart(const nsACString& aContentType, const nsACString& aText, ovIMailPart** aPart) = 0;
  // A new base64 part of the stream's available bytes, with Content-ID
  // "<" escaped id ">" when aContentId is not empty. aPart may be null.
  NS_IMETHOD AddBinarySubpart(const nsACString& aContentType, const nsACString& aContentId, nsIInputStream* aStream,
                              ovIMailPart** aPart) = 0;
  // A new header replacing any of that name (value set when not empty).
  // NS_ERROR_ILLEGAL_VALUE for an invalid name. aHeader may be null.
  NS_IMETHOD SetHeader(const nsACString& aName, const nsACString& aValue, ovIMailPartHeader** aHeader) = 0;
  // NS_ERROR_NOT_AVAILABLE (0x80040111) when there is none of that name.
  NS_IMETHOD GetHeader(const nsACString& aName, ovIMailPartHeader** aHeader) = 0;
  NS_IMETHOD GetContents(nsACString& aText) = 0;
  NS_IMETHOD SetContents(const nsACString& aText) = 0;
  // Every occurrence, here and in every subpart in order; the first
  // failure is returned.
  NS_IMETHOD ReplaceInContents(const nsACString& aSearch, const nsACString& aReplacement) = 0;
  // Quoted-printable when the part's Content-Transfer-Encoding says so (any
  // case), then every line ended by CRLF.
  NS_IMETHOD EncodeContents() = 0;
  // The stream's available bytes as base64 lines of 76 characters, each
  // ended by CRLF. NS_ERROR_NULL_POINTER for no stream; a stream ending
  // before its available count: NS_ERROR_NOT_AVAILABLE.
  NS_IMETHOD SetContentsFromStream(nsIInputStream* aStream) = 0;
  // Over ovIMailPartHeader, in a stable order.
  NS_IMETHOD EnumerateHeaders(nsISimpleEnumerator** aResult) = 0;
  // Over ovIMailPart, in order.
  NS_IMETHOD EnumerateSubparts(nsISimpleEnumerator** aResult) = 0;
  NS_IMETHOD Clone(ovIMailPart** aResult) = 0;
};

#define OV_DECL_OVIMAILPART                                                                                  \
  NS_IMETHOD AddSubpart(ovIMailPart** aPart) override;                                                      \
  NS_IMETHOD AddTextSubpart(const nsACString& aContentType, const nsACString& aText, ovIMailPart** aPart)   \
      override;                                                                                             \
  NS_IMETHOD AddBinarySubpart(const nsACString& aContentType, const nsACString& aContentId,                 \
                              nsIInputStream* aStream, ovIMailPart** aPart) override;                       \
  NS_IMETHOD SetHeader(const nsACString& aName, const nsACString& aValue, ovIMailPartHeader** aHeader)      \
      override;                                                                                             \
  NS_IMETHOD GetHeader(const nsACString& aName, ovIMailPartHeader** aHeader) override;                      \
  NS_IMETHOD GetContents(nsACString& aText) override;                                                       \
  NS_IMETHOD SetContents(const nsACString& aText) override;                                                 \
  NS_IMETHOD ReplaceInContents(const nsACString& aSearch, const nsACString& aReplacement) override;          \
  NS_IMETHOD EncodeContents() override;                                                                     \
  NS_IMETHOD SetContentsFromStream(nsIInputStream* aStream) override;                                       \
  NS_IMETHOD EnumerateHeaders(nsISimpleEnumerator** aResult) override;                                      \
  NS_IMETHOD EnumerateSubparts(nsISimpleEnumerator** aResult) override;                                     \
  NS_IMETHOD Clone(ovIMailPart** aResult) override;

#endif  // OV_INCLUDE_OVIMAILPART_H_
