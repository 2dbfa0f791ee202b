#ifndef OV_PLATFORM_STORAGE_MOZSTORAGECONNECTION_H_
#define OV_PLATFORM_STORAGE_MOZSTORAGECONNECTION_H_

#include <mutex>
#include <string>

#include "mozIStorageConnection.h"

struct sqlite3_mutex;

// Holds a connection's own SQLite mutex (recursive) for a call and the
// reading of its error text, which another thread's failure would
// otherwise overwrite in between.
class mozStorageCallLock {
 public:
  explicit mozStorageCallLock(sqlite3* aHandle);
  ~mozStorageCallLock();
  mozStorageCallLock(const mozStorageCallLock&) = delete;
  mozStorageCallLock& operator=(const mozStorageCallLock&) = delete;

 private:
  sqlite3_mutex* const mMutex;
};

class mozStorageConnection final : public mozIStorageConnection {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_MOZISTORAGECONNECTION

  // Takes over an open handle.
  explicit mozStorageConnection(sqlite3* aHandle) : mHandle(aHandle) {}

  // Records SQLite's current error of this handle (code and text) as the
  // last error and returns its result; called under a mozStorageCallLock
  // taken before the failing call.
  nsresult RecordError(int aSQLiteResult);
  nsresult RecordError(int aSQLiteResult, const char* aText);

 private:
  ~mozStorageConnection();

  sqlite3* const mHandle;
  std::mutex mErrorLock;
  int mLastError = 0;             // under mErrorLock
  std::string mLastErrorText;     // under mErrorLock
};

#endif  // OV_PLATFORM_STORAGE_MOZSTORAGECONNECTION_H_
