/*
 * Keeps named variants in an ordered table, tells listeners about changes and can treat a property
 * as an array of values. Setters first convert the value through Normalize, then change the table
 * under mLock and copy the listener list, and call the listeners once the lock is released. The
 * value methods go through GetValueArrayFor, which finds or creates the array stored under a name.
 * CopyFrom takes a whole table at once from another bag of this class and otherwise goes name by
 * name.
 */
#include "core/src/ovMutablePropertyBag.h"

#include <new>

#include "core/src/ovLocks.h"
#include "core/src/ovPropertyGetter.h"
#include "core/src/ovPropertySetter.h"
#include "core/src/ovVariantUtils.h"
#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"
#include "nsIVariant.h"
#include "ovIArrayThreadsafe.h"
#include "ovIThreadsafeVariant.h"

#define OV_LOG_MODULE "propertybag"

NS_IMPL_ADDREF(ovMutablePropertyBag)
NS_IMPL_RELEASE(ovMutablePropertyBag)

NS_IMETHODIMP ovMutablePropertyBag::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  if (!aInstancePtr) return NS_ERROR_NULL_POINTER;
  // Answering the class's own IID with the concrete object is how CopyFrom recognises a bag whose
  // table it can read directly.
  if (aIID.Equals(NS_GET_IID(ovMutablePropertyBag))) {
    AddRef();
    *aInstancePtr = this;
    return NS_OK;
  }
  return ns_impl::FinishQuery(
      ns_impl::FindInterface<ovMutablePropertyBag, ovIMutablePropertyBag, ovIPropertyBag>(this, aIID), aInstancePtr);
}
NS_IMPL_ISUPPORTS(ovPropertyBagKeyEnumerator, nsIUTF8StringEnumerator)

namespace {

// The table holds only what SetProperty put there: nsIVariant pointers.
nsIVariant* AsVariant(nsISupports* aStored) { return static_cast<nsIVariant*>(aStored); }

}  // namespace

// The shared helper may be null here; the methods that need it check and answer
// NS_ERROR_NOT_AVAILABLE.
ovMutablePropertyBag::ovMutablePropertyBag()
    : mVariantUtils(ovVariantUtils::Shared()) {}

// Takes no lock, since the last reference is gone, and tells no listener about the properties that
// go.
ovMutablePropertyBag::~ovMutablePropertyBag() {
  mListeners.clear();
  mProperties.Clear();
}

// Takes no lock, converts nothing and tells no listener, so it fits only a bag that no other
// thread can reach yet and a value that is already in its stored form. On success the caller's
// reference moves into the table and aValue is left null.
nsresult ovMutablePropertyBag::SetUnshared(const nsACString& aName, nsCOMPtr<nsIVariant>& aValue) {
  NS_ENSURE_ARG(aValue);
  nsCOMPtr<nsISupports> taken(already_AddRefed<nsISupports>(aValue.forget().take()));
  nsCOMPtr<nsISupports> replaced;
  if (!mProperties.PutTaking(aName, taken, &replaced)) {
    // The put failed, so the reference goes back and the caller still owns its value.
    aValue = already_AddRefed<nsIVariant>(AsVariant(taken.forget().take()));
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

// Working on a copy lets listeners be called without mLock, so they may use the bag or remove
// themselves meanwhile. The price is that a listener removed after the copy can still get the call
// under way.
ovMutablePropertyBag::ListenerList ovMutablePropertyBag::CopyListeners() {
  ovMutexLock lock(mLock);
  return mListeners;
}

// Call it without holding mLock, as listeners may come back into the bag. What they return is
// ignored.
void ovMutablePropertyBag::NotifySet(const ListenerList& aListeners, const nsACString& aName, nsIVariant* aValue) {
  for (const auto& listener : aListeners) listener->OnPropertySet(this, aName, aValue);
}

// Runs before mLock is taken, so the conversion never holds up other users of the bag.
nsresult ovMutablePropertyBag::Normalize(nsIVariant* aValue, nsIVariant** aResult) {
  NS_ENSURE_TRUE(mVariantUtils, NS_ERROR_NOT_AVAILABLE);
  return mVariantUtils->MakeThreadsafe(aValue, aResult);
}

NS_IMETHODIMP ovMutablePropertyBag::GetEnumerator(nsISimpleEnumerator** aResult) { return NS_ERROR_NOT_IMPLEMENTED; }

// The enumerator owns a copy of the names as they are now: later changes to the bag don't show,
// and a name it gives may be deleted by the time it is looked up.
NS_IMETHODIMP ovMutablePropertyBag::GetKeyEnumerator(nsIUTF8StringEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  std::vector<nsCString> names;
  {
    ovMutexLock lock(mLock);
    names = mProperties.Keys();
  }
  nsCOMPtr<nsIUTF8StringEnumerator> enumerator = new (std::nothrow) ovPropertyBagKeyEnumerator(std::move(names));
  NS_ENSURE_TRUE(enumerator, NS_ERROR_OUT_OF_MEMORY);
  *aResult = enumerator.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovMutablePropertyBag::GetProperty(const nsACString& aName, nsIVariant** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  ovMutexLock lock(mLock);
  nsIVariant* value = AsVariant(mProperties.GetWeak(aName));
  *aResult = value;
  if (!value) return NS_ERROR_NOT_AVAILABLE;
  // The reference is added while the lock is held; after it, another thread could replace the
  // property and release the value first.
  value->AddRef();
  return NS_OK;
}

NS_IMETHODIMP ovMutablePropertyBag::PropertyEquals(const nsACString& aName, nsIVariant* aValue, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ENSURE_ARG(aValue);
  *aResult = PR_FALSE;
  nsCOMPtr<nsIVariant> stored;
  // A missing property is simply unequal, not an error.
  if (GetProperty(aName, getter_AddRefs(stored)) == NS_ERROR_NOT_AVAILABLE) return NS_OK;
  NS_ENSURE_TRUE(mVariantUtils, NS_ERROR_NOT_AVAILABLE);
  PRInt16 order = 0;
  nsresult rv = mVariantUtils->Compare(aValue, stored, &order);
  if (NS_FAILED(rv)) return rv;
  *aResult = order == 0 ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

// Finds the array stored under aName or stores a new empty one, so even reading calls such as
// GetValueCount create the property and tell listeners it was set. A property holding something
// other than an array is left alone and gives an error.
nsresult ovMutablePropertyBag::GetValueArrayFor(const nsACString& aName, nsIMutableArray** aArray) {
  nsCOMPtr<nsIVariant> stored;
  if (NS_SUCCEEDED(GetProperty(aName, getter_AddRefs(stored)))) {
    nsCOMPtr<nsISupports> content;
    nsresult rv = stored->GetAsISupports(getter_AddRefs(content));
    if (NS_FAILED(rv)) return rv;
    if (!content) return NS_ERROR_NO_INTERFACE;
    return CallQueryInterface(content.get(), aArray);
  }

  nsresult rv;
  // Array and holder are made before the lock is taken, and go unused if another thread stores the
  // property first.
  nsCOMPtr<nsIMutableArray> array = do_CreateInstance(OV_ARRAYTHREADSAFE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIWritableVariant> holder = do_CreateInstance(OV_THREADSAFEVARIANT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  rv = holder->SetAsInterface(NS_GET_IID(nsIMutableArray), array.get());
  if (NS_FAILED(rv)) return rv;

  ListenerList listeners;
  {
    ovMutexLock lock(mLock);
    // The first look was under a lock since released, so the name is checked again; this check and
    // the Put share one hold, which keeps two threads from each storing an array.
    nsIVariant* raced = AsVariant(mProperties.GetWeak(aName));
    if (raced) {
      // Another thread created it meanwhile: use that one.
      stored = raced;
    } else {
      nsIVariant* value = holder;
      if (!mProperties.Put(aName, value)) return NS_ERROR_FAILURE;
      listeners = mListeners;
    }
  }
  // The thread that stored the property does the notifying, so this path only unpacks the value.
  if (stored) {
    nsCOMPtr<nsISupports> content;
    rv = stored->GetAsISupports(getter_AddRefs(content));
    if (NS_FAILED(rv)) return rv;
    if (!content) return NS_ERROR_NO_INTERFACE;
    return CallQueryInterface(content.get(), aArray);
  }
  NotifySet(listeners, aName, holder);
  *aArray = array.forget().take();
  return NS_OK;
}

// Linear search for the first element that compares equal. A failing comparison, or an element
// that is no variant, ends it with that error; NS_ERROR_NOT_AVAILABLE means the whole array was
// searched.
nsresult ovMutablePropertyBag::FindValue(nsIMutableArray* aArray, nsIVariant* aValue, PRUint32* aIndex) {
  NS_ENSURE_TRUE(mVariantUtils, NS_ERROR_NOT_AVAILABLE);
  PRUint32 length = 0;
  nsresult rv = aArray->GetLength(&length);
  if (NS_FAILED(rv)) return rv;
  for (PRUint32 i = 0; i < length; ++i) {
    nsCOMPtr<nsIVariant> element;
    rv = aArray->QueryElementAt(i, NS_GET_IID(nsIVariant), getter_AddRefs(element));
    if (NS_FAILED(rv)) return rv;
    PRInt16 order = 0;
    rv = mVariantUtils->Compare(aValue, element, &order);
    if (NS_FAILED(rv)) return rv;
    if (order == 0) {
      *aIndex = i;
      return NS_OK;
    }
  }
  return NS_ERROR_NOT_AVAILABLE;
}

NS_IMETHODIMP ovMutablePropertyBag::GetValueAt(const nsACString& aName, PRUint32 aIndex, nsIVariant** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsIMutableArray> array;
  nsresult rv = GetValueArrayFor(aName, getter_AddRefs(array));
  if (NS_FAILED(rv)) return rv;
  PRUint32 length = 0;
  rv = array->GetLength(&length);
  if (NS_FAILED(rv)) return rv;
  // For a name not seen before the array has just been created with length 0, so every index ends
  // here.
  if (aIndex >= length) return NS_ERROR_NOT_AVAILABLE;
  return array->QueryElementAt(aIndex, NS_GET_IID(nsIVariant), reinterpret_cast<void**>(aResult));
}

NS_IMETHODIMP ovMutablePropertyBag::GetValueCount(const nsACString& aName, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsCOMPtr<nsIMutableArray> array;
  nsresult rv = GetValueArrayFor(aName, getter_AddRefs(array));
  if (NS_FAILED(rv)) return rv;
  return array->GetLength(aResult);
}

NS_IMETHODIMP ovMutablePropertyBag::GetValueEnumerator(const nsACString& aName, nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsCOMPtr<nsIMutableArray> array;
  nsresult rv = GetValueArrayFor(aName, getter_AddRefs(array));
  if (NS_FAILED(rv)) return rv;
  return array->Enumerate(aResult);
}

// Hands out the array the bag itself uses, not a copy, so values appended later show up in it.
NS_IMETHODIMP ovMutablePropertyBag::GetValueArray(const nsACString& aName, nsIArray** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsCOMPtr<nsIMutableArray> array;
  nsresult rv = GetValueArrayFor(aName, getter_AddRefs(array));
  if (NS_FAILED(rv)) return rv;
  *aResult = array.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovMutablePropertyBag::HasValue(const nsACString& aName, nsIVariant* aValue, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  nsCOMPtr<nsIMutableArray> array;
  nsresult rv = GetValueArrayFor(aName, getter_AddRefs(array));
  if (NS_FAILED(rv)) return rv;
  PRUint32 index = 0;
  // A null value and a failed search both read as "not there"; only failing to get the array is
  // reported as an error.
  if (aValue && NS_SUCCEEDED(FindValue(array, aValue, &index))) *aResult = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP ovMutablePropertyBag::GetGetter(ovIPropertyGetter** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsCOMPtr<ovIPropertyGetter> getter = new (std::nothrow) ovPropertyGetter();
  NS_ENSURE_TRUE(getter, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = getter->Init(static_cast<ovIPropertyBag*>(this));
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = getter.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovMutablePropertyBag::SetProperty(const nsACString& aName, nsIVariant* aValue) {
  NS_ENSURE_ARG(aValue);
  nsCOMPtr<nsIVariant> stored;
  nsresult rv = Normalize(aValue, getter_AddRefs(stored));
  if (NS_FAILED(rv)) return rv;
  // Declared outside the locked block so that the old value is released after the lock: its
  // destructor may run code that uses the bag.
  nsCOMPtr<nsISupports> replaced;
  ListenerList listeners;
  {
    ovMutexLock lock(mLock);
    nsIVariant* value = stored;
    if (!mProperties.Put(aName, value, &replaced)) return NS_ERROR_FAILURE;
    listeners = mListeners;
  }
  NotifySet(listeners, aName, stored);
  return NS_OK;
}

// Both outcomes return NS_OK; aExisting tells them apart. If it is set, the name was taken and
// aValue still belongs to the caller; if null, aValue was moved into the table. The value is
// stored without Normalize, so the caller has to pass it ready for storing.
nsresult ovMutablePropertyBag::SetIfAbsent(const nsACString& aName, nsCOMPtr<nsIVariant>& aValue,
                                           nsIVariant** aExisting) {
  NS_ENSURE_ARG(aValue);
  NS_ENSURE_ARG_POINTER(aExisting);
  *aExisting = nullptr;
  ListenerList listeners;
  // Kept for the listeners only: a reference less for every value read.
  nsCOMPtr<nsIVariant> told;
  {
    ovMutexLock lock(mLock);
    if (nsIVariant* existing = AsVariant(mProperties.GetWeak(aName))) {
      NS_ADDREF(*aExisting = existing);
      return NS_OK;
    }
    // Kept raw because forget() empties aValue; the table's reference keeps the object alive while
    // the lock is held.
    nsIVariant* value = aValue;
    nsCOMPtr<nsISupports> taken(already_AddRefed<nsISupports>(aValue.forget().take()));
    if (!mProperties.PutTaking(aName, taken)) {
      aValue = already_AddRefed<nsIVariant>(AsVariant(taken.forget().take()));
      return NS_ERROR_FAILURE;
    }
    // The reference for the listeners has to be taken under the lock, because afterwards another
    // thread may drop the table's. Without listeners that extra reference is saved.
    if (!mListeners.empty()) {
      listeners = mListeners;
      told = value;
    }
  }
  if (told) NotifySet(listeners, aName, told);
  return NS_OK;
}

// Deleting a name that isn't there succeeds as well, and listeners are told all the same. The
// removed value is released only at the end, outside the lock.
NS_IMETHODIMP ovMutablePropertyBag::DeleteProperty(const nsACString& aName) {
  nsCOMPtr<nsISupports> removed;
  ListenerList listeners;
  {
    ovMutexLock lock(mLock);
    mProperties.Remove(aName, &removed);
    listeners = mListeners;
  }
  for (const auto& listener : listeners) listener->OnPropertyDeleted(this, aName);
  return NS_OK;
}

NS_IMETHODIMP ovMutablePropertyBag::AppendValue(const nsACString& aName, nsIVariant* aValue) {
  NS_ENSURE_ARG(aValue);
  nsCOMPtr<nsIVariant> stored;
  nsresult rv = Normalize(aValue, getter_AddRefs(stored));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIMutableArray> array;
  rv = GetValueArrayFor(aName, getter_AddRefs(array));
  if (NS_FAILED(rv)) return rv;
  array->AppendElement(stored, PR_FALSE);
  // Listeners get the value as the caller passed it, whereas SetProperty passes on the converted
  // one.
  for (const auto& listener : CopyListeners()) listener->OnValueAppended(this, aName, aValue);
  return NS_OK;
}

nsresult ovMutablePropertyBag::AppendValues(const nsACString& aName, const std::vector<nsCOMPtr<nsIVariant>>& aValues) {
  // Returns before GetValueArrayFor, so appending nothing doesn't create an empty array.
  if (aValues.empty()) return NS_OK;
  // Checked up front so that a null anywhere in the list means nothing is appended.
  for (const auto& value : aValues) NS_ENSURE_ARG(value);
  nsCOMPtr<nsIMutableArray> array;
  nsresult rv = GetValueArrayFor(aName, getter_AddRefs(array));
  if (NS_FAILED(rv)) return rv;
  // Copied once for the whole batch: a listener added halfway through hears of none of these
  // values.
  ListenerList listeners = CopyListeners();
  for (const auto& value : aValues) {
    nsCOMPtr<nsIVariant> stored;
    rv = Normalize(value, getter_AddRefs(stored));
    // Values before the failing one stay appended, and their listeners have been told.
    if (NS_FAILED(rv)) return rv;
    rv = array->AppendElement(stored, PR_FALSE);
    if (NS_FAILED(rv)) return rv;
    for (const auto& listener : listeners) listener->OnValueAppended(this, aName, value);
  }
  return NS_OK;
}

// Removes only the first equal value: from 5, 7, 5 removing 5 leaves 7, 5. If none is equal,
// NS_ERROR_NOT_AVAILABLE comes back and no listener is called.
NS_IMETHODIMP ovMutablePropertyBag::RemoveValue(const nsACString& aName, nsIVariant* aValue) {
  NS_ENSURE_ARG(aValue);
  nsCOMPtr<nsIMutableArray> array;
  nsresult rv = GetValueArrayFor(aName, getter_AddRefs(array));
  if (NS_FAILED(rv)) return rv;
  PRUint32 index = 0;
  rv = FindValue(array, aValue, &index);
  if (NS_FAILED(rv)) return rv;
  rv = array->RemoveElementAt(index);
  if (NS_FAILED(rv)) return rv;
  for (const auto& listener : CopyListeners()) listener->OnValueRemoved(this, aName, aValue);
  return NS_OK;
}

NS_IMETHODIMP ovMutablePropertyBag::CopyFrom(ovIPropertyBag* aSource) {
  NS_ENSURE_ARG(aSource);
  nsRefPtr<ovMutablePropertyBag> ours;
  if (NS_SUCCEEDED(aSource->QueryInterface(NS_GET_IID(ovMutablePropertyBag), getter_AddRefs(ours))) && ours)
    return CopyFromBag(*ours);
  return CopyByName(aSource);
}

// Uses only the public interface, so it works for any source. Each value is converted and
// announced by SetProperty; the first error ends the copy, and properties set before it stay.
nsresult ovMutablePropertyBag::CopyByName(ovIPropertyBag* aSource) {
  nsCOMPtr<nsIUTF8StringEnumerator> names;
  nsresult rv = aSource->GetKeyEnumerator(getter_AddRefs(names));
  if (NS_FAILED(rv)) return rv;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(rv = names->HasMore(&more)) && more) {
    nsCString name;
    rv = names->GetNext(name);
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsIVariant> value;
    rv = aSource->GetProperty(name, getter_AddRefs(value));
    if (NS_FAILED(rv)) return rv;
    rv = SetProperty(name, value);
    if (NS_FAILED(rv)) return rv;
  }
  // Also carries a failure of HasMore, which ends the loop just as the last name does.
  return rv;
}

nsresult ovMutablePropertyBag::Snapshot(Entries& aEntries) {
  // Built aside: the values left in aEntries are released after the lock.
  Entries taken;
  try {
    ovMutexLock lock(mLock);
    taken.reserve(mProperties.Count());
    mProperties.ForEachInOrder([&](const std::string& aKey, nsISupports* aValue) {
      // Each entry takes its own reference under the lock, so the values outlive later changes to
      // the bag.
      taken.emplace_back(nsCString(aKey), nsCOMPtr<nsIVariant>(AsVariant(aValue)));
    });
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  // Reached only on success; when memory runs out, aEntries keeps what it had.
  aEntries.swap(taken);
  return NS_OK;
}

// The two locks are held one after the other, never together, so two bags copying from each other
// can't deadlock.
nsresult ovMutablePropertyBag::CopyFromBag(ovMutablePropertyBag& aSource) {
  // Copying a bag to itself sets each property again by name, so listeners still hear of them.
  if (&aSource == this) return CopyByName(this);
  // Filled outside our lock; what it holds at the end dies after both locks.
  ovOrderedHashtable copy;
  {
    ovMutexLock lock(aSource.mLock);
    if (!copy.CopyFrom(aSource.mProperties)) return NS_ERROR_OUT_OF_MEMORY;
  }
  {
    ovMutexLock lock(mLock);
    // Nothing to merge with and nobody to tell, so the whole table changes hands in one swap.
    if (mProperties.Count() == 0 && mListeners.empty()) {
      mProperties.Swap(copy);
      return NS_OK;
    }
  }
  // Names of our own to keep in front, or listeners to tell: one by one.
  nsresult rv = NS_OK;
  copy.ForEachInOrder([&](const std::string& aKey, nsISupports* aValue) {
    // The walk goes on to the end regardless, so after the first error the remaining entries are
    // skipped here.
    if (NS_FAILED(rv)) return;
    nsCOMPtr<nsIVariant> value = AsVariant(aValue);
    rv = value ? SetProperty(nsCString(aKey), value) : NS_ERROR_UNEXPECTED;
  });
  return rv;
}

// Duplicates are not looked for: a listener added twice is called twice and has to be removed
// twice.
NS_IMETHODIMP ovMutablePropertyBag::AddListener(ovIPropertyBagListener* aListener) {
  NS_ENSURE_ARG(aListener);
  ovMutexLock lock(mLock);
  try {
    mListeners.emplace_back(aListener);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

NS_IMETHODIMP ovMutablePropertyBag::RemoveListener(ovIPropertyBagListener* aListener) {
  // Declared before the lock and so destroyed after it: if this was the last reference, the
  // listener's destructor runs with mLock free.
  nsCOMPtr<ovIPropertyBagListener> removed;
  ovMutexLock lock(mLock);
  for (auto it = mListeners.begin(); it != mListeners.end(); ++it) {
    if (it->get() == aListener) {
      removed = std::move(*it);
      mListeners.erase(it);
      lock.Unlock();
      return NS_OK;
    }
  }
  return NS_ERROR_NOT_AVAILABLE;
}

NS_IMETHODIMP ovMutablePropertyBag::Clear() {
  // The swap keeps the hold short, and the old values are released when this table dies, after the
  // lock. Listeners stay registered and are not told.
  ovOrderedHashtable old;
  {
    ovMutexLock lock(mLock);
    mProperties.Swap(old);
  }
  return NS_OK;
}

NS_IMETHODIMP ovMutablePropertyBag::GetSetter(ovIPropertySetter** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsCOMPtr<ovIPropertySetter> setter = new (std::nothrow) ovPropertySetter();
  NS_ENSURE_TRUE(setter, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = setter->Init(static_cast<ovIMutablePropertyBag*>(this));
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = setter.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovPropertyBagKeyEnumerator::HasMore(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mPosition < mNames.size() ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovPropertyBagKeyEnumerator::GetNext(nsACString& aResult) {
  // Reading past the end is an error and leaves aResult untouched, so callers ask HasMore first.
  if (mPosition >= mNames.size()) return NS_ERROR_FAILURE;
  aResult.Assign(mNames[mPosition++]);
  return NS_OK;
}
