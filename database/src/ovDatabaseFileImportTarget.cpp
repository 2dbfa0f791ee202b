#include "database/src/ovDatabaseFileImportTarget.h"

#include <new>
#include <string>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <unordered_set>

#include "core/src/ovLocks.h"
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

// Ids in existence checks, far below SQLite's limit of bound values.
constexpr size_t kIdsPerSelect = 500;

// Collects column 0 of every row.
class ovIdCollector final : public ovIStatementCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnRow(mozIStorageStatement* aStatement) override {
    nsCString id;
    nsresult rv = aStatement->GetUTF8String(0, id);
    if (NS_FAILED(rv)) return rv;
    mIds.emplace(id.BeginReading(), id.Length());
    return NS_OK;
  }
  NS_IMETHOD OnComplete() override { return NS_OK; }
  std::unordered_set<std::string> mIds;

 private:
  ~ovIdCollector() = default;
};

NS_IMPL_ISUPPORTS(ovIdCollector, ovIStatementCallback)

// The rows of one batch member, built on the import's thread.
struct ovBatchRows {
  nsCString id;
  nsCString sql;
  ovSqlParameters params;
};

// Members handed to the database thread at a time.
constexpr size_t kRowsPerChunk = 256;

// The rows built on the import's thread, waiting for the database thread.
class ovBatchQueue {
 public:
  void Push(std::vector<ovBatchRows>&& aChunk) {
    ovMutexLock lock(mLock);
    mChunks.push_back(std::move(aChunk));
    mWake.notify_all();
  }
  // No more chunks; a failure makes the transaction roll back.
  void Close(nsresult aResult) {
    ovMutexLock lock(mLock);
    mClosed = true;
    mResult = aResult;
    mWake.notify_all();
  }
  // The next chunk; false once closed and empty, or closed by a failure.
  bool Pop(std::vector<ovBatchRows>& aChunk, nsresult& aResult) {
    ovMutexLock lock(mLock);
    while (mChunks.empty() && !mClosed) mWake.wait(mLock);
    aResult = mResult;
    if (mChunks.empty() || NS_FAILED(mResult)) return false;
    aChunk = std::move(mChunks.front());
    mChunks.pop_front();
    return true;
  }
  // A chunk written: freed on the import's thread, which waits anyway.
  void Spend(std::vector<ovBatchRows>&& aChunk) {
    ovMutexLock lock(mLock);
    mSpent.push_back(std::move(aChunk));
    mWake.notify_all();
  }
  // The database thread is done with the queue.
  void Finished() {
    ovMutexLock lock(mLock);
    mFinished = true;
    mWake.notify_all();
  }
  // Written chunks to free; false once the database thread is done and
  // none is left, or the request was dropped without running.
  bool TakeSpent(std::deque<std::vector<ovBatchRows>>& aSpent,
                 const std::shared_ptr<ovDatabaseRequestState>& aRequest) {
    ovMutexLock lock(mLock);
    while (mSpent.empty() && !mFinished) {
      mWake.wait_for(mLock, std::chrono::milliseconds(50));
      if (mSpent.empty() && !mFinished && ovDatabaseService::IsRequestFinished(aRequest)) return false;
    }
    if (mSpent.empty()) return false;
    aSpent.swap(mSpent);
    return true;
  }
  // The database thread gave up: building more is wasted.
  void Fail() { mFailed = true; }
  bool Failed() const { return mFailed; }

 private:
  ovMutex mLock;
  std::condition_variable_any mWake;
  std::deque<std::vector<ovBatchRows>> mChunks OV_GUARDED_BY(mLock);
  std::deque<std::vector<ovBatchRows>> mSpent OV_GUARDED_BY(mLock);
  bool mClosed OV_GUARDED_BY(mLock) = false;
  bool mFinished OV_GUARDED_BY(mLock) = false;
  nsresult mResult OV_GUARDED_BY(mLock) = NS_OK;
  std::atomic<bool> mFailed{false};
};

// On the database thread: the transaction that writes what the file does
// not hold yet, as the import's thread hands the rows over.
nsresult WriteBatch(ovDatabaseService* aService, ovBatchQueue& aQueue,
                    const std::map<std::string, std::vector<nsCString>>& aKeys) {
  nsresult result = aService->Exec(nsCString("BEGIN IMMEDIATE;"), nullptr, nullptr);
  if (NS_FAILED(result)) return result;
  // What the file holds, read inside the transaction, a few hundred ids a
  // statement.
  nsRefPtr<ovIdCollector> stored = new ovIdCollector();
  for (const auto& [table, ids] : aKeys) {
    for (size_t first = 0; NS_SUCCEEDED(result) && first < ids.size(); first += kIdsPerSelect) {
      const size_t count = std::min(kIdsPerSelect, ids.size() - first);
      nsCString select("SELECT Id FROM _");
      select.Append(table.c_str());
      select.AppendLiteral(" WHERE Id IN (?");
      for (size_t i = 1; i < count; ++i) select.AppendLiteral(",?");
      select.AppendLiteral(");");
      ovSqlParameters values(count);
      for (size_t i = 0; i < count; ++i) values[i].value = ids[first + i];
      result = aService->Exec(select, &values, stored);
    }
  }
  std::vector<ovBatchRows> chunk;
  nsresult built = NS_OK;
  while (NS_SUCCEEDED(result) && aQueue.Pop(chunk, built)) {
    for (const ovBatchRows& rows : chunk) {
      // Stored before this import, or handed over twice.
      if (!stored->mIds.insert(std::string(rows.id.BeginReading(), rows.id.Length())).second) continue;
      result = aService->Exec(rows.sql, &rows.params, nullptr);
      if (NS_FAILED(result)) break;
    }
    aQueue.Spend(std::move(chunk));
    chunk.clear();
  }
  if (NS_SUCCEEDED(result)) result = built;
  if (NS_SUCCEEDED(result)) result = aService->Exec(nsCString("COMMIT;"), nullptr, nullptr);
  if (NS_FAILED(result)) aService->Exec(nsCString("ROLLBACK;"), nullptr, nullptr);
  return result;
}

// The service with a reference of the caller's, or null.
nsRefPtr<ovDatabaseService> Service() { return nsRefPtr<ovDatabaseService>(gDatabaseService); }

}  // namespace

NS_IMPL_ISUPPORTS(ovDatabaseFileImportTarget, ovIFileImportTarget, ovIFileImportStore)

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
  // Given now, so that building rows while the database thread waits for
  // them never asks the service manager (whose users may be waiting on the
  // database thread themselves).
  nsCOMPtr<ovIResourceDescManager> manager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
  if (mSqlGenerator && manager) mSqlGenerator->SetDescriptionManager(manager);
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
  // One look at the path when it is there; only a failed one asks again
  // whether it exists at all.
  PRBool directory = PR_FALSE;
  rv = file->IsDirectory(&directory);
  if (NS_FAILED(rv)) {
    PRBool exists = PR_FALSE;
    nsresult checked = file->Exists(&exists);
    NS_ENSURE_SUCCESS(checked, checked);
    if (!exists) return NS_OK;
    NS_ENSURE_SUCCESS(rv, rv);
  }

  // Taken once per import: every entry of the walk comes here.
  if (!mDescManager) {
    mDescManager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovIResourceDesc> desc;
  nsCOMPtr<ovIResourceQuery> query;
  nsCOMPtr<ovIQueryClause> root;
  if (directory) {
    query = do_CreateInstance(OV_RESOURCEQUERY_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mDescManager->GetDescription(nsCString("FileList"), getter_AddRefs(desc));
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
    if (!mCacheManager) {
      mCacheManager = do_GetService(OV_LOCALDATACACHEMANAGER_CONTRACTID, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    nsCOMPtr<ovIResource> localInfo;
    rv = mCacheManager->GetLocalInfoByPath(aPath, getter_AddRefs(localInfo));
    // Most files of an import are new: no query is made for them.
    if (rv == NS_ERROR_NOT_AVAILABLE) return NS_OK;
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(localInfo, "localInfo", NS_ERROR_UNEXPECTED);
    nsCOMPtr<ovIBinaryStorage> hash;
    rv = localInfo->GetBinaryProperty(nsCString("Hash"), getter_AddRefs(hash));
    NS_ENSURE_SUCCESS(rv, rv);
    query = do_CreateInstance(OV_RESOURCEQUERY_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mDescManager->GetDescription(nsCString("File"), getter_AddRefs(desc));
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

// Written, marked stored and announced like the items.
NS_IMETHODIMP ovDatabaseFileImportTarget::AddRecord(ovIResource* aRecord) {
  NS_ENSURE_ARG(aRecord);
  mBatch.emplace_back(aRecord);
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

  // Each member's id and root table, for the check of what the file holds.
  auto keys = std::make_shared<std::map<std::string, std::vector<nsCString>>>();
  for (const auto& resource : mBatch) {
    NS_ENSURE_TRUE_LOGGED(resource, "resource", NS_ERROR_INVALID_ARG);
    nsCString id;
    rv = resource->GetId(id);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsISchemaComplexType> type;
    rv = resource->GetComplexType(getter_AddRefs(type));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString root;
    rv = ovSqlGenerator::TypeName(ovSqlGenerator::RootOf(type), root);
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(ovSqlIsIdentifier(root), "root", NS_ERROR_INVALID_ARG);
    (*keys)[std::string(root.get())].push_back(id);
  }

  // One transaction on the database thread: every member the file does
  // not hold yet is written, or nothing is. Its rows are built here (they
  // read the data source's caches under its lock) while the database
  // thread writes the ones built before; building waits on nothing that
  // waits on the database thread (the data source never holds its cache
  // lock across a store call).
  auto queue = std::make_shared<ovBatchQueue>();
  ovDatabaseService* raw = service.get();
  std::shared_ptr<ovDatabaseRequestState> request;
  rv = service->PostToDatabaseThread(
      [raw, queue, keys]() -> nsresult {
        nsresult result = WriteBatch(raw, *queue, *keys);
        if (NS_FAILED(result)) queue->Fail();
        queue->Finished();
        return result;
      },
      &request);
  NS_ENSURE_SUCCESS(rv, rv);
  nsresult built = NS_OK;
  std::vector<ovBatchRows> chunk;
  for (size_t i = 0; i < mBatch.size() && NS_SUCCEEDED(built) && !queue->Failed(); ++i) {
    ovBatchRows rows;
    built = mBatch[i]->GetId(rows.id);
    if (NS_SUCCEEDED(built)) built = mSqlGenerator->InsertResource(mBatch[i], nsCString(), rows.sql, rows.params);
    if (NS_FAILED(built)) break;
    chunk.push_back(std::move(rows));
    if (chunk.size() == kRowsPerChunk) {
      queue->Push(std::move(chunk));
      chunk.clear();
    }
  }
  if (NS_SUCCEEDED(built) && !chunk.empty()) queue->Push(std::move(chunk));
  queue->Close(built);
  for (std::deque<std::vector<ovBatchRows>> spent; queue->TakeSpent(spent, request);) spent.clear();
  rv = ovDatabaseService::WaitForRequest(request);
  NS_ENSURE_SUCCESS(built, built);
  NS_ENSURE_SUCCESS(rv, rv);

  // The data source marks every member stored before it tells the persist
  // observers of any.
  std::vector<nsCOMPtr<nsISupports>> objects;
  objects.reserve(mBatch.size());
  for (const auto& resource : mBatch) objects.emplace_back(resource.get());
  nsCOMPtr<nsISimpleEnumerator> enumerator;
  rv = NS_NewArrayEnumerator(getter_AddRefs(enumerator), std::move(objects));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mDataSource->NotifyPersistChange(PR_TRUE, enumerator);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
