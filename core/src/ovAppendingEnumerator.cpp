/*
 * Yields queued items in order, putting the elements of a queued enumerator in its place. GetNext
 * does the walking; HasMoreElements calls it to fetch one element ahead and parks that element for
 * the next GetNext.
 */
#include "core/src/ovAppendingEnumerator.h"

#include <new>

#define OV_LOG_MODULE "appendingenumerator"

NS_IMPL_ISUPPORTS(ovAppendingEnumerator, ovIAppendingEnumerator, nsISimpleEnumerator)

NS_IMETHODIMP ovAppendingEnumerator::Add(nsISupports* aItem) {
  try {
    // A null item is accepted here; GetNext reports it as NS_ERROR_UNEXPECTED on reaching it.
    mPending.emplace_back(aItem);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

NS_IMETHODIMP ovAppendingEnumerator::GetNext(nsISupports** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // The parked element goes first, or the order would change.
  if (mHasPrefetched) {
    mHasPrefetched = false;
    *aResult = mPrefetched.forget().take();
    return NS_OK;
  }
  if (mCurrent) {
    PRBool more = PR_FALSE;
    nsresult rv = mCurrent->HasMoreElements(&more);
    if (NS_SUCCEEDED(rv) && more) return mCurrent->GetNext(aResult);
    // A current enumerator that has ended or fails is dropped, and the walk moves on to the queue.
    mCurrent = nullptr;
  }
  while (!mPending.empty()) {
    nsCOMPtr<nsISupports> item = std::move(mPending.front());
    mPending.pop_front();
    if (!item) return NS_ERROR_UNEXPECTED;
    nsCOMPtr<nsISimpleEnumerator> inner = do_QueryInterface(item);
    if (!inner) {
      *aResult = item.forget().take();
      return NS_OK;
    }
    PRBool more = PR_FALSE;
    nsresult rv = inner->HasMoreElements(&more);
    if (NS_FAILED(rv)) return rv;
    // An empty enumerator is skipped: A, an empty one, then one of B and C yield A, B, C. Only one
    // level is opened, so an enumerator found inside another comes out as an element.
    if (more) {
      mCurrent = inner;
      return mCurrent->GetNext(aResult);
    }
  }
  return NS_ERROR_NOT_AVAILABLE;
}

NS_IMETHODIMP ovAppendingEnumerator::HasMoreElements(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  if (!mHasPrefetched) {
    nsCOMPtr<nsISupports> next;
    nsresult rv = GetNext(getter_AddRefs(next));
    // Only this code means the end; other errors go to the caller.
    if (rv == NS_ERROR_NOT_AVAILABLE) {
      *aResult = PR_FALSE;
      return NS_OK;
    }
    if (NS_FAILED(rv)) return rv;
    mPrefetched = next;
    mHasPrefetched = true;
  }
  *aResult = PR_TRUE;
  return NS_OK;
}
