// The bencoded list component (see ovIBencodedListMutable.h): one root
// list value guarded by one lock, held for the whole of every operation.
// Nested lists and dictionaries are copied through their bytes; an
// argument is serialized before this list takes its lock, so inserting a
// list into itself, or two lists into each other from two threads, cannot
// deadlock.
#ifndef OV_CORE_SRC_OVBENCODEDLISTMUTABLE_H_
#define OV_CORE_SRC_OVBENCODEDLISTMUTABLE_H_

#include <memory>
#include <string>

#include "core/src/ovLocks.h"
#include "ovBencodeValue.h"
#include "ovIBencodedList.h"
#include "ovIBencodedListMutable.h"

class ovBencodedListMutable final : public ovIBencodedList, public ovIBencodedListMutable {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBENCODEDLIST
  OV_DECL_OVIBENCODEDLISTMUTABLE

  ovBencodedListMutable();

  // Load from bytes already in memory: exactly one list.
  nsresult LoadBytes(const std::string& aBytes);

 private:
  ~ovBencodedListMutable();

  // The element at aIndex when it has kind aKind .
  ovBencodeValue* ElementLocked(PRInt32 aIndex, PRUint32 aKind) const OV_REQUIRES(mLock);
  // Inserts before aIndex (-1 or the length: at the end).
  nsresult Store(PRInt32 aIndex, std::unique_ptr<ovBencodeValue> aValue);
  nsresult StoreCopy(PRInt32 aIndex, nsIInputStream* aSerialized, std::unique_ptr<ovBencodeValue> aValue);
  nsresult PrintElement(PRInt32 aIndex, PRUint32 aKind, std::string& aBytes);

  bool mInitialized = false;
  ovMutex mLock;
  std::unique_ptr<ovBencodeList> mRoot OV_GUARDED_BY(mLock);
};

#endif  // OV_CORE_SRC_OVBENCODEDLISTMUTABLE_H_
