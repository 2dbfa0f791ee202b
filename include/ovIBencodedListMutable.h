// Writing side of the bencoded list,
// `@ovelandi/bittorrent/bencoded-list-mutable;1` (created per use); the
// same object answers ovIBencodedList.
//
// For each type an append form and an insert form: the insert form puts
// the value before position aIndex (0 to the length; the length appends,
// -1 appends too); any other index answers NS_ERROR_FAILURE and changes
// nothing. Values are stored as in the bencoded dictionary; lists and
// dictionaries are copied from the argument's bytes.
//
// Load replaces the whole content with exactly one list read to the end of
// the stream; malformed text, trailing bytes or nesting deeper than 64
// levels answer NS_ERROR_FILE_CORRUPTED. A failed operation leaves the
// list as it was.
#ifndef OV_INCLUDE_OVIBENCODEDLISTMUTABLE_H_
#define OV_INCLUDE_OVIBENCODEDLISTMUTABLE_H_

#include "nsPRUnichar.h"  // before NSPR, which has a PRUnichar of its own

#include <prtime.h>

#include "nsISupports.h"
#include "nsString.h"
#include "ovIBencodedList.h"

class nsIInputStream;
class nsIStorageStream;
class ovIBencodedDictionary;
class ovIDateTime;

#define OV_BENCODEDLIST_CONTRACTID "@ovelandi/bittorrent/bencoded-list-mutable;1"
#define OV_BENCODEDLIST_CID \
  { 0x274a46fe, 0x94af, 0x4553, { 0x93, 0x6b, 0xf1, 0x84, 0xb2, 0x5c, 0x64, 0xd1 } }

#define OV_IBENCODEDLISTMUTABLE_IID \
  { 0x294edf06, 0xa73d, 0x4c13, { 0xa4, 0xb8, 0x0b, 0xc2, 0x7b, 0x7f, 0x58, 0x00 } }

class ovIBencodedListMutable : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBENCODEDLISTMUTABLE_IID)

  // Kept free for a future type; both answer NS_ERROR_NOT_IMPLEMENTED.
  NS_IMETHOD AppendReserved(void* aReserved) = 0;
  NS_IMETHOD InsertReserved(PRInt32 aIndex, void* aReserved) = 0;
  NS_IMETHOD AppendBool(PRBool aValue) = 0;
  NS_IMETHOD InsertBool(PRInt32 aIndex, PRBool aValue) = 0;
  NS_IMETHOD AppendString(const nsACString& aValue) = 0;
  NS_IMETHOD InsertString(PRInt32 aIndex, const nsACString& aValue) = 0;
  NS_IMETHOD AppendUint8(PRUint8 aValue) = 0;
  NS_IMETHOD InsertUint8(PRInt32 aIndex, PRUint8 aValue) = 0;
  NS_IMETHOD AppendInt16(PRInt16 aValue) = 0;
  NS_IMETHOD InsertInt16(PRInt32 aIndex, PRInt16 aValue) = 0;
  NS_IMETHOD AppendUint16(PRUint16 aValue) = 0;
  NS_IMETHOD InsertUint16(PRInt32 aIndex, PRUint16 aValue) = 0;
  NS_IMETHOD AppendInt32(PRInt32 aValue) = 0;
  NS_IMETHOD InsertInt32(PRInt32 aIndex, PRInt32 aValue) = 0;
  NS_IMETHOD AppendUint32(PRUint32 aValue) = 0;
  NS_IMETHOD InsertUint32(PRInt32 aIndex, PRUint32 aValue) = 0;
  NS_IMETHOD AppendInt64(PRInt64 aValue) = 0;
  NS_IMETHOD InsertInt64(PRInt32 aIndex, PRInt64 aValue) = 0;
  NS_IMETHOD AppendUint64(PRUint64 aValue) = 0;
  NS_IMETHOD InsertUint64(PRInt32 aIndex, PRUint64 aValue) = 0;
  NS_IMETHOD AppendDateTime(ovIDateTime* aValue) = 0;
  NS_IMETHOD InsertDateTime(PRInt32 aIndex, ovIDateTime* aValue) = 0;
  NS_IMETHOD AppendTime(PRTime aValue) = 0;
  NS_IMETHOD InsertTime(PRInt32 aIndex, PRTime aValue) = 0;
  NS_IMETHOD AppendBinary(nsIStorageStream* aValue) = 0;
  NS_IMETHOD InsertBinary(PRInt32 aIndex, nsIStorageStream* aValue) = 0;
  NS_IMETHOD AppendList(ovIBencodedList* aList) = 0;
  NS_IMETHOD InsertList(PRInt32 aIndex, ovIBencodedList* aList) = 0;
  NS_IMETHOD AppendDictionary(ovIBencodedDictionary* aDictionary) = 0;
  NS_IMETHOD InsertDictionary(PRInt32 aIndex, ovIBencodedDictionary* aDictionary) = 0;
  NS_IMETHOD Load(nsIInputStream* aInput) = 0;
};

#define OV_DECL_OVIBENCODEDLISTMUTABLE \
  NS_IMETHOD AppendReserved(void* aReserved) override;                                       \
  NS_IMETHOD InsertReserved(PRInt32 aIndex, void* aReserved) override;                       \
  NS_IMETHOD AppendBool(PRBool aValue) override;                                             \
  NS_IMETHOD InsertBool(PRInt32 aIndex, PRBool aValue) override;                             \
  NS_IMETHOD AppendString(const nsACString& aValue) override;                                \
  NS_IMETHOD InsertString(PRInt32 aIndex, const nsACString& aValue) override;                \
  NS_IMETHOD AppendUint8(PRUint8 aValue) override;                                           \
  NS_IMETHOD InsertUint8(PRInt32 aIndex, PRUint8 aValue) override;                           \
  NS_IMETHOD AppendInt16(PRInt16 aValue) override;                                           \
  NS_IMETHOD InsertInt16(PRInt32 aIndex, PRInt16 aValue) override;                           \
  NS_IMETHOD AppendUint16(PRUint16 aValue) override;                                         \
  NS_IMETHOD InsertUint16(PRInt32 aIndex, PRUint16 aValue) override;                         \
  NS_IMETHOD AppendInt32(PRInt32 aValue) override;                                           \
  NS_IMETHOD InsertInt32(PRInt32 aIndex, PRInt32 aValue) override;                           \
  NS_IMETHOD AppendUint32(PRUint32 aValue) override;                                         \
  NS_IMETHOD InsertUint32(PRInt32 aIndex, PRUint32 aValue) override;                         \
  NS_IMETHOD AppendInt64(PRInt64 aValue) override;                                           \
  NS_IMETHOD InsertInt64(PRInt32 aIndex, PRInt64 aValue) override;                           \
  NS_IMETHOD AppendUint64(PRUint64 aValue) override;                                         \
  NS_IMETHOD InsertUint64(PRInt32 aIndex, PRUint64 aValue) override;                         \
  NS_IMETHOD AppendDateTime(ovIDateTime* aValue) override;                                   \
  NS_IMETHOD InsertDateTime(PRInt32 aIndex, ovIDateTime* aValue) override;                   \
  NS_IMETHOD AppendTime(PRTime aValue) override;                                             \
  NS_IMETHOD InsertTime(PRInt32 aIndex, PRTime aValue) override;                             \
  NS_IMETHOD AppendBinary(nsIStorageStream* aValue) override;                                \
  NS_IMETHOD InsertBinary(PRInt32 aIndex, nsIStorageStream* aValue) override;                \
  NS_IMETHOD AppendList(ovIBencodedList* aList) override;                                    \
  NS_IMETHOD InsertList(PRInt32 aIndex, ovIBencodedList* aList) override;                    \
  NS_IMETHOD AppendDictionary(ovIBencodedDictionary* aDictionary) override;                  \
  NS_IMETHOD InsertDictionary(PRInt32 aIndex, ovIBencodedDictionary* aDictionary) override;  \
  NS_IMETHOD Load(nsIInputStream* aInput) override;                                         

#endif  // OV_INCLUDE_OVIBENCODEDLISTMUTABLE_H_
