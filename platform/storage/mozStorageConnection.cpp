/*
 * Wraps one open SQLite handle: it prepares statements, runs plain SQL and keeps the last failure
 * for later queries. A failing SQLite call goes through RecordError, which stores code and text
 * under mErrorLock and converts the code to an nsresult. Code that reads the handle's own message
 * holds a mozStorageCallLock from before the call until the text is stored. Successful calls leave
 * the stored error as it was.
 */
#include "mozStorageConnection.h"

#include <sqlite3.h>

#include "mozStorageErrors.h"
#include "mozStorageStatement.h"

#define OV_LOG_MODULE "storage"

mozStorageCallLock::mozStorageCallLock(sqlite3* aHandle) : mMutex(sqlite3_db_mutex(aHandle)) {
  sqlite3_mutex_enter(mMutex);
}

mozStorageCallLock::~mozStorageCallLock() { sqlite3_mutex_leave(mMutex); }

NS_IMPL_ISUPPORTS(mozStorageConnection, mozIStorageConnection)

mozStorageConnection::~mozStorageConnection() {
  // Every statement holds this object, so none is left to finalize.
  sqlite3_close_v2(mHandle);
}

nsresult mozStorageConnection::RecordError(int aSQLiteResult) {
  return RecordError(aSQLiteResult, sqlite3_errmsg(mHandle));
}

// A null text falls back to SQLite's fixed description of the code. The text is copied, so
// ExecuteSimpleSQL may free its message afterwards.
nsresult mozStorageConnection::RecordError(int aSQLiteResult, const char* aText) {
  std::lock_guard<std::mutex> lock(mErrorLock);
  mLastError = aSQLiteResult;
  mLastErrorText = aText ? aText : sqlite3_errstr(aSQLiteResult);
  return NS_ConvertSQLiteResult(aSQLiteResult);
}

NS_IMETHODIMP mozStorageConnection::CreateStatement(const nsACString& aSQL, mozIStorageStatement** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  mozStorageCallLock call(mHandle);
  int result = sqlite3_prepare_v2(mHandle, aSQL.BeginReading(), int(aSQL.Length()), &statement, &tail);
  if (result != SQLITE_OK) return RecordError(result);
  // Empty text or a lone comment prepares without an error but yields no statement.
  if (!statement) return RecordError(SQLITE_MISUSE, "no statement in the text");
  // Only blanks and semicolons may follow the one statement.
  const char* end = aSQL.BeginReading() + aSQL.Length();
  // For "SELECT 1; SELECT 2" the tail starts after the first semicolon and the loop stops at the
  // S. A comment after the semicolon is refused as well.
  for (const char* p = tail; p && p < end; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != ';') {
      // No mozStorageStatement owns the raw statement yet, so it is finalized here.
      sqlite3_finalize(statement);
      RecordError(SQLITE_MISUSE, "more than one statement in the text");
      return NS_ERROR_INVALID_ARG;
    }
  }
  NS_ADDREF(*aResult = new mozStorageStatement(this, statement));
  return NS_OK;
}

NS_IMETHODIMP mozStorageConnection::ExecuteSimpleSQL(const nsACString& aSQL) {
  nsCString sql(aSQL);  // sqlite3_exec needs the terminating zero
  char* message = nullptr;
  // sqlite3_exec hands back its own copy of the message, so no call lock is needed to read it.
  int result = sqlite3_exec(mHandle, sql.get(), nullptr, nullptr, &message);
  nsresult rv = NS_OK;
  if (result != SQLITE_OK) rv = RecordError(result, message);
  sqlite3_free(message);
  return rv;
}

NS_IMETHODIMP mozStorageConnection::GetLastError(PRInt32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  std::lock_guard<std::mutex> lock(mErrorLock);
  *aResult = mLastError;
  return NS_OK;
}

NS_IMETHODIMP mozStorageConnection::GetLastErrorString(nsACString& aResult) {
  std::lock_guard<std::mutex> lock(mErrorLock);
  if (mLastErrorText.empty()) aResult.AssignLiteral("not an error");
  else aResult.Assign(mLastErrorText);
  return NS_OK;
}

NS_IMETHODIMP_(sqlite3*) mozStorageConnection::GetNativeConnection() { return mHandle; }
