// The value tree behind the bencoded dictionary and list components, and
// its exact byte form: byte strings, integers, lists and dictionaries of
// BitTorrent's bencoding, printed canonically (dictionary keys sorted as
// byte strings) and parsed only in canonical form. Nothing outside the two
// components builds these values.
//
// Parsing never reads past the given length, refuses nesting deeper than
// OV_BENCODE_MAX_DEPTH containers, and answers NS_ERROR_FILE_CORRUPTED for
// anything that is not exactly one value of the asked kind at the start of
// the bytes. Values are not thread-safe: the owning component's lock
// serialises every access, and printing a dictionary reorders it.
#ifndef OV_CORE_SRC_OVBENCODEVALUE_H_
#define OV_CORE_SRC_OVBENCODEVALUE_H_

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "nsError.h"
#include "nscore.h"

// Kind codes; each is a bit so that sets of kinds are masks.
#define OV_BENCODE_STRING 1u
#define OV_BENCODE_PAIR 2u
#define OV_BENCODE_INTEGER 4u
#define OV_BENCODE_LIST 8u
#define OV_BENCODE_DICTIONARY 16u
// What may stand as a value (and as a list element), and what a dictionary holds.
#define OV_BENCODE_VALUE_MASK 29u
#define OV_BENCODE_DICTIONARY_MASK 2u

// Containers nested deeper than this are refused: input comes from peers
// and servers, and the parser descends once per level. The outermost
// container is level 1.
#define OV_BENCODE_MAX_DEPTH 64u

// Parsed trees are many small nodes, made and destroyed together packet
// after packet: each node class keeps a bounded per-thread list of freed
// nodes of its size instead of going back to the allocator every time.
// Builds with AddressSanitizer allocate plainly, so that it sees every
// node's life.
class ovBencodeNodePool {
 public:
  static void* Allocate(size_t aSize, int aClass);
  static void Release(void* aNode, int aClass);
};

template <int Class>
class ovBencodePooled {
 public:
  static void* operator new(size_t aSize) { return ovBencodeNodePool::Allocate(aSize, Class); }
  static void* operator new(size_t aSize, const std::nothrow_t&) noexcept {
    try {
      return ovBencodeNodePool::Allocate(aSize, Class);
    } catch (...) {
      return nullptr;
    }
  }
  static void operator delete(void* aNode) { ovBencodeNodePool::Release(aNode, Class); }
};

class ovBencodeValue {
 public:
  virtual ~ovBencodeValue() = default;
  virtual PRUint32 GetType() const = 0;
  // A newly allocated (nsMemory) buffer with the value's text, not
  // terminated; nothing is handed out on failure.
  virtual nsresult Print(char** aBuffer, PRUint32* aLength);
  // Clears, then reads one value of this kind from the start of aData.
  virtual nsresult Parse(const char* aData, PRUint32 aLength, PRUint32* aConsumed);
  virtual void Clear() = 0;

  // Appends the text to aOut; on failure aOut holds a partial text.
  virtual nsresult PrintTo(std::string& aOut) = 0;
  // Parse at nesting level aDepth (the level a container here would have).
  virtual nsresult ParseAt(const char* aData, PRUint32 aLength, PRUint32* aConsumed, PRUint32 aDepth) = 0;

 protected:
  ovBencodeValue() = default;
  ovBencodeValue(const ovBencodeValue&) = delete;
  ovBencodeValue& operator=(const ovBencodeValue&) = delete;
};

class ovBencodeString final : public ovBencodeValue, public ovBencodePooled<0> {
 public:
  ovBencodeString() = default;
  ovBencodeString(const char* aData, PRUint32 aLength) { SetData(aData, aLength); }

  PRUint32 GetType() const override { return OV_BENCODE_STRING; }
  void Clear() override {
    mData.clear();
    mSet = false;
  }
  nsresult PrintTo(std::string& aOut) override;
  nsresult ParseAt(const char* aData, PRUint32 aLength, PRUint32* aConsumed, PRUint32 aDepth) override;

  void SetData(const char* aData, PRUint32 aLength) {
    mData.assign(aData ? aData : "", aData ? aLength : 0);
    mSet = true;
  }
  // The held bytes, not copied; NS_ERROR_NOT_INITIALIZED when unset.
  nsresult GetData(const char** aData, PRUint32* aLength) const;
  // An unset string equals only a null pointer.
  bool Equals(const char* aData, PRUint32 aLength) const;
  bool IsSet() const { return mSet; }
  const std::string& Bytes() const { return mData; }

 private:
  std::string mData;
  bool mSet = false;
};

class ovBencodeInteger final : public ovBencodeValue, public ovBencodePooled<1> {
 public:
  ovBencodeInteger() = default;
  explicit ovBencodeInteger(PRInt64 aValue) { SetValue(aValue); }

  PRUint32 GetType() const override { return OV_BENCODE_INTEGER; }
  void Clear() override {
    mValue = 0;
    mSet = false;
  }
  nsresult PrintTo(std::string& aOut) override;
  nsresult ParseAt(const char* aData, PRUint32 aLength, PRUint32* aConsumed, PRUint32 aDepth) override;

  void SetValue(PRInt64 aValue) {
    mValue = aValue;
    mSet = true;
  }
  nsresult GetValue(PRInt64* aValue) const;

 private:
  PRInt64 mValue = 0;
  bool mSet = false;
};

// One dictionary entry. The key is held in place; "no key" is an unset key.
class ovBencodePair final : public ovBencodeValue, public ovBencodePooled<2> {
 public:
  ovBencodePair() = default;

  PRUint32 GetType() const override { return OV_BENCODE_PAIR; }
  void Clear() override {
    mKey.Clear();
    mValue.reset();
  }
  nsresult PrintTo(std::string& aOut) override;
  nsresult ParseAt(const char* aData, PRUint32 aLength, PRUint32* aConsumed, PRUint32 aDepth) override;

  nsresult SetKey(const char* aKey, PRUint32 aLength);
  nsresult SetKey(const char* aKey);
  // Takes ownership; the previous value is destroyed.
  void SetValue(std::unique_ptr<ovBencodeValue> aValue) { mValue = std::move(aValue); }
  nsresult GetKey(const char** aKey, PRUint32* aLength) const { return mKey.GetData(aKey, aLength); }
  bool KeyEquals(const char* aKey, PRUint32 aLength) const { return mKey.IsSet() && mKey.Equals(aKey, aLength); }
  bool HasKey() const { return mKey.IsSet(); }
  const std::string& KeyBytes() const { return mKey.Bytes(); }
  ovBencodeValue* GetValue() const { return mValue.get(); }

 private:
  ovBencodeString mKey;
  std::unique_ptr<ovBencodeValue> mValue;
};

// The owned elements of a container: the first few in place, since most
// containers of protocol data hold only a handful, the rest on the heap.
class ovBencodeElements {
 public:
  ovBencodeElements() = default;
  ~ovBencodeElements();
  ovBencodeElements(const ovBencodeElements&) = delete;
  ovBencodeElements& operator=(const ovBencodeElements&) = delete;

  PRUint32 size() const { return mSize; }
  bool empty() const { return mSize == 0; }
  ovBencodeValue* operator[](PRUint32 aIndex) const { return mData[aIndex]; }
  ovBencodeValue** begin() { return mData; }
  ovBencodeValue** end() { return mData + mSize; }
  ovBencodeValue* const* begin() const { return mData; }
  ovBencodeValue* const* end() const { return mData + mSize; }
  // Destroys every element.
  void clear();
  // Takes ownership; aIndex is at most size(). Throws std::bad_alloc
  // (aValue then stays with the caller).
  void insert(PRUint32 aIndex, std::unique_ptr<ovBencodeValue>& aValue);
  // Destroys the element at aIndex.
  void erase(PRUint32 aIndex);

 private:
  static constexpr PRUint32 kInline = 3;
  ovBencodeValue* mInline[kInline] = {};
  ovBencodeValue** mData = mInline;
  PRUint32 mSize = 0;
  PRUint32 mCapacity = kInline;
};

class ovBencodeContainer : public ovBencodeValue {
 public:
  void Clear() override { mElements.clear(); }
  nsresult PrintTo(std::string& aOut) override;
  nsresult ParseAt(const char* aData, PRUint32 aLength, PRUint32* aConsumed, PRUint32 aDepth) override;

  PRUint32 Count() const { return PRUint32(mElements.size()); }
  // Null outside 0 .. Count - 1.
  ovBencodeValue* ElementAt(PRUint32 aIndex) const {
    return aIndex < mElements.size() ? mElements[aIndex] : nullptr;
  }
  // False (and aValue destroyed) for a null value or a kind not allowed here.
  virtual bool Append(std::unique_ptr<ovBencodeValue> aValue);
  // Before position aIndex, 0 to Count; false for a null value or an index
  // outside that range.
  virtual bool InsertAt(std::unique_ptr<ovBencodeValue> aValue, PRUint32 aIndex);

 protected:
  ovBencodeContainer(char aLetter, PRUint32 aMask) : mLetter(aLetter), mMask(aMask) {}
  bool Allowed(const ovBencodeValue* aValue) const { return aValue && (aValue->GetType() & mMask); }

  const char mLetter;
  const PRUint32 mMask;
  ovBencodeElements mElements;
};

class ovBencodeList final : public ovBencodeContainer, public ovBencodePooled<3> {
 public:
  ovBencodeList() : ovBencodeContainer('l', OV_BENCODE_VALUE_MASK) {}
  PRUint32 GetType() const override { return OV_BENCODE_LIST; }
};

class ovBencodeDictionary final : public ovBencodeContainer, public ovBencodePooled<4> {
 public:
  ovBencodeDictionary() : ovBencodeContainer('d', OV_BENCODE_DICTIONARY_MASK) {}
  PRUint32 GetType() const override { return OV_BENCODE_DICTIONARY; }

  // Sorts the pairs by key, then prints; a pair without key fails with
  // NS_ERROR_FAILURE.
  nsresult PrintTo(std::string& aOut) override;
  // Only pairs with a key; the first stored pair with the same key is
  // removed, the new one goes to the end.
  bool Append(std::unique_ptr<ovBencodeValue> aValue) override;
  // As Append, but at aIndex (counted before the removal of the old pair).
  bool InsertAt(std::unique_ptr<ovBencodeValue> aValue, PRUint32 aIndex) override;
  // The value of the first pair whose key has these bytes, or null.
  ovBencodeValue* Find(const char* aKey, PRUint32 aLength) const;

  // Whether a byte-string key sorts before another: bytes as unsigned
  // values, then the shorter first. Zero bytes are ordinary bytes.
  static bool KeyLess(const std::string& aA, const std::string& aB);
};

// The first kind, in the order list, dictionary, integer, string, pair,
// that is in aMask and whose test accepts the bytes; 0 when none does.
PRUint32 OV_BencodeSniffType(PRUint32 aMask, const char* aData, PRUint32 aLength);
// A new empty value of that kind, or null for another code.
std::unique_ptr<ovBencodeValue> OV_BencodeCreateValue(PRUint32 aCode);

#endif  // OV_CORE_SRC_OVBENCODEVALUE_H_
