/*
 * Maps table names to their reflected information, in a committed map and a pending one for an
 * open transaction. AddTable writes to whichever map is current, GetTable looks in the pending one
 * first, and the transaction ends by merging or dropping it. Only these maps change here; no SQL
 * is run.
 */
#include "database/src/ovDatabaseInfo.h"

#include "database/src/ovDatabaseTableInfo.h"
#include "nsDebug.h"
#include "ovIDatabaseService.h"

#define OV_LOG_MODULE "database"

namespace {
// SQLite compares table names without regard to ASCII case, so "_Resource" and "_RESOURCE" must
// share the key "_resource".
std::string Key(const nsACString& aName) {
  nsCString key(aName);
  key.ToLowerCase();
  return std::string(key.get(), key.Length());
}
}  // namespace

NS_IMPL_ISUPPORTS(ovDatabaseInfo, ovIDatabaseInfo)

NS_IMETHODIMP ovDatabaseInfo::Reserved() { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP ovDatabaseInfo::AddTable(ovIDatabaseService* aService, const nsACString& aName,
                                       PRBool aReflect) {
  nsCOMPtr<ovIDatabaseTableInfo> table;
  if (aReflect) {
    NS_ENSURE_ARG(aService);
    nsresult rv = aService->GetTableInfo(aName, getter_AddRefs(table));
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    table = new ovDatabaseTableInfo();
  }
  // Locked only after the table was read, so other threads are not held up by the database; a
  // failed read leaves both maps unchanged. An entry of the same key is replaced.
  ovMutexLock lock(mLock);
  (mTransaction ? mPending : mTables)[Key(aName)] = table;
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseInfo::GetTable(const nsACString& aName, ovIDatabaseTableInfo** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  const std::string key = Key(aName);
  ovMutexLock lock(mLock);
  // A table made in the open transaction shadows the committed one.
  if (mTransaction) {
    auto pending = mPending.find(key);
    if (pending != mPending.end()) {
      NS_ADDREF(*aResult = pending->second);
      return NS_OK;
    }
  }
  auto found = mTables.find(key);
  if (found == mTables.end()) return NS_ERROR_NOT_AVAILABLE;
  // The reference is added under the lock, before another thread can replace or clear the entry.
  NS_ADDREF(*aResult = found->second);
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseInfo::BeginTransaction() {
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(!mTransaction, NS_ERROR_FAILURE);
  mPending.clear();
  mTransaction = true;
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseInfo::RollbackTransaction() {
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mTransaction, NS_ERROR_FAILURE);
  mPending.clear();
  mTransaction = false;
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseInfo::CommitTransaction() {
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mTransaction, NS_ERROR_FAILURE);
  // Pending entries win: {a, b} with pending {b', c} becomes {a, b', c}.
  for (auto& [key, table] : mPending) mTables[key] = table;
  mPending.clear();
  mTransaction = false;
  return NS_OK;
}

// Also ends an open transaction, so a later commit or rollback fails.
void ovDatabaseInfo::Reset() {
  ovMutexLock lock(mLock);
  mTables.clear();
  mPending.clear();
  mTransaction = false;
}

std::vector<nsCString> ovDatabaseInfo::TableNames() {
  ovMutexLock lock(mLock);
  std::vector<nsCString> names;
  for (auto& [key, table] : mTables) names.emplace_back(key.c_str());
  // A pending table that shadows a committed one is listed once: {a, b} with pending {b, c} gives
  // a, b, c.
  if (mTransaction)
    for (auto& [key, table] : mPending)
      if (!mTables.count(key)) names.emplace_back(key.c_str());
  return names;
}
