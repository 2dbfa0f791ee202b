// The resource property cache, `@ovelandi/database/data-source;1` (see
// ovIDatabaseDataSource.h for the contract), and the cache interface the
// database service reads and fills (ovIDatabaseCache). Per resource id: the
// single values, each multi-valued property as an ordered list with a count
// of each value (so adding n values costs O(n) in all), the child ids per
// child type and the child objects.
//
// Two locks. mWriteLock serialises every operation that reaches the
// database (writes and first loads), so the cache and the rows change in
// the same order; it is held while the store runs SQL. mLock guards the
// tables themselves and is held only for table work, never while the store
// runs or observers are told: the store calls back into the cache
// interface, which takes mLock on the calling thread. Order: mWriteLock,
// then the database service's lock, then mLock. Objects whose last
// reference may go while mLock is held are released after it (a
// resource's death calls ForgetResource).
#ifndef OV_DATABASE_SRC_OVDATABASEDATASOURCE_H_
#define OV_DATABASE_SRC_OVDATABASEDATASOURCE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/src/ovLocks.h"
#include "database/src/ovDatabaseStore.h"
#include "ovIDatabaseService.h"
#include "nsCOMPtr.h"
#include "ovIDatabaseDataSource.h"
#include "ovIResource.h"

class nsISchemaComplexType;
class ovIResourceDesc;

class ovDatabaseDataSource final : public ovIDatabaseDataSource, public ovIDatabaseCache {
 public:
  NS_DECL_ISUPPORTS

  ovDatabaseDataSource() = default;
  // Takes the database service (so that it exists) and becomes the
  // process-wide data source.
  nsresult Init();

  // The process-wide data source, NS_ERROR_UNEXPECTED while there is none;
  // Clear drops it (shutdown).
  static nsresult GetCurrent(ovDatabaseDataSource** aResult);
  static void ClearCurrent();

  // While a batch is open on a thread, the single values that thread sets
  // on stored resources of the process-wide data source reach the
  // database together, in one transaction, when the batch commits (at the
  // latest when it goes): one commit for a record of several properties,
  // not one each. The cache holds each value at once; value observers hear
  // of them after the commit. A batch opened while another is open on the
  // thread joins it (its Commit commits the outer one's values).
  class WriteBatch {
   public:
    WriteBatch();
    ~WriteBatch();
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;
    // Writes the values set so far; when that fails the cache takes their
    // old values back. Values set later start a new transaction.
    nsresult Commit();

   private:
    friend class ovDatabaseDataSource;
    struct Pending {
      nsCOMPtr<ovIResource> resource;
      nsCString id, property, value;
      bool hadOld = false;
      nsCString oldValue;
    };
    nsCOMPtr<ovIDatabaseDataSource> mSource;  // null for a joining batch
    std::vector<Pending> mPending;
  };

  // ovIDatabaseCache
  NS_IMETHOD GetValueTable(ovIResource* aResource, ovDatabaseRowValues& aResult) override;
  NS_IMETHOD GetChildObjects(ovIResource* aResource, std::vector<ovIResource*>& aResult) override;
  NS_IMETHOD StoreRowValues(ovIResource* aResource, ovDatabaseRowValues&& aValues) override;
  NS_IMETHOD RemoveCachedValue(ovIResource* aResource, const nsACString& aProperty,
                               const nsACString& aValue) override;

  NS_IMETHOD Persist(ovIResource* aResource) override;
  NS_IMETHOD Unpersist(ovIResource* aResource) override;
  NS_IMETHOD IsPersisted(ovIResource* aResource, PRBool* aResult) override;
  NS_IMETHOD GetValue(ovIResource* aResource, const nsACString& aProperty, nsACString& aResult) override;
  NS_IMETHOD GetSingleValues(ovIResource* aResource,
                             std::vector<std::pair<nsCString, nsCString>>& aResult) override;
  NS_IMETHOD HasValue(ovIResource* aResource, const nsACString& aProperty, PRBool* aResult) override;
  NS_IMETHOD GetValueCount(ovIResource* aResource, const nsACString& aProperty, PRUint32* aResult) override;
  NS_IMETHOD GetValueAt(ovIResource* aResource, const nsACString& aProperty, PRUint32 aIndex,
                        nsACString& aResult) override;
  NS_IMETHOD GetValues(ovIResource* aResource, const nsACString& aProperty, PRUint32* aCount,
                       char*** aValues) override;
  NS_IMETHOD GetValueList(ovIResource* aResource, const nsACString& aProperty,
                          std::vector<nsCString>& aResult) override;
  NS_IMETHOD ContainsValue(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue,
                           PRBool* aResult) override;
  NS_IMETHOD SetValue(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue) override;
  NS_IMETHOD SetValues(ovIResource* aResource,
                       std::vector<std::pair<nsCString, nsCString>>&& aValues) override;
  NS_IMETHOD AddValue(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue) override;
  NS_IMETHOD AddValues(ovIResource* aResource, const nsACString& aProperty,
                       const std::vector<nsCString>& aValues) override;
  NS_IMETHOD RemoveValue(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue) override;
  NS_IMETHOD RemoveValueAt(ovIResource* aResource, const nsACString& aProperty, PRUint32 aIndex) override;
  NS_IMETHOD RemoveAllValues(ovIResource* aResource, const nsACString& aProperty) override;
  NS_IMETHOD AddChild(ovIResource* aParent, ovIResource* aChild) override;
  NS_IMETHOD HasChild(ovIResource* aParent, ovIResource* aChild, PRBool* aResult) override;
  NS_IMETHOD GetChild(ovIResource* aParent, const nsACString& aNamespace, const nsACString& aName,
                      ovIResource** aResult) override;
  NS_IMETHOD GetChildren(ovIResource* aParent, const nsACString& aNamespace, const nsACString& aName,
                         nsISimpleEnumerator** aResult) override;
  NS_IMETHOD GetAllChildren(ovIResource* aParent, nsISimpleEnumerator** aResult) override;
  NS_IMETHOD RemoveChild(ovIResource* aParent, ovIResource* aChild) override;
  NS_IMETHOD RemoveChildren(ovIResource* aParent, const nsACString& aNamespace, const nsACString& aName) override;
  NS_IMETHOD Reserved1(nsISupports* aArgument) override;
  NS_IMETHOD AddValueObserver(ovIDatabaseValueObserver* aObserver) override;
  NS_IMETHOD RemoveValueObserver(ovIDatabaseValueObserver* aObserver) override;
  NS_IMETHOD NotifyValueChange(const nsACString& aProperty, const nsACString& aValue, PRBool aAdded,
                               nsISimpleEnumerator* aResources) override;
  NS_IMETHOD AddChildObserver(ovIDatabaseChildObserver* aObserver) override;
  NS_IMETHOD RemoveChildObserver(ovIDatabaseChildObserver* aObserver) override;
  NS_IMETHOD NotifyChildChange(ovIResource* aChild, PRBool aAdded, nsISimpleEnumerator* aParents) override;
  NS_IMETHOD AddPersistObserver(ovIDatabasePersistObserver* aObserver) override;
  NS_IMETHOD RemovePersistObserver(ovIDatabasePersistObserver* aObserver) override;
  NS_IMETHOD NotifyPersistChange(PRBool aPersisted, nsISimpleEnumerator* aResources) override;
  NS_IMETHOD GetRDFResource(ovIResource* aResource, nsIRDFResource** aResult) override;
  NS_IMETHOD ForgetResource(ovIResource* aResource) override;
  NS_IMETHOD ForgetResourceLater(ovIResource* aResource, std::vector<nsCOMPtr<nsISupports>>& aGraveyard) override;

 private:
  // Released after mLock: the last reference may run a destructor that
  // calls back.
  using Graveyard = std::vector<nsCOMPtr<nsISupports>>;

  // Looked up by the caller's text without a key made of it per call.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view aText) const { return std::hash<std::string_view>()(aText); }
  };
  template <class Value>
  using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;
  using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

  struct MultiValue {
    std::vector<nsCString> mValues;
    TextMap<PRUint32> mCounts;
    bool mLoaded = false;
    void Append(const nsACString& aValue);
    void EraseAt(size_t aIndex);
    void InsertAt(size_t aIndex, const nsACString& aValue);
    bool Contains(const nsACString& aValue) const;
    // Append unless the value is there already; whether it was appended.
    bool AppendIfAbsent(const nsACString& aValue);
  };
  struct ChildType {
    std::vector<nsCString> mIds;
    TextSet mIdSet;
    bool mLoaded = false;
  };
  // A resource's single values in one flat list. A type has a few dozen
  // at most, found by a short scan: a row read from the database becomes
  // the list itself, where a hash map costs an allocation per value on
  // every row. Of two items of one name the later one holds.
  class SingleValues {
   public:
    using Item = ovDatabaseRowValues::value_type;
    nsCString* Find(std::string_view aName);
    // The value under aName, made empty when there is none.
    nsCString& Slot(std::string_view aName);
    void Erase(std::string_view aName);
    // A row's values; later ones win over earlier ones of the same name.
    void Store(ovDatabaseRowValues&& aValues);
    // Each name once, with the value that holds, sorted by name.
    ovDatabaseRowValues Sorted() const;
    // As they are: the later of one name holds.
    const ovDatabaseRowValues& Items() const { return mItems; }

   private:
    ovDatabaseRowValues mItems;
  };
  struct Entry {
    SingleValues mSingle;
    TextMap<MultiValue> mMulti;
    TextMap<ChildType> mChildTypes;
    bool mHasChildren = false;
    std::vector<nsCOMPtr<ovIResource>> mChildren;
    MultiValue& Multi(const nsACString& aProperty);
  };
  // A child element declaration of a type, with the texts its children
  // are filed under.
  struct ChildDeclaration {
    nsCString mNamespace;
    nsCString mName;
    std::string mKey;
    nsCOMPtr<nsISchemaComplexType> mType;
  };
  // A type's child declarations in schema order, and the failure that
  // ended the walk over them (NS_OK when it ended at the last one).
  struct ChildDeclarations {
    std::vector<ChildDeclaration> mList;
    nsresult mEnd = NS_OK;
  };
  // Worked out once per type while the schema models stay as they are.
  struct KnownChildren {
    nsCOMPtr<nsISupports> mType;  // held: the key is its address
    std::uint64_t mGeneration = 0;
    std::shared_ptr<const ChildDeclarations> mDeclarations;
  };

  ~ovDatabaseDataSource() override = default;

  Entry& EntryFor(const nsACString& aId) OV_REQUIRES(mLock);
  Entry* FindEntry(const nsACString& aId) OV_REQUIRES(mLock);
  static bool IsStored(ovIDatabaseStore* aStore, ovIResource* aResource);
  // The property's values, read from the store first when the resource is
  // stored and they were not read yet; aValues gets a copy.
  nsresult EnsureValuesLoaded(ovIDatabaseStore* aStore, ovIResource* aResource, const nsACString& aId,
                              const nsACString& aProperty, std::vector<nsCString>* aValues)
      OV_REQUIRES(mWriteLock) OV_EXCLUDES(mLock);
  // The ids of the parent's children of one type, read from the store
  // first in the same way.
  nsresult EnsureChildrenLoaded(ovIDatabaseStore* aStore, ovIResource* aParent, const nsACString& aParentId,
                                const nsACString& aNamespace, const nsACString& aName,
                                nsISchemaComplexType* aType, std::vector<nsCString>* aIds)
      OV_REQUIRES(mWriteLock) OV_EXCLUDES(mLock);
  nsresult EnsureChildrenLoaded(ovIDatabaseStore* aStore, ovIResource* aParent, const nsACString& aParentId,
                                const nsACString& aNamespace, const nsACString& aName, const std::string& aKey,
                                nsISchemaComplexType* aType, std::vector<nsCString>* aIds)
      OV_REQUIRES(mWriteLock) OV_EXCLUDES(mLock);
  nsresult ChildDeclarationsOf(nsISchemaComplexType* aType, std::shared_ptr<const ChildDeclarations>& aResult)
      OV_EXCLUDES(mLock, mKnownChildrenLock);
  nsresult LoadAllChildren(ovIDatabaseStore* aStore, ovIResource* aResource,
                           std::unordered_set<std::string>& aSeen, size_t aDepth) OV_REQUIRES(mWriteLock)
      OV_EXCLUDES(mLock);
  nsresult LoadAllValues(ovIDatabaseStore* aStore, ovIResource* aResource, std::unordered_set<std::string>& aSeen,
                         size_t aDepth) OV_REQUIRES(mWriteLock)
      OV_EXCLUDES(mLock);
  // After a complete write of the tree: its cached lists are the rows.
  void MarkValuesLoaded(ovIResource* aResource, size_t aDepth) OV_REQUIRES(mWriteLock) OV_EXCLUDES(mLock);
  nsCOMPtr<ovIResource> FindChild(const Entry& aEntry, const nsACString& aId) const;
  // The operations with one store and the write lock; NS_ERROR_UNEXPECTED
  // without a store.
  nsresult RequireStore(nsCOMPtr<ovIDatabaseStore>& aStore);

  nsresult NotifyValue(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue,
                       bool aAdded) OV_EXCLUDES(mLock);
  nsresult CommitBatch(std::vector<WriteBatch::Pending>& aPending) OV_EXCLUDES(mWriteLock, mLock);
  nsresult NotifyChild(ovIResource* aParent, ovIResource* aChild, bool aAdded) OV_EXCLUDES(mLock);
  nsresult NotifyPersist(ovIResource* aResource, bool aPersisted) OV_EXCLUDES(mLock);

  ovMutex mWriteLock;
  ovMutex mLock;
  TextMap<Entry> mEntries OV_GUARDED_BY(mLock);
  ovMutex mKnownChildrenLock;
  std::unordered_map<nsISupports*, KnownChildren> mKnownChildren OV_GUARDED_BY(mKnownChildrenLock);
  std::vector<nsCOMPtr<ovIDatabaseValueObserver>> mValueObservers OV_GUARDED_BY(mLock);
  std::vector<nsCOMPtr<ovIDatabaseChildObserver>> mChildObservers OV_GUARDED_BY(mLock);
  std::vector<nsCOMPtr<ovIDatabasePersistObserver>> mPersistObservers OV_GUARDED_BY(mLock);
};

#endif  // OV_DATABASE_SRC_OVDATABASEDATASOURCE_H_
