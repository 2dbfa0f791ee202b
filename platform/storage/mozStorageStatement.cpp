/*
 * Runs one prepared SQLite statement: callers bind parameters, step through rows, read columns of
 * the current row and reset. mState steers this: a row makes it EXECUTING, the only state in which
 * values can be read; the end makes it INVALID, and ExecuteStep then refuses until Reset or
 * Execute brings back READY. Failures of SQLite's step and bind calls are recorded on the
 * connection. The raw statement lives in a separate handle object, so that it can be released on
 * the thread that prepared it.
 */
#include "mozStorageStatement.h"

#include <sqlite3.h>

#include "mozStorageConnection.h"
#include "nsIEventQueueService.h"
#include "nsProxyRelease.h"
#include "nsServiceManagerUtils.h"

#define OV_LOG_MODULE "storage"

// The part of a statement that must die on the preparing thread.
class mozStorageStatementHandle final : public nsISupports {
 public:
  NS_DECL_ISUPPORTS
  mozStorageStatementHandle(mozStorageConnection* aConnection, sqlite3_stmt* aStatement)
      : mConnection(aConnection), mStatement(aStatement) {}

 private:
  // The body runs before the members are released, so the statement is finalized while the
  // connection is still held.
  ~mozStorageStatementHandle() { sqlite3_finalize(mStatement); }
  nsCOMPtr<mozIStorageConnection> mConnection;  // outlives the statement
  sqlite3_stmt* const mStatement;
};

NS_IMPL_ISUPPORTS(mozStorageStatementHandle, nsISupports)

NS_IMPL_ISUPPORTS(mozStorageStatement, mozIStorageStatement)

mozStorageStatement::mozStorageStatement(mozStorageConnection* aConnection, sqlite3_stmt* aStatement)
    : mHandle(new mozStorageStatementHandle(aConnection, aStatement)),
      mConnection(aConnection),
      mStatement(aStatement) {
  NS_ADDREF(mHandle);
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  if (queues) queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(mPreparingQueue));
}

mozStorageStatement::~mozStorageStatement() {
  // Without a queue (or once it stopped) the handle goes here; SQLite's
  // serialized mode makes that safe, only later than planned.
  NS_ProxyRelease(mPreparingQueue, mHandle);
}

// Indexes count from 0 here: with 2 parameters, index 1 passes and becomes SQLite's 2, while index
// 2 is refused.
nsresult mozStorageStatement::CheckParameter(PRUint32 aIndex) const {
  return aIndex < PRUint32(sqlite3_bind_parameter_count(mStatement)) ? NS_OK : NS_ERROR_INVALID_ARG;
}

nsresult mozStorageStatement::CheckColumn(PRUint32 aIndex) const {
  if (mState != MOZ_STORAGE_STATEMENT_EXECUTING) return NS_ERROR_NOT_AVAILABLE;
  return aIndex < PRUint32(sqlite3_column_count(mStatement)) ? NS_OK : NS_ERROR_INVALID_ARG;
}

// A bind on a statement that was stepped and not reset fails with SQLITE_MISUSE, which arrives
// here and turns into NS_ERROR_FAILURE.
nsresult mozStorageStatement::Bound(int aSQLiteResult) {
  // The bind's own text: read before another thread's failure replaces it.
  return aSQLiteResult == SQLITE_OK ? NS_OK : mConnection->RecordError(aSQLiteResult, sqlite3_errstr(aSQLiteResult));
}

NS_IMETHODIMP mozStorageStatement::GetState(PRInt32* aState) {
  NS_ENSURE_ARG_POINTER(aState);
  *aState = mState;
  return NS_OK;
}

NS_IMETHODIMP mozStorageStatement::GetParameterCount(PRUint32* aCount) {
  NS_ENSURE_ARG_POINTER(aCount);
  *aCount = PRUint32(sqlite3_bind_parameter_count(mStatement));
  return NS_OK;
}

// SQLite numbers parameters from 1.
NS_IMETHODIMP mozStorageStatement::BindUTF8StringParameter(PRUint32 aIndex, const nsACString& aValue) {
  nsresult rv = CheckParameter(aIndex);
  if (NS_FAILED(rv)) return rv;
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's string need not
  // outlive it.
  return Bound(sqlite3_bind_text64(mStatement, int(aIndex) + 1, aValue.BeginReading(), aValue.Length(),
                                   SQLITE_TRANSIENT, SQLITE_UTF8));
}

NS_IMETHODIMP mozStorageStatement::BindBlobParameter(PRUint32 aIndex, const PRUint8* aValue, PRUint32 aLength) {
  nsresult rv = CheckParameter(aIndex);
  if (NS_FAILED(rv)) return rv;
  if (!aValue && aLength) return NS_ERROR_NULL_POINTER;
  // A zero-length blob stays a blob, not NULL.
  if (!aLength) return Bound(sqlite3_bind_zeroblob(mStatement, int(aIndex) + 1, 0));
  return Bound(sqlite3_bind_blob64(mStatement, int(aIndex) + 1, aValue, aLength, SQLITE_TRANSIENT));
}

NS_IMETHODIMP mozStorageStatement::BindInt64Parameter(PRUint32 aIndex, PRInt64 aValue) {
  nsresult rv = CheckParameter(aIndex);
  if (NS_FAILED(rv)) return rv;
  return Bound(sqlite3_bind_int64(mStatement, int(aIndex) + 1, aValue));
}

NS_IMETHODIMP mozStorageStatement::BindNullParameter(PRUint32 aIndex) {
  nsresult rv = CheckParameter(aIndex);
  if (NS_FAILED(rv)) return rv;
  return Bound(sqlite3_bind_null(mStatement, int(aIndex) + 1));
}

NS_IMETHODIMP mozStorageStatement::ExecuteStep(PRBool* aHasRow) {
  NS_ENSURE_ARG_POINTER(aHasRow);
  *aHasRow = PR_FALSE;
  if (mState == MOZ_STORAGE_STATEMENT_INVALID) return NS_ERROR_UNEXPECTED;  // ended: Reset first
  mozStorageCallLock call(mConnection->GetNativeConnection());
  int result = sqlite3_step(mStatement);
  if (result == SQLITE_ROW) {
    mState = MOZ_STORAGE_STATEMENT_EXECUTING;
    *aHasRow = PR_TRUE;
    return NS_OK;
  }
  if (result == SQLITE_DONE) {
    // INVALID keeps a further call from running the statement again, as sqlite3_step restarts a
    // finished one by itself.
    mState = MOZ_STORAGE_STATEMENT_INVALID;
    return NS_OK;
  }
  nsresult rv = mConnection->RecordError(result);
  // The error is recorded before the reset. The statement is then READY again, so a caller may
  // retry after a busy error without calling Reset.
  sqlite3_reset(mStatement);
  mState = MOZ_STORAGE_STATEMENT_READY;
  return rv;
}

// Runs the statement from its start to its end and discards any rows; a half-read result is
// abandoned first. Bound values survive the resets, so the next run uses them unless they are
// bound anew.
NS_IMETHODIMP mozStorageStatement::Execute() {
  if (mState != MOZ_STORAGE_STATEMENT_READY) sqlite3_reset(mStatement);
  mState = MOZ_STORAGE_STATEMENT_READY;
  mozStorageCallLock call(mConnection->GetNativeConnection());
  int result;
  do {
    result = sqlite3_step(mStatement);
  } while (result == SQLITE_ROW);
  nsresult rv = result == SQLITE_DONE ? NS_OK : mConnection->RecordError(result);
  sqlite3_reset(mStatement);
  return rv;
}

NS_IMETHODIMP mozStorageStatement::Reset() {
  // The outcome of the last step was reported by that step.
  sqlite3_reset(mStatement);
  mState = MOZ_STORAGE_STATEMENT_READY;
  return NS_OK;
}

NS_IMETHODIMP mozStorageStatement::GetColumnCount(PRUint32* aCount) {
  NS_ENSURE_ARG_POINTER(aCount);
  *aCount = PRUint32(sqlite3_column_count(mStatement));
  return NS_OK;
}

NS_IMETHODIMP mozStorageStatement::GetColumnName(PRUint32 aIndex, nsACString& aName) {
  // Names belong to the prepared statement, not to a row, so no state is required. With the index
  // in range, a null name means lack of memory.
  if (aIndex >= PRUint32(sqlite3_column_count(mStatement))) return NS_ERROR_INVALID_ARG;
  const char* name = sqlite3_column_name(mStatement, int(aIndex));
  if (!name) return NS_ERROR_OUT_OF_MEMORY;
  aName.Assign(name);
  return NS_OK;
}

NS_IMETHODIMP mozStorageStatement::GetTypeOfIndex(PRUint32 aIndex, PRInt32* aType) {
  NS_ENSURE_ARG_POINTER(aType);
  nsresult rv = CheckColumn(aIndex);
  if (NS_FAILED(rv)) return rv;
  // The type is that of the value in this row, so one column can answer differently from row to
  // row.
  switch (sqlite3_column_type(mStatement, int(aIndex))) {
    case SQLITE_INTEGER: *aType = MOZ_STORAGE_VALUE_TYPE_INTEGER; break;
    case SQLITE_FLOAT: *aType = MOZ_STORAGE_VALUE_TYPE_FLOAT; break;
    case SQLITE_TEXT: *aType = MOZ_STORAGE_VALUE_TYPE_TEXT; break;
    case SQLITE_BLOB: *aType = MOZ_STORAGE_VALUE_TYPE_BLOB; break;
    default: *aType = MOZ_STORAGE_VALUE_TYPE_NULL; break;
  }
  return NS_OK;
}

NS_IMETHODIMP mozStorageStatement::GetUTF8String(PRUint32 aIndex, nsACString& aValue) {
  nsACString* value = &aValue;
  return GetUTF8Strings(aIndex, 1, &value);
}

NS_IMETHODIMP mozStorageStatement::GetUTF8Strings(PRUint32 aFirst, PRUint32 aCount, nsACString* const* aValues) {
  if (mState != MOZ_STORAGE_STATEMENT_EXECUTING) return NS_ERROR_NOT_AVAILABLE;
  const PRUint32 columns = PRUint32(sqlite3_column_count(mStatement));
  // The subtraction avoids overflow: with 4 columns, aFirst 3 and aCount 4294967295 the sum would
  // wrap to 2 and pass, while 4 - 3 = 1 refuses it.
  if (aFirst >= columns || aCount > columns - aFirst) return NS_ERROR_INVALID_ARG;
  NS_ENSURE_ARG_POINTER(aValues);
  // The targets are checked before the lock is taken, because the macro returns at once and would
  // leave the mutex held.
  for (PRUint32 i = 0; i < aCount; ++i) NS_ENSURE_ARG_POINTER(aValues[i]);
  // One take of the connection's lock for the columns (the value calls
  // need it held) instead of one per call.
  sqlite3_mutex* lock = sqlite3_db_mutex(sqlite3_db_handle(mStatement));
  sqlite3_mutex_enter(lock);
  nsresult rv = NS_OK;
  for (PRUint32 i = 0; i < aCount && NS_SUCCEEDED(rv); ++i) {
    sqlite3_value* value = sqlite3_column_value(mStatement, int(aFirst + i));
    // The text is fetched before its length, as the fetch may convert the value and the length
    // must be that of the UTF-8 form.
    const unsigned char* text = sqlite3_value_text(value);
    const int length = sqlite3_value_bytes(value);
    // A null pointer means either SQL NULL, which gives an empty string, or a failed conversion,
    // which ends the loop; strings already filled stay filled.
    if (text)
      aValues[i]->Assign(reinterpret_cast<const char*>(text), length);
    else if (sqlite3_value_type(value) != SQLITE_NULL && length > 0)
      rv = NS_ERROR_OUT_OF_MEMORY;
    else
      aValues[i]->Truncate();
  }
  sqlite3_mutex_leave(lock);
  return rv;
}

NS_IMETHODIMP mozStorageStatement::GetInt64(PRUint32 aIndex, PRInt64* aValue) {
  NS_ENSURE_ARG_POINTER(aValue);
  nsresult rv = CheckColumn(aIndex);
  // SQLite converts as needed: NULL reads as 0 and the text "12abc" as 12.
  if (NS_FAILED(rv)) return rv;
  *aValue = sqlite3_column_int64(mStatement, int(aIndex));
  return NS_OK;
}

NS_IMETHODIMP mozStorageStatement::GetBlob(PRUint32 aIndex, nsACString& aBytes) {
  nsresult rv = CheckColumn(aIndex);
  if (NS_FAILED(rv)) return rv;
  const void* data = sqlite3_column_blob(mStatement, int(aIndex));
  int length = sqlite3_column_bytes(mStatement, int(aIndex));
  // A zero-length blob also comes back as a null pointer, so it and SQL NULL both give an empty
  // string; GetIsNull tells them apart.
  if (!data) {
    if (sqlite3_column_type(mStatement, int(aIndex)) != SQLITE_NULL && length > 0) return NS_ERROR_OUT_OF_MEMORY;
    aBytes.Truncate();
    return NS_OK;
  }
  aBytes.Assign(static_cast<const char*>(data), length);
  return NS_OK;
}

NS_IMETHODIMP mozStorageStatement::GetIsNull(PRUint32 aIndex, PRBool* aIsNull) {
  NS_ENSURE_ARG_POINTER(aIsNull);
  nsresult rv = CheckColumn(aIndex);
  if (NS_FAILED(rv)) return rv;
  *aIsNull = sqlite3_column_type(mStatement, int(aIndex)) == SQLITE_NULL;
  return NS_OK;
}

// The pointer is borrowed: mHandle still finalizes it, and stepping it directly would leave mState
// behind.
NS_IMETHODIMP_(sqlite3_stmt*) mozStorageStatement::GetNativeStatement() { return mStatement; }
