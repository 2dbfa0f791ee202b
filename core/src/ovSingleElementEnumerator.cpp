/*
 * Gives out one stored element once: Init stores it, GetNext moves it to the caller and leaves the
 * holder empty, so HasMoreElements answers false until Init stores another.
 */
#include "core/src/ovSingleElementEnumerator.h"

#define OV_LOG_MODULE "singleelementenumerator"

NS_IMPL_ISUPPORTS(ovSingleElementEnumerator, ovISingleElementEnumerator, nsISimpleEnumerator)

NS_IMETHODIMP ovSingleElementEnumerator::HasMoreElements(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mElement ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovSingleElementEnumerator::GetNext(nsISupports** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (!mElement) return NS_ERROR_NOT_AVAILABLE;
  *aResult = mElement.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovSingleElementEnumerator::Init(nsISupports* aElement) {
  mElement = aElement;
  return NS_OK;
}
