// Enumerates the referents of an array of weak references; used by one
// thread at a time.
#ifndef OV_CORE_SRC_OVWEAKREFERENCEENUMERATOR_H_
#define OV_CORE_SRC_OVWEAKREFERENCEENUMERATOR_H_

#include "nsCOMPtr.h"
#include "nsISimpleEnumerator.h"
#include "ovIWeakReferenceEnumerator.h"

class ovWeakReferenceEnumerator final : public ovIWeakReferenceEnumerator {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSISIMPLEENUMERATOR
  OV_DECL_OVIWEAKREFERENCEENUMERATOR

  ovWeakReferenceEnumerator() = default;

 private:
  ~ovWeakReferenceEnumerator() = default;

  nsCOMPtr<nsISimpleEnumerator> mInner;
};

#endif  // OV_CORE_SRC_OVWEAKREFERENCEENUMERATOR_H_
