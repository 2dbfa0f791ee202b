// The property store of every resource object,
// `@ovelandi/database/data-source;1`, a service: a cache per resource id of
// its values, multi-valued properties and children in front of the
// resource database. A stored resource's change is written through at
// once; a write that fails leaves the cache as it was before the call.
// Multi-valued properties and children are read from the database on first
// use, and only for stored resources.
//
// Any thread may call. One lock guards the cache; it is held while the
// database runs an operation's SQL and never while observers are told.
// Observers are called on the thread of the change, in registration order;
// the first failure ends the round and is the operation's result (the
// change stays made). The data source holds its observers and the children
// it caches; the resource's own holders keep the resource alive.
#ifndef OV_INCLUDE_OVIDATABASEDATASOURCE_H_
#define OV_INCLUDE_OVIDATABASEDATASOURCE_H_

#include <utility>
#include <vector>

#include "nsISupports.h"
#include "nsString.h"

class nsIRDFResource;
class nsISimpleEnumerator;
class ovIResource;

#define OV_DATABASEDATASOURCE_CONTRACTID "@ovelandi/database/data-source;1"
#define OV_DATABASEDATASOURCE_CID \
  { 0x191fe511, 0x41c8, 0x4c56, { 0xbf, 0x7d, 0x5b, 0xee, 0x16, 0x75, 0x50, 0xc7 } }

#define OV_IDATABASEVALUEOBSERVER_IID \
  { 0x0b7c1e52, 0x64d3, 0x4f0e, { 0x9a, 0x51, 0x2e, 0x8d, 0x47, 0x1c, 0x3b, 0x60 } }

class ovIDatabaseValueObserver : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDATABASEVALUEOBSERVER_IID)
  NS_IMETHOD OnValueAdded(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue) = 0;
  NS_IMETHOD OnValueRemoved(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue) = 0;
};

#define OV_IDATABASECHILDOBSERVER_IID \
  { 0x6f1d0a93, 0x2c4b, 0x4e57, { 0x8b, 0x1e, 0x73, 0xa9, 0x05, 0xd2, 0x64, 0x8f } }

class ovIDatabaseChildObserver : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDATABASECHILDOBSERVER_IID)
  NS_IMETHOD OnChildAdded(ovIResource* aParent, ovIResource* aChild) = 0;
  NS_IMETHOD OnChildRemoved(ovIResource* aParent, ovIResource* aChild) = 0;
};

#define OV_IDATABASEPERSISTOBSERVER_IID \
  { 0x3e52b7c4, 0x9d10, 0x4a2f, { 0xb6, 0x07, 0xc1, 0x58, 0xe4, 0x29, 0x7a, 0x13 } }

class ovIDatabasePersistObserver : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDATABASEPERSISTOBSERVER_IID)
  NS_IMETHOD OnPersisted(ovIResource* aResource) = 0;
  NS_IMETHOD OnUnpersisted(ovIResource* aResource) = 0;
};

#define OV_IDATABASEDATASOURCE_IID \
  { 0x6797d9dd, 0x5bd6, 0x49fb, { 0xbe, 0x65, 0xf7, 0x5f, 0xcb, 0x1b, 0xbe, 0x52 } }

class ovIDatabaseDataSource : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDATABASEDATASOURCE_IID)

  // Stores the resource, its metadata and all its children (rows of an id
  // already stored are replaced, in the same transaction).
  NS_IMETHOD Persist(ovIResource* aResource) = 0;
  // Deletes them from the database; the cached values stay.
  NS_IMETHOD Unpersist(ovIResource* aResource) = 0;
  NS_IMETHOD IsPersisted(ovIResource* aResource, PRBool* aResult) = 0;
  // The cached single value, empty when there is none; no database access.
  NS_IMETHOD GetValue(ovIResource* aResource, const nsACString& aProperty, nsACString& aResult) = 0;
  // Every cached single value in the order the names came; a name may come
  // more than once, the last of its values being the one GetValue gives.
  // None for a resource without cache. No database access.
  NS_IMETHOD GetSingleValues(ovIResource* aResource, std::vector<std::pair<nsCString, nsCString>>& aResult) = 0;
  // True when a non-empty single value is cached.
  NS_IMETHOD HasValue(ovIResource* aResource, const nsACString& aProperty, PRBool* aResult) = 0;
  NS_IMETHOD GetValueCount(ovIResource* aResource, const nsACString& aProperty, PRUint32* aResult) = 0;
  // NS_ERROR_NOT_AVAILABLE past the last value.
  NS_IMETHOD GetValueAt(ovIResource* aResource, const nsACString& aProperty, PRUint32 aIndex,
                        nsACString& aResult) = 0;
  // The values in order, as one array of strings the caller frees with
  // nsMemory (each string, then the array); count 0 and null when none.
  NS_IMETHOD GetValues(ovIResource* aResource, const nsACString& aProperty, PRUint32* aCount,
                       char*** aValues) = 0;
  // The same values in order, into aResult (emptied first).
  NS_IMETHOD GetValueList(ovIResource* aResource, const nsACString& aProperty, std::vector<nsCString>& aResult) = 0;
  NS_IMETHOD ContainsValue(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue,
                           PRBool* aResult) = 0;
  // Sets a single value; an equal old value is still written and told.
  NS_IMETHOD SetValue(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue) = 0;
  // SetValue of each (property, value) in turn; the first failure ends it
  // and is the result (the values before it stay set). The texts may be
  // taken: aValues is left in an unspecified state.
  NS_IMETHOD SetValues(ovIResource* aResource, std::vector<std::pair<nsCString, nsCString>>&& aValues) = 0;
  // Appends to a multi-valued property unless the value is there already
  // (then nothing is written or told).
  NS_IMETHOD AddValue(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue) = 0;
  // AddValue of each value in turn; the first failure ends it and is the
  // result (the values before it stay added).
  NS_IMETHOD AddValues(ovIResource* aResource, const nsACString& aProperty, const std::vector<nsCString>& aValues) = 0;
  // NS_ERROR_NOT_AVAILABLE when the value (index) is not there; later
  // values move one index down.
  NS_IMETHOD RemoveValue(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue) = 0;
  NS_IMETHOD RemoveValueAt(ovIResource* aResource, const nsACString& aProperty, PRUint32 aIndex) = 0;
  NS_IMETHOD RemoveAllValues(ovIResource* aResource, const nsACString& aProperty) = 0;
  // A child already present changes nothing and is not told.
  NS_IMETHOD AddChild(ovIResource* aParent, ovIResource* aChild) = 0;
  NS_IMETHOD HasChild(ovIResource* aParent, ovIResource* aChild, PRBool* aResult) = 0;
  // The first child of the type; NS_ERROR_NOT_AVAILABLE when none.
  NS_IMETHOD GetChild(ovIResource* aParent, const nsACString& aNamespace, const nsACString& aName,
                      ovIResource** aResult) = 0;
  NS_IMETHOD GetChildren(ovIResource* aParent, const nsACString& aNamespace, const nsACString& aName,
                         nsISimpleEnumerator** aResult) = 0;
  // Every child of every child type, in the order they were added or read.
  NS_IMETHOD GetAllChildren(ovIResource* aParent, nsISimpleEnumerator** aResult) = 0;
  // NS_ERROR_NOT_AVAILABLE when aChild is no child of aParent.
  NS_IMETHOD RemoveChild(ovIResource* aParent, ovIResource* aChild) = 0;
  NS_IMETHOD RemoveChildren(ovIResource* aParent, const nsACString& aNamespace, const nsACString& aName) = 0;
  NS_IMETHOD Reserved1(nsISupports* aArgument) = 0;  // NS_ERROR_NOT_IMPLEMENTED
  NS_IMETHOD AddValueObserver(ovIDatabaseValueObserver* aObserver) = 0;
  // NS_ERROR_NOT_AVAILABLE for an observer not registered (also below).
  NS_IMETHOD RemoveValueObserver(ovIDatabaseValueObserver* aObserver) = 0;
  // Tells the value observers of a change made elsewhere, once per resource.
  NS_IMETHOD NotifyValueChange(const nsACString& aProperty, const nsACString& aValue, PRBool aAdded,
                               nsISimpleEnumerator* aResources) = 0;
  NS_IMETHOD AddChildObserver(ovIDatabaseChildObserver* aObserver) = 0;
  NS_IMETHOD RemoveChildObserver(ovIDatabaseChildObserver* aObserver) = 0;
  NS_IMETHOD NotifyChildChange(ovIResource* aChild, PRBool aAdded, nsISimpleEnumerator* aParents) = 0;
  NS_IMETHOD AddPersistObserver(ovIDatabasePersistObserver* aObserver) = 0;
  NS_IMETHOD RemovePersistObserver(ovIDatabasePersistObserver* aObserver) = 0;
  // Marks each resource (with its metadata and cached children) stored or
  // not, after rows were written or deleted by other means, and tells the
  // persist observers.
  NS_IMETHOD NotifyPersistChange(PRBool aPersisted, nsISimpleEnumerator* aResources) = 0;
  NS_IMETHOD GetRDFResource(ovIResource* aResource, nsIRDFResource** aResult) = 0;
  // Drops everything cached for the resource's id.
  NS_IMETHOD ForgetResource(ovIResource* aResource) = 0;
};

#endif  // OV_INCLUDE_OVIDATABASEDATASOURCE_H_
