// Text forms of numbers, booleans, date-times and binary data,
// `@ovelandi/core/basic-type-converter-service;1`. Stateless; any thread.
//
// Numbers read as the C library scans "%lld" / "%lf": an empty text is 0,
// text after the number is ignored, and a text that does not start with a
// number answers NS_ERROR_FAILURE. A boolean is true exactly for "1".
// Date-times use the ISO 8601 form of ovIDateTime (an empty text is time
// 0). Binary data is kept byte for byte, not encoded.
#ifndef OV_INCLUDE_OVIBASICTYPECONVERTERSERVICE_H_
#define OV_INCLUDE_OVIBASICTYPECONVERTERSERVICE_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIStorageStream;
class ovIDateTime;

#define OV_BASICTYPECONVERTERSERVICE_CONTRACTID "@ovelandi/core/basic-type-converter-service;1"

#define OV_IBASICTYPECONVERTERSERVICE_IID \
  { 0xc255c51f, 0x6e7c, 0x4896, { 0xbf, 0xae, 0x18, 0x02, 0x08, 0x0b, 0xc8, 0x68 } }

class ovIBasicTypeConverterService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBASICTYPECONVERTERSERVICE_IID)

  NS_IMETHOD StringToInt64(const nsACString& aText, PRInt64* aResult) = 0;
  NS_IMETHOD StringToDouble(const nsACString& aText, double* aResult) = 0;
  NS_IMETHOD StringToBool(const nsACString& aText, PRBool* aResult) = 0;
  NS_IMETHOD StringToDateTime(const nsACString& aText, ovIDateTime** aResult) = 0;
  // A new binary storage holding the text's bytes; its writer is closed.
  NS_IMETHOD StringToBinary(const nsACString& aText, nsIStorageStream** aResult) = 0;
  NS_IMETHOD Int64ToString(PRInt64 aValue, nsACString& aResult) = 0;
  // Six decimals ("%lf").
  NS_IMETHOD DoubleToString(double aValue, nsACString& aResult) = 0;
  NS_IMETHOD BoolToString(PRBool aValue, nsACString& aResult) = 0;
  NS_IMETHOD DateTimeToString(ovIDateTime* aValue, nsACString& aResult) = 0;
  NS_IMETHOD BinaryToString(nsIStorageStream* aValue, nsACString& aResult) = 0;
};

#define OV_DECL_OVIBASICTYPECONVERTERSERVICE                                               \
  NS_IMETHOD StringToInt64(const nsACString& aText, PRInt64* aResult) override;            \
  NS_IMETHOD StringToDouble(const nsACString& aText, double* aResult) override;            \
  NS_IMETHOD StringToBool(const nsACString& aText, PRBool* aResult) override;              \
  NS_IMETHOD StringToDateTime(const nsACString& aText, ovIDateTime** aResult) override;    \
  NS_IMETHOD StringToBinary(const nsACString& aText, nsIStorageStream** aResult) override; \
  NS_IMETHOD Int64ToString(PRInt64 aValue, nsACString& aResult) override;                  \
  NS_IMETHOD DoubleToString(double aValue, nsACString& aResult) override;                  \
  NS_IMETHOD BoolToString(PRBool aValue, nsACString& aResult) override;                    \
  NS_IMETHOD DateTimeToString(ovIDateTime* aValue, nsACString& aResult) override;          \
  NS_IMETHOD BinaryToString(nsIStorageStream* aValue, nsACString& aResult) override;

#endif  // OV_INCLUDE_OVIBASICTYPECONVERTERSERVICE_H_
