// The text-to-HTML converter, `@ovelandi/core/txt-to-html-conv;1`
// (mozITXTToHTMLConv, plus FindURLInPlaintext). Only http, https, ftp and
// mailto addresses are linked, and only where the IO service accepts them;
// an "&" in an address is written as "&amp;". Text that reaches the
// converter from a peer must be converted with kEscapeHTML (16): without
// it "<", ">" and "&" are copied as they are. ScanHTML never turns an
// escaped character of the fragment's text into markup. Main thread (the
// IO service it asks is any-thread, but one converter is not shared).
//
// FindURLInPlaintext(text, length, position): when a URL's link text
// covers the position, aStart is the number of its characters before the
// position and aEnd the number after it; both -1 otherwise.
#ifndef OV_INCLUDE_OVITXTTOHTMLCONV_H_
#define OV_INCLUDE_OVITXTTOHTMLCONV_H_

#include "mozITXTToHTMLConv.h"

#define OV_TXTTOHTMLCONV_CONTRACTID "@ovelandi/core/txt-to-html-conv;1"
#define OV_TXTTOHTMLCONV_CID \
  { 0x1b1400b5, 0x58b2, 0x47e2, { 0xa0, 0xe7, 0xa3, 0xaa, 0x1f, 0x27, 0xf0, 0x11 } }

#define OV_ITXTTOHTMLCONV_IID \
  { 0x53593d02, 0xf4ba, 0x4c30, { 0xbc, 0x21, 0x4a, 0x36, 0x8d, 0x56, 0x1f, 0xf0 } }

class ovITXTToHTMLConv : public mozITXTToHTMLConv {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ITXTTOHTMLCONV_IID)

  NS_IMETHOD FindURLInPlaintext(const PRUnichar* aText, PRInt32 aLength, PRInt32 aPosition, PRInt32* aStart,
                                PRInt32* aEnd) = 0;
};

#define OV_DECL_OVITXTTOHTMLCONV                                                                           \
  NS_IMETHOD FindURLInPlaintext(const PRUnichar* aText, PRInt32 aLength, PRInt32 aPosition, PRInt32* aStart, \
                                PRInt32* aEnd) override;

#endif  // OV_INCLUDE_OVITXTTOHTMLCONV_H_
