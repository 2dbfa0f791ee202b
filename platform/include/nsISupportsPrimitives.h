// Boxed values, for passing plain data where an object is expected
// (enumerator elements, observer subjects, variants). Each kind has its
// component "@mozilla.org/supports-<kind>;1"; ToString gives the value as
// text (freed with nsMemory). A fresh box holds zero / the empty string.
#ifndef OV_PLATFORM_NSISUPPORTSPRIMITIVES_H_
#define OV_PLATFORM_NSISUPPORTSPRIMITIVES_H_

#include "nsISupports.h"
#include "nsString.h"

// Declares the interfaces through which a plain value travels as a reference-counted object. Code
// that receives one as nsISupports queries for nsISupportsPrimitive, reads the type code with
// GetType, then queries for the matching typed interface, because the base gives no access to the
// value itself. The typed interfaces are siblings under that base, pairing GetData with SetData
// and adding ToString. The contract and class IDs name the components that create boxes, and two
// functions create filled string boxes directly.
#define NS_ISUPPORTSPRIMITIVE_IID \
  { 0x13fbb207, 0x974f, 0x476a, { 0x97, 0x69, 0x3a, 0xfc, 0xdc, 0x2e, 0xfd, 0x6f } }

class nsISupportsPrimitive : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISUPPORTSPRIMITIVE_IID)

  enum : PRUint16 {
    // Numbering starts at 1, so a zeroed PRUint16 matches no kind. These codes are separate from
    // the VTYPE codes of nsIDataType and the two must not be mixed: 7 is TYPE_PRUINT32 here but
    // VTYPE_UINT64 there.
    TYPE_ID = 1,
    // Codes 2 and 3 differ in character width: 2 goes with nsISupportsCString, whose ToString
    // yields char, and 3 with nsISupportsString, whose ToString yields PRUnichar.
    TYPE_CSTRING = 2,
    TYPE_STRING = 3,
    TYPE_PRBOOL = 4,
    TYPE_PRUINT8 = 5,
    TYPE_PRUINT16 = 6,
    TYPE_PRUINT32 = 7,
    TYPE_PRUINT64 = 8,
    // PRTime is a signed 64-bit integer in NSPR, so this code, not the C++ type, tells a time from
    // a TYPE_PRINT64 number.
    TYPE_PRTIME = 9,
    TYPE_CHAR = 10,
    TYPE_PRINT16 = 11,
    TYPE_PRINT32 = 12,
    TYPE_PRINT64 = 13,
    TYPE_FLOAT = 14,
    TYPE_DOUBLE = 15,
    TYPE_VOID = 16,
    TYPE_INTERFACE_POINTER = 17
  };

  NS_IMETHOD GetType(PRUint16* aType) = 0;
};

// Covers GetType alone. An implementing class still declares GetData, SetData and ToString itself,
// since their types vary by kind, and stays abstract until it does.
#define NS_DECL_NSISUPPORTSPRIMITIVE NS_IMETHOD GetType(PRUint16* aType) override;

// Scalar kinds share one shape: GetData(T*), SetData(T), ToString(char**).
#define NS_SUPPORTS_PRIMITIVE_SCALAR(_iface, _type, _iid)        \
  class _iface : public nsISupportsPrimitive {                   \
   public:                                                       \
    static constexpr nsIID kIID = _iid;                          \
    static const nsIID& GetIID() { return kIID; }                \
    NS_IMETHOD GetData(_type* aData) = 0;                        \
    NS_IMETHOD SetData(_type aData) = 0;                         \
    NS_IMETHOD ToString(char** aResult) = 0;                     \
  };

#define NS_ISUPPORTSPRBOOL_IID \
  { 0x125f37a9, 0x0613, 0x4852, { 0xaf, 0x9b, 0xaa, 0x97, 0x24, 0x1f, 0xdf, 0x04 } }
#define NS_ISUPPORTSPRUINT8_IID \
  { 0x76226919, 0x67f3, 0x404b, { 0xa1, 0x71, 0x7b, 0x4b, 0x62, 0x89, 0x49, 0xe2 } }
#define NS_ISUPPORTSPRUINT16_IID \
  { 0x3d54a143, 0xd77a, 0x4634, { 0x96, 0xce, 0xf7, 0xf8, 0x47, 0x91, 0x6a, 0xa7 } }
#define NS_ISUPPORTSPRUINT32_IID \
  { 0x23d930e8, 0x59e0, 0x49ac, { 0x83, 0xa7, 0xec, 0x28, 0xa0, 0x29, 0x36, 0xd0 } }
#define NS_ISUPPORTSPRUINT64_IID \
  { 0xf50547cf, 0x3df9, 0x42d3, { 0x99, 0x47, 0x17, 0x0b, 0xd8, 0x81, 0x29, 0xa8 } }
#define NS_ISUPPORTSPRINT16_IID \
  { 0xb3e5230c, 0x739f, 0x4e67, { 0xa0, 0xe4, 0xed, 0xb8, 0x73, 0xbf, 0x25, 0xc6 } }
#define NS_ISUPPORTSPRINT32_IID \
  { 0x89c22870, 0x1e08, 0x4c3d, { 0xbd, 0xaa, 0x9c, 0x23, 0xe5, 0x1e, 0xc4, 0x2d } }
#define NS_ISUPPORTSPRINT64_IID \
  { 0xa3dc1fad, 0x82b2, 0x4212, { 0x82, 0xeb, 0x43, 0xd7, 0x57, 0xea, 0x80, 0x2c } }
#define NS_ISUPPORTSDOUBLE_IID \
  { 0x7089d30b, 0xf497, 0x495b, { 0xbe, 0x8d, 0x2c, 0x6b, 0xff, 0x8a, 0x10, 0x4c } }

// Each use expands to a complete class with its own closing semicolon, so none follows here. The
// IID is passed by macro name: arguments are separated before they are expanded, whereas a brace
// list written in place would be split at its commas.
NS_SUPPORTS_PRIMITIVE_SCALAR(nsISupportsPRBool, PRBool, NS_ISUPPORTSPRBOOL_IID)
NS_SUPPORTS_PRIMITIVE_SCALAR(nsISupportsPRUint8, PRUint8, NS_ISUPPORTSPRUINT8_IID)
NS_SUPPORTS_PRIMITIVE_SCALAR(nsISupportsPRUint16, PRUint16, NS_ISUPPORTSPRUINT16_IID)
NS_SUPPORTS_PRIMITIVE_SCALAR(nsISupportsPRUint32, PRUint32, NS_ISUPPORTSPRUINT32_IID)
NS_SUPPORTS_PRIMITIVE_SCALAR(nsISupportsPRUint64, PRUint64, NS_ISUPPORTSPRUINT64_IID)
NS_SUPPORTS_PRIMITIVE_SCALAR(nsISupportsPRInt16, PRInt16, NS_ISUPPORTSPRINT16_IID)
NS_SUPPORTS_PRIMITIVE_SCALAR(nsISupportsPRInt32, PRInt32, NS_ISUPPORTSPRINT32_IID)
NS_SUPPORTS_PRIMITIVE_SCALAR(nsISupportsPRInt64, PRInt64, NS_ISUPPORTSPRINT64_IID)
NS_SUPPORTS_PRIMITIVE_SCALAR(nsISupportsDouble, double, NS_ISUPPORTSDOUBLE_IID)

#undef NS_SUPPORTS_PRIMITIVE_SCALAR

#define NS_ISUPPORTSCSTRING_IID \
  { 0xe9201125, 0xb618, 0x4e09, { 0xba, 0xf3, 0x47, 0x77, 0x69, 0x67, 0x35, 0x6f } }

class nsISupportsCString : public nsISupportsPrimitive {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISUPPORTSCSTRING_IID)

  NS_IMETHOD GetData(nsACString& aData) = 0;
  NS_IMETHOD SetData(const nsACString& aData) = 0;
  // The string class carries its length but a bare char pointer does not, so text with an embedded
  // null looks cut short to a caller that reads this result as a C string.
  NS_IMETHOD ToString(char** aResult) = 0;
};

#define NS_ISUPPORTSSTRING_IID \
  { 0x89c85b83, 0x32b5, 0x48a7, { 0xa9, 0xa3, 0x62, 0xb0, 0xb2, 0x22, 0xcb, 0xb5 } }

class nsISupportsString : public nsISupportsPrimitive {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISUPPORTSSTRING_IID)

  NS_IMETHOD GetData(nsAString& aData) = 0;
  NS_IMETHOD SetData(const nsAString& aData) = 0;
  // *aResult is UTF-16, freed with nsMemory.
  NS_IMETHOD ToString(PRUnichar** aResult) = 0;
};

#define NS_ISUPPORTSID_IID \
  { 0x1b05fc35, 0x87fa, 0x4627, { 0xb1, 0x76, 0xe8, 0x0f, 0x0c, 0x45, 0xe2, 0xca } }

// Unlike a scalar box, this one can be without a value, which is why the data passes through
// pointers; a reader checks the GetData result for null before using it.
class nsISupportsID : public nsISupportsPrimitive {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISUPPORTSID_IID)

  // *aData is a copy freed with nsMemory, null when none was set.
  NS_IMETHOD GetData(nsID** aData) = 0;
  NS_IMETHOD SetData(const nsID* aData) = 0;
  NS_IMETHOD ToString(char** aResult) = 0;
};

#define NS_ISUPPORTSINTERFACEPOINTER_IID \
  { 0x21085565, 0xea0f, 0x4b99, { 0x88, 0x79, 0xb5, 0x30, 0xa8, 0x1b, 0x85, 0x33 } }

// Holds an object strongly, with the IID it was stored as (descriptive).
class nsISupportsInterfacePointer : public nsISupportsPrimitive {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISUPPORTSINTERFACEPOINTER_IID)

  NS_IMETHOD GetData(nsISupports** aData) = 0;
  // The object and its IID are stored by separate calls. A caller that replaces the object with
  // one of another interface also calls SetDataIID, or GetDataIID may go on describing the earlier
  // one.
  NS_IMETHOD SetData(nsISupports* aData) = 0;
  // GetData yields nsISupports whatever this IID says, so a reader wanting the named interface
  // passes the IID to QueryInterface on that object.
  NS_IMETHOD GetDataIID(nsID** aIID) = 0;
  NS_IMETHOD SetDataIID(const nsID* aIID) = 0;
  // "[interface pointer]" or "null".
  NS_IMETHOD ToString(char** aResult) = 0;
};

// Contract IDs are matched as exact text, and their case follows the type name, not the macro:
// NS_SUPPORTS_PRINT32_CONTRACTID is spelt with PRInt32, while the string and ID kinds are all
// lower case.
#define NS_SUPPORTS_ID_CONTRACTID "@mozilla.org/supports-id;1"
#define NS_SUPPORTS_CSTRING_CONTRACTID "@mozilla.org/supports-cstring;1"
#define NS_SUPPORTS_STRING_CONTRACTID "@mozilla.org/supports-string;1"
#define NS_SUPPORTS_PRBOOL_CONTRACTID "@mozilla.org/supports-PRBool;1"
#define NS_SUPPORTS_PRUINT8_CONTRACTID "@mozilla.org/supports-PRUint8;1"
#define NS_SUPPORTS_PRUINT16_CONTRACTID "@mozilla.org/supports-PRUint16;1"
#define NS_SUPPORTS_PRUINT32_CONTRACTID "@mozilla.org/supports-PRUint32;1"
#define NS_SUPPORTS_PRUINT64_CONTRACTID "@mozilla.org/supports-PRUint64;1"
#define NS_SUPPORTS_PRINT16_CONTRACTID "@mozilla.org/supports-PRInt16;1"
#define NS_SUPPORTS_PRINT32_CONTRACTID "@mozilla.org/supports-PRInt32;1"
#define NS_SUPPORTS_PRINT64_CONTRACTID "@mozilla.org/supports-PRInt64;1"
#define NS_SUPPORTS_DOUBLE_CONTRACTID "@mozilla.org/supports-double;1"
#define NS_SUPPORTS_INTERFACE_POINTER_CONTRACTID "@mozilla.org/supports-interface-pointer;1"

// A CID identifies an implementing class, where an IID identifies an interface, so the two are not
// interchangeable. This list pairs one to one with the contract IDs above, in the same order; a
// new kind extends both.
#define NS_SUPPORTS_ID_CID \
  { 0x4e94790a, 0x268c, 0x4a85, { 0x8b, 0xac, 0xe1, 0x42, 0x78, 0x57, 0xe0, 0x65 } }
#define NS_SUPPORTS_CSTRING_CID \
  { 0x115fd099, 0xf117, 0x4c3a, { 0x8a, 0x9f, 0x57, 0x3b, 0x86, 0x3c, 0x4b, 0x2f } }
#define NS_SUPPORTS_STRING_CID \
  { 0xc31e848d, 0x74c0, 0x4bc2, { 0xb7, 0x4e, 0x7d, 0xb1, 0xca, 0x75, 0x05, 0x23 } }
#define NS_SUPPORTS_PRBOOL_CID \
  { 0x0f0e6002, 0xdcfd, 0x4d5f, { 0x92, 0xa8, 0x45, 0xa4, 0xb2, 0x16, 0x49, 0x15 } }
#define NS_SUPPORTS_PRUINT8_CID \
  { 0xcdd97202, 0x954c, 0x4497, { 0x8e, 0xb0, 0xa9, 0x6b, 0xf8, 0x04, 0x9a, 0x8b } }
#define NS_SUPPORTS_PRUINT16_CID \
  { 0x86ff37ed, 0xb12e, 0x447c, { 0xa0, 0x53, 0x38, 0xb7, 0x56, 0x7a, 0x9f, 0x62 } }
#define NS_SUPPORTS_PRUINT32_CID \
  { 0x563577f0, 0xd3d5, 0x4e07, { 0x84, 0x9e, 0xdc, 0x08, 0x89, 0x25, 0x75, 0x12 } }
#define NS_SUPPORTS_PRUINT64_CID \
  { 0x56c6f731, 0x30d8, 0x4302, { 0x83, 0x6f, 0x0d, 0x2b, 0xa0, 0xc0, 0xfe, 0x09 } }
#define NS_SUPPORTS_PRINT16_CID \
  { 0xb3f343df, 0x5d72, 0x41b9, { 0xa8, 0xda, 0xb6, 0x12, 0x42, 0xfb, 0xbb, 0x1e } }
#define NS_SUPPORTS_PRINT32_CID \
  { 0xea6b1692, 0x2971, 0x4b14, { 0x83, 0x86, 0xdb, 0xef, 0x32, 0x7f, 0xb6, 0xf0 } }
#define NS_SUPPORTS_PRINT64_CID \
  { 0xa40dba28, 0x0758, 0x4612, { 0x86, 0xc3, 0x61, 0x99, 0x1f, 0x50, 0x49, 0x86 } }
#define NS_SUPPORTS_DOUBLE_CID \
  { 0xae57335f, 0x1905, 0x4f8b, { 0xab, 0xd5, 0x50, 0xdf, 0x05, 0x26, 0x6a, 0x8b } }
#define NS_SUPPORTS_INTERFACE_POINTER_CID \
  { 0xe7cf8f1d, 0x1c22, 0x45f6, { 0x85, 0x53, 0xb0, 0x3e, 0x92, 0xbe, 0xb4, 0x38 } }

// Direct constructors for platform code that needs a box without a lookup.
nsresult NS_NewSupportsCString(const nsACString& aData, nsISupportsCString** aResult);
// The value is given up front, so the caller need not call SetData afterwards. By XPCOM convention
// the reference in *aResult belongs to the caller, who releases it.
nsresult NS_NewSupportsString(const nsAString& aData, nsISupportsString** aResult);

#endif  // OV_PLATFORM_NSISUPPORTSPRIMITIVES_H_
