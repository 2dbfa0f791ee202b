// The system's general record of named values: a thread-safe, ordered map
// from names to variants, with multi-valued properties and listeners.
// mLock guards the table and the listener list only; it is never held
// while a listener runs or while a value is compared or released.
#ifndef OV_CORE_SRC_OVMUTABLEPROPERTYBAG_H_
#define OV_CORE_SRC_OVMUTABLEPROPERTYBAG_H_

#include "core/src/ovLocks.h"

#include <utility>
#include <vector>

#include "core/src/ovOrderedHashtable.h"
#include "nsCOMPtr.h"
#include "nsIMutableArray.h"
#include "nsIUTF8StringEnumerator.h"
#include "ovIMutablePropertyBag.h"
#include "ovIPropertyBagListener.h"
#include "ovIVariantUtils.h"

// Answers QueryInterface for the object itself: CopyFrom recognises a bag
// of this kind and copies it from one snapshot.
#define OV_MUTABLEPROPERTYBAG_IMPL_IID \
  { 0x6b1d42e8, 0x27c3, 0x4f59, { 0xb0, 0x4e, 0x93, 0x1a, 0x7c, 0x55, 0xe2, 0x0d } }

class ovMutablePropertyBag final : public ovIMutablePropertyBag {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_MUTABLEPROPERTYBAG_IMPL_IID)
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPROPERTYBAG
  OV_DECL_OVIMUTABLEPROPERTYBAG

  ovMutablePropertyBag();

  // SetProperty when aName holds nothing yet (*aExisting null); else the
  // value it holds goes to *aExisting and nothing changes. The value must
  // be thread-safe already (an ovThreadsafeVariant, which SetProperty
  // would store as it is); stored, it keeps the caller's reference and
  // aValue is left empty.
  nsresult SetIfAbsent(const nsACString& aName, nsCOMPtr<nsIVariant>& aValue, nsIVariant** aExisting);

  // AppendValue of each value in turn (none may be null), with the name's
  // array looked up once and the listeners asked for once: a writer of a
  // long list pays per value only for the value. Nothing is appended for
  // no values.
  nsresult AppendValues(const nsACString& aName, const std::vector<nsCOMPtr<nsIVariant>>& aValues);

  // For whoever lends one bag out again and again (the SAX parser): true
  // when aHeld references are all the bag has and it has no listener, so
  // that no one else can reach it; it is then emptied and may be lent
  // again as a new one. Call on the thread that holds those references.
  bool TakeBack(nsrefcnt aHeld) {
    // With only the caller's references left no other thread can reach
    // the bag, and the acquiring load orders what any holder did before it
    // let go: the table and the listeners are used without the lock.
    if (mRefCnt.LoadAcquire() != aHeld || !mListeners.empty()) return false;
    if (mProperties.Count() != 0) mProperties.Empty();
    return true;
  }
  // Stores aValue (thread-safe already, as for SetIfAbsent) under aName,
  // taking the caller's reference, in a bag that no other thread can reach
  // and that has no listener (new, or taken back): neither the lock nor a
  // listener is involved. A value it replaces is released.
  nsresult SetUnshared(const nsACString& aName, nsCOMPtr<nsIVariant>& aValue);

  // CopyFrom another bag of this kind (CopyFrom comes here when its source
  // is one): the same result (aSource's names last, in its order, holding
  // its values), from one snapshot of aSource taken under its lock, so a
  // name removed meanwhile cannot stop the copy halfway. A bag with no
  // names and no listener takes the snapshot whole: no key list, and one
  // allocation for the entries. Any thread.
  nsresult CopyFromBag(ovMutablePropertyBag& aSource);

  // Every name in order with its value, from one snapshot taken under the
  // lock (aEntries' earlier content replaced): what GetKeyEnumerator and a
  // GetProperty per name give when no one changes the bag meanwhile,
  // without the enumerator. Any thread.
  typedef std::vector<std::pair<nsCString, nsCOMPtr<nsIVariant>>> Entries;
  nsresult Snapshot(Entries& aEntries);

 private:
  ~ovMutablePropertyBag();

  typedef std::vector<nsCOMPtr<ovIPropertyBagListener>> ListenerList;

  // The name's value array, created (and told as a set) when the name is
  // absent. Atomic towards other callers: racing creators share one array.
  nsresult GetValueArrayFor(const nsACString& aName, nsIMutableArray** aArray);
  // Index of the first element equal to aValue; NS_ERROR_NOT_AVAILABLE
  // when there is none.
  nsresult FindValue(nsIMutableArray* aArray, nsIVariant* aValue, PRUint32* aIndex);
  nsresult Normalize(nsIVariant* aValue, nsIVariant** aResult);
  ListenerList CopyListeners();
  // CopyFrom through aSource's key enumerator, name by name.
  nsresult CopyByName(ovIPropertyBag* aSource);
  void NotifySet(const ListenerList& aListeners, const nsACString& aName, nsIVariant* aValue);

  ovMutex mLock;
  ovOrderedHashtable mProperties;  // name -> nsIVariant
  ListenerList mListeners;
  ovIVariantUtils* mVariantUtils;  // the shared one, kept to the end of the process
};

// The bag's key enumerator: its own copy of the names.
class ovPropertyBagKeyEnumerator final : public nsIUTF8StringEnumerator {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIUTF8STRINGENUMERATOR

  explicit ovPropertyBagKeyEnumerator(std::vector<nsCString>&& aNames) : mNames(std::move(aNames)) {}

 private:
  ~ovPropertyBagKeyEnumerator() = default;

  std::vector<nsCString> mNames;
  size_t mPosition = 0;
};

#endif  // OV_CORE_SRC_OVMUTABLEPROPERTYBAG_H_
