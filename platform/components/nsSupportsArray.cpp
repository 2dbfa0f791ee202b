/*
 * Keeps an indexed, growable list of object references behind one mutex. Each method locks for its
 * own vector access only, so a caller that reads Count and then an index must expect the array to
 * change in between. References taken out of the vector move to a local declared outside the
 * locked block, because releasing an object can run its destructor, which may call back into this
 * array and would deadlock on the mutex.
 */
#include "nsSupportsArray.h"

#include <new>

#include "nsEnumeratorUtils.h"
#include "nsIGenericFactory.h"
#include "nsPlatformComponents.h"

#define OV_LOG_MODULE "components"

NS_IMPL_THREADSAFE_ISUPPORTS1(nsSupportsArray, nsISupportsArray)

NS_IMETHODIMP nsSupportsArray::Count(PRUint32* aCount) {
  NS_ENSURE_ARG_POINTER(aCount);
  std::lock_guard<std::mutex> lock(mLock);
  *aCount = PRUint32(mElements.size());
  return NS_OK;
}

NS_IMETHODIMP nsSupportsArray::GetElementAt(PRUint32 aIndex, nsISupports** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsISupports> element;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (aIndex >= mElements.size()) return NS_ERROR_ILLEGAL_VALUE;
    // Takes a reference under the lock, so the element survives a removal by another thread. A
    // stored null comes back as null with NS_OK.
    element = mElements[aIndex];
  }
  *aResult = element.forget().take();
  return NS_OK;
}

NS_IMETHODIMP nsSupportsArray::QueryElementAt(PRUint32 aIndex, REFNSIID aIID, void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsISupports> element;
  nsresult rv = GetElementAt(aIndex, getter_AddRefs(element));
  if (NS_FAILED(rv)) return rv;
  // A null slot is an error here, unlike in GetElementAt. The query below runs the element's own
  // code, so it happens with no lock held.
  if (!element) return NS_ERROR_NULL_POINTER;
  return element->QueryInterface(aIID, aResult);
}

NS_IMETHODIMP nsSupportsArray::AppendElement(nsISupports* aElement) {
  std::lock_guard<std::mutex> lock(mLock);
  try {
    mElements.emplace_back(aElement);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

NS_IMETHODIMP nsSupportsArray::InsertElementAt(nsISupports* aElement, PRUint32 aIndex) {
  std::lock_guard<std::mutex> lock(mLock);
  // An index equal to the size is allowed and appends: with three elements, 3 is accepted and 4 is
  // refused.
  if (aIndex > mElements.size()) return NS_ERROR_ILLEGAL_VALUE;
  try {
    mElements.emplace(mElements.begin() + aIndex, aElement);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

NS_IMETHODIMP nsSupportsArray::ReplaceElementAt(nsISupports* aElement, PRUint32 aIndex) {
  nsCOMPtr<nsISupports> gone = aElement;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (aIndex >= mElements.size()) return NS_ERROR_ILLEGAL_VALUE;
    // After the swap gone holds the old element; on a bad index it still holds aElement and just
    // gives that reference back.
    mElements[aIndex].swap(gone);
  }
  return NS_OK;
}

NS_IMETHODIMP nsSupportsArray::RemoveElementAt(PRUint32 aIndex) {
  nsCOMPtr<nsISupports> gone;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (aIndex >= mElements.size()) return NS_ERROR_ILLEGAL_VALUE;
    // Emptying the slot first means erase drops no reference under the lock; later elements then
    // move down by one.
    gone.swap(mElements[aIndex]);
    mElements.erase(mElements.begin() + aIndex);
  }
  return NS_OK;
}

NS_IMETHODIMP nsSupportsArray::IndexOf(nsISupports* aElement, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  std::lock_guard<std::mutex> lock(mLock);
  for (size_t i = 0; i < mElements.size(); ++i) {
    // Compares raw pointers, so two interfaces of one object can differ. The first match wins, and
    // a miss leaves *aResult unset.
    if (mElements[i].get() == aElement) {
      *aResult = PRUint32(i);
      return NS_OK;
    }
  }
  return NS_ERROR_NOT_AVAILABLE;
}

NS_IMETHODIMP nsSupportsArray::Clear() {
  std::vector<nsCOMPtr<nsISupports>> gone;
  {
    std::lock_guard<std::mutex> lock(mLock);
    gone.swap(mElements);
  }
  return NS_OK;
}

NS_IMETHODIMP nsSupportsArray::Enumerate(nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  std::vector<nsCOMPtr<nsISupports>> snapshot;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // The enumerator gets its own copy with its own references, so later changes to the array do
    // not show in it.
    snapshot = mElements;
  }
  return NS_NewArrayEnumerator(aResult, std::move(snapshot));
}

nsresult NS_NewSupportsArray(nsISupportsArray** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = new (std::nothrow) nsSupportsArray();
  if (!*aResult) return NS_ERROR_OUT_OF_MEMORY;
  (*aResult)->AddRef();
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsSupportsArray)
NS_PLATFORM_COMPONENT(SupportsArray, "Supports Array", NS_SUPPORTSARRAY_CID, NS_SUPPORTSARRAY_CONTRACTID,
                      nsSupportsArrayConstructor);
