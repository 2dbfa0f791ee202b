// One header field of a mail part: its name, its value as it goes on the
// wire (encoded when it is set) and its parameter list (the encoded text
// written after the value, without the first "; ").
//
// Values and parameters are UTF-8 (or the charset given); SetValue and
// SetParameter encode them as RFC 2047 words when they are not plain
// ASCII that fits the line, folding at 76 columns where the rules allow.
// A value that starts with an encoded word ("=?" after white space only)
// is taken as already encoded and copied. An encoding failure is logged
// and the value appended unencoded.
//
// Wire form: name ": " value, then "; " and the parameters when there are
// any, then CRLF (written by the SMTP client).
//
// No lock: one thread at a time uses a header (the owner of its part).
#ifndef OV_INCLUDE_OVIMAILPARTHEADER_H_
#define OV_INCLUDE_OVIMAILPARTHEADER_H_

#include "nsISupports.h"
#include "nsString.h"

// Header names are non-empty and shorter than this.
#define OV_MAIL_HEADER_MAX_NAME_LENGTH 72

#define OV_IMAILPARTHEADER_IID \
  { 0xb2edcc9b, 0x2a8f, 0x429e, { 0xa6, 0xc6, 0xc1, 0x71, 0x11, 0x8e, 0xff, 0xb4 } }

class ovIMailPartHeader : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IMAILPARTHEADER_IID)

  NS_IMETHOD GetName(nsACString& aName) = 0;
  // NS_ERROR_ILLEGAL_VALUE for an empty name or one of 72 characters or more.
  NS_IMETHOD SetName(const nsACString& aName) = 0;
  NS_IMETHOD GetValue(nsACString& aValue) = 0;
  // Appends the encoded value (after a space when there is one already).
  NS_IMETHOD SetValue(const nsACString& aValue, const nsACString& aCharset) = 0;
  // Appends name="encoded value" to the parameter list, on a continuation
  // line when it would not fit.
  NS_IMETHOD SetParameter(const nsACString& aName, const nsACString& aValue, const nsACString& aCharset) = 0;
  NS_IMETHOD GetParameters(nsACString& aParameters) = 0;
  // Replaces the parameter list with aParameters as it stands.
  NS_IMETHOD SetParameters(const nsACString& aParameters) = 0;
  // A copy of name, value and parameters sharing nothing with this one.
  NS_IMETHOD Clone(ovIMailPartHeader** aResult) = 0;
};

#define OV_DECL_OVIMAILPARTHEADER                                                                            \
  NS_IMETHOD GetName(nsACString& aName) override;                                                           \
  NS_IMETHOD SetName(const nsACString& aName) override;                                                     \
  NS_IMETHOD GetValue(nsACString& aValue) override;                                                         \
  NS_IMETHOD SetValue(const nsACString& aValue, const nsACString& aCharset) override;                       \
  NS_IMETHOD SetParameter(const nsACString& aName, const nsACString& aValue, const nsACString& aCharset)    \
      override;                                                                                             \
  NS_IMETHOD GetParameters(nsACString& aParameters) override;                                               \
  NS_IMETHOD SetParameters(const nsACString& aParameters) override;                                         \
  NS_IMETHOD Clone(ovIMailPartHeader** aResult) override;

#endif  // OV_INCLUDE_OVIMAILPARTHEADER_H_
