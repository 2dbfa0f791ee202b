/*
 * Keeps what is known of one table as two name-keyed collections, columns and indexes, and decides
 * which columns get an index and what it is called. ovDatabaseReflectTable fills a fresh table
 * object from SQLite's own catalogue. The schema comparison in ovSqlGenerator::UpdateTable then
 * looks columns up, marks wanted indexes as used, adds and removes index entries, and sets the
 * checked flag last. mLock guards that flag alone.
 */
#include "database/src/ovDatabaseTableInfo.h"

#include "mozIStorageConnection.h"
#include "mozIStorageStatement.h"
#include "nsDebug.h"
#include "nsISimpleEnumerator.h"

#define OV_LOG_MODULE "database"

// Both tests are exact in case. A column named Id counts as unique whatever its index value, even
// an empty one.
bool ovDatabaseIsUnique(const nsACString& aColumn, const nsACString& aIndexValue) {
  return aIndexValue.EqualsLiteral("unique") || aColumn.EqualsLiteral("Id");
}

bool ovDatabaseIsIndexed(const nsACString& aColumn, const nsACString& aIndexValue) {
  // OwnerId, ParentId and ResourceType are matched by name, so an index value such as "false" does
  // not take their index away.
  return ovDatabaseIsUnique(aColumn, aIndexValue) || aIndexValue.EqualsLiteral("true") ||
         aColumn.EqualsLiteral("OwnerId") || aColumn.EqualsLiteral("ParentId") ||
         aColumn.EqualsLiteral("ResourceType");
}

nsCString ovDatabaseIndexName(const nsACString& aTable, const nsACString& aColumn,
                              const nsACString& aIndexValue) {
  nsCString name(aTable);
  name.Append('_');
  name.Append(aColumn);
  // Table _Note, column Code and value "true" give _Note_Code_Index, while "unique" gives
  // _Note_Code_Uniq. A changed index value thus changes the name, and UpdateTable finds the old
  // index unused.
  name.AppendLiteral(ovDatabaseIsUnique(aColumn, aIndexValue) ? "_Uniq" : "_Index");
  return name;
}

NS_IMPL_ISUPPORTS(ovDatabaseColumnInfo, ovIDatabaseColumnInfo)

ovDatabaseColumnInfo::ovDatabaseColumnInfo(const nsACString& aName, const nsACString& aType,
                                           const nsACString& aIndex)
    : mName(aName), mType(aType), mIndex(aIndex) {
  // SQLite reports a type as it was declared, so "TEXT" and "text" must end up equal here.
  mType.ToLowerCase();
}

NS_IMETHODIMP ovDatabaseColumnInfo::GetName(nsACString& aResult) {
  aResult.Assign(mName);
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseColumnInfo::GetType(nsACString& aResult) {
  aResult.Assign(mType);
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseColumnInfo::GetIndex(nsACString& aResult) {
  aResult.Assign(mIndex);
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseColumnInfo::GetReserved(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  return NS_OK;
}

NS_IMPL_ISUPPORTS(ovDatabaseIndexInfo, ovIDatabaseIndexInfo)

NS_IMETHODIMP ovDatabaseIndexInfo::GetName(nsACString& aResult) {
  aResult.Assign(mName);
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseIndexInfo::GetUsed(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mUsed;
  return NS_OK;
}

// UpdateTable sets this on each index it still wants; those left at false are dropped.
NS_IMETHODIMP ovDatabaseIndexInfo::SetUsed(PRBool aUsed) {
  mUsed = aUsed;
  return NS_OK;
}

NS_IMPL_ISUPPORTS(ovDatabaseTableInfo, ovIDatabaseTableInfo)

ovDatabaseTableInfo::ovDatabaseTableInfo() {
  mColumns.Init();
  mIndexes.Init();
}

// SQLite ignores ASCII case in names, so "ParentId" and "PARENTID" must share the key "parentid".
// The stored object keeps its own spelling.
nsCString ovDatabaseTableInfo::Key(const nsACString& aName) {
  nsCString key(aName);
  key.ToLowerCase();
  return key;
}

NS_IMETHODIMP ovDatabaseTableInfo::GetChecked(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  ovMutexLock lock(mLock);
  *aResult = mChecked;
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseTableInfo::SetChecked(PRBool aChecked) {
  ovMutexLock lock(mLock);
  mChecked = aChecked;
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseTableInfo::GetColumnCount(PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mColumns.Count();
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseTableInfo::GetIndexCount(PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mIndexes.Count();
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseTableInfo::GetColumnEnumerator(nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  return mColumns.Enumerate(aResult);
}

NS_IMETHODIMP ovDatabaseTableInfo::GetIndexEnumerator(nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  return mIndexes.Enumerate(aResult);
}

NS_IMETHODIMP ovDatabaseTableInfo::GetColumn(const nsACString& aName, ovIDatabaseColumnInfo** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsISupports> entry;
  // A missing name is an error code with a null result, not a success. The collection holds
  // nsISupports, hence the query, which also gives the caller its own reference.
  if (!mColumns.Get(Key(aName), getter_AddRefs(entry))) return NS_ERROR_NOT_AVAILABLE;
  return entry->QueryInterface(NS_GET_IID(ovIDatabaseColumnInfo), reinterpret_cast<void**>(aResult));
}

NS_IMETHODIMP ovDatabaseTableInfo::GetIndex(const nsACString& aName, ovIDatabaseIndexInfo** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsISupports> entry;
  if (!mIndexes.Get(Key(aName), getter_AddRefs(entry))) return NS_ERROR_NOT_AVAILABLE;
  return entry->QueryInterface(NS_GET_IID(ovIDatabaseIndexInfo), reinterpret_cast<void**>(aResult));
}

NS_IMETHODIMP ovDatabaseTableInfo::AddColumn(ovIDatabaseColumnInfo* aColumn) {
  NS_ENSURE_ARG(aColumn);
  nsCString name;
  nsresult rv = aColumn->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(mColumns.Put(Key(name), aColumn), NS_ERROR_FAILURE);
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseTableInfo::AddIndex(ovIDatabaseIndexInfo* aIndex) {
  NS_ENSURE_ARG(aIndex);
  nsCString name;
  nsresult rv = aIndex->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(mIndexes.Put(Key(name), aIndex), NS_ERROR_FAILURE);
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseTableInfo::RemoveIndex(const nsACString& aName) {
  // Removing a name that is not there also succeeds.
  mIndexes.Remove(Key(aName));
  return NS_OK;
}

// A table the file does not have yields no rows, so the result is an object with zero columns and
// NS_OK.
nsresult ovDatabaseReflectTable(mozIStorageConnection* aConnection, const nsACString& aTable,
                                ovIDatabaseTableInfo** aResult) {
  NS_ENSURE_ARG(aConnection);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<ovIDatabaseTableInfo> table = new ovDatabaseTableInfo();
  NS_ENSURE_TRUE_LOGGED(table, "tableInfo", NS_ERROR_OUT_OF_MEMORY);
  nsCOMPtr<mozIStorageStatement> columns;
  nsresult rv = aConnection->CreateStatement(nsCString("SELECT name, type FROM pragma_table_info(?);"),
                                             getter_AddRefs(columns));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = columns->BindUTF8StringParameter(0, aTable);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool row = PR_FALSE;
  while (NS_SUCCEEDED(rv = columns->ExecuteStep(&row)) && row) {
    nsCString name, type;
    columns->GetUTF8String(0, name);
    columns->GetUTF8String(1, type);
    nsCOMPtr<ovIDatabaseColumnInfo> column = new ovDatabaseColumnInfo(name, type, nsCString());
    NS_ENSURE_TRUE_LOGGED(column, "columnInfo", NS_ERROR_OUT_OF_MEMORY);
    rv = table->AddColumn(column);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // The loop ends both at the last row and on a failed step; rv tells the two apart, so a partial
  // table is never returned.
  NS_ENSURE_SUCCESS(rv, rv);
  columns->Reset();
  nsCOMPtr<mozIStorageStatement> indexes;
  // Indexes SQLite makes itself for PRIMARY KEY or UNIQUE have null sql and cannot be dropped by
  // name. Listing them would make UpdateTable write a DROP INDEX that fails.
  rv = aConnection->CreateStatement(
      nsCString("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name=? AND NOT sql IS NULL;"),
      getter_AddRefs(indexes));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = indexes->BindUTF8StringParameter(0, aTable);
  NS_ENSURE_SUCCESS(rv, rv);
  while (NS_SUCCEEDED(rv = indexes->ExecuteStep(&row)) && row) {
    nsCString name;
    indexes->GetUTF8String(0, name);
    nsCOMPtr<ovIDatabaseIndexInfo> index = new ovDatabaseIndexInfo(name);
    NS_ENSURE_TRUE_LOGGED(index, "indexInfo", NS_ERROR_OUT_OF_MEMORY);
    rv = table->AddIndex(index);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  NS_ENSURE_SUCCESS(rv, rv);
  indexes->Reset();
  return table.CopyTo(aResult);
}
