// Byte and stream plumbing shared by the bencoded dictionary and list:
// reading a stream to its end, handing bytes out as storage streams, and
// copying a nested list or dictionary through its canonical bytes.
#ifndef OV_CORE_SRC_OVBENCODESTREAMS_H_
#define OV_CORE_SRC_OVBENCODESTREAMS_H_

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "nsIInputStream.h"
#include "nsIStorageStream.h"
#include "core/src/ovStreamUtils.h"
#include "nsString.h"
#include "ovBencodeValue.h"

// Bencoded lengths are 32 bits: one value never needs more.
constexpr size_t kOvBencodeMaxBytes = PR_UINT32_MAX - 1;

class ovIBencodedDictionary;
class ovIBencodedList;
class ovIDateTime;

// Every byte up to the end of the stream (OV_ReadStreamToEnd, at most
// kOvBencodeMaxBytes). A stream that would block has not given all of its
// bytes yet and is refused (NS_ERROR_FAILURE, logged as the short read it
// is), so a partial value is never taken for the whole one.
nsresult OV_BencodeReadStream(nsIInputStream* aInput, std::string& aBytes);
// Every byte of a storage stream, from its start.
nsresult OV_BencodeReadStorage(nsIStorageStream* aStorage, std::string& aBytes);
// A new storage stream without size limit holding the bytes.
nsresult OV_BencodeNewStorage(const std::string& aBytes, nsIStorageStream** aStorage);
// A new input stream over the bytes (through a storage stream).
nsresult OV_BencodeNewInputStream(const std::string& aBytes, nsIInputStream** aStream);
// The same, taking the bytes over: a serialized value is not copied again.
nsresult OV_BencodeNewInputStream(std::string&& aBytes, nsIInputStream** aStream);
// Prints a value; NS_ERROR_OUT_OF_MEMORY when memory runs out.
nsresult OV_BencodePrint(ovBencodeValue* aValue, std::string& aBytes);
// Parses exactly one value of aValue's kind filling all of aBytes, at
// nesting level aDepth; anything left over is NS_ERROR_FILE_CORRUPTED.
nsresult OV_BencodeParseWhole(const std::string& aBytes, ovBencodeValue* aValue, PRUint32 aDepth);
nsresult OV_BencodeParseWhole(const char* aData, PRUint32 aLength, ovBencodeValue* aValue, PRUint32 aDepth);

// The typed reads and writes both components share. A found value is
// null when the key or index holds nothing of the asked kind: that is
// NS_ERROR_NOT_AVAILABLE, an ordinary answer, and not logged.
nsresult OV_BencodeGetInteger(ovBencodeValue* aFound, PRInt64* aValue);
nsresult OV_BencodeGetString(ovBencodeValue* aFound, nsACString& aValue);
// A copy of a found string's bytes; an unset string is NS_ERROR_NOT_INITIALIZED.
nsresult OV_BencodeCopyBytes(ovBencodeValue* aFound, std::string& aBytes);
nsresult OV_BencodePrintFound(ovBencodeValue* aFound, std::string& aBytes);
// The ovIBencodedDictionary TYPE_ code of a found value of any kind.
nsresult OV_BencodeValueType(ovBencodeValue* aFound, PRUint32* aType);
// A new date-time component holding aTime.
nsresult OV_BencodeNewDateTime(PRInt64 aTime, ovIDateTime** aDateTime);
// A new string value, or the whole bytes of a storage stream as one.
nsresult OV_BencodeNewString(const char* aData, PRUint32 aLength, std::unique_ptr<ovBencodeValue>& aValue);
nsresult OV_BencodeStringFromStorage(nsIStorageStream* aStorage, std::unique_ptr<ovBencodeValue>& aValue);
// A new component holding a copy of the printed value in aBytes.
nsresult OV_BencodeNewLoaded(const std::string& aBytes, ovIBencodedList** aResult);
nsresult OV_BencodeNewLoaded(const std::string& aBytes, ovIBencodedDictionary** aResult);
// Fills an empty container (null: out of memory) from another component's
// serialized bytes, as a child of a root.
nsresult OV_BencodeParseCopy(nsIInputStream* aSerialized, ovBencodeValue* aValue);

// Key bytes of an 8-bit string: those before its first zero byte.
inline PRUint32 OV_BencodeKeyLength(const nsACString& aKey) {
  const char* data = aKey.BeginReading();
  const void* zero = memchr(data, 0, aKey.Length());
  return zero ? PRUint32(static_cast<const char*>(zero) - data) : aKey.Length();
}

// Parses aBytes into a new root of the given kind, for the caller to swap
// in under its lock (the old tree then dies outside it).
template <class Root>
nsresult OV_BencodeParseRoot(const char* aData, PRUint32 aLength, std::unique_ptr<Root>& aRoot) {
  std::unique_ptr<Root> root(new (std::nothrow) Root());
  if (!root) return NS_ERROR_OUT_OF_MEMORY;
  nsresult rv = OV_BencodeParseWhole(aData, aLength, root.get(), 1);
  if (NS_FAILED(rv)) return rv;
  aRoot.swap(root);
  return NS_OK;
}

template <class Root>
nsresult OV_BencodeParseRoot(const std::string& aBytes, std::unique_ptr<Root>& aRoot) {
  // Bencoded lengths are 32 bits: more than that cannot be one value.
  if (aBytes.size() >= PR_UINT32_MAX) return NS_ERROR_FILE_CORRUPTED;
  return OV_BencodeParseRoot(aBytes.data(), PRUint32(aBytes.size()), aRoot);
}

// Parses a stream that lends all of its bytes in one piece
// (ReadSegments) without copying them; NS_ERROR_NOT_AVAILABLE, with
// nothing consumed, when it does not or the bytes are no whole value.
// Used by Load, which then reads the stream to its end as before.
nsresult OV_BencodeParseLent(nsIInputStream* aInput,
                             nsresult (*aParse)(const char* aData, PRUint32 aLength, void* aRoot), void* aRoot);

// Every byte of aInput parsed into a new root: in place when the stream
// lends them, else through a copy; the same results either way.
template <class Root>
nsresult OV_BencodeLoadRoot(nsIInputStream* aInput, std::unique_ptr<Root>& aRoot) {
  auto parse = [](const char* aData, PRUint32 aLength, void* aOut) {
    return OV_BencodeParseRoot(aData, aLength, *static_cast<std::unique_ptr<Root>*>(aOut));
  };
  nsresult rv = OV_BencodeParseLent(aInput, parse, &aRoot);
  if (rv != NS_ERROR_NOT_AVAILABLE) return rv;
  std::string data;
  rv = OV_BencodeReadStream(aInput, data);
  if (NS_FAILED(rv)) return rv;
  return OV_BencodeParseRoot(data, aRoot);
}

#endif  // OV_CORE_SRC_OVBENCODESTREAMS_H_
