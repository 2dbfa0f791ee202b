// One open SQLite database (see mozIStorageService). SQLite runs it in
// serialized mode, so any thread may use it; statements are best kept on
// one thread (see mozIStorageStatement). The database closes when the
// connection and every statement made from it are gone.
//
// CreateStatement(sql, out statement) prepares one statement; text after
// the first statement is refused (NS_ERROR_INVALID_ARG), so a caller never
// runs more than it reviewed. A failure is recorded as the last error.
// ExecuteSimpleSQL(sql) runs statements without parameters to the end
// (any number of them, e.g. "PRAGMA ..."; rows are discarded).
// GetLastError / GetLastErrorString: SQLite's result code and text of the
// last failure of this connection or one of its statements ("not an
// error" and 0 before any). GetNativeConnection: the sqlite3 handle, for
// what the interface does not cover (functions, pragmas); owned by the
// connection.
#ifndef OV_PLATFORM_MOZISTORAGECONNECTION_H_
#define OV_PLATFORM_MOZISTORAGECONNECTION_H_

#include "nsISupports.h"
#include "nsString.h"

struct sqlite3;
class mozIStorageStatement;

#define MOZ_ISTORAGECONNECTION_IID \
  { 0x7a0c17e2, 0x83f4, 0x4690, { 0x9e, 0x74, 0x0d, 0x06, 0xd9, 0x25, 0x9a, 0xd3 } }

class mozIStorageConnection : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(MOZ_ISTORAGECONNECTION_IID)

  NS_IMETHOD CreateStatement(const nsACString& aSQL, mozIStorageStatement** aResult) = 0;
  NS_IMETHOD ExecuteSimpleSQL(const nsACString& aSQL) = 0;
  NS_IMETHOD GetLastError(PRInt32* aResult) = 0;
  NS_IMETHOD GetLastErrorString(nsACString& aResult) = 0;
  NS_IMETHOD_(sqlite3*) GetNativeConnection() = 0;
};

#define NS_DECL_MOZISTORAGECONNECTION                                                    \
  NS_IMETHOD CreateStatement(const nsACString& aSQL, mozIStorageStatement** aResult) override; \
  NS_IMETHOD ExecuteSimpleSQL(const nsACString& aSQL) override;                          \
  NS_IMETHOD GetLastError(PRInt32* aResult) override;                                    \
  NS_IMETHOD GetLastErrorString(nsACString& aResult) override;                           \
  NS_IMETHOD_(sqlite3*) GetNativeConnection() override;

#endif  // OV_PLATFORM_MOZISTORAGECONNECTION_H_
