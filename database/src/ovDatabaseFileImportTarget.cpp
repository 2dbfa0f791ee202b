#include "database/src/ovDatabaseFileImportTarget.h"

#include <new>
#include <string>
#include <unordered_set>

#include "database/src/ovDatabaseGlobals.h"
#include "database/src/ovDatabaseService.h"
#include "database/src/ovSqlGenerator.h"
#include "mozIStorageStatement.h"
#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "nsEnumeratorUtils.h"
#include "nsILocalFile.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovIBinaryStorage.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseInfo.h"
#include "ovILocalDataCacheManager.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceQuery.h"
#include "ovIXmlSchemaUtils.h"

#define OV_LOG_MODULE "database"
#include "ovLog.h"

namespace {

// Whether the statement found a row.
class ovRowSeen final : public ovIStatementCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnRow(mozIStorageStatement*) override {
    mSeen = true;
    return NS_OK;
  }
  NS_IMETHOD OnComplete() override { return NS_OK; }
  bool mSeen = false;

 private:
  ~ovRowSeen() = default;
};

NS_IMPL_ISUPPORTS(ovRowSeen, ovIStatementCallback)

// The rows of one batch member, built on the import's thread.
struct ovBatchRows {
  nsCString id;
  nsCString exists;  // selects the member's row in its root table
  nsCString sql;
  ovSqlParameters params;
};

// The service with a reference of the caller's, or null.
nsRefPtr<ovDatabaseService> Service() { return nsRefPtr<ovDatabaseService>(gDatabaseService); }

}  // namespace

NS_IMPL_ISUPPORTS(ovDatabaseFileImportTarget, ovIFileImportTarget)

ovDatabaseFileImportTarget::ovDatabaseFileImportTarget() = default;
ovDatabaseFileImportTarget::~ovDatabaseFileImportTarget() = default;

nsresult ovDatabaseFileImportTarget::Init() {
  nsRefPtr<ovDatabaseService> service = Service();
  NS_ENSURE_TRUE_LOGGED(service, "gDatabaseService", NS_ERROR_UNEXPECTED);
  nsresult rv = NS_OK;
  mDataSource = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlSchemaUtils> utils = do_CreateInstance(OV_XMLSCHEMAUTILS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseInfo> info;
  rv = service->GetDatabaseInfo(getter_AddRefs(info));
  NS_ENSURE_SUCCESS(rv, rv);
  // Without a generator Finish fails; the target itself stays usable.
  mSqlGenerator.reset(new (std::nothrow) ovSqlGenerator(info, utils));
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseFileImportTarget::FindResource(const nsACString& aPath, ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsRefPtr<ovDatabaseService> service = Service();
  NS_ENSURE_TRUE_LOGGED(service, "gDatabaseService", NS_ERROR_UNEXPECTED);
  nsresult rv = NS_OK;
  nsCOMPtr<nsILocalFile> file = do_CreateInstance(NS_LOCAL_FILE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = file->InitWithPath(NS_ConvertUTF8toUTF16(aPath));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool exists = PR_FALSE;
  rv = file->Exists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!exists) return NS_OK;
  PRBool directory = PR_FALSE;
  rv = file->IsDirectory(&directory);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<ovIResourceQuery> query = do_CreateInstance(OV_RESOURCEQUERY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDescManager> manager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDesc> desc;
  nsCOMPtr<ovIQueryClause> root;
  if (directory) {
    rv = manager->GetDescription(nsCString("FileList"), getter_AddRefs(desc));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = query->SetItemDesc(desc);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = query->GetRootClause(getter_AddRefs(root));
    NS_ENSURE_SUCCESS(rv, rv);
    // "SourceDirectory" belongs to the list's metadata, not to the list.
    nsCOMPtr<ovIQueryClause> metadata;
    rv = root->CreateMetadataSubquery(getter_AddRefs(metadata));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = metadata->AddCondition(nsCString("SourceDirectory"), OV_QUERY_EQUAL, aPath);
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    nsCOMPtr<ovILocalDataCacheManager> caches = do_GetService(OV_LOCALDATACACHEMANAGER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> localInfo;
    rv = caches->GetLocalInfoByPath(aPath, getter_AddRefs(localInfo));
    if (rv == NS_ERROR_NOT_AVAILABLE) return NS_OK;
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(localInfo, "localInfo", NS_ERROR_UNEXPECTED);
    nsCOMPtr<ovIBinaryStorage> hash;
    rv = localInfo->GetBinaryProperty(nsCString("Hash"), getter_AddRefs(hash));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = manager->GetDescription(nsCString("File"), getter_AddRefs(desc));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = query->SetItemDesc(desc);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = query->GetRootClause(getter_AddRefs(root));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = root->AddBinaryCondition(nsCString("Hash"), OV_QUERY_EQUAL, hash);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = query->SetLimit(1);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<nsISimpleEnumerator> results;
  rv = service->ExecuteQuery(query, getter_AddRefs(results));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  rv = results->HasMoreElements(&more);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!more) return NS_OK;
  nsCOMPtr<nsISupports> first;
  rv = results->GetNext(getter_AddRefs(first));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> found = do_QueryInterface(first, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = found.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseFileImportTarget::AddResource(ovIResource* aResource) {
  mBatch.emplace_back(aResource);
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseFileImportTarget::Finish(nsresult aCondition) {
  if (NS_FAILED(aCondition)) return NS_OK;
  nsresult rv = StoreBatch();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovDatabaseFileImportTarget::StoreBatch() {
  nsRefPtr<ovDatabaseService> service = Service();
  NS_ENSURE_TRUE_LOGGED(service, "gDatabaseService", NS_ERROR_UNEXPECTED);
  NS_ENSURE_TRUE_LOGGED(mSqlGenerator, "mSqlGenerator", NS_ERROR_UNEXPECTED);
  NS_ENSURE_TRUE_LOGGED(mDataSource, "mDataSource", NS_ERROR_UNEXPECTED);
  PRBool ready = PR_FALSE;
  nsresult rv = service->IsReady(&ready);
  NS_ENSURE_SUCCESS(rv, rv);
  // After a failed schema update the file takes no writes.
  NS_ENSURE_TRUE_LOGGED(ready, "ready", NS_ERROR_NOT_AVAILABLE);

  // The rows of each member, built here (they read the data source's
  // caches under its lock), with the select that tells whether the file
  // already holds the member.
  std::vector<ovBatchRows> batch;
  batch.reserve(mBatch.size());
  for (const auto& resource : mBatch) {
    NS_ENSURE_TRUE_LOGGED(resource, "resource", NS_ERROR_INVALID_ARG);
    ovBatchRows rows;
    rv = resource->GetId(rows.id);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsISchemaComplexType> type;
    rv = resource->GetComplexType(getter_AddRefs(type));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString root;
    rv = ovSqlGenerator::TypeName(ovSqlGenerator::RootOf(type), root);
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(ovSqlIsIdentifier(root), "root table", NS_ERROR_INVALID_ARG);
    rows.exists.AssignLiteral("SELECT 1 FROM _");
    rows.exists.Append(root);
    rows.exists.AppendLiteral(" WHERE Id=?;");
    rv = mSqlGenerator->InsertResource(resource, nsCString(), rows.sql, rows.params);
    NS_ENSURE_SUCCESS(rv, rv);
    batch.push_back(std::move(rows));
  }

  // One transaction: every member the file does not hold yet is written,
  // or nothing is.
  ovDatabaseService* raw = service.get();
  rv = service->RunOnDatabaseThread([raw, &batch]() -> nsresult {
    nsresult result = raw->Exec(nsCString("BEGIN IMMEDIATE;"), nullptr, nullptr);
    if (NS_FAILED(result)) return result;
    std::unordered_set<std::string> written;
    for (const ovBatchRows& rows : batch) {
      std::string id(rows.id.BeginReading(), rows.id.Length());
      if (!written.insert(id).second) continue;  // a member handed over twice
      nsRefPtr<ovRowSeen> seen = new ovRowSeen();
      ovSqlParameters key(1);
      key[0].value = rows.id;
      result = raw->Exec(rows.exists, &key, seen);
      if (NS_FAILED(result)) break;
      if (seen->mSeen) continue;  // stored before this import
      result = raw->Exec(rows.sql, &rows.params, nullptr);
      if (NS_FAILED(result)) break;
    }
    if (NS_SUCCEEDED(result)) result = raw->Exec(nsCString("COMMIT;"), nullptr, nullptr);
    if (NS_FAILED(result)) raw->Exec(nsCString("ROLLBACK;"), nullptr, nullptr);
    return result;
  });
  NS_ENSURE_SUCCESS(rv, rv);

  for (const auto& resource : mBatch) {
    rv = service->MarkPersisted(resource, PR_TRUE);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  std::vector<nsCOMPtr<nsISupports>> objects;
  objects.reserve(mBatch.size());
  for (const auto& resource : mBatch) objects.emplace_back(resource.get());
  nsCOMPtr<nsISimpleEnumerator> enumerator;
  rv = NS_NewArrayEnumerator(getter_AddRefs(enumerator), objects);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mDataSource->NotifyPersistChange(PR_TRUE, enumerator);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
