// "@mozilla.org/supports-array;1" (see nsISupportsArray.h).
#ifndef OV_PLATFORM_NSSUPPORTSARRAY_H_
#define OV_PLATFORM_NSSUPPORTSARRAY_H_

#include <mutex>
#include <vector>

#include "nsCOMPtr.h"
#include "nsISupportsArray.h"

class nsSupportsArray final : public nsISupportsArray {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSISUPPORTSARRAY

  nsSupportsArray() = default;

 private:
  ~nsSupportsArray() override = default;

  std::mutex mLock;
  // Slots may be null and may repeat. Elements replaced, removed or cleared are released after
  // mLock is left, not under it.
  std::vector<nsCOMPtr<nsISupports>> mElements;
};

#endif  // OV_PLATFORM_NSSUPPORTSARRAY_H_
