// Reading side of a bencoded dictionary (see ovIBencodedDictionaryMutable
// for the component). Values are read by key in the twelve value types,
// plus nested lists and dictionaries, which are handed out as copies: a
// change to the copy never reaches this dictionary.
//
// Keys are the bytes of the given string up to its first zero byte and are
// compared by length and bytes. A missing key, or a value of another kind
// than the getter reads, answers NS_ERROR_NOT_AVAILABLE. Integers read
// through the narrow getters are cut to their low bits without a range
// test; Bool is true for any non-zero integer. Serialize gives the
// canonical bytes: keys sorted as byte strings at every level.
//
// Every operation holds the dictionary's lock; any thread may call.
#ifndef OV_INCLUDE_OVIBENCODEDDICTIONARY_H_
#define OV_INCLUDE_OVIBENCODEDDICTIONARY_H_

#include "nsPRUnichar.h"  // before NSPR, which has a PRUnichar of its own

#include <prtime.h>

#include "nsISupports.h"
#include "nsString.h"

class nsIInputStream;
class nsIStorageStream;
class ovIBencodedList;
class ovIDateTime;

#define OV_IBENCODEDDICTIONARY_IID \
  { 0x29c85d89, 0x75d5, 0x49e4, { 0xa7, 0x4f, 0x21, 0xea, 0xea, 0x9e, 0x9f, 0xbe } }

class ovIBencodedDictionary : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBENCODEDDICTIONARY_IID)

  // Kinds answered by GetValueType (the bencoded list uses the same).
  enum : PRUint32 { TYPE_INTEGER = 0, TYPE_STRING = 1, TYPE_LIST = 2, TYPE_DICTIONARY = 3 };

  // Kept free for a future type; answers NS_ERROR_NOT_IMPLEMENTED.
  NS_IMETHOD GetReserved1(const nsACString& aKey, void* aReserved) = 0;
  NS_IMETHOD GetBool(const nsACString& aKey, PRBool* _retval) = 0;
  // Every stored byte, zero bytes included.
  NS_IMETHOD GetString(const nsACString& aKey, nsACString& _retval) = 0;
  NS_IMETHOD GetUint8(const nsACString& aKey, PRUint8* _retval) = 0;
  NS_IMETHOD GetInt16(const nsACString& aKey, PRInt16* _retval) = 0;
  NS_IMETHOD GetUint16(const nsACString& aKey, PRUint16* _retval) = 0;
  NS_IMETHOD GetInt32(const nsACString& aKey, PRInt32* _retval) = 0;
  NS_IMETHOD GetUint32(const nsACString& aKey, PRUint32* _retval) = 0;
  NS_IMETHOD GetInt64(const nsACString& aKey, PRInt64* _retval) = 0;
  NS_IMETHOD GetUint64(const nsACString& aKey, PRUint64* _retval) = 0;
  // A new date-time object set to the stored platform time.
  NS_IMETHOD GetDateTime(const nsACString& aKey, ovIDateTime** _retval) = 0;
  NS_IMETHOD GetTime(const nsACString& aKey, PRTime* _retval) = 0;
  // A new storage stream (no size limit) holding the stored bytes.
  NS_IMETHOD GetBinary(const nsACString& aKey, nsIStorageStream** _retval) = 0;
  // Kept free for a future type; answers NS_ERROR_NOT_IMPLEMENTED.
  NS_IMETHOD GetReserved2(const nsACString& aKey, void* aReserved) = 0;
  NS_IMETHOD GetList(const nsACString& aKey, ovIBencodedList** _retval) = 0;
  NS_IMETHOD GetDictionary(const nsACString& aKey, ovIBencodedDictionary** _retval) = 0;
  NS_IMETHOD GetValueType(const nsACString& aKey, PRUint32* _retval) = 0;
  // A new stream over the dictionary's canonical bytes.
  NS_IMETHOD Serialize(nsIInputStream** _retval) = 0;
};

#define OV_DECL_OVIBENCODEDDICTIONARY                                                   \
  NS_IMETHOD GetReserved1(const nsACString& aKey, void* aReserved) override;            \
  NS_IMETHOD GetBool(const nsACString& aKey, PRBool* _retval) override;                 \
  NS_IMETHOD GetString(const nsACString& aKey, nsACString& _retval) override;           \
  NS_IMETHOD GetUint8(const nsACString& aKey, PRUint8* _retval) override;               \
  NS_IMETHOD GetInt16(const nsACString& aKey, PRInt16* _retval) override;               \
  NS_IMETHOD GetUint16(const nsACString& aKey, PRUint16* _retval) override;             \
  NS_IMETHOD GetInt32(const nsACString& aKey, PRInt32* _retval) override;               \
  NS_IMETHOD GetUint32(const nsACString& aKey, PRUint32* _retval) override;             \
  NS_IMETHOD GetInt64(const nsACString& aKey, PRInt64* _retval) override;               \
  NS_IMETHOD GetUint64(const nsACString& aKey, PRUint64* _retval) override;             \
  NS_IMETHOD GetDateTime(const nsACString& aKey, ovIDateTime** _retval) override;       \
  NS_IMETHOD GetTime(const nsACString& aKey, PRTime* _retval) override;                 \
  NS_IMETHOD GetBinary(const nsACString& aKey, nsIStorageStream** _retval) override;    \
  NS_IMETHOD GetReserved2(const nsACString& aKey, void* aReserved) override;            \
  NS_IMETHOD GetList(const nsACString& aKey, ovIBencodedList** _retval) override;       \
  NS_IMETHOD GetDictionary(const nsACString& aKey, ovIBencodedDictionary** _retval) override; \
  NS_IMETHOD GetValueType(const nsACString& aKey, PRUint32* _retval) override;          \
  NS_IMETHOD Serialize(nsIInputStream** _retval) override;

#endif  // OV_INCLUDE_OVIBENCODEDDICTIONARY_H_
