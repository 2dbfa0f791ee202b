// Makes narrow text safe to embed in text and XML, `@ovelandi/core/utf8utils;1`:
// CleanUTF8 appends the text with every C0 control but TAB, LF and CR, and
// every ill-formed UTF-8 sequence (bad continuation, overlong form,
// surrogate, above U+10FFFF, cut short), replaced by U+FFFD (EF BF BD); the
// byte that ended an ill-formed sequence is looked at afresh. Valid UTF-8
// without controls comes out unchanged. Stateless; any thread.
#ifndef OV_INCLUDE_OVIUTF8UTILS_H_
#define OV_INCLUDE_OVIUTF8UTILS_H_

#include "nsISupports.h"
#include "nsString.h"

#define OV_UTF8UTILS_CONTRACTID "@ovelandi/core/utf8utils;1"
#define OV_UTF8UTILS_CID \
  { 0x6aaa27ca, 0xb44c, 0x4085, { 0xa4, 0x81, 0x13, 0xed, 0x9e, 0x13, 0x7e, 0x43 } }

#define OV_IUTF8UTILS_IID \
  { 0xbd06686f, 0xa331, 0x48a4, { 0xa7, 0xbc, 0x3d, 0x67, 0x59, 0x89, 0x13, 0x98 } }

class ovIUTF8Utils : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IUTF8UTILS_IID)

  NS_IMETHOD CleanUTF8(const nsACString& aText, nsACString& aResult) = 0;
};

#define OV_DECL_OVIUTF8UTILS NS_IMETHOD CleanUTF8(const nsACString& aText, nsACString& aResult) override;

#endif  // OV_INCLUDE_OVIUTF8UTILS_H_
