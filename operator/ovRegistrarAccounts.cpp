/*
 * Keeps the registrar's accounts and their saved Peer documents in SQLite through the platform's
 * storage service. Open installs the one connection that Prepare makes statements from; until then
 * they fail with NS_ERROR_NOT_INITIALIZED. The public methods take the lock and then call Prepare
 * and Find, which expect it held. An address first gets a row with a number and no name from
 * Reserve; SignUp later fills in the name, and the public lookups succeed only for rows that have
 * one.
 */
#include "operator/ovRegistrarAccounts.h"

#include "mozIStorageService.h"
#include "mozIStorageStatement.h"
#include "nsIFile.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"

#define OV_LOG_MODULE "registrar"

namespace {

// An AUTOINCREMENT key never hands a number out twice, even after a
// deletion: a peer number stays its address's.
const char kSchema[] =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=FULL;"
    "CREATE TABLE IF NOT EXISTS accounts (number INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT NOT NULL UNIQUE,"
    " name TEXT UNIQUE, certificate BLOB, private_data BLOB, password TEXT);"
    "CREATE TABLE IF NOT EXISTS buddies (number INTEGER NOT NULL, peer_id TEXT NOT NULL, document TEXT NOT NULL,"
    " PRIMARY KEY (number, peer_id));";

std::vector<unsigned char> Bytes(const nsCString& aBlob) {
  const unsigned char* data = reinterpret_cast<const unsigned char*>(aBlob.get());
  return std::vector<unsigned char>(data, data + aBlob.Length());
}

nsCString Text(const std::string& aText) { return nsCString(aText.data(), aText.size()); }

}  // namespace

nsresult ovRegistrarAccounts::Open(nsIFile* aFile) {
  NS_ENSURE_TRUE(aFile, NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<mozIStorageService> storage = do_GetService(MOZ_STORAGE_SERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<mozIStorageConnection> connection;
  rv = storage->OpenDatabase(aFile, getter_AddRefs(connection));
  NS_ENSURE_SUCCESS(rv, rv);
  // SQLite lets a UNIQUE column hold many NULLs, so any number of invited addresses can wait
  // without a name while two accounts cannot share one. In WAL mode, synchronous=FULL syncs the
  // log at each commit, which puts a write on disk before its call returns.
  rv = connection->ExecuteSimpleSQL(nsCString(kSchema));
  NS_ENSURE_SUCCESS(rv, rv);
  // Installed only once the tables exist, so a failed Open does not leave a half-prepared
  // connection behind.
  ovMutexLock lock(mLock);
  mConnection = connection;
  return NS_OK;
}

nsresult ovRegistrarAccounts::Prepare(const char* aSql, mozIStorageStatement** aStatement) {
  NS_ENSURE_TRUE(mConnection, NS_ERROR_NOT_INITIALIZED);
  return mConnection->CreateStatement(nsCString(aSql), aStatement);
}

nsresult ovRegistrarAccounts::Reserve(const std::string& aEmail, PRInt64* aNumber) {
  NS_ENSURE_TRUE(aNumber, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  nsCOMPtr<mozIStorageStatement> insert;
  // OR IGNORE lets an address that already has a row pass without error; the lookup that follows
  // then returns the old number. If an address holds 7, reserving it again gives 7.
  nsresult rv = Prepare("INSERT OR IGNORE INTO accounts (email) VALUES (?1)", getter_AddRefs(insert));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = insert->BindUTF8StringParameter(0, Text(aEmail));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = insert->Execute();
  NS_ENSURE_SUCCESS(rv, rv);
  ovRegistrarAccount account;
  rv = Find("email", aEmail, account);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(account.mNumber > 0 && account.mNumber <= kRegistrarMaxAccountId, NS_ERROR_OUT_OF_MEMORY);
  *aNumber = account.mNumber;
  return NS_OK;
}

nsresult ovRegistrarAccounts::Find(const char* aColumn, const std::string& aValue, ovRegistrarAccount& aAccount) {
  // aColumn is one of this file's own names, never outside input.
  std::string sql = std::string("SELECT number, email, name, certificate, private_data, password FROM accounts WHERE ") +
                    aColumn + " = ?1";
  nsCOMPtr<mozIStorageStatement> select;
  nsresult rv = Prepare(sql.c_str(), getter_AddRefs(select));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = select->BindUTF8StringParameter(0, Text(aValue));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool row = PR_FALSE;
  rv = select->ExecuteStep(&row);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!row) return NS_ERROR_NOT_AVAILABLE;
  nsCString email, name, certificate, privateData, password;
  select->GetInt64(0, &aAccount.mNumber);
  select->GetUTF8String(1, email);
  // Columns not set yet read as empty, which is how mName tells an invited address from a
  // signed-up one.
  select->GetUTF8String(2, name);
  select->GetBlob(3, certificate);
  select->GetBlob(4, privateData);
  select->GetUTF8String(5, password);
  select->Reset();
  aAccount.mEmail = email.get();
  aAccount.mName = name.get();
  aAccount.mCertificate = Bytes(certificate);
  aAccount.mPrivateData = Bytes(privateData);
  aAccount.mPassword = password.get();
  return NS_OK;
}

// A NULL name equals no bound value in SQL, so this cannot hit an address that is only invited.
nsresult ovRegistrarAccounts::FindByName(const std::string& aName, ovRegistrarAccount& aAccount) {
  ovMutexLock lock(mLock);
  return Find("name", aName, aAccount);
}

nsresult ovRegistrarAccounts::FindByEmail(const std::string& aEmail, ovRegistrarAccount& aAccount) {
  ovMutexLock lock(mLock);
  nsresult rv = Find("email", aEmail, aAccount);
  // Find has already filled aAccount from the invited row by now, so a caller must not take it for
  // untouched after this answer.
  if (NS_SUCCEEDED(rv) && aAccount.mName.empty()) return NS_ERROR_NOT_AVAILABLE;
  return rv;
}

nsresult ovRegistrarAccounts::SignUp(PRInt64 aNumber, const std::string& aName,
                                     const std::vector<unsigned char>& aCertificate) {
  ovMutexLock lock(mLock);
  ovRegistrarAccount taken;
  // The lock is held from this check to the last lookup, so two sign-ups for one name cannot both
  // pass it.
  nsresult rv = Find("name", aName, taken);
  if (NS_SUCCEEDED(rv)) return NS_ERROR_ABORT;
  if (rv != NS_ERROR_NOT_AVAILABLE) return rv;
  nsCOMPtr<mozIStorageStatement> update;
  rv = Prepare("UPDATE accounts SET name = ?1, certificate = ?2 WHERE number = ?3 AND name IS NULL",
               getter_AddRefs(update));
  NS_ENSURE_SUCCESS(rv, rv);
  update->BindUTF8StringParameter(0, Text(aName));
  update->BindBlobParameter(1, aCertificate.data(), PRUint32(aCertificate.size()));
  update->BindInt64Parameter(2, aNumber);
  rv = update->Execute();
  NS_ENSURE_SUCCESS(rv, rv);
  // The row is looked up again to learn whether the UPDATE changed anything. If number 7 already
  // has a name, the UPDATE matches no row, the new name is not found and the answer is
  // NS_ERROR_ABORT.
  ovRegistrarAccount now;
  rv = Find("name", aName, now);
  if (rv == NS_ERROR_NOT_AVAILABLE) return NS_ERROR_ABORT;
  NS_ENSURE_SUCCESS(rv, rv);
  return now.mNumber == aNumber ? NS_OK : NS_ERROR_ABORT;
}

nsresult ovRegistrarAccounts::StorePrivateData(PRInt64 aNumber, const std::vector<unsigned char>& aData,
                                               const std::string& aPassword) {
  ovMutexLock lock(mLock);
  nsCOMPtr<mozIStorageStatement> update;
  // Only a signed-up number can hold a backup. Package and password text change in one statement,
  // so they stay a matching pair.
  nsresult rv = Prepare("UPDATE accounts SET private_data = ?1, password = ?2 WHERE number = ?3 AND name IS NOT NULL",
                        getter_AddRefs(update));
  NS_ENSURE_SUCCESS(rv, rv);
  update->BindBlobParameter(0, aData.data(), PRUint32(aData.size()));
  update->BindUTF8StringParameter(1, Text(aPassword));
  update->BindInt64Parameter(2, aNumber);
  return update->Execute();
}

nsresult ovRegistrarAccounts::StoreBuddy(PRInt64 aNumber, const std::string& aPeerId, const std::string& aDocument) {
  ovMutexLock lock(mLock);
  nsCOMPtr<mozIStorageStatement> insert;
  // The upsert changes the existing row and so keeps its rowid, which Buddies sorts by. A REPLACE
  // would delete the row and insert a new one, and the document could lose its place in the list.
  nsresult rv = Prepare("INSERT INTO buddies (number, peer_id, document) VALUES (?1, ?2, ?3)"
               " ON CONFLICT (number, peer_id) DO UPDATE SET document = excluded.document",
                        getter_AddRefs(insert));
  NS_ENSURE_SUCCESS(rv, rv);
  insert->BindInt64Parameter(0, aNumber);
  insert->BindUTF8StringParameter(1, Text(aPeerId));
  insert->BindUTF8StringParameter(2, Text(aDocument));
  return insert->Execute();
}

nsresult ovRegistrarAccounts::Buddies(PRInt64 aNumber, std::vector<std::string>& aDocuments) {
  ovMutexLock lock(mLock);
  nsCOMPtr<mozIStorageStatement> select;
  nsresult rv = Prepare("SELECT document FROM buddies WHERE number = ?1 ORDER BY rowid", getter_AddRefs(select));
  NS_ENSURE_SUCCESS(rv, rv);
  select->BindInt64Parameter(0, aNumber);
  aDocuments.clear();
  for (;;) {
    PRBool row = PR_FALSE;
    rv = select->ExecuteStep(&row);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!row) break;
    nsCString document;
    select->GetUTF8String(0, document);
    aDocuments.emplace_back(document.get(), document.Length());
  }
  return NS_OK;
}
