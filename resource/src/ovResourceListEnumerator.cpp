/*
 * Walks a sequence of resources in both directions, loading those given by id from the database
 * when they are reached. HasMoreElements and HasPrevious search for the next existing element and
 * park it with its index; GetNext and GetPrevious hand out the parked element and move the
 * position there. So each Get call needs its Has call first, and fails with NS_ERROR_UNEXPECTED
 * otherwise.
 */
#include "resource/src/ovResourceListEnumerator.h"

#include "nsISimpleEnumerator.h"
#include "ovIDatabaseService.h"
#include "resource/src/ovResourceServices.h"

#define OV_LOG_MODULE "resource"

NS_IMPL_ISUPPORTS(ovResourceListEnumerator, ovIResourceListEnumerator, nsISimpleEnumerator)

PRInt32 ovResourceListEnumerator::Count() const {
  // With ids their number counts, since mObjects is then a cache that may be shorter. Deleted
  // resources still count.
  return PRInt32(mIds.empty() ? mObjects.size() : mIds.size());
}

nsresult ovResourceListEnumerator::ElementAt(PRInt32 aIndex, nsCOMPtr<ovIResource>& aResult) {
  aResult = nullptr;
  if (size_t(aIndex) < mObjects.size() && mObjects[size_t(aIndex)]) {
    aResult = mObjects[size_t(aIndex)];
    return NS_OK;
  }
  if (mIds.empty()) return NS_OK;
  nsCOMPtr<ovIDatabaseService> service = ovResourceServices::DatabaseService();
  NS_ENSURE_TRUE_LOGGED(service, "gDatabaseService", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIResource> loaded;
  nsresult rv = service->GetResource(mIds[size_t(aIndex)], getter_AddRefs(loaded));
  if (rv == NS_ERROR_NOT_AVAILABLE) return NS_OK;  // deleted meanwhile: skipped
  NS_ENSURE_SUCCESS(rv, rv);
  // The cache grows just as far as needed: loading index 3 first makes it four long, with nulls at
  // 0 to 2. Walking back later finds the same object again.
  if (mObjects.size() <= size_t(aIndex)) mObjects.resize(size_t(aIndex) + 1);
  mObjects[size_t(aIndex)] = loaded;
  aResult = loaded;
  return NS_OK;
}

nsresult ovResourceListEnumerator::Walk(PRInt32 aFrom, PRInt32 aStep, nsCOMPtr<ovIResource>& aPending,
                                        PRInt32& aPendingIndex) {
  // Checked even if the elements are cached or the walk is already at an end.
  if (!mIds.empty()) NS_ENSURE_TRUE_LOGGED(ovResourceServices::DatabaseService(), "gDatabaseService",
                                           NS_ERROR_UNEXPECTED);
  // Skips elements that no longer exist. With three ids, position 0 and the second deleted, a
  // forward walk tries 1, gets null, and parks 2. Running off either end is success with nothing
  // parked.
  for (PRInt32 i = aFrom; i >= 0 && i < Count(); i += aStep) {
    nsCOMPtr<ovIResource> element;
    nsresult rv = ElementAt(i, element);
    NS_ENSURE_SUCCESS(rv, rv);
    if (element) {
      aPending = element;
      aPendingIndex = i;
      return NS_OK;
    }
  }
  return NS_OK;
}

NS_IMETHODIMP ovResourceListEnumerator::HasMoreElements(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // An element already parked is kept, so asking repeatedly neither searches again nor moves the
  // position.
  if (!mNext) {
    nsresult rv = Walk(mPosition + 1, 1, mNext, mNextIndex);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  *aResult = mNext != nullptr;
  return NS_OK;
}

NS_IMETHODIMP ovResourceListEnumerator::GetNext(nsISupports** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_TRUE(mNext, NS_ERROR_UNEXPECTED);
  mPosition = mNextIndex;
  // The parked previous element was found from the old position, so it must be dropped when the
  // position moves.
  mPrevious = nullptr;
  *aResult = static_cast<nsISupports*>(mNext.forget().take());
  return NS_OK;
}

NS_IMETHODIMP ovResourceListEnumerator::HasPrevious(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  if (!mPrevious) {
    nsresult rv = Walk(mPosition - 1, -1, mPrevious, mPreviousIndex);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  *aResult = mPrevious != nullptr;
  return NS_OK;
}

NS_IMETHODIMP ovResourceListEnumerator::GetPrevious(nsISupports** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_TRUE(mPrevious, NS_ERROR_UNEXPECTED);
  mPosition = mPreviousIndex;
  mNext = nullptr;
  *aResult = static_cast<nsISupports*>(mPrevious.forget().take());
  return NS_OK;
}

// Puts the position on the match itself, so the next forward step gives the element after it. Ids
// are compared without loading anything, and when nothing matches the position and parked elements
// stay as they were.
NS_IMETHODIMP ovResourceListEnumerator::SeekTo(ovIResource* aResource) {
  NS_ENSURE_ARG(aResource);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  for (PRInt32 i = 0; i < Count(); ++i) {
    bool match = false;
    if (!mIds.empty()) {
      match = mIds[size_t(i)].Equals(id);
    } else {
      nsCString other;
      match = NS_SUCCEEDED(mObjects[size_t(i)]->GetId(other)) && other.Equals(id);
    }
    if (match) {
      mPosition = i;
      mNext = nullptr;
      mPrevious = nullptr;
      return NS_OK;
    }
  }
  return NS_ERROR_NOT_AVAILABLE;
}

NS_IMETHODIMP ovResourceListEnumerator::GetItemCount(PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PRUint32(Count());
  return NS_OK;
}

NS_IMETHODIMP ovResourceListEnumerator::GetPosition(PRInt32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mPosition;
  return NS_OK;
}

// Adds to the ids already held. A null entry stops with an error, and the ids before it stay
// added.
NS_IMETHODIMP ovResourceListEnumerator::InitWithIds(PRUint32 aCount, const char** aIds) {
  if (aCount) NS_ENSURE_ARG(aIds);
  for (PRUint32 i = 0; i < aCount; ++i) {
    NS_ENSURE_ARG(aIds[i]);
    mIds.emplace_back(aIds[i]);
  }
  return NS_OK;
}

NS_IMETHODIMP ovResourceListEnumerator::AppendResources(nsISimpleEnumerator* aResources) {
  NS_ENSURE_ARG(aResources);
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(aResources->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    nsresult rv = aResources->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> resource = do_QueryInterface(next);
    // An element that isn't a resource ends the call; those appended before it remain.
    NS_ENSURE_TRUE(resource, NS_ERROR_INVALID_ARG);
    mObjects.push_back(resource);
  }
  return NS_OK;
}
