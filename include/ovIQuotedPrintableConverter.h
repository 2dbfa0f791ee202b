// Quoted-printable transfer encoding, `@ovelandi/quoted-printable-converter;1`.
// Encoding copies printable ASCII but "=", copies LF and CR as they are,
// escapes a TAB or space that stands before LF or CR, escapes every other
// byte as "=XX" (uppercase), and breaks lines with "=" LF so that no line
// is longer than 76 characters. Decoding takes either case of hex digits,
// drops soft line breaks, keeps an "=" that is not followed by two hex
// digits as written, and ends at an "=" that has fewer than two bytes after
// it. Decode hands out an nsMemory buffer (length + 1, NUL-terminated) that
// the caller frees; DecodeString refuses a result holding a NUL byte
// (NS_ERROR_FAILURE). The storage forms read a whole storage stream and
// hand out a new one. Stateless; any thread.
#ifndef OV_INCLUDE_OVIQUOTEDPRINTABLECONVERTER_H_
#define OV_INCLUDE_OVIQUOTEDPRINTABLECONVERTER_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIStorageStream;

#define OV_QUOTEDPRINTABLECONVERTER_CONTRACTID "@ovelandi/quoted-printable-converter;1"
#define OV_QUOTEDPRINTABLECONVERTER_CID \
  { 0x15377c5a, 0xee79, 0x4a04, { 0xa0, 0x43, 0xfe, 0x1f, 0x9d, 0xbb, 0xff, 0x35 } }

#define OV_IQUOTEDPRINTABLECONVERTER_IID \
  { 0x8cfa9285, 0x9c97, 0x482b, { 0xb5, 0x1c, 0x1b, 0xcf, 0xb1, 0x46, 0x20, 0x87 } }

class ovIQuotedPrintableConverter : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IQUOTEDPRINTABLECONVERTER_IID)

  NS_IMETHOD Encode(const PRUint8* aData, PRUint32 aLength, nsACString& aResult) = 0;
  NS_IMETHOD Decode(const nsACString& aText, PRUint8** aData, PRUint32* aLength) = 0;
  NS_IMETHOD EncodeString(const nsACString& aText, nsACString& aResult) = 0;
  NS_IMETHOD DecodeString(const nsACString& aText, nsACString& aResult) = 0;
  NS_IMETHOD EncodeStorage(nsIStorageStream* aStorage, nsIStorageStream** _retval) = 0;
  NS_IMETHOD DecodeStorage(nsIStorageStream* aStorage, nsIStorageStream** _retval) = 0;
};

#define OV_DECL_OVIQUOTEDPRINTABLECONVERTER                                                  \
  NS_IMETHOD Encode(const PRUint8* aData, PRUint32 aLength, nsACString& aResult) override;  \
  NS_IMETHOD Decode(const nsACString& aText, PRUint8** aData, PRUint32* aLength) override;  \
  NS_IMETHOD EncodeString(const nsACString& aText, nsACString& aResult) override;          \
  NS_IMETHOD DecodeString(const nsACString& aText, nsACString& aResult) override;          \
  NS_IMETHOD EncodeStorage(nsIStorageStream* aStorage, nsIStorageStream** _retval) override; \
  NS_IMETHOD DecodeStorage(nsIStorageStream* aStorage, nsIStorageStream** _retval) override;

#endif  // OV_INCLUDE_OVIQUOTEDPRINTABLECONVERTER_H_
