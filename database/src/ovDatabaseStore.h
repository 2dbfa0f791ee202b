// What the data source needs of the database service, with plain data in
// both directions: the data source holds its lock while one of these calls
// runs, so an implementation never calls back into the data source (nor
// reads a resource's values through it); it gets copies of the cached state
// and hands back plain rows, and the data source builds its caches from
// them on the requesting thread under its own lock.
//
// The process-wide store is set by the database service once the database
// is open and cleared at shutdown; OV_GetDatabaseStore answers
// NS_ERROR_UNEXPECTED while there is none. Any thread.
#ifndef OV_DATABASE_SRC_OVDATABASESTORE_H_
#define OV_DATABASE_SRC_OVDATABASESTORE_H_

#include <memory>
#include <utility>
#include <vector>

#include "nsCOMPtr.h"
#include "nsISupports.h"
#include "nsString.h"
#include "ovIResource.h"

class ovIResource;
class ovIResourceDesc;

// Named texts in order: single values once each, each value of a
// multi-valued property under its name in the property's order.
using ovNamedValues = std::vector<std::pair<nsCString, nsCString>>;

// A resource's cached state, copied under the data source's lock.
struct ovResourceRecord {
  nsCOMPtr<ovIResource> mResource;
  nsCString mId;
  ovNamedValues mValues;
  std::unique_ptr<ovResourceRecord> mMetadata;
  std::vector<ovResourceRecord> mChildren;
};

// One result row, read on the database thread: the row's type name, the
// id, the resource's own columns and its metadata's columns (a row of a
// derived type carries that type's columns too).
struct ovResourceRow {
  nsCString mType;
  nsCString mId;
  ovNamedValues mValues;
  ovNamedValues mMetadataValues;
};

#define OV_IDATABASESTORE_IID \
  { 0x9a0c3f6e, 0x41b7, 0x4d28, { 0x8e, 0x5a, 0x13, 0xf2, 0x6c, 0x90, 0xb4, 0x7d } }

class ovIDatabaseStore : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDATABASESTORE_IID)

  // Whether a _Resource row of the id exists.
  virtual nsresult ResourceExists(const nsACString& aId, PRBool* aResult) = 0;
  // The set of live objects known to have rows; SetPersisted changes only
  // the object given (the data source walks metadata and children).
  virtual nsresult IsPersisted(ovIResource* aResource, PRBool* aResult) = 0;
  virtual nsresult SetPersisted(ovIResource* aResource, PRBool aPersisted) = 0;
  // The rows of the resource, its metadata and its children in one
  // transaction; with aReplace the rows of the ids are deleted first.
  virtual nsresult Persist(const ovResourceRecord& aRecord, PRBool aReplace) = 0;
  // Deletes the rows of the record's tree and every list's "Item" value
  // naming the resource, in one transaction; aListIds gets those lists.
  virtual nsresult Unpersist(const ovResourceRecord& aRecord, std::vector<nsCString>& aListIds) = 0;
  // One value written through; an empty value clears a single value.
  virtual nsresult SetValue(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue) = 0;
  virtual nsresult RemoveValue(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue) = 0;
  virtual nsresult InsertChild(ovIResource* aParent, const ovResourceRecord& aChild) = 0;
  virtual nsresult DeleteChild(ovIResource* aParent, const ovResourceRecord& aChild) = 0;
  // A multi-valued property's stored values, in row order.
  virtual nsresult LoadValues(ovIResource* aResource, const nsACString& aProperty,
                              std::vector<nsCString>& aValues) = 0;
  // The stored rows of the parent's children of one type (aChildDesc may
  // be null: the type the parent's property map names).
  virtual nsresult LoadChildRows(ovIResource* aParent, const nsACString& aNamespace, const nsACString& aName,
                                 ovIResourceDesc* aChildDesc, std::vector<ovResourceRow>& aRows) = 0;
  // The object of a row, on the requesting thread: the live object of the
  // id (aIsNew false: the row's values are not to be applied), or a new
  // one made by the factory for the row's type (aIsNew true).
  virtual nsresult ResourceForRow(const ovResourceRow& aRow, ovIResourceDesc* aDesc, ovIResource** aResult,
                                  PRBool* aIsNew) = 0;
};

nsresult OV_GetDatabaseStore(ovIDatabaseStore** aResult);
void OV_SetDatabaseStore(ovIDatabaseStore* aStore);

#endif  // OV_DATABASE_SRC_OVDATABASESTORE_H_
