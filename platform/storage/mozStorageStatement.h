#ifndef OV_PLATFORM_STORAGE_MOZSTORAGESTATEMENT_H_
#define OV_PLATFORM_STORAGE_MOZSTORAGESTATEMENT_H_

#include "mozIStorageStatement.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"

class mozStorageConnection;
class mozStorageStatementHandle;

class mozStorageStatement final : public mozIStorageStatement {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_MOZISTORAGESTATEMENT

  // Takes over a prepared statement of aConnection, on the preparing thread.
  mozStorageStatement(mozStorageConnection* aConnection, sqlite3_stmt* aStatement);

 private:
  ~mozStorageStatement();
  nsresult CheckParameter(PRUint32 aIndex) const;
  nsresult CheckColumn(PRUint32 aIndex) const;
  nsresult Bound(int aSQLiteResult);

  // Owns the sqlite3_stmt and a reference to the connection; released on
  // the preparing thread.
  mozStorageStatementHandle* mHandle;
  mozStorageConnection* mConnection;  // kept alive by mHandle
  sqlite3_stmt* mStatement;           // owned by mHandle
  nsCOMPtr<nsIEventQueue> mPreparingQueue;
  PRInt32 mState = MOZ_STORAGE_STATEMENT_READY;
};

#endif  // OV_PLATFORM_STORAGE_MOZSTORAGESTATEMENT_H_
