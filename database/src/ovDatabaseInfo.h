// The reflected schema (see include/ovIDatabaseInfo.h).
#ifndef OV_DATABASE_SRC_OVDATABASEINFO_H_
#define OV_DATABASE_SRC_OVDATABASEINFO_H_

#include <map>
#include <vector>
#include <string>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "ovIDatabaseInfo.h"
#include "ovIDatabaseTableInfo.h"

// Callable from several threads, since each access to the maps takes mLock. Transactions do not
// nest: a second BeginTransaction fails and keeps what is pending.
class ovDatabaseInfo final : public ovIDatabaseInfo {
 public:
  NS_DECL_ISUPPORTS
  ovDatabaseInfo() = default;

  NS_IMETHOD Reserved() override;
  NS_IMETHOD AddTable(ovIDatabaseService* aService, const nsACString& aName, PRBool aReflect) override;
  NS_IMETHOD GetTable(const nsACString& aName, ovIDatabaseTableInfo** aResult) override;
  NS_IMETHOD BeginTransaction() override;
  NS_IMETHOD RollbackTransaction() override;
  NS_IMETHOD CommitTransaction() override;

  // Forgets every table (the file was emptied).
  void Reset();
  // The tables' names as stored (lower-cased), main and pending.
  std::vector<nsCString> TableNames();

 private:
  ~ovDatabaseInfo() override = default;

  // Not held while AddTable calls the service, which works on the database connection.
  ovMutex mLock;
  std::map<std::string, nsCOMPtr<ovIDatabaseTableInfo>> mTables OV_GUARDED_BY(mLock);
  // Empty whenever mTransaction is false, because beginning, committing, rolling back and Reset
  // each clear it.
  std::map<std::string, nsCOMPtr<ovIDatabaseTableInfo>> mPending OV_GUARDED_BY(mLock);
  bool mTransaction OV_GUARDED_BY(mLock) = false;
};

#endif  // OV_DATABASE_SRC_OVDATABASEINFO_H_
