// Opening a database in a temporary directory and reading it back with
// the sqlite3 program.
#ifndef OV_TESTS_PLATFORM_STORAGE_STORAGETESTSUPPORT_H_
#define OV_TESTS_PLATFORM_STORAGE_STORAGETESTSUPPORT_H_

#include <cstdio>
#include <string>

#include "IoTestSupport.h"
#include "mozIStorageConnection.h"
#include "mozIStorageService.h"
#include "mozIStorageStatement.h"
#include "mozStorageErrors.h"

namespace storagetest {

// With aResult the caller takes over checking the code, which lets tests expect a failure; without
// it, a failed open is recorded as a test failure here. The returned pointer can be null in both
// cases.
inline nsCOMPtr<mozIStorageConnection> Open(const std::string& aPath, nsresult* aResult = nullptr) {
  nsCOMPtr<mozIStorageService> service = do_GetService(MOZ_STORAGE_SERVICE_CONTRACTID);
  EXPECT_TRUE(service);
  nsCOMPtr<mozIStorageConnection> connection;
  nsresult rv = service ? service->OpenDatabase(iotest::LocalFile(aPath), getter_AddRefs(connection))
                        : NS_ERROR_FAILURE;
  if (aResult) *aResult = rv;
  else EXPECT_EQ(rv, NS_OK) << aPath;
  return connection;
}

inline nsCOMPtr<mozIStorageStatement> Prepare(mozIStorageConnection* aConnection, const char* aSQL) {
  nsCOMPtr<mozIStorageStatement> statement;
  // A failure is recorded but does not stop the caller, so tests that go on to use the statement
  // may check it for null first.
  EXPECT_EQ(aConnection->CreateStatement(nsCString(aSQL), getter_AddRefs(statement)), NS_OK) << aSQL;
  return statement;
}

// What `sqlite3 -batch FILE SQL` prints.
inline std::string Sqlite3(const std::string& aFile, const std::string& aSQL) {
  // The shell sees the SQL inside double quotes, so SQL strings are written with single quotes.
  // Error output is merged in, which makes a failing query show up in the compared text.
  std::string command = "sqlite3 -batch '" + aFile + "' \"" + aSQL + "\" 2>&1";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
  }
  return out;
}

}  // namespace storagetest

#endif  // OV_TESTS_PLATFORM_STORAGE_STORAGETESTSUPPORT_H_
