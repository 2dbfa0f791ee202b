/*
 * Walks an nsIArray of weak references and hands out the objects behind them. Init must succeed
 * first: it stores the array's own enumerator, without which HasMoreElements and GetNext return
 * NS_ERROR_FAILURE.
 */
#include "core/src/ovWeakReferenceEnumerator.h"

#include "nsIArray.h"
#include "nsIWeakReference.h"

#define OV_LOG_MODULE "weakreferenceenumerator"

NS_IMPL_ISUPPORTS(ovWeakReferenceEnumerator, ovIWeakReferenceEnumerator, nsISimpleEnumerator)

NS_IMETHODIMP ovWeakReferenceEnumerator::Init(nsIArray* aWeakReferences) {
  NS_ENSURE_ARG(aWeakReferences);
  nsCOMPtr<nsISimpleEnumerator> inner;
  nsresult rv = aWeakReferences->Enumerate(getter_AddRefs(inner));
  NS_ENSURE_SUCCESS(rv, rv);
  mInner = inner;
  return NS_OK;
}

NS_IMETHODIMP ovWeakReferenceEnumerator::HasMoreElements(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ENSURE_TRUE(mInner, NS_ERROR_FAILURE);
  return mInner->HasMoreElements(aResult);
}

NS_IMETHODIMP ovWeakReferenceEnumerator::GetNext(nsISupports** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_TRUE(mInner, NS_ERROR_FAILURE);
  nsCOMPtr<nsISupports> entry;
  nsresult rv = mInner->GetNext(getter_AddRefs(entry));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIWeakReference> reference = do_QueryInterface(entry, &rv);
  if (NS_FAILED(rv)) return rv;
  // HasMoreElements counts array entries, not live objects, so a referent already gone makes this
  // call fail although later entries can still be fetched.
  return reference->QueryReferent(NS_GET_IID(nsISupports), reinterpret_cast<void**>(aResult));
}
