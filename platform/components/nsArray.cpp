/*
 * Implements a mutable array whose elements are held either strongly or through weak references.
 * MakeElement chooses the form when an element goes in, and Resolve turns either form back into a
 * strong pointer for the reading methods. A weak element whose object has died keeps its slot and
 * still counts in the length. The methods that drop elements take them out of the vector before
 * releasing them.
 */
#include "nsArray.h"

#include "nsEnumeratorUtils.h"
#include "nsIGenericFactory.h"
#include "nsIWeakReferenceUtils.h"
#include "nsPlatformComponents.h"

#define OV_LOG_MODULE "components"

NS_IMPL_ISUPPORTS(nsArray, nsIMutableArray, nsIArray)

nsresult nsArray::MakeElement(nsISupports* aElement, PRBool aWeak, Element& aOut) {
  // A null element may be stored strongly, but a weak one is refused below, since there is no
  // object to refer to.
  if (!aWeak) {
    aOut.mStrong = aElement;
    return NS_OK;
  }
  if (!aElement) return NS_ERROR_INVALID_POINTER;
  nsresult rv = NS_GetWeakReference(aElement, getter_AddRefs(aOut.mWeak));
  // Every failure to get a weak reference is reported as the one code NS_ERROR_FAILURE.
  return NS_FAILED(rv) ? NS_ERROR_FAILURE : NS_OK;
}

nsCOMPtr<nsISupports> nsArray::Resolve(const Element& aElement) {
  // mWeak tells the two forms apart: it is set only for weak elements, so a null result without it
  // means that null was stored.
  if (!aElement.mWeak) return aElement.mStrong;
  nsCOMPtr<nsISupports> strong = do_QueryReferent(aElement.mWeak);
  return strong;
}

NS_IMETHODIMP nsArray::GetLength(PRUint32* aLength) {
  NS_ENSURE_ARG_POINTER(aLength);
  *aLength = PRUint32(mElements.size());
  return NS_OK;
}

NS_IMETHODIMP nsArray::QueryElementAt(PRUint32 aIndex, REFNSIID aIID, void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (aIndex >= mElements.size()) return NS_ERROR_ILLEGAL_VALUE;
  nsCOMPtr<nsISupports> element = Resolve(mElements[aIndex]);
  // A dead weak element gives NS_ERROR_NOT_AVAILABLE and a stored null gives
  // NS_ERROR_NULL_POINTER.
  if (!element) return mElements[aIndex].mWeak ? NS_ERROR_NOT_AVAILABLE : NS_ERROR_NULL_POINTER;
  return element->QueryInterface(aIID, aResult);
}

NS_IMETHODIMP nsArray::IndexOf(PRUint32 aStartIndex, nsISupports* aElement, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  for (size_t i = aStartIndex; i < mElements.size(); ++i) {
    // Compares plain addresses, without asking either object for its canonical nsISupports. When
    // nothing matches, aResult is left untouched.
    if (Resolve(mElements[i]).get() == aElement) {
      *aResult = PRUint32(i);
      return NS_OK;
    }
  }
  return NS_ERROR_FAILURE;
}

NS_IMETHODIMP nsArray::Enumerate(nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  std::vector<nsCOMPtr<nsISupports>> snapshot;
  snapshot.reserve(mElements.size());
  for (const Element& element : mElements) {
    nsCOMPtr<nsISupports> strong = Resolve(element);
    // Dead weak elements are dropped but stored nulls stay. The snapshot holds strong references,
    // so later changes to the array do not affect an enumeration.
    if (strong || !element.mWeak) snapshot.push_back(std::move(strong));
  }
  return NS_NewArrayEnumerator(aResult, std::move(snapshot));
}

NS_IMETHODIMP nsArray::AppendElement(nsISupports* aElement, PRBool aWeak) {
  Element element;
  nsresult rv = MakeElement(aElement, aWeak, element);
  if (NS_FAILED(rv)) return rv;
  mElements.push_back(std::move(element));
  return NS_OK;
}

NS_IMETHODIMP nsArray::RemoveElementAt(PRUint32 aIndex) {
  if (aIndex >= mElements.size()) return NS_ERROR_ILLEGAL_VALUE;
  // Out of the vector before the release: the element's destructor may
  // look at this array.
  Element gone = std::move(mElements[aIndex]);
  mElements.erase(mElements.begin() + aIndex);
  return NS_OK;
}

NS_IMETHODIMP nsArray::InsertElementAt(nsISupports* aElement, PRUint32 aIndex, PRBool aWeak) {
  // An index equal to the length is allowed and appends.
  if (aIndex > mElements.size()) return NS_ERROR_ILLEGAL_VALUE;
  Element element;
  // The element is made before the vector is touched, so a failure leaves the array unchanged.
  nsresult rv = MakeElement(aElement, aWeak, element);
  if (NS_FAILED(rv)) return rv;
  mElements.insert(mElements.begin() + aIndex, std::move(element));
  return NS_OK;
}

NS_IMETHODIMP nsArray::ReplaceElementAt(nsISupports* aElement, PRUint32 aIndex, PRBool aWeak) {
  if (aIndex >= mElements.size()) return NS_ERROR_ILLEGAL_VALUE;
  Element element;
  nsresult rv = MakeElement(aElement, aWeak, element);
  if (NS_FAILED(rv)) return rv;
  // After the swap the local holds the old element, which is released on return, when the slot
  // already has its new content.
  std::swap(mElements[aIndex], element);
  return NS_OK;
}

NS_IMETHODIMP nsArray::Clear() {
  std::vector<Element> gone;
  // The array is already empty when gone releases the elements, so a destructor that looks at it
  // finds nothing left.
  gone.swap(mElements);
  return NS_OK;
}

nsresult NS_NewArray(nsIMutableArray** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = new nsArray();
  (*aResult)->AddRef();
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsArray)
NS_PLATFORM_COMPONENT(Array, "Array", NS_ARRAY_CID, NS_ARRAY_CONTRACTID, nsArrayConstructor);
