/*
 * Moves bencoded data between streams, storages, strings and value trees. The usual way in copies
 * a stream into a string and parses it as exactly one value; OV_BencodeParseLent instead parses
 * straight from the stream's own buffer and refuses when it cannot. The way out prints a value to
 * a string, which a new stream then copies or takes over. The getters work on the result of a
 * lookup, where null means nothing was found and gives NS_ERROR_NOT_AVAILABLE.
 */
#include "ovBencodeStreams.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "nsCOMPtr.h"
#include "nsIOutputStream.h"
#include "nsIStringInputStream.h"
#include "ovBencodedDictionaryMutable.h"
#include "ovBencodedListMutable.h"
#include "ovDateTime.h"
#include "ovIBencodedDictionary.h"

#define OV_LOG_MODULE "bencoding"

nsresult OV_BencodeReadStream(nsIInputStream* aInput, std::string& aBytes) {
  nsresult rv = OV_ReadStreamToEnd(aInput, kOvBencodeMaxBytes, aBytes);
  // A stream that would block has not ended, so the bytes may be part of a value; the caller gets
  // a plain failure rather than a request to wait.
  NS_ENSURE_TRUE_LOGGED(rv != NS_BASE_STREAM_WOULD_BLOCK, "dataLen == numProcessed", NS_ERROR_FAILURE);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult OV_BencodeReadStorage(nsIStorageStream* aStorage, std::string& aBytes) {
  nsCOMPtr<nsIInputStream> input;
  nsresult rv = aStorage->NewInputStream(0, getter_AddRefs(input));
  NS_ENSURE_SUCCESS(rv, rv);
  return OV_BencodeReadStream(input, aBytes);
}

nsresult OV_BencodeNewStorage(const std::string& aBytes, nsIStorageStream** aStorage) {
  NS_ENSURE_TRUE(aBytes.size() <= PR_UINT32_MAX, NS_ERROR_OUT_OF_MEMORY);
  // Segments grow with the value: a large one is not cut into 256-byte pieces.
  PRUint32 segment = PRUint32(std::clamp<size_t>(aBytes.size(), 256, 65536));
  nsCOMPtr<nsIStorageStream> storage;
  nsresult rv = NS_NewStorageStream(segment, PR_UINT32_MAX, getter_AddRefs(storage));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIOutputStream> output;
  rv = storage->GetOutputStream(0, getter_AddRefs(output));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 dataLen = PRUint32(aBytes.size());
  PRUint32 numWritten = 0;
  rv = output->Write(aBytes.data(), dataLen, &numWritten);
  NS_ENSURE_SUCCESS(rv, rv);
  // The value is offered in a single write, so a partial one is an error, not something to
  // continue.
  NS_ENSURE_TRUE(dataLen == numWritten, NS_ERROR_FAILURE);
  rv = output->Close();
  NS_ENSURE_SUCCESS(rv, rv);
  *aStorage = storage.forget().take();
  return NS_OK;
}

nsresult OV_BencodeNewInputStream(const std::string& aBytes, nsIInputStream** aStream) {
  nsCOMPtr<nsIStorageStream> storage;
  nsresult rv = OV_BencodeNewStorage(aBytes, getter_AddRefs(storage));
  if (NS_FAILED(rv)) return rv;
  return storage->NewInputStream(0, aStream);
}

nsresult OV_BencodeNewInputStream(std::string&& aBytes, nsIInputStream** aStream) {
  // Beyond what a string stream holds, a storage stream takes a copy.
  if (aBytes.size() > size_t(PR_INT32_MAX)) return OV_BencodeNewInputStream(aBytes, aStream);
  // A queued packet holds its bytes, not the room printing left behind.
  if (aBytes.capacity() > aBytes.size() + aBytes.size() / 4 + 64) {
    try {
      aBytes.shrink_to_fit();
    } catch (const std::bad_alloc&) {
      return NS_ERROR_OUT_OF_MEMORY;
    }
  }
  return NS_NewStringInputStreamTaking(aStream, std::move(aBytes));
}

nsresult OV_BencodePrint(ovBencodeValue* aValue, std::string& aBytes) {
  aBytes.clear();
  try {
    return aValue->PrintTo(aBytes);
  } catch (const std::bad_alloc&) {
    // Text printed before memory ran out is cleared, so nobody takes it for a whole value.
    aBytes.clear();
    return NS_ERROR_OUT_OF_MEMORY;
  }
}

nsresult OV_BencodeParseWhole(const std::string& aBytes, ovBencodeValue* aValue, PRUint32 aDepth) {
  // Bencoded lengths are 32 bits: more than that cannot be one value.
  if (aBytes.size() >= PR_UINT32_MAX) return NS_ERROR_FILE_CORRUPTED;
  return OV_BencodeParseWhole(aBytes.data(), PRUint32(aBytes.size()), aValue, aDepth);
}

nsresult OV_BencodeParseWhole(const char* aData, PRUint32 aLength, ovBencodeValue* aValue, PRUint32 aDepth) {
  PRUint32 dataLen = aLength;
  PRUint32 numProcessed = 0;
  nsresult rv;
  try {
    rv = aValue->ParseAt(aData, dataLen, &numProcessed, aDepth);
  } catch (const std::bad_alloc&) {
    aValue->Clear();
    return NS_ERROR_OUT_OF_MEMORY;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  // Bytes after the value make the whole input bad: "i1ei2e" has a value in its first 3 of 6 bytes
  // and is refused.
  NS_ENSURE_TRUE(dataLen == numProcessed, NS_ERROR_FILE_CORRUPTED);
  return NS_OK;
}

namespace {

// Carries the parse through ReadSegments, whose callback gets a single void pointer. mWhole is
// what Available reported; mParsed tells a real parse from a refusal and blocks a second one.
struct LentParse {
  nsresult (*mParse)(const char*, PRUint32, void*);
  void* mRoot;
  PRUint32 mWhole;
  bool mParsed;
};

// Takes the piece only when it is everything the stream said it holds and
// parses as one value; otherwise refuses it, so nothing is consumed.
nsresult ParseLentPiece(nsIInputStream*, void* aClosure, const char* aFromSegment, PRUint32 aToOffset,
                        PRUint32 aCount, PRUint32* aWriteCount) {
  auto* lent = static_cast<LentParse*>(aClosure);
  *aWriteCount = 0;
  // With 100 bytes reported and a first segment of 64, the piece is refused: the value may run on
  // into the next segment, and mParse needs it in one run.
  if (lent->mParsed || aToOffset != 0 || aCount != lent->mWhole) return NS_ERROR_NOT_AVAILABLE;
  nsresult rv = lent->mParse(aFromSegment, aCount, lent->mRoot);
  // A failed parse is answered like a refused piece, with nothing consumed, so the same bytes can
  // still be read another way.
  if (NS_FAILED(rv)) return NS_ERROR_NOT_AVAILABLE;
  lent->mParsed = true;
  *aWriteCount = aCount;
  return NS_OK;
}

}  // namespace

// Parses the value where it lies in the stream's buffer, without a copy. When no parse succeeded
// the answer is NS_ERROR_NOT_AVAILABLE and the stream has not moved, so a caller can fall back to
// reading it in full.
nsresult OV_BencodeParseLent(nsIInputStream* aInput, nsresult (*aParse)(const char*, PRUint32, void*),
                             void* aRoot) {
  NS_ENSURE_ARG_POINTER(aInput);
  PRUint32 available = 0;
  if (NS_FAILED(aInput->Available(&available)) || available == 0) return NS_ERROR_NOT_AVAILABLE;
  LentParse lent{aParse, aRoot, available, false};
  PRUint32 taken = 0;
  nsresult rv = aInput->ReadSegments(ParseLentPiece, &lent, available, &taken);
  // ReadSegments does not pass on an error from its callback, so mParsed, not rv, tells whether
  // the piece was taken.
  if (!lent.mParsed) return NS_ERROR_NOT_AVAILABLE;
  if (NS_FAILED(rv)) return rv;
  // One whole value was parsed: what a copy would have refused after it
  // is refused here too (bytes beyond it, a stream not at its end yet).
  char more = 0;
  PRUint32 got = 0;
  rv = aInput->Read(&more, 1, &got);
  // A closed stream and a read of 0 bytes both mean the end was reached; a byte that does arrive
  // lies beyond the value and makes the data corrupt.
  if (rv == NS_BASE_STREAM_CLOSED) return NS_OK;
  NS_ENSURE_TRUE_LOGGED(rv != NS_BASE_STREAM_WOULD_BLOCK, "dataLen == numProcessed", NS_ERROR_FAILURE);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(got == 0, NS_ERROR_FILE_CORRUPTED);
  return NS_OK;
}

// The cast is unchecked, so aFound must already be known to be an integer. Null returns without a
// warning, since a lookup that finds nothing is an ordinary answer.
nsresult OV_BencodeGetInteger(ovBencodeValue* aFound, PRInt64* aValue) {
  if (!aFound) return NS_ERROR_NOT_AVAILABLE;
  nsresult rv = static_cast<ovBencodeInteger*>(aFound)->GetValue(aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult OV_BencodeGetString(ovBencodeValue* aFound, nsACString& aValue) {
  if (!aFound) return NS_ERROR_NOT_AVAILABLE;
  const char* data = nullptr;
  PRUint32 length = 0;
  nsresult rv = static_cast<ovBencodeString*>(aFound)->GetData(&data, &length);
  NS_ENSURE_SUCCESS(rv, rv);
  // GetData only points at the bytes, and Assign copies them by length, so zero bytes inside
  // survive and the result does not depend on how long aFound lives.
  aValue.Assign(data, length);
  return NS_OK;
}

nsresult OV_BencodeCopyBytes(ovBencodeValue* aFound, std::string& aBytes) {
  if (!aFound) return NS_ERROR_NOT_AVAILABLE;
  auto* value = static_cast<ovBencodeString*>(aFound);
  NS_ENSURE_TRUE(value->IsSet(), NS_ERROR_NOT_INITIALIZED);
  try {
    aBytes = value->Bytes();
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

nsresult OV_BencodePrintFound(ovBencodeValue* aFound, std::string& aBytes) {
  if (!aFound) return NS_ERROR_NOT_AVAILABLE;
  nsresult rv = OV_BencodePrint(aFound, aBytes);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult OV_BencodeValueType(ovBencodeValue* aFound, PRUint32* aType) {
  if (!aFound) return NS_ERROR_NOT_AVAILABLE;
  switch (aFound->GetType()) {
    case OV_BENCODE_INTEGER:
      *aType = ovIBencodedDictionary::TYPE_INTEGER;
      return NS_OK;
    case OV_BENCODE_STRING:
      *aType = ovIBencodedDictionary::TYPE_STRING;
      return NS_OK;
    case OV_BENCODE_LIST:
      *aType = ovIBencodedDictionary::TYPE_LIST;
      return NS_OK;
    case OV_BENCODE_DICTIONARY:
      *aType = ovIBencodedDictionary::TYPE_DICTIONARY;
      return NS_OK;
    default:
      return NS_ERROR_NOT_AVAILABLE;
  }
}

nsresult OV_BencodeNewDateTime(PRInt64 aTime, ovIDateTime** aDateTime) {
  nsCOMPtr<ovIDateTime> value = new (std::nothrow) ovDateTime();
  NS_ENSURE_TRUE(value, NS_ERROR_OUT_OF_MEMORY);
  value->SetTime(aTime);
  *aDateTime = value.forget().take();
  return NS_OK;
}

nsresult OV_BencodeNewString(const char* aData, PRUint32 aLength, std::unique_ptr<ovBencodeValue>& aValue) {
  try {
    // If new throws, reset is not reached and aValue keeps what it held.
    aValue.reset(new ovBencodeString(aData, aLength));
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

nsresult OV_BencodeStringFromStorage(nsIStorageStream* aStorage, std::unique_ptr<ovBencodeValue>& aValue) {
  std::string bytes;
  nsresult rv = OV_BencodeReadStorage(aStorage, bytes);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(bytes.size() < PR_UINT32_MAX, NS_ERROR_OUT_OF_MEMORY);
  return OV_BencodeNewString(bytes.data(), PRUint32(bytes.size()), aValue);
}

nsresult OV_BencodeParseCopy(nsIInputStream* aSerialized, ovBencodeValue* aValue) {
  // A value stored in a root sits one level below it.
  static const PRUint32 kChildDepth = 2;
  // A caller can pass the result of a nothrow new unchecked: null is answered as lack of memory.
  NS_ENSURE_TRUE(aValue, NS_ERROR_OUT_OF_MEMORY);
  std::string bytes;
  nsresult rv = OV_BencodeReadStream(aSerialized, bytes);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = OV_BencodeParseWhole(bytes, aValue, kChildDepth);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

namespace {

// If LoadBytes fails, the local reference frees the new object and aResult is left unwritten.
template <class Mutable, class Interface>
nsresult NewLoaded(const std::string& aBytes, Interface** aResult) {
  nsRefPtr<Mutable> loaded = new (std::nothrow) Mutable();
  NS_ENSURE_TRUE(loaded, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = loaded->LoadBytes(aBytes);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = static_cast<Interface*>(loaded.forget().take());
  return NS_OK;
}

}  // namespace

// The two overloads differ only in the result's interface, which settles the Mutable class to
// make.
nsresult OV_BencodeNewLoaded(const std::string& aBytes, ovIBencodedList** aResult) {
  return NewLoaded<ovBencodedListMutable>(aBytes, aResult);
}

nsresult OV_BencodeNewLoaded(const std::string& aBytes, ovIBencodedDictionary** aResult) {
  return NewLoaded<ovBencodedDictionaryMutable>(aBytes, aResult);
}
