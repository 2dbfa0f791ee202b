// Base64 without the '=' fill, `@ovelandi/core/base64-utils;1`. Encode
// writes the standard alphabet of RFC 4648, or with aUrlSafe the URL- and
// filename-safe one ('-' and '_'); it never writes '='. Decode reads the
// standard alphabet, and with aUrlSafe both; a text whose length is a
// multiple of 4 may end in one or two '='. Any other character (white
// space included), a misplaced '=' or a length that leaves a remainder of
// 1 answers NS_ERROR_INVALID_ARG. Decoded arrays are allocated with
// nsMemory and freed by the caller. Stateless; any thread.
#ifndef OV_INCLUDE_OVIBASE64UTILS_H_
#define OV_INCLUDE_OVIBASE64UTILS_H_

#include "nsISupports.h"
#include "nsString.h"

#define OV_BASE64UTILS_CONTRACTID "@ovelandi/core/base64-utils;1"
#define OV_BASE64UTILS_CID \
  { 0x919caea1, 0x6e51, 0x47cf, { 0xa5, 0xe1, 0x20, 0xf9, 0x0c, 0xc9, 0x7e, 0x6b } }

#define OV_IBASE64UTILS_IID \
  { 0x4bd5ef59, 0x68c7, 0x4d65, { 0xa1, 0xea, 0x15, 0xbf, 0x28, 0x45, 0xba, 0x11 } }

class ovIBase64Utils : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBASE64UTILS_IID)

  NS_IMETHOD Encode(const PRUint8* aBytes, PRUint32 aLength, PRBool aUrlSafe, nsACString& aText) = 0;
  NS_IMETHOD EncodeString(const nsACString& aString, PRBool aUrlSafe, nsACString& aText) = 0;
  NS_IMETHOD Decode(const nsACString& aText, PRBool aUrlSafe, PRUint8** aBytes, PRUint32* aLength) = 0;
  // The decoded bytes, zero bytes included, as a string.
  NS_IMETHOD DecodeToString(const nsACString& aText, PRBool aUrlSafe, nsACString& aString) = 0;
};

#define OV_DECL_OVIBASE64UTILS                                                                         \
  NS_IMETHOD Encode(const PRUint8* aBytes, PRUint32 aLength, PRBool aUrlSafe, nsACString& aText) override; \
  NS_IMETHOD EncodeString(const nsACString& aString, PRBool aUrlSafe, nsACString& aText) override;       \
  NS_IMETHOD Decode(const nsACString& aText, PRBool aUrlSafe, PRUint8** aBytes, PRUint32* aLength) override; \
  NS_IMETHOD DecodeToString(const nsACString& aText, PRBool aUrlSafe, nsACString& aString) override;

#endif  // OV_INCLUDE_OVIBASE64UTILS_H_
