// Objects by string key (exact, case-sensitive) that keep the order keys
// were put in; putting a key again moves it to the end. No lock: one
// thread at a time.
#ifndef OV_RESOURCE_SRC_OVORDEREDINTERFACEHASHTABLE_H_
#define OV_RESOURCE_SRC_OVORDEREDINTERFACEHASHTABLE_H_

#include <string>
#include <unordered_map>
#include <vector>

#include "nsCOMPtr.h"
#include "nsString.h"

class nsISimpleEnumerator;

class ovOrderedInterfaceHashtable {
 public:
  void Init() { Clear(); }
  bool Put(const nsACString& aKey, nsISupports* aValue);
  // False and null when absent.
  bool Get(const nsACString& aKey, nsISupports** aValue) const;
  void Remove(const nsACString& aKey);
  void Clear();
  // The values in order, as they are now.
  nsresult Enumerate(nsISimpleEnumerator** aResult) const;
  PRUint32 Count() const { return PRUint32(mOrder.size()); }
  // Empty beyond the count.
  nsCString KeyAt(PRUint32 aIndex) const;

 private:
  std::unordered_map<std::string, nsCOMPtr<nsISupports>> mEntries;
  std::vector<std::string> mOrder;
};

#endif  // OV_RESOURCE_SRC_OVORDEREDINTERFACEHASHTABLE_H_
