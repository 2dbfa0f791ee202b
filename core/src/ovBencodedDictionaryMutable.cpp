/*
 * Keeps keyed bencode values in one tree and exchanges them with callers as typed scalars, nested
 * copies or raw bencoded bytes. Setters build a complete value first and pass it to Store, the one
 * place that adds a single entry, while the loads replace the whole tree at once. Integer getters
 * and setters of every width go through GetInt64 and SetInt64, so one stored integer kind serves
 * them all. Methods ending in Locked work on mRoot and expect the caller to hold mLock; the others
 * take the lock themselves, and parsing or building results is kept outside it where possible.
 */
#include "ovBencodedDictionaryMutable.h"

#include <new>
#include <typeinfo>

#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "nsIStorageStream.h"
#include "ovBencodeStreams.h"
#include "ovBencodedListMutable.h"
#include "ovIDateTime.h"
#include "ovStreamUtils.h"

#define OV_LOG_MODULE "bencoding"

NS_IMPL_ISUPPORTS(ovBencodedDictionaryMutable, ovIBencodedDictionary, ovIBencodedDictionaryMutable)

ovBencodedDictionaryMutable::ovBencodedDictionaryMutable() = default;

ovBencodedDictionaryMutable::~ovBencodedDictionaryMutable() = default;

// The returned pointer still belongs to the tree, so it may be used only while mLock stays held: a
// later store or load could free it. A null root gives the same null as a key that is not there.
ovBencodeValue* ovBencodedDictionaryMutable::FindAnyLocked(const nsACString& aKey) const {
  return mRoot ? mRoot->Find(aKey.BeginReading(), OV_BencodeKeyLength(aKey)) : nullptr;
}

// A value of another kind is treated like a missing key: asking for a list under a key that holds
// an integer gives null. Callers that must tell the two apart use GetValueType, which looks the
// key up without a kind.
ovBencodeValue* ovBencodedDictionaryMutable::FindLocked(const nsACString& aKey, PRUint32 aKind) const {
  ovBencodeValue* value = FindAnyLocked(aKey);
  return value && value->GetType() == aKind ? value : nullptr;
}

nsresult ovBencodedDictionaryMutable::PrintRootLocked(std::string& aBytes) {
  if (mRoot) return OV_BencodePrint(mRoot.get(), aBytes);
  try {
    // In bencoding "d" opens a dictionary and "e" closes it, so these two bytes are a complete
    // empty dictionary that can be loaded again.
    aBytes.assign("de");
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

// The entry is allocated and its key copied before the lock is taken, which leaves only the root's
// creation and the insertion inside it. Allocation failures, whether a null from nothrow new or a
// thrown bad_alloc, are turned into error codes, because exceptions must not cross an XPCOM
// method.
nsresult ovBencodedDictionaryMutable::Store(const nsACString& aKey, std::unique_ptr<ovBencodeValue> aValue) {
  std::unique_ptr<ovBencodePair> item(new (std::nothrow) ovBencodePair());
  NS_ENSURE_TRUE(item, NS_ERROR_OUT_OF_MEMORY);
  try {
    item->SetKey(aKey.BeginReading(), OV_BencodeKeyLength(aKey));
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  item->SetValue(std::move(aValue));
  ovMutexLock lock(mLock);
  // Tested under the lock, so two threads storing into a new dictionary cannot both create a root
  // and lose one of the entries.
  if (!mRoot) {
    mRoot.reset(new (std::nothrow) ovBencodeDictionary());
    NS_ENSURE_TRUE(mRoot, NS_ERROR_OUT_OF_MEMORY);
  }
  bool stored;
  try {
    stored = mRoot->Append(std::move(item));
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  NS_ENSURE_TRUE(stored, NS_ERROR_FAILURE);
  return NS_OK;
}

// The caller picks the expected kind by passing an empty list or dictionary, which is filled from
// the stream before Store sees it. If parsing fails, aValue is destroyed here with whatever it had
// received, and the dictionary is untouched.
nsresult ovBencodedDictionaryMutable::StoreCopy(const nsACString& aKey, nsIInputStream* aSerialized,
                                                std::unique_ptr<ovBencodeValue> aValue) {
  nsresult rv = OV_BencodeParseCopy(aSerialized, aValue.get());
  if (NS_FAILED(rv)) return rv;
  return Store(aKey, std::move(aValue));
}

// Printing happens under the lock so that the bytes are one consistent snapshot; callers then
// parse them into a new object without holding it.
nsresult ovBencodedDictionaryMutable::PrintValue(const nsACString& aKey, PRUint32 aKind, std::string& aBytes) {
  ovMutexLock lock(mLock);
  return OV_BencodePrintFound(FindLocked(aKey, aKind), aBytes);
}

nsresult ovBencodedDictionaryMutable::LoadBytes(const std::string& aBytes) {
  // Bencoded lengths are 32 bits: more than that cannot be one value.
  if (aBytes.size() >= PR_UINT32_MAX) return NS_ERROR_FILE_CORRUPTED;
  // The check above makes this narrowing exact: a size of 4294967295 or more has already been
  // refused, so no length can wrap to a smaller one.
  return LoadBytes(aBytes.data(), PRUint32(aBytes.size()));
}

nsresult ovBencodedDictionaryMutable::LoadBytes(const char* aData, PRUint32 aLength) {
  std::unique_ptr<ovBencodeDictionary> root;
  // With a zero length aData may be null, so an empty literal stands in and the parser still gets
  // a valid pointer. The parse fills a local root, which is why an error return leaves mRoot as it
  // was.
  nsresult rv = OV_BencodeParseRoot(aLength ? aData : "", aLength, root);
  if (NS_FAILED(rv)) return rv;
  {
    ovMutexLock lock(mLock);
    // After the swap the local root owns the old tree. It is declared outside this block, so the
    // old tree is freed only after the lock is released, and readers do not wait for a large tree
    // to be torn down.
    mRoot.swap(root);
  }
  return NS_OK;
}

// ---- ovIBencodedDictionary -----------------------------------------------

NS_IMETHODIMP ovBencodedDictionaryMutable::GetReserved1(const nsACString&, void*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovBencodedDictionaryMutable::GetReserved2(const nsACString&, void*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

// This takes the lock itself, so the narrow getters and GetDateTime call it without holding mLock.
NS_IMETHODIMP ovBencodedDictionaryMutable::GetInt64(const nsACString& aKey, PRInt64* _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  return OV_BencodeGetInteger(FindLocked(aKey, OV_BENCODE_INTEGER), _retval);
}

// The narrow forms read the 64-bit value and keep its low bits.
#define OV_BENCODED_DICTIONARY_NARROW_GETTER(_name, _type, _convert)                      \
  NS_IMETHODIMP ovBencodedDictionaryMutable::Get##_name(const nsACString& aKey, _type* _retval) { \
    NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);                                        \
    PRInt64 value = 0;                                                                    \
    nsresult rv = GetInt64(aKey, &value);                                                 \
    if (NS_FAILED(rv)) return rv;                                                         \
    *_retval = _convert;                                                                  \
    return NS_OK;                                                                         \
  }

// Bool is the exception to keeping low bits, since it tests the whole value: a stored 256 reads as
// PR_TRUE, but as 0 through GetUint8. Likewise 300 reads as 44 through GetUint8, and -1 as
// 4294967295 through GetUint32. None of these report a range error.
OV_BENCODED_DICTIONARY_NARROW_GETTER(Bool, PRBool, value != 0 ? PR_TRUE : PR_FALSE)
OV_BENCODED_DICTIONARY_NARROW_GETTER(Uint8, PRUint8, PRUint8(value))
OV_BENCODED_DICTIONARY_NARROW_GETTER(Int16, PRInt16, PRInt16(value))
OV_BENCODED_DICTIONARY_NARROW_GETTER(Uint16, PRUint16, PRUint16(value))
OV_BENCODED_DICTIONARY_NARROW_GETTER(Int32, PRInt32, PRInt32(value))
OV_BENCODED_DICTIONARY_NARROW_GETTER(Uint32, PRUint32, PRUint32(value))
OV_BENCODED_DICTIONARY_NARROW_GETTER(Uint64, PRUint64, PRUint64(value))
OV_BENCODED_DICTIONARY_NARROW_GETTER(Time, PRTime, PRTime(value))

#undef OV_BENCODED_DICTIONARY_NARROW_GETTER

NS_IMETHODIMP ovBencodedDictionaryMutable::GetString(const nsACString& aKey, nsACString& _retval) {
  ovMutexLock lock(mLock);
  return OV_BencodeGetString(FindLocked(aKey, OV_BENCODE_STRING), _retval);
}

NS_IMETHODIMP ovBencodedDictionaryMutable::GetDateTime(const nsACString& aKey, ovIDateTime** _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  PRInt64 time = 0;
  nsresult rv = GetInt64(aKey, &time);
  if (NS_FAILED(rv)) return rv;
  return OV_BencodeNewDateTime(time, _retval);
}

// Binary and text share the string kind, so a value stored with SetString can be read here and the
// reverse. The bytes are copied out under the lock, and the storage stream is built from that copy
// afterwards.
NS_IMETHODIMP ovBencodedDictionaryMutable::GetBinary(const nsACString& aKey, nsIStorageStream** _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  std::string bytes;
  {
    ovMutexLock lock(mLock);
    nsresult rv = OV_BencodeCopyBytes(FindLocked(aKey, OV_BENCODE_STRING), bytes);
    if (NS_FAILED(rv)) return rv;
  }
  return OV_BencodeNewStorage(bytes, _retval);
}

// The result is a separate list parsed from printed bytes. Changing it does not change this
// dictionary; to keep a change, the caller has to pass the list back through SetList.
NS_IMETHODIMP ovBencodedDictionaryMutable::GetList(const nsACString& aKey, ovIBencodedList** _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  std::string bytes;
  nsresult rv = PrintValue(aKey, OV_BENCODE_LIST, bytes);
  if (NS_FAILED(rv)) return rv;
  return OV_BencodeNewLoaded(bytes, _retval);
}

NS_IMETHODIMP ovBencodedDictionaryMutable::GetDictionary(const nsACString& aKey, ovIBencodedDictionary** _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  std::string bytes;
  nsresult rv = PrintValue(aKey, OV_BENCODE_DICTIONARY, bytes);
  if (NS_FAILED(rv)) return rv;
  return OV_BencodeNewLoaded(bytes, _retval);
}

NS_IMETHODIMP ovBencodedDictionaryMutable::GetValueType(const nsACString& aKey, PRUint32* _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  return OV_BencodeValueType(FindAnyLocked(aKey), _retval);
}

NS_IMETHODIMP ovBencodedDictionaryMutable::Serialize(nsIInputStream** _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  std::string bytes;
  {
    ovMutexLock lock(mLock);
    nsresult rv = PrintRootLocked(bytes);
    if (NS_FAILED(rv)) return rv;
  }
  // The string is moved, so the printed bytes are handed on instead of being copied a second time,
  // and the lock is already released.
  return OV_BencodeNewInputStream(std::move(bytes), _retval);
}

nsresult ovBencodedDictionaryMutable::SerializeInto(std::string& aBytes) {
  ovMutexLock lock(mLock);
  return PrintRootLocked(aBytes);
}

// The exact type test is what makes the unchecked static_cast valid; it relies on the class
// staying final, since an object of a derived class would fail the test and take the slower stream
// path.
nsresult OV_BencodedDictionarySerializeInto(ovIBencodedDictionary* aDictionary, std::string& aBytes) {
  NS_ENSURE_TRUE(aDictionary, NS_ERROR_NULL_POINTER);
  // The class is final: the same type is ours, and its type is far
  // cheaper to compare than a dynamic_cast is to walk, packet after packet.
  if (typeid(*aDictionary) == typeid(ovBencodedDictionaryMutable))
    return static_cast<ovBencodedDictionaryMutable*>(aDictionary)->SerializeInto(aBytes);
  nsCOMPtr<nsIInputStream> stream;
  nsresult rv = aDictionary->Serialize(getter_AddRefs(stream));
  NS_ENSURE_SUCCESS(rv, rv);
  // Another implementation may report success and still leave the stream null, so the pointer is
  // tested separately from the result code.
  NS_ENSURE_TRUE(stream, NS_ERROR_UNEXPECTED);
  aBytes.clear();
  return OV_ReadStreamToEnd(stream, kOvStreamNoLimit, aBytes);
}

// ---- ovIBencodedDictionaryMutable ----------------------------------------

NS_IMETHODIMP ovBencodedDictionaryMutable::SetReserved1(const nsACString&, void*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovBencodedDictionaryMutable::SetReserved2(const nsACString&, void*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovBencodedDictionaryMutable::SetInt64(const nsACString& aKey, PRInt64 aValue) {
  std::unique_ptr<ovBencodeValue> value(new (std::nothrow) ovBencodeInteger(aValue));
  // Checked here because Store does not test aValue itself.
  NS_ENSURE_TRUE(value, NS_ERROR_OUT_OF_MEMORY);
  return Store(aKey, std::move(value));
}

// The narrow forms widen to 64 bits: unsigned ones with zeros, signed
// ones with their sign; Uint64 keeps its bits.
#define OV_BENCODED_DICTIONARY_NARROW_SETTER(_name, _type, _convert)                     \
  NS_IMETHODIMP ovBencodedDictionaryMutable::Set##_name(const nsACString& aKey, _type aValue) { \
    return SetInt64(aKey, _convert);                                                     \
  }

// Uint64 values above the signed range are stored as negative integers: 18446744073709551615 is
// kept as -1, serialized as i-1e, and comes back unchanged through GetUint64. Bool stores exactly
// 1 or 0, whatever nonzero value was passed.
OV_BENCODED_DICTIONARY_NARROW_SETTER(Bool, PRBool, aValue ? 1 : 0)
OV_BENCODED_DICTIONARY_NARROW_SETTER(Uint8, PRUint8, PRInt64(aValue))
OV_BENCODED_DICTIONARY_NARROW_SETTER(Int16, PRInt16, PRInt64(aValue))
OV_BENCODED_DICTIONARY_NARROW_SETTER(Uint16, PRUint16, PRInt64(aValue))
OV_BENCODED_DICTIONARY_NARROW_SETTER(Int32, PRInt32, PRInt64(aValue))
OV_BENCODED_DICTIONARY_NARROW_SETTER(Uint32, PRUint32, PRInt64(aValue))
OV_BENCODED_DICTIONARY_NARROW_SETTER(Uint64, PRUint64, PRInt64(aValue))
OV_BENCODED_DICTIONARY_NARROW_SETTER(Time, PRTime, PRInt64(aValue))

#undef OV_BENCODED_DICTIONARY_NARROW_SETTER

NS_IMETHODIMP ovBencodedDictionaryMutable::SetString(const nsACString& aKey, const nsACString& aValue) {
  std::unique_ptr<ovBencodeValue> value;
  nsresult rv = OV_BencodeNewString(aValue.BeginReading(), OV_BencodeKeyLength(aValue), value);
  if (NS_FAILED(rv)) return rv;
  return Store(aKey, std::move(value));
}

// Only the PRTime number is stored, as a plain integer, so the entry can equally be read with
// GetTime or GetInt64, and nothing in it marks it as a date.
NS_IMETHODIMP ovBencodedDictionaryMutable::SetDateTime(const nsACString& aKey, ovIDateTime* aValue) {
  NS_ENSURE_TRUE(aValue, NS_ERROR_INVALID_ARG);
  PRTime time = 0;
  nsresult rv = aValue->GetTime(&time);
  NS_ENSURE_SUCCESS(rv, rv);
  return SetInt64(aKey, time);
}

NS_IMETHODIMP ovBencodedDictionaryMutable::SetBinary(const nsACString& aKey, nsIStorageStream* aValue) {
  NS_ENSURE_TRUE(aValue, NS_ERROR_INVALID_ARG);
  std::unique_ptr<ovBencodeValue> value;
  nsresult rv = OV_BencodeStringFromStorage(aValue, value);
  if (NS_FAILED(rv)) return rv;
  return Store(aKey, std::move(value));
}

NS_IMETHODIMP ovBencodedDictionaryMutable::SetList(const nsACString& aKey, ovIBencodedList* aList) {
  NS_ENSURE_TRUE(aList, NS_ERROR_INVALID_ARG);
  // Serialized before this dictionary's lock is taken.
  nsCOMPtr<nsIInputStream> serialized;
  nsresult rv = aList->Serialize(getter_AddRefs(serialized));
  NS_ENSURE_SUCCESS(rv, rv);
  return StoreCopy(aKey, serialized, std::unique_ptr<ovBencodeValue>(new (std::nothrow) ovBencodeList()));
}

// Serializing and storing are two separate holds of the lock, so the nested copy is a snapshot
// from before the store. Setting d1:ai1ee into itself under "b" gives d1:ai1e1:bd1:ai1eee: the
// inner copy has no "b", and later changes to aDictionary do not reach it.
NS_IMETHODIMP ovBencodedDictionaryMutable::SetDictionary(const nsACString& aKey, ovIBencodedDictionary* aDictionary) {
  NS_ENSURE_TRUE(aDictionary, NS_ERROR_INVALID_ARG);
  // Serialized before this dictionary's lock is taken, so aDictionary may
  // be this dictionary itself.
  nsCOMPtr<nsIInputStream> serialized;
  nsresult rv = aDictionary->Serialize(getter_AddRefs(serialized));
  NS_ENSURE_SUCCESS(rv, rv);
  return StoreCopy(aKey, serialized, std::unique_ptr<ovBencodeValue>(new (std::nothrow) ovBencodeDictionary()));
}

NS_IMETHODIMP ovBencodedDictionaryMutable::Load(nsIInputStream* aInput) {
  NS_ENSURE_TRUE(aInput, NS_ERROR_INVALID_ARG);
  // Parsed in place when the stream lends its bytes (a received packet).
  std::unique_ptr<ovBencodeDictionary> root;
  // The stream is read and parsed without the lock, so a slow stream does not hold up other
  // threads, and a parse failure returns before the current content is touched.
  nsresult rv = OV_BencodeLoadRoot(aInput, root);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    mRoot.swap(root);
  }
  return NS_OK;
}
