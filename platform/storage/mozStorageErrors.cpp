/*
 * Maps SQLite result codes to nsresult values by their primary code; codes without a case of their
 * own become NS_ERROR_FAILURE.
 */
#include "mozStorageErrors.h"

#include <sqlite3.h>

nsresult NS_ConvertSQLiteResult(int aSQLiteResult) {
  // For example 2067, a unique constraint failure, is 8 * 256 + 19; the mask leaves 19,
  // SQLITE_CONSTRAINT.
  switch (aSQLiteResult & 0xFF) {  // extended codes carry the primary one in the low byte
    case SQLITE_OK:
    // Row and done are normal outcomes of a step, not failures.
    case SQLITE_ROW:
    case SQLITE_DONE:
      return NS_OK;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return NS_ERROR_STORAGE_BUSY;
    case SQLITE_IOERR:
    case SQLITE_FULL:
      return NS_ERROR_STORAGE_IOERR;
    case SQLITE_CONSTRAINT:
      return NS_ERROR_STORAGE_CONSTRAINT;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return NS_ERROR_FILE_CORRUPTED;
    case SQLITE_NOMEM:
      return NS_ERROR_OUT_OF_MEMORY;
    case SQLITE_RANGE:
      return NS_ERROR_INVALID_ARG;
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return NS_ERROR_FILE_ACCESS_DENIED;
    case SQLITE_CANTOPEN:
      return NS_ERROR_FILE_NOT_FOUND;
    default:
      return NS_ERROR_FAILURE;
  }
}
