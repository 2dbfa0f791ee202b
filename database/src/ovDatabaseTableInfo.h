// The file's view of one table (columns, named indexes, compared flag) and
// its column and index information objects; the index predicates every
// user of column information applies. See include/ovIDatabaseTableInfo.h.
#ifndef OV_DATABASE_SRC_OVDATABASETABLEINFO_H_
#define OV_DATABASE_SRC_OVDATABASETABLEINFO_H_

#include "core/src/ovLocks.h"
#include "ovIDatabaseTableInfo.h"
#include "resource/src/ovOrderedInterfaceHashtable.h"

// The column is the table's key, or its wanted index value is "unique".
bool ovDatabaseIsUnique(const nsACString& aColumn, const nsACString& aIndexValue);
// Unique, or the value is "true", or the column is one every query joins
// or filters on (OwnerId, ParentId, ResourceType).
bool ovDatabaseIsIndexed(const nsACString& aColumn, const nsACString& aIndexValue);
// table + "_" + column + ("_Uniq" or "_Index").
nsCString ovDatabaseIndexName(const nsACString& aTable, const nsACString& aColumn,
                              const nsACString& aIndexValue);

class mozIStorageConnection;

// Reads a table's columns (in table order) and its named indexes (those
// with SQL text) from the file, with the table's name bound, never spliced.
// On the thread that uses the connection.
nsresult ovDatabaseReflectTable(mozIStorageConnection* aConnection, const nsACString& aTable,
                                ovIDatabaseTableInfo** aResult);

class ovDatabaseColumnInfo final : public ovIDatabaseColumnInfo {
 public:
  NS_DECL_ISUPPORTS
  ovDatabaseColumnInfo(const nsACString& aName, const nsACString& aType, const nsACString& aIndex);

  NS_IMETHOD GetName(nsACString& aResult) override;
  NS_IMETHOD GetType(nsACString& aResult) override;
  NS_IMETHOD GetIndex(nsACString& aResult) override;
  NS_IMETHOD GetReserved(PRBool* aResult) override;

  const nsCString& Name() const { return mName; }
  const nsCString& Type() const { return mType; }
  const nsCString& IndexValue() const { return mIndex; }

 private:
  ~ovDatabaseColumnInfo() override = default;
  const nsCString mName;
  nsCString mType;
  const nsCString mIndex;
};

class ovDatabaseIndexInfo final : public ovIDatabaseIndexInfo {
 public:
  NS_DECL_ISUPPORTS
  explicit ovDatabaseIndexInfo(const nsACString& aName) : mName(aName) {}

  NS_IMETHOD GetName(nsACString& aResult) override;
  NS_IMETHOD GetUsed(PRBool* aResult) override;
  NS_IMETHOD SetUsed(PRBool aUsed) override;

 private:
  ~ovDatabaseIndexInfo() override = default;
  const nsCString mName;
  PRBool mUsed = PR_FALSE;
};

class ovDatabaseTableInfo final : public ovIDatabaseTableInfo {
 public:
  NS_DECL_ISUPPORTS
  ovDatabaseTableInfo();

  NS_IMETHOD GetChecked(PRBool* aResult) override;
  NS_IMETHOD SetChecked(PRBool aChecked) override;
  NS_IMETHOD GetColumnCount(PRUint32* aResult) override;
  NS_IMETHOD GetIndexCount(PRUint32* aResult) override;
  NS_IMETHOD GetColumnEnumerator(nsISimpleEnumerator** aResult) override;
  NS_IMETHOD GetIndexEnumerator(nsISimpleEnumerator** aResult) override;
  NS_IMETHOD GetColumn(const nsACString& aName, ovIDatabaseColumnInfo** aResult) override;
  NS_IMETHOD GetIndex(const nsACString& aName, ovIDatabaseIndexInfo** aResult) override;
  NS_IMETHOD AddColumn(ovIDatabaseColumnInfo* aColumn) override;
  NS_IMETHOD AddIndex(ovIDatabaseIndexInfo* aIndex) override;
  NS_IMETHOD RemoveIndex(const nsACString& aName) override;

 private:
  ~ovDatabaseTableInfo() override = default;
  static nsCString Key(const nsACString& aName);

  ovMutex mLock;
  PRBool mChecked OV_GUARDED_BY(mLock) = PR_FALSE;
  ovOrderedInterfaceHashtable mColumns;
  ovOrderedInterfaceHashtable mIndexes;
};

#endif  // OV_DATABASE_SRC_OVDATABASETABLEINFO_H_
