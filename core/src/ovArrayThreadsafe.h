// An nsIMutableArray that any number of threads may share: every
// operation runs under one lock. Weak entries are stored as their weak
// reference objects.
#ifndef OV_CORE_SRC_OVARRAYTHREADSAFE_H_
#define OV_CORE_SRC_OVARRAYTHREADSAFE_H_

#include <prlock.h>

#include <vector>

#include "nsCOMPtr.h"
#include "ovIArrayThreadsafe.h"

class ovArrayThreadsafe final : public nsIMutableArray {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIARRAY
  NS_DECL_NSIMUTABLEARRAY

  ovArrayThreadsafe();
  // The factory's second step: NS_ERROR_OUT_OF_MEMORY without a lock.
  nsresult Init();

 private:
  ~ovArrayThreadsafe();

  // What to store for aElement: itself, or its weak reference (null and
  // the assertion logged when it has none).
  nsresult EntryFor(nsISupports* aElement, PRBool aWeak, const char* aOperation, nsCOMPtr<nsISupports>* aEntry);

  PRLock* mLock;
  std::vector<nsCOMPtr<nsISupports>> mEntries;
};

#endif  // OV_CORE_SRC_OVARRAYTHREADSAFE_H_
