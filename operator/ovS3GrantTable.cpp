/*
 * Keeps upload grants and download counts in two SQLite tables behind one shared connection. Open
 * has to succeed first: Lookup and ClaimUpload return NS_ERROR_NOT_INITIALIZED while mConnection
 * is null. ClaimUpload inserts a row or leaves the existing one, then reads it back through Lookup
 * to learn who owns the object. MarkUploaded, IsUploaded and RecordDownload start from the same
 * Lookup, which reports an unknown object as an empty owner and a false flag, not as an error.
 */
#include "operator/ovS3GrantTable.h"

#include "mozIStorageService.h"
#include "mozIStorageStatement.h"
#include "nsIFile.h"
#include "nsServiceManagerUtils.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "s3_manager"

namespace {

// Recipients are texts without line feeds (the manager refuses others),
// so a line feed separates them.
const char kRecipientSeparator = '\n';

}  // namespace

nsresult ovS3GrantTable::Open(nsIFile* aFile) {
  NS_ENSURE_ARG_POINTER(aFile);
  nsresult rv;
  nsCOMPtr<mozIStorageService> storage = do_GetService(MOZ_STORAGE_SERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<mozIStorageConnection> connection;
  rv = storage->OpenDatabase(aFile, getter_AddRefs(connection));
  NS_ENSURE_SUCCESS(rv, rv);
  // IF NOT EXISTS lets a reopened file keep its rows. The busy timeout makes a statement wait up
  // to 5000 ms for another connection's lock before it fails. RecordDownload's ON CONFLICT clause
  // needs the primary key over source_uri and peer.
  rv = connection->ExecuteSimpleSQL(nsCString(
      "PRAGMA journal_mode=WAL; PRAGMA busy_timeout=5000; "
      "CREATE TABLE IF NOT EXISTS s3_grants ("
      " source_uri TEXT PRIMARY KEY NOT NULL,"
      " owner TEXT NOT NULL,"
      " uploaded INTEGER NOT NULL DEFAULT 0,"
      " size INTEGER NOT NULL,"
      " resource_type TEXT NOT NULL,"
      " mime_type TEXT NOT NULL,"
      " recipients TEXT NOT NULL);"
      "CREATE TABLE IF NOT EXISTS s3_downloads ("
      " source_uri TEXT NOT NULL,"
      " peer TEXT NOT NULL,"
      " count INTEGER NOT NULL,"
      " PRIMARY KEY (source_uri, peer))"));
  NS_ENSURE_SUCCESS(rv, rv);
  // Set only once the schema is in place, so a failed Open never publishes a half-prepared
  // connection.
  mConnection = connection;
  return NS_OK;
}

nsresult ovS3GrantTable::Lookup(const nsACString& aSourceUri, nsACString& aOwner, bool* aUploaded) {
  aOwner.Truncate();
  *aUploaded = false;
  NS_ENSURE_TRUE_LOGGED(mConnection, "mConnection", NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<mozIStorageStatement> select;
  nsresult rv = mConnection->CreateStatement(
      nsCString("SELECT owner, uploaded FROM s3_grants WHERE source_uri = ?1"), getter_AddRefs(select));
  NS_ENSURE_SUCCESS(rv, rv);
  // Bind indexes count from 0 while the SQL placeholders count from 1, so index 0 fills ?1.
  rv = select->BindUTF8StringParameter(0, aSourceUri);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool hasRow = PR_FALSE;
  rv = select->ExecuteStep(&hasRow);
  NS_ENSURE_SUCCESS(rv, rv);
  // No row is a success with the cleared outputs; callers must test the owner or the flag.
  if (!hasRow) return NS_OK;
  rv = select->GetUTF8String(0, aOwner);
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt64 uploaded = 0;
  rv = select->GetInt64(1, &uploaded);
  NS_ENSURE_SUCCESS(rv, rv);
  *aUploaded = uploaded != 0;
  return select->Reset();
}

nsresult ovS3GrantTable::ClaimUpload(const Upload& aUpload, const nsACString& aRequester, Claim* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = Claim::kRefused;
  NS_ENSURE_TRUE_LOGGED(mConnection, "mConnection", NS_ERROR_NOT_INITIALIZED);
  nsCString recipients;
  for (size_t i = 0; i < aUpload.mRecipients.size(); ++i) {
    if (i) recipients.Append(kRecipientSeparator);
    recipients.Append(aUpload.mRecipients[i]);
  }
  nsCOMPtr<mozIStorageStatement> insert;
  // An existing row is left whole: a repeated claim does not change its size, types or recipients.
  // The uploaded column is not listed and so starts at 0.
  nsresult rv = mConnection->CreateStatement(
      nsCString("INSERT OR IGNORE INTO s3_grants (source_uri, owner, size, resource_type, mime_type, recipients)"
                " VALUES (?1, ?2, ?3, ?4, ?5, ?6)"),
      getter_AddRefs(insert));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = insert->BindUTF8StringParameter(0, aUpload.mSourceUri);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = insert->BindUTF8StringParameter(1, aRequester);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = insert->BindInt64Parameter(2, aUpload.mSize);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = insert->BindUTF8StringParameter(3, aUpload.mResourceType);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = insert->BindUTF8StringParameter(4, aUpload.mMimeType);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = insert->BindUTF8StringParameter(5, recipients);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = insert->Execute();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString owner;
  bool uploaded = false;
  rv = Lookup(aUpload.mSourceUri, owner, &uploaded);
  NS_ENSURE_SUCCESS(rv, rv);
  // If peer A holds the row and B claims, the insert is ignored, Lookup yields A, and B gets NS_OK
  // with kRefused. Callers must therefore read aResult as well as the return code.
  if (!owner.Equals(aRequester)) return NS_OK;
  *aResult = uploaded ? Claim::kUploaded : Claim::kGranted;
  return NS_OK;
}

nsresult ovS3GrantTable::MarkUploaded(const nsACString& aSourceUri, const nsACString& aRequester) {
  nsCString owner;
  bool uploaded = false;
  nsresult rv = Lookup(aSourceUri, owner, &uploaded);
  NS_ENSURE_SUCCESS(rv, rv);
  // Tested before the owner comparison, which would otherwise report an unknown object as somebody
  // else's.
  if (owner.IsEmpty()) return NS_ERROR_NOT_AVAILABLE;
  if (!owner.Equals(aRequester)) return OV_ERROR_SECURITY_NOTAUTHORIZED;
  // A repeated notification from the owner succeeds without another write.
  if (uploaded) return NS_OK;
  nsCOMPtr<mozIStorageStatement> update;
  rv = mConnection->CreateStatement(nsCString("UPDATE s3_grants SET uploaded = 1 WHERE source_uri = ?1"),
                                    getter_AddRefs(update));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = update->BindUTF8StringParameter(0, aSourceUri);
  NS_ENSURE_SUCCESS(rv, rv);
  return update->Execute();
}

nsresult ovS3GrantTable::IsUploaded(const nsACString& aSourceUri, bool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsCString owner;
  return Lookup(aSourceUri, owner, aResult);
}

nsresult ovS3GrantTable::RecordDownload(const nsACString& aSourceUri, const nsACString& aPeer) {
  nsCString owner;
  bool uploaded = false;
  nsresult rv = Lookup(aSourceUri, owner, &uploaded);
  NS_ENSURE_SUCCESS(rv, rv);
  // Only objects that exist are counted: the table cannot be filled with
  // names nobody stored.
  if (!uploaded) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<mozIStorageStatement> upsert;
  // The first report stores 1 and each later one adds 1, so three reports by one peer give 3.
  // Nothing here resets the uploaded flag, so the check above still holds when this runs.
  rv = mConnection->CreateStatement(
      nsCString("INSERT INTO s3_downloads (source_uri, peer, count) VALUES (?1, ?2, 1)"
                " ON CONFLICT (source_uri, peer) DO UPDATE SET count = count + 1"),
      getter_AddRefs(upsert));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = upsert->BindUTF8StringParameter(0, aSourceUri);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = upsert->BindUTF8StringParameter(1, aPeer);
  NS_ENSURE_SUCCESS(rv, rv);
  return upsert->Execute();
}
