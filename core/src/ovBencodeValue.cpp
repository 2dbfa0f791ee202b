#include "ovBencodeValue.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

#include "core/src/ovSanitizers.h"
#include "nsDebug.h"
#include "nsMemory.h"

#define OV_LOG_MODULE "bencoding"

namespace {

// The kind of the element that starts at aData, judged by its first byte.
// This is what sniffing with the full value mask decides whenever the
// element then parses: 'i' can only be an integer and a digit only a
// string, so a failed test there means a failed element either way.
PRUint32 ElementKind(const char* aData, PRUint32 aLength) {
  if (aLength == 0) return 0;
  switch (aData[0]) {
    case 'l':
      return aLength >= 2 ? OV_BENCODE_LIST : 0;
    case 'd':
      return aLength >= 2 ? OV_BENCODE_DICTIONARY : 0;
    case 'i':
      return OV_BENCODE_INTEGER;
    default:
      return (aData[0] >= '0' && aData[0] <= '9') ? OV_BENCODE_STRING : 0;
  }
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void AppendDecimal(std::string& aOut, PRUint64 aValue) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof(buf), aValue);
  aOut.append(buf, res.ptr);
}

void AppendDecimal(std::string& aOut, PRInt64 aValue) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof(buf), aValue);
  aOut.append(buf, res.ptr);
}

#if defined(OV_ADDRESS_SANITIZER)
#define OV_BENCODE_POOL 0
#else
#define OV_BENCODE_POOL 1
#endif

#if OV_BENCODE_POOL
// The five node classes and the dictionary component.
const int kPoolClasses = 6;
// Enough for the trees of a large torrent file; beyond it nodes go back to
// the allocator.
const size_t kPoolCapacity = 16384;

struct NodePool {
  std::vector<void*> free[kPoolClasses];
  ~NodePool() {
    for (auto& list : free)
      for (void* node : list) ::operator delete(node);
  }
};

// The thread's pool, made at its first node. Both are plain values, so the
// fast path is one thread-local read, with no initialisation guard to test.
// tPoolGone is set once thread exit destroyed the pool, so that a node
// destroyed later still finds its way back to the allocator.
thread_local NodePool* tPool = nullptr;
thread_local bool tPoolGone = false;

// Destroys the thread's pool at thread exit; touched once, when the pool
// is made, which is what registers its destructor.
struct PoolOwner {
  bool mArmed = false;
  ~PoolOwner() {
    NodePool* pool = tPool;
    tPool = nullptr;
    tPoolGone = true;
    delete pool;
  }
};
thread_local PoolOwner tPoolOwner;

__attribute__((noinline)) NodePool* MakeThreadPool() {
  if (tPoolGone) return nullptr;
  auto* pool = new (std::nothrow) NodePool();
  if (!pool) return nullptr;
  tPoolOwner.mArmed = true;
  tPool = pool;
  return pool;
}

inline NodePool* ThreadPool() {
  NodePool* pool = tPool;
  return pool ? pool : MakeThreadPool();
}
#endif

}  // namespace

// ---- ovBencodeNodePool ---------------------------------------------------

void* ovBencodeNodePool::Allocate(size_t aSize, int aClass) {
#if OV_BENCODE_POOL
  if (NodePool* pool = ThreadPool()) {
    auto& list = pool->free[aClass];
    if (!list.empty()) {
      void* node = list.back();
      list.pop_back();
      return node;
    }
  }
#endif
  (void)aClass;
  return ::operator new(aSize);
}

void ovBencodeNodePool::Release(void* aNode, int aClass) {
  if (!aNode) return;
#if OV_BENCODE_POOL
  if (NodePool* pool = ThreadPool()) {
    auto& list = pool->free[aClass];
    if (list.size() < kPoolCapacity) {
      if (list.capacity() == 0) list.reserve(64);
      list.push_back(aNode);
      return;
    }
  }
#endif
  (void)aClass;
  ::operator delete(aNode);
}

// ---- ovBencodeValue ------------------------------------------------------

nsresult ovBencodeValue::Print(char** aBuffer, PRUint32* aLength) {
  NS_ENSURE_ARG_POINTER(aBuffer);
  NS_ENSURE_ARG_POINTER(aLength);
  std::string text;
  try {
    nsresult rv = PrintTo(text);
    if (NS_FAILED(rv)) return rv;
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  if (text.size() > PR_UINT32_MAX) return NS_ERROR_OUT_OF_MEMORY;
  char* buf = static_cast<char*>(nsMemory::Alloc(text.size()));
  if (!buf) return NS_ERROR_OUT_OF_MEMORY;
  if (!text.empty()) memcpy(buf, text.data(), text.size());
  *aBuffer = buf;
  *aLength = PRUint32(text.size());
  return NS_OK;
}

nsresult ovBencodeValue::Parse(const char* aData, PRUint32 aLength, PRUint32* aConsumed) {
  NS_ENSURE_ARG_POINTER(aConsumed);
  if (!aData) aLength = 0;
  try {
    return ParseAt(aData, aLength, aConsumed, 1);
  } catch (const std::bad_alloc&) {
    Clear();
    return NS_ERROR_OUT_OF_MEMORY;
  }
}

// ---- ovBencodeString -----------------------------------------------------

nsresult ovBencodeString::GetData(const char** aData, PRUint32* aLength) const {
  if (!mSet) return NS_ERROR_NOT_INITIALIZED;
  *aData = mData.data();
  *aLength = PRUint32(mData.size());
  return NS_OK;
}

bool ovBencodeString::Equals(const char* aData, PRUint32 aLength) const {
  if (!mSet) return aData == nullptr;
  if (!aData) return false;
  return aLength == mData.size() && (aLength == 0 || memcmp(aData, mData.data(), aLength) == 0);
}

nsresult ovBencodeString::PrintTo(std::string& aOut) {
  if (!mSet) return NS_ERROR_NOT_INITIALIZED;
  // A long value is most of the output: room for it and for the few bytes
  // that close its containers, else the closing 'e' copies it all again
  // (into a block big enough to be mapped and unmapped each time).
  size_t need = aOut.size() + 24 + mData.size();
  if (need > aOut.capacity()) aOut.reserve(std::max(need + 64, aOut.capacity() * 2));
  AppendDecimal(aOut, PRUint64(mData.size()));
  aOut.push_back(':');
  aOut.append(mData);
  return NS_OK;
}

// Only the canonical form: no sign, no leading zeros but the single 0 of
// the empty string, a length within 32 bits and that many bytes present.
nsresult ovBencodeString::ParseAt(const char* aData, PRUint32 aLength, PRUint32* aConsumed, PRUint32) {
  Clear();
  if (aLength < 2 || !IsDigit(aData[0])) return NS_ERROR_FILE_CORRUPTED;
  PRUint32 p = 0;
  PRUint64 length = 0;
  if (aData[0] == '0') {
    p = 1;
  } else {
    while (p < aLength && IsDigit(aData[p])) {
      length = length * 10 + PRUint64(aData[p] - '0');
      if (length > PR_UINT32_MAX) return NS_ERROR_FILE_CORRUPTED;
      ++p;
    }
  }
  if (p >= aLength || aData[p] != ':') return NS_ERROR_FILE_CORRUPTED;
  ++p;
  if (PRUint64(aLength - p) < length) return NS_ERROR_FILE_CORRUPTED;
  SetData(aData + p, PRUint32(length));
  *aConsumed = p + PRUint32(length);
  return NS_OK;
}

// ---- ovBencodeInteger ----------------------------------------------------

nsresult ovBencodeInteger::GetValue(PRInt64* aValue) const {
  if (!mSet) return NS_ERROR_NOT_INITIALIZED;
  *aValue = mValue;
  return NS_OK;
}

nsresult ovBencodeInteger::PrintTo(std::string& aOut) {
  if (!mSet) return NS_ERROR_NOT_INITIALIZED;
  aOut.push_back('i');
  AppendDecimal(aOut, mValue);
  aOut.push_back('e');
  return NS_OK;
}

// Only the canonical form: '-' only before a non-zero value, no leading
// zeros, no '+', no spaces, and within the signed 64-bit range.
nsresult ovBencodeInteger::ParseAt(const char* aData, PRUint32 aLength, PRUint32* aConsumed, PRUint32) {
  Clear();
  if (aLength < 3 || aData[0] != 'i') return NS_ERROR_FILE_CORRUPTED;
  PRUint32 p = 1;
  bool negative = false;
  if (aData[p] == '-') {
    negative = true;
    ++p;
  }
  if (p >= aLength || !IsDigit(aData[p])) return NS_ERROR_FILE_CORRUPTED;
  PRUint64 magnitude = 0;
  if (aData[p] == '0') {
    if (negative) return NS_ERROR_FILE_CORRUPTED;
    ++p;
  } else {
    const PRUint64 limit = negative ? (PRUint64(1) << 63) : (PRUint64(1) << 63) - 1;
    while (p < aLength && IsDigit(aData[p])) {
      PRUint64 digit = PRUint64(aData[p] - '0');
      if (magnitude > (limit - digit) / 10) return NS_ERROR_FILE_CORRUPTED;
      magnitude = magnitude * 10 + digit;
      ++p;
    }
  }
  if (p >= aLength || aData[p] != 'e') return NS_ERROR_FILE_CORRUPTED;
  SetValue(negative ? PRInt64(PRUint64(0) - magnitude) : PRInt64(magnitude));
  *aConsumed = p + 1;
  return NS_OK;
}

// ---- ovBencodePair -------------------------------------------------------

nsresult ovBencodePair::SetKey(const char* aKey, PRUint32 aLength) {
  if (!aKey) return NS_ERROR_INVALID_ARG;
  mKey.SetData(aKey, aLength);
  return NS_OK;
}

nsresult ovBencodePair::SetKey(const char* aKey) {
  if (!aKey) return NS_ERROR_INVALID_ARG;
  return SetKey(aKey, PRUint32(strlen(aKey)));
}

nsresult ovBencodePair::PrintTo(std::string& aOut) {
  if (!mKey.IsSet() || !mValue) return NS_ERROR_NOT_INITIALIZED;
  nsresult rv = mKey.PrintTo(aOut);
  if (NS_FAILED(rv)) return rv;
  return mValue->PrintTo(aOut);
}

nsresult ovBencodePair::ParseAt(const char* aData, PRUint32 aLength, PRUint32* aConsumed, PRUint32 aDepth) {
  Clear();
  PRUint32 keyLength = 0;
  nsresult rv = mKey.ParseAt(aData, aLength, &keyLength, aDepth);
  if (NS_FAILED(rv)) return rv;
  const char* rest = aData + keyLength;
  PRUint32 restLength = aLength - keyLength;
  std::unique_ptr<ovBencodeValue> value = OV_BencodeCreateValue(ElementKind(rest, restLength));
  if (!value) {
    Clear();
    return NS_ERROR_FILE_CORRUPTED;
  }
  PRUint32 valueLength = 0;
  rv = value->ParseAt(rest, restLength, &valueLength, aDepth);
  if (NS_FAILED(rv)) {
    Clear();
    return rv;
  }
  mValue = std::move(value);
  *aConsumed = keyLength + valueLength;
  return NS_OK;
}

// ---- ovBencodeElements --------------------------------------------------

ovBencodeElements::~ovBencodeElements() {
  clear();
  if (mData != mInline) free(mData);
}

void ovBencodeElements::clear() {
  for (PRUint32 i = 0; i < mSize; ++i) delete mData[i];
  mSize = 0;
}

void ovBencodeElements::insert(PRUint32 aIndex, std::unique_ptr<ovBencodeValue>& aValue) {
  if (mSize == mCapacity) {
    if (mCapacity > PR_UINT32_MAX / 2) throw std::bad_alloc();
    PRUint32 capacity = mCapacity * 2;
    auto** data = static_cast<ovBencodeValue**>(malloc(sizeof(ovBencodeValue*) * capacity));
    if (!data) throw std::bad_alloc();
    memcpy(data, mData, sizeof(ovBencodeValue*) * mSize);
    if (mData != mInline) free(mData);
    mData = data;
    mCapacity = capacity;
  }
  memmove(mData + aIndex + 1, mData + aIndex, sizeof(ovBencodeValue*) * (mSize - aIndex));
  mData[aIndex] = aValue.release();
  ++mSize;
}

void ovBencodeElements::erase(PRUint32 aIndex) {
  delete mData[aIndex];
  memmove(mData + aIndex, mData + aIndex + 1, sizeof(ovBencodeValue*) * (mSize - aIndex - 1));
  --mSize;
}

// ---- ovBencodeContainer --------------------------------------------------

bool ovBencodeContainer::Append(std::unique_ptr<ovBencodeValue> aValue) {
  if (!Allowed(aValue.get())) return false;
  mElements.insert(mElements.size(), aValue);
  return true;
}

bool ovBencodeContainer::InsertAt(std::unique_ptr<ovBencodeValue> aValue, PRUint32 aIndex) {
  if (!Allowed(aValue.get()) || aIndex > mElements.size()) return false;
  mElements.insert(aIndex, aValue);
  return true;
}

nsresult ovBencodeContainer::PrintTo(std::string& aOut) {
  aOut.push_back(mLetter);
  for (ovBencodeValue* element : mElements) {
    nsresult rv = element->PrintTo(aOut);
    if (NS_FAILED(rv)) return rv;
  }
  aOut.push_back('e');
  return NS_OK;
}

// The last byte of the input is kept back from every element: it is where
// this container's closing 'e' has to be, so no element can run into it.
nsresult ovBencodeContainer::ParseAt(const char* aData, PRUint32 aLength, PRUint32* aConsumed, PRUint32 aDepth) {
  Clear();
  if (aDepth > OV_BENCODE_MAX_DEPTH) return NS_ERROR_FILE_CORRUPTED;
  if (aLength < 2 || aData[0] != mLetter) return NS_ERROR_FILE_CORRUPTED;
  PRUint32 p = 1;
  while (aData[p] != 'e') {
    const char* at = aData + p;
    PRUint32 room = aLength - p - 1;
    std::unique_ptr<ovBencodeValue> element =
        OV_BencodeCreateValue(mMask == OV_BENCODE_DICTIONARY_MASK ? OV_BENCODE_PAIR : ElementKind(at, room));
    PRUint32 used = 0;
    if (!element || room == 0 || NS_FAILED(element->ParseAt(at, room, &used, aDepth + 1))) {
      Clear();
      return NS_ERROR_FILE_CORRUPTED;
    }
    // Every parsed element is kept as it comes, repeated keys included.
    mElements.insert(mElements.size(), element);
    p += used;
  }
  *aConsumed = p + 1;
  return NS_OK;
}

// ---- ovBencodeDictionary -------------------------------------------------

bool ovBencodeDictionary::KeyLess(const std::string& aA, const std::string& aB) {
  size_t n = std::min(aA.size(), aB.size());
  int c = n ? memcmp(aA.data(), aB.data(), n) : 0;
  if (c != 0) return c < 0;
  return aA.size() < aB.size();
}

nsresult ovBencodeDictionary::PrintTo(std::string& aOut) {
  for (ovBencodeValue* element : mElements)
    if (!static_cast<ovBencodePair*>(element)->HasKey()) return NS_ERROR_FAILURE;
  auto less = [](const ovBencodeValue* aA, const ovBencodeValue* aB) {
    return KeyLess(static_cast<const ovBencodePair*>(aA)->KeyBytes(),
                   static_cast<const ovBencodePair*>(aB)->KeyBytes());
  };
  // Sorted in place, so a dictionary printed once is already in order.
  if (!std::is_sorted(mElements.begin(), mElements.end(), less))
    std::stable_sort(mElements.begin(), mElements.end(), less);
  return ovBencodeContainer::PrintTo(aOut);
}

bool ovBencodeDictionary::Append(std::unique_ptr<ovBencodeValue> aValue) {
  return InsertAt(std::move(aValue), Count());
}

bool ovBencodeDictionary::InsertAt(std::unique_ptr<ovBencodeValue> aValue, PRUint32 aIndex) {
  if (!Allowed(aValue.get()) || aIndex > mElements.size()) return false;
  auto* pair = static_cast<ovBencodePair*>(aValue.get());
  if (!pair->HasKey()) return false;
  const std::string& key = pair->KeyBytes();
  for (PRUint32 i = 0; i < mElements.size(); ++i) {
    if (static_cast<ovBencodePair*>(mElements[i])->KeyEquals(key.data(), PRUint32(key.size()))) {
      // Make room first: a failed growth must leave the old pair in place.
      mElements.insert(aIndex, aValue);
      mElements.erase(i < aIndex ? i : i + 1);
      return true;
    }
  }
  mElements.insert(aIndex, aValue);
  return true;
}

ovBencodeValue* ovBencodeDictionary::Find(const char* aKey, PRUint32 aLength) const {
  if (!aKey) return nullptr;
  for (ovBencodeValue* element : mElements) {
    auto* pair = static_cast<ovBencodePair*>(element);
    if (pair->KeyEquals(aKey, aLength)) return pair->GetValue();
  }
  return nullptr;
}

// ---- Free functions ------------------------------------------------------

PRUint32 OV_BencodeSniffType(PRUint32 aMask, const char* aData, PRUint32 aLength) {
  if (!aData) aLength = 0;
  PRUint32 used = 0;
  if ((aMask & OV_BENCODE_LIST) && aLength >= 2 && aData[0] == 'l') return OV_BENCODE_LIST;
  if ((aMask & OV_BENCODE_DICTIONARY) && aLength >= 2 && aData[0] == 'd') return OV_BENCODE_DICTIONARY;
  if (aMask & OV_BENCODE_INTEGER) {
    ovBencodeInteger scratch;
    if (NS_SUCCEEDED(scratch.ParseAt(aData, aLength, &used, 1))) return OV_BENCODE_INTEGER;
  }
  if (aMask & OV_BENCODE_STRING) {
    ovBencodeString scratch;
    if (NS_SUCCEEDED(scratch.ParseAt(aData, aLength, &used, 1))) return OV_BENCODE_STRING;
  }
  if (aMask & OV_BENCODE_PAIR) {
    ovBencodeString scratch;
    if (NS_SUCCEEDED(scratch.ParseAt(aData, aLength, &used, 1)) &&
        OV_BencodeSniffType(OV_BENCODE_VALUE_MASK, aData + used, aLength - used) != 0)
      return OV_BENCODE_PAIR;
  }
  return 0;
}

std::unique_ptr<ovBencodeValue> OV_BencodeCreateValue(PRUint32 aCode) {
  switch (aCode) {
    case OV_BENCODE_STRING:
      return std::make_unique<ovBencodeString>();
    case OV_BENCODE_PAIR:
      return std::make_unique<ovBencodePair>();
    case OV_BENCODE_INTEGER:
      return std::make_unique<ovBencodeInteger>();
    case OV_BENCODE_LIST:
      return std::make_unique<ovBencodeList>();
    case OV_BENCODE_DICTIONARY:
      return std::make_unique<ovBencodeDictionary>();
    default:
      return nullptr;
  }
}
