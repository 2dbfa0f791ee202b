// Reading side of a bencoded list (see ovIBencodedListMutable for the
// component). Elements are read by index (0 to length minus 1) in the
// twelve value types, plus nested lists and dictionaries handed out as
// copies. An index outside the list, or an element of another kind than
// the getter reads, answers NS_ERROR_NOT_AVAILABLE; the value rules are
// those of ovIBencodedDictionary, whose TYPE_* codes GetValueType answers.
// A list is never sorted; Serialize sorts the keys of nested dictionaries.
//
// Every operation holds the list's lock; any thread may call.
#ifndef OV_INCLUDE_OVIBENCODEDLIST_H_
#define OV_INCLUDE_OVIBENCODEDLIST_H_

#include "nsPRUnichar.h"  // before NSPR, which has a PRUnichar of its own

#include <prtime.h>

#include "nsISupports.h"
#include "nsString.h"

class nsIInputStream;
class nsIStorageStream;
class ovIBencodedDictionary;
class ovIDateTime;

#define OV_IBENCODEDLIST_IID \
  { 0x10fc6ea5, 0x5b7f, 0x4045, { 0xbf, 0xc3, 0x17, 0x5f, 0xf3, 0x35, 0x66, 0xe9 } }

class ovIBencodedList : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBENCODEDLIST_IID)

  NS_IMETHOD GetLength(PRUint32* aLength) = 0;
  // Kept free for a future type; answers NS_ERROR_NOT_IMPLEMENTED.
  NS_IMETHOD GetReserved1(PRInt32 aIndex, void* aReserved) = 0;
  NS_IMETHOD GetBool(PRInt32 aIndex, PRBool* _retval) = 0;
  NS_IMETHOD GetString(PRInt32 aIndex, nsACString& _retval) = 0;
  NS_IMETHOD GetUint8(PRInt32 aIndex, PRUint8* _retval) = 0;
  NS_IMETHOD GetInt16(PRInt32 aIndex, PRInt16* _retval) = 0;
  NS_IMETHOD GetUint16(PRInt32 aIndex, PRUint16* _retval) = 0;
  NS_IMETHOD GetInt32(PRInt32 aIndex, PRInt32* _retval) = 0;
  NS_IMETHOD GetUint32(PRInt32 aIndex, PRUint32* _retval) = 0;
  NS_IMETHOD GetInt64(PRInt32 aIndex, PRInt64* _retval) = 0;
  NS_IMETHOD GetUint64(PRInt32 aIndex, PRUint64* _retval) = 0;
  NS_IMETHOD GetDateTime(PRInt32 aIndex, ovIDateTime** _retval) = 0;
  NS_IMETHOD GetTime(PRInt32 aIndex, PRTime* _retval) = 0;
  NS_IMETHOD GetBinary(PRInt32 aIndex, nsIStorageStream** _retval) = 0;
  NS_IMETHOD GetList(PRInt32 aIndex, ovIBencodedList** _retval) = 0;
  NS_IMETHOD GetDictionary(PRInt32 aIndex, ovIBencodedDictionary** _retval) = 0;
  NS_IMETHOD GetValueType(PRInt32 aIndex, PRUint32* _retval) = 0;
  NS_IMETHOD Serialize(nsIInputStream** _retval) = 0;
};

#define OV_DECL_OVIBENCODEDLIST                                                      \
  NS_IMETHOD GetLength(PRUint32* aLength) override;                                  \
  NS_IMETHOD GetReserved1(PRInt32 aIndex, void* aReserved) override;                 \
  NS_IMETHOD GetBool(PRInt32 aIndex, PRBool* _retval) override;                      \
  NS_IMETHOD GetString(PRInt32 aIndex, nsACString& _retval) override;                \
  NS_IMETHOD GetUint8(PRInt32 aIndex, PRUint8* _retval) override;                    \
  NS_IMETHOD GetInt16(PRInt32 aIndex, PRInt16* _retval) override;                    \
  NS_IMETHOD GetUint16(PRInt32 aIndex, PRUint16* _retval) override;                  \
  NS_IMETHOD GetInt32(PRInt32 aIndex, PRInt32* _retval) override;                    \
  NS_IMETHOD GetUint32(PRInt32 aIndex, PRUint32* _retval) override;                  \
  NS_IMETHOD GetInt64(PRInt32 aIndex, PRInt64* _retval) override;                    \
  NS_IMETHOD GetUint64(PRInt32 aIndex, PRUint64* _retval) override;                  \
  NS_IMETHOD GetDateTime(PRInt32 aIndex, ovIDateTime** _retval) override;            \
  NS_IMETHOD GetTime(PRInt32 aIndex, PRTime* _retval) override;                      \
  NS_IMETHOD GetBinary(PRInt32 aIndex, nsIStorageStream** _retval) override;         \
  NS_IMETHOD GetList(PRInt32 aIndex, ovIBencodedList** _retval) override;            \
  NS_IMETHOD GetDictionary(PRInt32 aIndex, ovIBencodedDictionary** _retval) override; \
  NS_IMETHOD GetValueType(PRInt32 aIndex, PRUint32* _retval) override;               \
  NS_IMETHOD Serialize(nsIInputStream** _retval) override;

#endif  // OV_INCLUDE_OVIBENCODEDLIST_H_
