// The bencoded dictionary component (see ovIBencodedDictionaryMutable.h):
// one root dictionary value guarded by one lock, held for the whole of
// every operation. The root is made by the first store or load (no root
// reads as the empty dictionary): a received packet's dictionary is
// created only to be loaded, and an empty root then is built for nothing. Nested lists and dictionaries cross the interface as
// copies through their bytes; an argument is serialized before this
// dictionary takes its lock, so setting a dictionary into itself, or two
// dictionaries into each other from two threads, cannot deadlock.
#ifndef OV_CORE_SRC_OVBENCODEDDICTIONARYMUTABLE_H_
#define OV_CORE_SRC_OVBENCODEDDICTIONARYMUTABLE_H_

#include <memory>
#include <string>

#include "core/src/ovLocks.h"
#include "ovBencodeValue.h"
#include "ovIBencodedDictionary.h"
#include "ovIBencodedDictionaryMutable.h"

// Its memory comes from the node pool too: a received packet's dictionary
// is made and destroyed packet after packet, as its values are.
class ovBencodedDictionaryMutable final : public ovIBencodedDictionary,
                                          public ovIBencodedDictionaryMutable,
                                          public ovBencodePooled<5> {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBENCODEDDICTIONARY
  OV_DECL_OVIBENCODEDDICTIONARYMUTABLE

  ovBencodedDictionaryMutable();

  // Load from bytes already in memory: exactly one dictionary, judged as
  // Load judges a stream holding these bytes (a failure keeps the old content).
  nsresult LoadBytes(const std::string& aBytes);
  nsresult LoadBytes(const char* aData, PRUint32 aLength);
  // The bytes Serialize gives, printed into aBytes over what it held (its
  // room is kept, so a caller can reuse one buffer packet after packet).
  nsresult SerializeInto(std::string& aBytes);

 private:
  ~ovBencodedDictionaryMutable();

  // The stored value of aKey, of any kind.
  ovBencodeValue* FindAnyLocked(const nsACString& aKey) const OV_REQUIRES(mLock);
  // The stored value of aKey when it has kind aKind .
  ovBencodeValue* FindLocked(const nsACString& aKey, PRUint32 aKind) const OV_REQUIRES(mLock);
  // Stores aValue under aKey, replacing an entry with that key.
  nsresult Store(const nsACString& aKey, std::unique_ptr<ovBencodeValue> aValue);
  // Copies a nested list or dictionary from its serialized stream.
  nsresult StoreCopy(const nsACString& aKey, nsIInputStream* aSerialized, std::unique_ptr<ovBencodeValue> aValue);
  // The root's bytes into aBytes ("de" while there is no root).
  nsresult PrintRootLocked(std::string& aBytes) OV_REQUIRES(mLock);
  // The canonical bytes of the value of aKey (of kind aKind).
  nsresult PrintValue(const nsACString& aKey, PRUint32 aKind, std::string& aBytes);

  ovMutex mLock;
  std::unique_ptr<ovBencodeDictionary> mRoot OV_GUARDED_BY(mLock);
};

// The serialized bytes of any dictionary into aBytes, reusing its room:
// ours print directly, other implementations go through Serialize. Any
// thread; aBytes holds nothing useful on failure.
nsresult OV_BencodedDictionarySerializeInto(ovIBencodedDictionary* aDictionary, std::string& aBytes);

#endif  // OV_CORE_SRC_OVBENCODEDDICTIONARYMUTABLE_H_
