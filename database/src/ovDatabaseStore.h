// The row writes and loads the data source asks of the database service,
// as one virtual seam so that the cache can be driven by another store
// (a test's) beside the real service. The real service's operations of
// the same names run behind it (see ovDatabaseService.h); they may call
// back into the data source's cache interface (ovIDatabaseCache), so the
// data source never holds its cache lock while one of these runs.
//
// OV_GetDatabaseStore answers the store set last (a test's), else the open
// database service's, NS_ERROR_UNEXPECTED while there is neither. Any
// thread.
#ifndef OV_DATABASE_SRC_OVDATABASESTORE_H_
#define OV_DATABASE_SRC_OVDATABASESTORE_H_

#include <vector>

#include "nsCOMPtr.h"
#include "nsISupports.h"
#include "nsString.h"
#include "ovIResource.h"

class nsISchemaComplexType;

#define OV_IDATABASESTORE_IID \
  { 0x9a0c3f6e, 0x41b7, 0x4d28, { 0x8e, 0x5a, 0x13, 0xf2, 0x6c, 0x90, 0xb4, 0x7d } }

// One single value to write: what SetValue takes.
struct ovDatabaseValueWrite {
  nsCOMPtr<ovIResource> resource;
  nsCString property;
  nsCString value;
};

class ovIDatabaseStore : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDATABASESTORE_IID)

  // Whether a _Resource row of the id exists.
  virtual nsresult ResourceExists(const nsACString& aId, PRBool* aResult) = 0;
  // The set of live objects known to have rows; MarkPersisted also walks
  // the metadata object and the cached children.
  virtual nsresult IsPersisted(ovIResource* aResource, PRBool* aResult) = 0;
  virtual nsresult MarkPersisted(ovIResource* aResource, PRBool aPersisted) = 0;
  // The rows of the resource, its metadata and its cached children, read
  // from the cache, in one transaction; aReplace deletes the old rows first.
  virtual nsresult Persist(ovIResource* aResource, PRBool aReplace) = 0;
  // Deletes those rows and every list's "Item" value naming the resource
  // (and drops that value from the lists' caches), in one transaction.
  virtual nsresult Unpersist(ovIResource* aResource) = 0;
  virtual nsresult SetValue(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue) = 0;
  // Several single values, in one transaction where the store has them
  // (the real service's); by default one SetValue after the other.
  virtual nsresult SetValues(const std::vector<ovDatabaseValueWrite>& aWrites) {
    for (const ovDatabaseValueWrite& write : aWrites) {
      nsresult rv = SetValue(write.resource, write.property, write.value);
      if (NS_FAILED(rv)) return rv;
    }
    return NS_OK;
  }
  virtual nsresult RemoveValue(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue) = 0;
  virtual nsresult InsertChild(ovIResource* aParent, ovIResource* aChild) = 0;
  virtual nsresult DeleteChild(ovIResource* aParent, ovIResource* aChild) = 0;
  // A multi-valued property's stored values, in row order.
  virtual nsresult LoadValues(ovIResource* aResource, const nsACString& aProperty,
                              std::vector<nsCString>& aValues) = 0;
  // The stored children of one type as objects (live ones win; new ones
  // get their row values through the cache interface); aChildType may be
  // null (the parent's property map names it).
  virtual nsresult LoadChildren(ovIResource* aParent, const nsACString& aNamespace, const nsACString& aName,
                                nsISchemaComplexType* aChildType, std::vector<nsCOMPtr<ovIResource>>& aResult) = 0;
};

nsresult OV_GetDatabaseStore(ovIDatabaseStore** aResult);
void OV_SetDatabaseStore(ovIDatabaseStore* aStore);

#endif  // OV_DATABASE_SRC_OVDATABASESTORE_H_
