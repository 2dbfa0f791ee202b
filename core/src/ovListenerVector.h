// Listener lists kept as vectors of strong references under their owner's
// lock. The caller holds that lock; the removed reference goes to aGone so
// the caller lets it go after unlocking (a listener's destructor may call
// back into the owner).
#ifndef OV_CORE_OVLISTENERVECTOR_H_
#define OV_CORE_OVLISTENERVECTOR_H_

#include <vector>

#include "nsCOMPtr.h"

// Moves aListener out of aList into aGone; false when it is not listed.
template <class T>
bool OV_TakeListener(std::vector<nsCOMPtr<T>>& aList, T* aListener, nsCOMPtr<T>& aGone) {
  for (auto it = aList.begin(); it != aList.end(); ++it) {
    if (*it == aListener) {
      aGone = std::move(*it);
      aList.erase(it);
      return true;
    }
  }
  return false;
}

#endif  // OV_CORE_OVLISTENERVECTOR_H_
