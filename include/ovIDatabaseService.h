// The resource database service, `@ovelandi/database/service;1`, a
// singleton: the only code that runs SQL against <ProfD>/ovelandi/
// resources.db. Every statement runs on its own thread "ovelandi.database";
// a caller on any other thread blocks until its text has run there. Code
// that already runs on the database thread (row callbacks, the schema
// updater) must not call back into the service's blocking operations.
//
// Objects: a query's rows are collected as plain rows on the database
// thread and turned into resource objects on the calling thread, so row
// callbacks never touch the data source's caches. The registry keeps one
// live object per id: it holds its objects weakly (they answer
// nsISupportsWeakReference) and hands one out only while its count is
// above zero.
//
// Ownership: out parameters carry a reference for the caller; the service
// keeps references to the callbacks only while their statements run.
#ifndef OV_INCLUDE_OVIDATABASESERVICE_H_
#define OV_INCLUDE_OVIDATABASESERVICE_H_

#include <utility>
#include <vector>

#include "nsCOMPtr.h"
#include "nsISupports.h"
#include "nsString.h"

class mozIStorageConnection;
class mozIStorageStatement;
class nsISchemaComplexType;
class nsISimpleEnumerator;
class ovIDatabaseInfo;
class ovIDatabaseTableInfo;
class ovIResource;
class ovIResourceQuery;

#define OV_DATABASESERVICE_CONTRACTID "@ovelandi/database/service;1"
#define OV_DATABASESERVICE_CID \
  { 0xf514236c, 0x1049, 0x447c, { 0x85, 0x7e, 0x88, 0xdb, 0xc5, 0x56, 0xb7, 0x0c } }

// The schema version this program keeps the file at.
#define OV_DATABASE_SCHEMA_VERSION 655

// One bound value of a statement. The kind travels with the value: a text
// is always bound as text, whatever its first byte.
struct ovSqlParameter {
  enum Kind { TEXT, BLOB };
  Kind kind = TEXT;
  nsCString value;
};
typedef std::vector<ovSqlParameter> ovSqlParameters;

// A result row as plain values: column name and UTF-8 text, in column
// order. The select texts of resources put the type name first and the id
// second.
typedef std::vector<std::pair<nsCString, nsCString>> ovDatabaseRowValues;
struct ovDatabaseRow {
  nsCString type;
  nsCString id;
  ovDatabaseRowValues values;  // the columns after type and id
};

// Called on the database thread while a statement stands on a row. A
// failure stops the run and is its result. A callback must not block on
// the service.
#define OV_ISTATEMENTCALLBACK_IID \
  { 0xe3e0d2a2, 0x9f78, 0x4dee, { 0xb9, 0x1c, 0xb9, 0xce, 0xdb, 0xdc, 0xda, 0x18 } }

class ovIStatementCallback : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISTATEMENTCALLBACK_IID)

  NS_IMETHOD OnRow(mozIStorageStatement* aStatement) = 0;
  // Once, after every statement of the text ran.
  NS_IMETHOD OnComplete() = 0;
};

#define OV_IDATABASESERVICE_IID \
  { 0x9f104d1b, 0xd158, 0x4dae, { 0xae, 0xc9, 0xdc, 0x6e, 0xdd, 0x03, 0xac, 0xe6 } }

class ovIDatabaseService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDATABASESERVICE_IID)

  // Null before the database opened; always succeeds.
  NS_IMETHOD GetDatabaseInfo(ovIDatabaseInfo** aResult) = 0;
  // Null before the first statement and after a reset. Database thread only.
  NS_IMETHOD GetConnection(mozIStorageConnection** aResult) = 0;
  // False after a failed schema update: writes are then refused.
  NS_IMETHOD IsReady(PRBool* aResult) = 0;
  // A key of locale/database/ovDatabase.properties, or empty.
  NS_IMETHOD GetErrorKey(nsACString& aResult) = 0;
  // Enumerator of ovIResource in the query's order.
  NS_IMETHOD ExecuteQuery(ovIResourceQuery* aQuery, nsISimpleEnumerator** aResult) = 0;
  NS_IMETHOD CountQuery(ovIResourceQuery* aQuery, PRInt64* aResult) = 0;
  NS_IMETHOD QueryExists(ovIResourceQuery* aQuery, PRBool* aResult) = 0;
  // Every row of every matching resource, in one transaction.
  NS_IMETHOD DeleteQuery(ovIResourceQuery* aQuery) = 0;
  NS_IMETHOD ResourceExists(const nsACString& aId, PRBool* aResult) = 0;
  // The live object, or one loaded from the file; NS_ERROR_NOT_AVAILABLE
  // for an unknown id.
  NS_IMETHOD GetResource(const nsACString& aId, ovIResource** aResult) = 0;
  // By whoever holds a reference to the new object (the factory, right
  // after construction); the object must answer nsISupportsWeakReference
  // (else NS_ERROR_INVALID_ARG). A second object of an id replaces the
  // first.
  NS_IMETHOD RegisterResource(ovIResource* aResource) = 0;
  // From the object's destructor: removes the entry only when it maps to
  // this object, and lets the data source forget the id only when no live
  // object of it is left.
  NS_IMETHOD UnregisterResource(ovIResource* aResource) = 0;
  // NS_ERROR_NOT_AVAILABLE when no live object of the id exists.
  NS_IMETHOD LookupResource(const nsACString& aId, ovIResource** aResult) = 0;
  // Read on the calling thread from the connection (database thread).
  NS_IMETHOD GetTableInfo(const nsACString& aTable, ovIDatabaseTableInfo** aResult) = 0;
  // 0 is refused with NS_ERROR_INVALID_ARG.
  NS_IMETHOD SetIdBlockSize(PRUint32 aSize) = 0;
  // Any thread; blocks are taken under the service's lock.
  NS_IMETHOD NextResourceId(PRInt64* aResult) = 0;
  // Empties the file to the current schema. Only while no other request
  // is in flight.
  NS_IMETHOD ResetDatabase() = 0;
};

// What the database Parts need of the data source (gDataSource): snapshots
// and changes of its per-resource caches, each taken under the data
// source's own lock on the calling thread. The data source implements it
// beside its public interface.
#define OV_IDATABASECACHE_IID \
  { 0x4c1b7e52, 0x0d6a, 0x4f3e, { 0x9a, 0x61, 0x2e, 0x58, 0xc3, 0x7b, 0x14, 0xd9 } }

class ovIDatabaseCache : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDATABASECACHE_IID)

  // A copy of the resource's value table (multi-valued properties under
  // name^n); empty for a resource without cache.
  NS_IMETHOD GetValueTable(ovIResource* aResource, ovDatabaseRowValues& aResult) = 0;
  // The resource's loaded children in order, each with a reference.
  NS_IMETHOD GetChildObjects(ovIResource* aResource, std::vector<ovIResource*>& aResult) = 0;
  // Stores row values (and "Id") into the resource's value table; the
  // values are taken (moved from).
  NS_IMETHOD StoreRowValues(ovIResource* aResource, ovDatabaseRowValues&& aValues) = 0;
  // Drops one value of a multi-valued property from the cache, if cached.
  NS_IMETHOD RemoveCachedValue(ovIResource* aResource, const nsACString& aProperty,
                               const nsACString& aValue) = 0;
  // Drops everything cached for the resource's id.
  NS_IMETHOD ForgetResource(ovIResource* aResource) = 0;
  // The same, for a caller that holds its own lock: what the cache held
  // that may run destructors (the children) is moved into aGraveyard, for
  // the caller to release after its lock.
  NS_IMETHOD ForgetResourceLater(ovIResource* aResource, std::vector<nsCOMPtr<nsISupports>>& aGraveyard) = 0;
};

// What the service needs of the resource factory (`@ovelandi/resource/
// factory;1`) to turn a row into an object: a new, registered resource of
// the type with the id. Any thread.
#define OV_IRESOURCEWITHIDFACTORY_IID \
  { 0x7a0f3d19, 0x62b4, 0x4c8e, { 0xb1, 0x0d, 0x93, 0x47, 0xe2, 0x5a, 0xc6, 0x08 } }

class ovIResourceWithIdFactory : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCEWITHIDFACTORY_IID)

  NS_IMETHOD CreateResourceWithId(const nsACString& aId, nsISchemaComplexType* aType,
                                  ovIResource** aResult) = 0;
};

#endif  // OV_INCLUDE_OVIDATABASESERVICE_H_
