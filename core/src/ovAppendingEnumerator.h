// Joins items and whole enumerators into one enumeration; used by one
// thread at a time.
#ifndef OV_CORE_SRC_OVAPPENDINGENUMERATOR_H_
#define OV_CORE_SRC_OVAPPENDINGENUMERATOR_H_

#include <deque>

#include "nsCOMPtr.h"
#include "ovIAppendingEnumerator.h"

class ovAppendingEnumerator final : public ovIAppendingEnumerator {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSISIMPLEENUMERATOR
  OV_DECL_OVIAPPENDINGENUMERATOR

  ovAppendingEnumerator() = default;

 private:
  ~ovAppendingEnumerator() = default;

  std::deque<nsCOMPtr<nsISupports>> mPending;
  nsCOMPtr<nsISimpleEnumerator> mCurrent;
  nsCOMPtr<nsISupports> mPrefetched;
  bool mHasPrefetched = false;
};

#endif  // OV_CORE_SRC_OVAPPENDINGENUMERATOR_H_
