// "@mozilla.org/array;1": an nsIMutableArray for one thread at a time.
#ifndef OV_PLATFORM_NSARRAY_H_
#define OV_PLATFORM_NSARRAY_H_

#include <vector>

#include "nsCOMPtr.h"
#include "nsIMutableArray.h"
#include "nsIWeakReference.h"

class nsArray final : public nsIMutableArray {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIARRAY
  NS_DECL_NSIMUTABLEARRAY

  nsArray() = default;

 private:
  ~nsArray() override = default;

  struct Element {
    nsCOMPtr<nsISupports> mStrong;
    nsCOMPtr<nsIWeakReference> mWeak;
  };
  static nsresult MakeElement(nsISupports* aElement, PRBool aWeak, Element& aOut);
  // The element as a strong pointer (null when a weak one died).
  static nsCOMPtr<nsISupports> Resolve(const Element& aElement);

  std::vector<Element> mElements;
};

#endif  // OV_PLATFORM_NSARRAY_H_
