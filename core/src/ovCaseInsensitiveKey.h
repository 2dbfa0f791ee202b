// Keys of tables whose names compare ignoring ASCII case (HTTP and mail
// headers). A key is stored upper-cased; its hash runs over the upper-cased
// bytes, each taken as a signed byte: h = c ^ (h >> 28) ^ (h << 4).
#ifndef OV_CORE_SRC_OVCASEINSENSITIVEKEY_H_
#define OV_CORE_SRC_OVCASEINSENSITIVEKEY_H_

#include <string>
#include <unordered_map>

#include <prtypes.h>

class ovCaseInsensitiveKey {
 public:
  static std::string Normalize(const std::string& aName);
  static PRUint32 Hash(const std::string& aName);
  static bool Equals(const std::string& aLeft, const std::string& aRight);

  struct Hasher {
    size_t operator()(const std::string& aName) const { return Hash(aName); }
  };
  struct Comparer {
    bool operator()(const std::string& aLeft, const std::string& aRight) const { return Equals(aLeft, aRight); }
  };
};

// Name to value, names matched ignoring case and stored upper-cased.
class ovCaseInsensitiveTable {
 public:
  void Put(const std::string& aName, const std::string& aValue) { mEntries[ovCaseInsensitiveKey::Normalize(aName)] = aValue; }
  const std::string* Find(const std::string& aName) const {
    auto found = mEntries.find(aName);
    return found == mEntries.end() ? nullptr : &found->second;
  }
  void Clear() { mEntries.clear(); }
  size_t Size() const { return mEntries.size(); }

 private:
  std::unordered_map<std::string, std::string, ovCaseInsensitiveKey::Hasher, ovCaseInsensitiveKey::Comparer> mEntries;
};

#endif  // OV_CORE_SRC_OVCASEINSENSITIVEKEY_H_
