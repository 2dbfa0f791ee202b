/*
 * A mutable XPCOM array whose entries sit in a vector guarded by one NSPR lock. Init has to create
 * the lock before use; until then the array operations return NS_ERROR_FAILURE. Methods that add
 * an element first turn it into an entry, strong or weak, and take the lock only to change the
 * vector. Calls into elements and the release of removed ones are kept outside the lock, because
 * it is not re-entrant and an element may call back into the array.
 */
#include "core/src/ovArrayThreadsafe.h"

#include <new>

#include "core/src/ovLocks.h"
#include "nsEnumeratorUtils.h"
#include "nsISimpleEnumerator.h"
#include "nsIWeakReference.h"
#include "ovLog.h"

#define OV_LOG_MODULE "arraythreadsafe"

NS_IMPL_ISUPPORTS(ovArrayThreadsafe, nsIMutableArray, nsIArray)

ovArrayThreadsafe::ovArrayThreadsafe() : mLock(nullptr) {}

ovArrayThreadsafe::~ovArrayThreadsafe() {
  // Entries are let go while the lock still exists.
  mEntries.clear();
  if (mLock) PR_DestroyLock(mLock);
}

// A second call keeps the existing lock, since replacing it would break threads that hold it.
nsresult ovArrayThreadsafe::Init() {
  if (!mLock) mLock = PR_NewLock();
  return mLock ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMETHODIMP ovArrayThreadsafe::GetLength(PRUint32* aLength) {
  NS_ENSURE_TRUE(mLock, NS_ERROR_FAILURE);
  NS_ENSURE_ARG_POINTER(aLength);
  ovAutoPRLock lock(mLock);
  *aLength = PRUint32(mEntries.size());
  return NS_OK;
}

NS_IMETHODIMP ovArrayThreadsafe::QueryElementAt(PRUint32 aIndex, REFNSIID aIID, void** aResult) {
  NS_ENSURE_TRUE(mLock, NS_ERROR_FAILURE);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsISupports> entry;
  {
    ovAutoPRLock lock(mLock);
    if (aIndex >= mEntries.size()) return NS_ERROR_UNEXPECTED;
    // Takes a strong reference, so the entry survives if another thread removes it before the
    // query below.
    entry = mEntries[aIndex];
  }
  // Empty entries come from storing null or from the gaps ReplaceElementAt leaves.
  if (!entry) return NS_ERROR_UNEXPECTED;
  // For a weak entry the query goes to the weak reference object, not to the element behind it.
  return entry->QueryInterface(aIID, aResult);
}

// Compares bare pointers, so an element stored weakly is not found by its own pointer. A start
// index past the end finds nothing, and on failure aResult is not written.
NS_IMETHODIMP ovArrayThreadsafe::IndexOf(PRUint32 aStartIndex, nsISupports* aElement, PRUint32* aResult) {
  NS_ENSURE_TRUE(mLock, NS_ERROR_FAILURE);
  NS_ENSURE_ARG_POINTER(aResult);
  ovAutoPRLock lock(mLock);
  for (size_t i = aStartIndex; i < mEntries.size(); ++i) {
    if (mEntries[i].get() == aElement) {
      *aResult = PRUint32(i);
      return NS_OK;
    }
  }
  return NS_ERROR_FAILURE;
}

NS_IMETHODIMP ovArrayThreadsafe::Enumerate(nsISimpleEnumerator** aResult) {
  NS_ENSURE_TRUE(mLock, NS_ERROR_FAILURE);
  NS_ENSURE_ARG_POINTER(aResult);
  // The enumerator walks a copy that holds its own references, so later changes to the array
  // neither disturb it nor show up in it.
  std::vector<nsCOMPtr<nsISupports>> snapshot;
  {
    ovAutoPRLock lock(mLock);
    snapshot = mEntries;
  }
  return NS_NewArrayEnumerator(aResult, std::move(snapshot));
}

// Makes the value to store. A strong entry is the element itself and may be null; a weak one is
// the element's nsIWeakReference, so null or an element without weak reference support fails.
// aOperation only names the caller in the log. Runs before the lock is taken, as it calls into the
// element.
nsresult ovArrayThreadsafe::EntryFor(nsISupports* aElement, PRBool aWeak, const char* aOperation,
                                     nsCOMPtr<nsISupports>* aEntry) {
  if (!aWeak) {
    *aEntry = aElement;
    return NS_OK;
  }
  nsCOMPtr<nsIWeakReference> elementRef;
  nsCOMPtr<nsISupportsWeakReference> source = do_QueryInterface(aElement);
  if (source) source->GetWeakReference(getter_AddRefs(elementRef));
  if (!elementRef) {
    OV_LogMessage(OV_LOG_TYPE_ERROR, OV_LOG_MODULE, __FILE__, __LINE__, this, OV_LOG_MARROW,
                  "Assertion failed: elementRef, %s: Trying to use weak references on an object that "
                  "doesn't support it",
                  aOperation);
    return NS_ERROR_FAILURE;
  }
  *aEntry = elementRef;
  return NS_OK;
}

NS_IMETHODIMP ovArrayThreadsafe::AppendElement(nsISupports* aElement, PRBool aWeak) {
  NS_ENSURE_TRUE(mLock, NS_ERROR_FAILURE);
  nsCOMPtr<nsISupports> entry;
  nsresult rv = EntryFor(aElement, aWeak, "AppendElement", &entry);
  if (NS_FAILED(rv)) return rv;
  ovAutoPRLock lock(mLock);
  try {
    mEntries.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

NS_IMETHODIMP ovArrayThreadsafe::RemoveElementAt(PRUint32 aIndex) {
  NS_ENSURE_TRUE(mLock, NS_ERROR_FAILURE);
  nsCOMPtr<nsISupports> removed;
  {
    ovAutoPRLock lock(mLock);
    if (aIndex >= mEntries.size()) return NS_ERROR_FAILURE;
    // Moved out first, so that erase only shifts the later entries down and does not release this
    // one under the lock.
    removed = std::move(mEntries[aIndex]);
    mEntries.erase(mEntries.begin() + aIndex);
  }
  // Released without the lock: its destructor may use this array.
  return NS_OK;
}

NS_IMETHODIMP ovArrayThreadsafe::InsertElementAt(nsISupports* aElement, PRUint32 aIndex, PRBool aWeak) {
  NS_ENSURE_TRUE(mLock, NS_ERROR_FAILURE);
  // Declared before the lock, so on an early return it is destroyed after the lock is released.
  nsCOMPtr<nsISupports> entry;
  nsresult rv = EntryFor(aElement, aWeak, "InsertElementAt", &entry);
  if (NS_FAILED(rv)) return rv;
  ovAutoPRLock lock(mLock);
  // An index equal to the length appends: with two entries, index 2 is accepted and 3 is refused.
  if (aIndex > mEntries.size()) return NS_ERROR_FAILURE;
  try {
    mEntries.insert(mEntries.begin() + aIndex, std::move(entry));
  } catch (const std::bad_alloc&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

// Past the end the list grows, with empty entries in between.
NS_IMETHODIMP ovArrayThreadsafe::ReplaceElementAt(nsISupports* aElement, PRUint32 aIndex, PRBool aWeak) {
  NS_ENSURE_TRUE(mLock, NS_ERROR_FAILURE);
  nsCOMPtr<nsISupports> entry;
  nsresult rv = EntryFor(aElement, aWeak, "ReplaceElementAt", &entry);
  if (NS_FAILED(rv)) return rv;
  ovAutoPRLock lock(mLock);
  try {
    // With two entries, index 4 grows the list to five and leaves 2 and 3 empty. The sum is made
    // in size_t, so where that is 64 bits wide the largest index does not wrap to 0.
    if (aIndex >= mEntries.size()) mEntries.resize(size_t(aIndex) + 1);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_FAILURE;
  }
  // The swap leaves the replaced element in entry, to be released only after the unlock below.
  mEntries[aIndex].swap(entry);
  lock.Unlock();
  entry = nullptr;
  return NS_OK;
}

NS_IMETHODIMP ovArrayThreadsafe::Clear() {
  NS_ENSURE_TRUE(mLock, NS_ERROR_FAILURE);
  // Takes over the entries under the lock and releases them when the method returns, after the
  // inner block has unlocked.
  std::vector<nsCOMPtr<nsISupports>> old;
  {
    ovAutoPRLock lock(mLock);
    old.swap(mEntries);
  }
  return NS_OK;
}
