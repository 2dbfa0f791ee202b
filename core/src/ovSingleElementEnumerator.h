// Enumerates one element once; used by one thread at a time.
#ifndef OV_CORE_SRC_OVSINGLEELEMENTENUMERATOR_H_
#define OV_CORE_SRC_OVSINGLEELEMENTENUMERATOR_H_

#include "nsCOMPtr.h"
#include "ovISingleElementEnumerator.h"

class ovSingleElementEnumerator final : public ovISingleElementEnumerator {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSISIMPLEENUMERATOR
  OV_DECL_OVISINGLEELEMENTENUMERATOR

  ovSingleElementEnumerator() = default;

 private:
  ~ovSingleElementEnumerator() = default;

  nsCOMPtr<nsISupports> mElement;
};

#endif  // OV_CORE_SRC_OVSINGLEELEMENTENUMERATOR_H_
