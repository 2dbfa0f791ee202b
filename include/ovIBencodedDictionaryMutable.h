// Writing side of the bencoded dictionary,
// `@ovelandi/bittorrent/bencoded-dictionary-mutable;1` (created per use);
// the same object answers ovIBencodedDictionary.
//
// A setter on an existing key replaces that entry, whatever its type was,
// and moves it to the end of the stored order (printing sorts anyway).
// Strings are stored up to their first zero byte; Binary stores every
// byte of the storage stream; SetList and SetDictionary store a copy made
// from the argument's bytes, so later changes to the argument are not
// seen. Unsigned 64-bit values from 2^63 up are stored as negative
// integers, as bencoding has only signed ones.
//
// Load replaces the whole content with exactly one dictionary read to the
// end of the stream (a non-blocking stream that is not complete is
// refused); malformed text, trailing bytes or nesting deeper than 64
// levels answer NS_ERROR_FILE_CORRUPTED. A failed operation leaves the
// dictionary as it was.
#ifndef OV_INCLUDE_OVIBENCODEDDICTIONARYMUTABLE_H_
#define OV_INCLUDE_OVIBENCODEDDICTIONARYMUTABLE_H_

#include "nsPRUnichar.h"  // before NSPR, which has a PRUnichar of its own

#include <prtime.h>

#include "nsISupports.h"
#include "nsString.h"
#include "ovIBencodedDictionary.h"

class nsIInputStream;
class nsIStorageStream;
class ovIBencodedList;
class ovIDateTime;

#define OV_BENCODEDDICTIONARY_CONTRACTID "@ovelandi/bittorrent/bencoded-dictionary-mutable;1"
#define OV_BENCODEDDICTIONARY_CID \
  { 0x7c420077, 0x87e7, 0x476e, { 0x8b, 0xe5, 0x4e, 0xd9, 0x14, 0xe0, 0x45, 0x67 } }

#define OV_IBENCODEDDICTIONARYMUTABLE_IID \
  { 0x4b9b8622, 0xae51, 0x4a06, { 0x89, 0xf1, 0x57, 0x3a, 0x45, 0xca, 0xc9, 0x19 } }

class ovIBencodedDictionaryMutable : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBENCODEDDICTIONARYMUTABLE_IID)

  // Kept free for a future type; answers NS_ERROR_NOT_IMPLEMENTED.
  NS_IMETHOD SetReserved1(const nsACString& aKey, void* aReserved) = 0;
  NS_IMETHOD SetBool(const nsACString& aKey, PRBool aValue) = 0;
  NS_IMETHOD SetString(const nsACString& aKey, const nsACString& aValue) = 0;
  NS_IMETHOD SetUint8(const nsACString& aKey, PRUint8 aValue) = 0;
  NS_IMETHOD SetInt16(const nsACString& aKey, PRInt16 aValue) = 0;
  NS_IMETHOD SetUint16(const nsACString& aKey, PRUint16 aValue) = 0;
  NS_IMETHOD SetInt32(const nsACString& aKey, PRInt32 aValue) = 0;
  NS_IMETHOD SetUint32(const nsACString& aKey, PRUint32 aValue) = 0;
  NS_IMETHOD SetInt64(const nsACString& aKey, PRInt64 aValue) = 0;
  NS_IMETHOD SetUint64(const nsACString& aKey, PRUint64 aValue) = 0;
  NS_IMETHOD SetDateTime(const nsACString& aKey, ovIDateTime* aValue) = 0;
  NS_IMETHOD SetTime(const nsACString& aKey, PRTime aValue) = 0;
  NS_IMETHOD SetBinary(const nsACString& aKey, nsIStorageStream* aValue) = 0;
  // Kept free for a future type; answers NS_ERROR_NOT_IMPLEMENTED.
  NS_IMETHOD SetReserved2(const nsACString& aKey, void* aReserved) = 0;
  NS_IMETHOD SetList(const nsACString& aKey, ovIBencodedList* aList) = 0;
  NS_IMETHOD SetDictionary(const nsACString& aKey, ovIBencodedDictionary* aDictionary) = 0;
  NS_IMETHOD Load(nsIInputStream* aInput) = 0;
};

#define OV_DECL_OVIBENCODEDDICTIONARYMUTABLE                                             \
  NS_IMETHOD SetReserved1(const nsACString& aKey, void* aReserved) override;             \
  NS_IMETHOD SetBool(const nsACString& aKey, PRBool aValue) override;                    \
  NS_IMETHOD SetString(const nsACString& aKey, const nsACString& aValue) override;       \
  NS_IMETHOD SetUint8(const nsACString& aKey, PRUint8 aValue) override;                  \
  NS_IMETHOD SetInt16(const nsACString& aKey, PRInt16 aValue) override;                  \
  NS_IMETHOD SetUint16(const nsACString& aKey, PRUint16 aValue) override;                \
  NS_IMETHOD SetInt32(const nsACString& aKey, PRInt32 aValue) override;                  \
  NS_IMETHOD SetUint32(const nsACString& aKey, PRUint32 aValue) override;                \
  NS_IMETHOD SetInt64(const nsACString& aKey, PRInt64 aValue) override;                  \
  NS_IMETHOD SetUint64(const nsACString& aKey, PRUint64 aValue) override;                \
  NS_IMETHOD SetDateTime(const nsACString& aKey, ovIDateTime* aValue) override;          \
  NS_IMETHOD SetTime(const nsACString& aKey, PRTime aValue) override;                    \
  NS_IMETHOD SetBinary(const nsACString& aKey, nsIStorageStream* aValue) override;       \
  NS_IMETHOD SetReserved2(const nsACString& aKey, void* aReserved) override;             \
  NS_IMETHOD SetList(const nsACString& aKey, ovIBencodedList* aList) override;           \
  NS_IMETHOD SetDictionary(const nsACString& aKey, ovIBencodedDictionary* aDictionary) override; \
  NS_IMETHOD Load(nsIInputStream* aInput) override;

#endif  // OV_INCLUDE_OVIBENCODEDDICTIONARYMUTABLE_H_
