/*
 * Keeps an ordered list of bencode values and exchanges its elements as typed scalars, nested
 * copies or raw bencoded bytes. Each insert ends in Store, which checks the position and adds the
 * element under the lock; appends are inserts at -1, and integer types of every width pass through
 * InsertInt64 and GetInt64. The root list is allocated in the constructor, and mInitialized
 * records whether that worked. Public methods therefore test the flag, directly or through the
 * method they delegate to, before mRoot is used, and the private helpers rely on that test having
 * been made.
 */
#include "ovBencodedListMutable.h"

#include <new>

#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "nsIStorageStream.h"
#include "ovBencodeStreams.h"
#include "ovBencodedDictionaryMutable.h"
#include "ovIDateTime.h"

#define OV_LOG_MODULE "bencoding"

NS_IMPL_ISUPPORTS(ovBencodedListMutable, ovIBencodedList, ovIBencodedListMutable)

ovBencodedListMutable::ovBencodedListMutable() : mRoot(new (std::nothrow) ovBencodeList()) {
  mInitialized = mRoot != nullptr;
}

ovBencodedListMutable::~ovBencodedListMutable() = default;

// Needs mInitialized to be true, since mRoot is used without a test. The result points into the
// tree and is good only while mLock is held.
ovBencodeValue* ovBencodedListMutable::ElementLocked(PRInt32 aIndex, PRUint32 aKind) const {
  // Rejected before the cast, which would turn -1 into 4294967295. Reading has no counterpart to
  // the -1 of the insert methods: it does not mean the last element.
  if (aIndex < 0) return nullptr;
  ovBencodeValue* value = mRoot->ElementAt(PRUint32(aIndex));
  // An element of another kind gives the same null as an absent one, so a typed getter cannot tell
  // them apart; GetValueType can.
  return value && value->GetType() == aKind ? value : nullptr;
}

// Takes over aValue and destroys it on failure. A null aValue is reported as out of memory, which
// lets callers pass the result of a nothrow new straight in.
nsresult ovBencodedListMutable::Store(PRInt32 aIndex, std::unique_ptr<ovBencodeValue> aValue) {
  NS_ENSURE_TRUE(aValue, NS_ERROR_OUT_OF_MEMORY);
  ovMutexLock lock(mLock);
  // The count is read under the same lock as the insertion, so the position cannot go stale
  // between the check and its use, and two threads appending at once both get their element in.
  PRUint32 count = mRoot->Count();
  // With three elements, -1 and 3 both add at the end, 0 adds at the front, and 4 or -2 fail. The
  // sign is tested before the cast so that a negative index is never compared as a huge unsigned
  // one.
  NS_ENSURE_TRUE(aIndex == -1 || (aIndex >= 0 && PRUint32(aIndex) <= count), NS_ERROR_FAILURE);
  bool stored;
  try {
    stored = mRoot->InsertAt(std::move(aValue), aIndex == -1 ? count : PRUint32(aIndex));
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  NS_ENSURE_TRUE(stored, NS_ERROR_FAILURE);
  return NS_OK;
}

// aValue arrives as an empty list or dictionary and is filled before the lock is taken. A parse
// error leaves this list unchanged; the index is checked only afterwards, in Store, so a bad one
// is found after the copying is done.
nsresult ovBencodedListMutable::StoreCopy(PRInt32 aIndex, nsIInputStream* aSerialized,
                                          std::unique_ptr<ovBencodeValue> aValue) {
  nsresult rv = OV_BencodeParseCopy(aSerialized, aValue.get());
  if (NS_FAILED(rv)) return rv;
  return Store(aIndex, std::move(aValue));
}

// The element is printed whole under the lock, giving GetList and GetDictionary a consistent
// snapshot that they parse after it is released.
nsresult ovBencodedListMutable::PrintElement(PRInt32 aIndex, PRUint32 aKind, std::string& aBytes) {
  ovMutexLock lock(mLock);
  return OV_BencodePrintFound(ElementLocked(aIndex, aKind), aBytes);
}

nsresult ovBencodedListMutable::LoadBytes(const std::string& aBytes) {
  NS_ENSURE_TRUE(mInitialized, NS_ERROR_NOT_INITIALIZED);
  std::unique_ptr<ovBencodeList> root;
  // Parsing goes into a local root, so bytes that are refused leave the current elements in place.
  nsresult rv = OV_BencodeParseRoot(aBytes, root);
  if (NS_FAILED(rv)) return rv;
  {
    ovMutexLock lock(mLock);
    // The old elements move into the local root, which outlives this block, so they are freed
    // after the lock is released.
    mRoot.swap(root);
  }
  return NS_OK;
}

// ---- ovIBencodedList -----------------------------------------------------

NS_IMETHODIMP ovBencodedListMutable::GetLength(PRUint32* aLength) {
  NS_ENSURE_TRUE(mInitialized, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(aLength, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aLength = mRoot->Count();
  return NS_OK;
}

NS_IMETHODIMP ovBencodedListMutable::GetReserved1(PRInt32, void*) { return NS_ERROR_NOT_IMPLEMENTED; }

// Takes the lock itself; the narrow getters, GetUint64, GetTime and GetDateTime call it unlocked
// and also depend on it for the mInitialized test.
NS_IMETHODIMP ovBencodedListMutable::GetInt64(PRInt32 aIndex, PRInt64* _retval) {
  NS_ENSURE_TRUE(mInitialized, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  return OV_BencodeGetInteger(ElementLocked(aIndex, OV_BENCODE_INTEGER), _retval);
}

// The narrow forms read the 64-bit value and keep its low bits; unlike a
// direct GetInt64 they log a failed read.
#define OV_BENCODED_LIST_NARROW_GETTER(_name, _type, _convert)                   \
  NS_IMETHODIMP ovBencodedListMutable::Get##_name(PRInt32 aIndex, _type* _retval) { \
    NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);                               \
    PRInt64 value = 0;                                                           \
    nsresult rv = GetInt64(aIndex, &value);                                      \
    NS_ENSURE_SUCCESS(rv, rv);                                                   \
    *_retval = _convert;                                                         \
    return NS_OK;                                                                \
  }

// Bool tests all 64 bits and the others cut them down without a range error: a stored 65536 reads
// as PR_TRUE but as 0 through GetUint16, and 40000 reads as -25536 through GetInt16.
OV_BENCODED_LIST_NARROW_GETTER(Bool, PRBool, value != 0 ? PR_TRUE : PR_FALSE)
OV_BENCODED_LIST_NARROW_GETTER(Uint8, PRUint8, PRUint8(value))
OV_BENCODED_LIST_NARROW_GETTER(Int16, PRInt16, PRInt16(value))
OV_BENCODED_LIST_NARROW_GETTER(Uint16, PRUint16, PRUint16(value))
OV_BENCODED_LIST_NARROW_GETTER(Int32, PRInt32, PRInt32(value))
OV_BENCODED_LIST_NARROW_GETTER(Uint32, PRUint32, PRUint32(value))

#undef OV_BENCODED_LIST_NARROW_GETTER

NS_IMETHODIMP ovBencodedListMutable::GetUint64(PRInt32 aIndex, PRUint64* _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  PRInt64 value = 0;
  nsresult rv = GetInt64(aIndex, &value);
  if (NS_FAILED(rv)) return rv;
  *_retval = PRUint64(value);
  return NS_OK;
}

// PRTime is itself a signed 64-bit integer, so the value needs no conversion and GetInt64 checks
// both the state and the pointer.
NS_IMETHODIMP ovBencodedListMutable::GetTime(PRInt32 aIndex, PRTime* _retval) { return GetInt64(aIndex, _retval); }

NS_IMETHODIMP ovBencodedListMutable::GetString(PRInt32 aIndex, nsACString& _retval) {
  NS_ENSURE_TRUE(mInitialized, NS_ERROR_NOT_INITIALIZED);
  ovMutexLock lock(mLock);
  return OV_BencodeGetString(ElementLocked(aIndex, OV_BENCODE_STRING), _retval);
}

NS_IMETHODIMP ovBencodedListMutable::GetDateTime(PRInt32 aIndex, ovIDateTime** _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  PRInt64 time = 0;
  nsresult rv = GetInt64(aIndex, &time);
  NS_ENSURE_SUCCESS(rv, rv);
  return OV_BencodeNewDateTime(time, _retval);
}

// Bytes and text are the same string kind, so elements added by InsertString can be read here too.
// Only the copying is done under the lock, not the building of the stream.
NS_IMETHODIMP ovBencodedListMutable::GetBinary(PRInt32 aIndex, nsIStorageStream** _retval) {
  NS_ENSURE_TRUE(mInitialized, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  std::string bytes;
  {
    ovMutexLock lock(mLock);
    nsresult rv = OV_BencodeCopyBytes(ElementLocked(aIndex, OV_BENCODE_STRING), bytes);
    if (NS_FAILED(rv)) return rv;
  }
  return OV_BencodeNewStorage(bytes, _retval);
}

// Returns an independent list built from the printed bytes. Edits to it do not reach this one, and
// there is no replace operation here: inserting it again adds another element.
NS_IMETHODIMP ovBencodedListMutable::GetList(PRInt32 aIndex, ovIBencodedList** _retval) {
  NS_ENSURE_TRUE(mInitialized, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  std::string bytes;
  nsresult rv = PrintElement(aIndex, OV_BENCODE_LIST, bytes);
  if (NS_FAILED(rv)) return rv;
  return OV_BencodeNewLoaded(bytes, _retval);
}

NS_IMETHODIMP ovBencodedListMutable::GetDictionary(PRInt32 aIndex, ovIBencodedDictionary** _retval) {
  NS_ENSURE_TRUE(mInitialized, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  std::string bytes;
  nsresult rv = PrintElement(aIndex, OV_BENCODE_DICTIONARY, bytes);
  if (NS_FAILED(rv)) return rv;
  return OV_BencodeNewLoaded(bytes, _retval);
}

NS_IMETHODIMP ovBencodedListMutable::GetValueType(PRInt32 aIndex, PRUint32* _retval) {
  NS_ENSURE_TRUE(mInitialized, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  // Looks up the element directly, since ElementLocked would need the kind that is being asked
  // for. A negative index is passed on as null, like an absent element.
  ovBencodeValue* value = aIndex >= 0 ? mRoot->ElementAt(PRUint32(aIndex)) : nullptr;
  return OV_BencodeValueType(value, _retval);
}

NS_IMETHODIMP ovBencodedListMutable::Serialize(nsIInputStream** _retval) {
  NS_ENSURE_TRUE(mInitialized, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  std::string bytes;
  {
    ovMutexLock lock(mLock);
    // An empty list still has a root, so unlike the dictionary there is no special case for a
    // missing one.
    nsresult rv = OV_BencodePrint(mRoot.get(), bytes);
    if (NS_FAILED(rv)) return rv;
  }
  return OV_BencodeNewInputStream(std::move(bytes), _retval);
}

// ---- ovIBencodedListMutable ----------------------------------------------

NS_IMETHODIMP ovBencodedListMutable::AppendReserved(void*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovBencodedListMutable::InsertReserved(PRInt32, void*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP ovBencodedListMutable::InsertInt64(PRInt32 aIndex, PRInt64 aValue) {
  NS_ENSURE_TRUE(mInitialized, NS_ERROR_NOT_INITIALIZED);
  // The allocation is not tested here because Store turns a null value into
  // NS_ERROR_OUT_OF_MEMORY.
  return Store(aIndex, std::unique_ptr<ovBencodeValue>(new (std::nothrow) ovBencodeInteger(aValue)));
}

NS_IMETHODIMP ovBencodedListMutable::InsertString(PRInt32 aIndex, const nsACString& aValue) {
  NS_ENSURE_TRUE(mInitialized, NS_ERROR_NOT_INITIALIZED);
  std::unique_ptr<ovBencodeValue> value;
  nsresult rv = OV_BencodeNewString(aValue.BeginReading(), OV_BencodeKeyLength(aValue), value);
  if (NS_FAILED(rv)) return rv;
  return Store(aIndex, std::move(value));
}

// The date is reduced to its PRTime number before insertion, so the element is an ordinary integer
// that GetTime and GetInt64 read as well.
NS_IMETHODIMP ovBencodedListMutable::InsertDateTime(PRInt32 aIndex, ovIDateTime* aValue) {
  NS_ENSURE_TRUE(mInitialized, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(aValue, NS_ERROR_INVALID_ARG);
  PRTime time = 0;
  nsresult rv = aValue->GetTime(&time);
  NS_ENSURE_SUCCESS(rv, rv);
  return InsertInt64(aIndex, time);
}

NS_IMETHODIMP ovBencodedListMutable::InsertBinary(PRInt32 aIndex, nsIStorageStream* aValue) {
  NS_ENSURE_TRUE(mInitialized, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(aValue, NS_ERROR_INVALID_ARG);
  std::unique_ptr<ovBencodeValue> value;
  nsresult rv = OV_BencodeStringFromStorage(aValue, value);
  if (NS_FAILED(rv)) return rv;
  return Store(aIndex, std::move(value));
}

// The lock is held once to serialize and again to insert when aList is this list, so the copy
// shows the state before the insertion. Inserting li1ei2ee into itself at 0 gives
// lli1ei2eei1ei2ee.
NS_IMETHODIMP ovBencodedListMutable::InsertList(PRInt32 aIndex, ovIBencodedList* aList) {
  NS_ENSURE_TRUE(mInitialized, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(aList, NS_ERROR_INVALID_ARG);
  // Serialized before this list's lock is taken, so aList may be this list.
  nsCOMPtr<nsIInputStream> serialized;
  nsresult rv = aList->Serialize(getter_AddRefs(serialized));
  NS_ENSURE_SUCCESS(rv, rv);
  return StoreCopy(aIndex, serialized, std::unique_ptr<ovBencodeValue>(new (std::nothrow) ovBencodeList()));
}

// The dictionary locks itself only while it serializes, and this list locks only in Store, so the
// two locks are not held together.
NS_IMETHODIMP ovBencodedListMutable::InsertDictionary(PRInt32 aIndex, ovIBencodedDictionary* aDictionary) {
  NS_ENSURE_TRUE(mInitialized, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(aDictionary, NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsIInputStream> serialized;
  nsresult rv = aDictionary->Serialize(getter_AddRefs(serialized));
  NS_ENSURE_SUCCESS(rv, rv);
  return StoreCopy(aIndex, serialized, std::unique_ptr<ovBencodeValue>(new (std::nothrow) ovBencodeDictionary()));
}

// Every other type goes through InsertInt64; every append form is the
// insert form at -1.
#define OV_BENCODED_LIST_NARROW_INSERT(_name, _type, _convert)                      \
  NS_IMETHODIMP ovBencodedListMutable::Insert##_name(PRInt32 aIndex, _type aValue) { \
    return InsertInt64(aIndex, _convert);                                           \
  }

// Widening keeps the number for all types but large Uint64 values, which become negative:
// 18446744073709551615 is stored as -1. Bool is reduced to 1 or 0.
OV_BENCODED_LIST_NARROW_INSERT(Bool, PRBool, aValue ? 1 : 0)
OV_BENCODED_LIST_NARROW_INSERT(Uint8, PRUint8, PRInt64(aValue))
OV_BENCODED_LIST_NARROW_INSERT(Int16, PRInt16, PRInt64(aValue))
OV_BENCODED_LIST_NARROW_INSERT(Uint16, PRUint16, PRInt64(aValue))
OV_BENCODED_LIST_NARROW_INSERT(Int32, PRInt32, PRInt64(aValue))
OV_BENCODED_LIST_NARROW_INSERT(Uint32, PRUint32, PRInt64(aValue))
OV_BENCODED_LIST_NARROW_INSERT(Uint64, PRUint64, PRInt64(aValue))
OV_BENCODED_LIST_NARROW_INSERT(Time, PRTime, PRInt64(aValue))

#undef OV_BENCODED_LIST_NARROW_INSERT

#define OV_BENCODED_LIST_APPEND(_name, _type, _arg) \
  NS_IMETHODIMP ovBencodedListMutable::Append##_name(_type _arg) { return Insert##_name(-1, _arg); }

OV_BENCODED_LIST_APPEND(Bool, PRBool, aValue)
OV_BENCODED_LIST_APPEND(String, const nsACString&, aValue)
OV_BENCODED_LIST_APPEND(Uint8, PRUint8, aValue)
OV_BENCODED_LIST_APPEND(Int16, PRInt16, aValue)
OV_BENCODED_LIST_APPEND(Uint16, PRUint16, aValue)
OV_BENCODED_LIST_APPEND(Int32, PRInt32, aValue)
OV_BENCODED_LIST_APPEND(Uint32, PRUint32, aValue)
OV_BENCODED_LIST_APPEND(Int64, PRInt64, aValue)
OV_BENCODED_LIST_APPEND(Uint64, PRUint64, aValue)
OV_BENCODED_LIST_APPEND(DateTime, ovIDateTime*, aValue)
OV_BENCODED_LIST_APPEND(Time, PRTime, aValue)
OV_BENCODED_LIST_APPEND(Binary, nsIStorageStream*, aValue)
OV_BENCODED_LIST_APPEND(List, ovIBencodedList*, aList)
OV_BENCODED_LIST_APPEND(Dictionary, ovIBencodedDictionary*, aDictionary)

#undef OV_BENCODED_LIST_APPEND

NS_IMETHODIMP ovBencodedListMutable::Load(nsIInputStream* aInput) {
  NS_ENSURE_TRUE(aInput, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(mInitialized, NS_ERROR_NOT_INITIALIZED);
  // Parsed in place when the stream lends its bytes (a received packet).
  std::unique_ptr<ovBencodeList> root;
  // The stream is consumed before the lock is taken, so other threads can go on using the old
  // elements meanwhile, and they stay if parsing fails.
  nsresult rv = OV_BencodeLoadRoot(aInput, root);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    mRoot.swap(root);
  }
  return NS_OK;
}
