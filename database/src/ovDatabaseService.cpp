#include "database/src/ovDatabaseService.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/src/ovStayAwake.h"
#include "database/src/ovDatabaseAutomaticUpdater.h"
#include "database/src/ovDatabaseGlobals.h"
#include "database/src/ovDatabaseInfo.h"
#include "database/src/ovDatabaseServiceStore.h"
#include "database/src/ovDatabaseTableInfo.h"
#include "database/src/ovSqlGenerator.h"
#include "mozIStorageConnection.h"
#include "mozIStorageService.h"
#include "mozIStorageStatement.h"
#include "nsComponentManagerUtils.h"
#include "nsMemory.h"
#include "ovDatabaseErrors.h"
#include "nsEnumeratorUtils.h"
#include "nsIDirectoryService.h"
#include "nsIEventQueue.h"
#include "nsIFile.h"
#include "nsIObserverService.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsIProperties.h"
#include "nsISchema.h"
#include "nsISimpleEnumerator.h"
#include "nsIWeakReference.h"
#include "nsIWeakReferenceUtils.h"
#include "nsServiceManagerUtils.h"
#include "nsWeakReference.h"
#include "ovIBackgroundThreadPool.h"
#include "ovIDatabaseInfo.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceQuery.h"
#include "ovIXmlSchemaCache.h"
#include "ovIXmlSchemaUtils.h"
#include "ovLog.h"

#define OV_LOG_MODULE "database"

// Requests posted to the database thread and handled there; a request
// whose event was dropped unhandled leaves them apart for good, which
// only ends the staying awake.
struct ovDatabaseRequestCounts {
  std::atomic<uint64_t> posted{0};
  std::atomic<uint64_t> handled{0};
};

// One request for the database thread; its poster waits on it.
struct ovDatabaseRequestState {
  std::function<nsresult()> work;
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  nsresult result = NS_ERROR_ABORT;
  // Set with finished, under the lock; read without it by a waiter that
  // stays awake for a while before it sleeps.
  std::atomic<bool> settled{false};
  // Called when the request is dropped unrun (a dying queue).
  std::function<void()> dropped;
};

// Rows handed from the database thread, in chunks as they are read, to a
// caller that turns them into objects meanwhile. Unbounded: the database
// thread never waits for the caller, who may itself ask the thread for
// more.
class ovRowStream {
 public:
  // Rows read while the caller is busy go together: one take of the lock
  // and at most one wake a chunk instead of a row. A caller waiting for
  // rows gets each at once.
  static constexpr size_t kChunkRows = 32;
  bool Waiting() const { return mWaiting.load(std::memory_order_acquire); }

  // Names of the columns after type and id, which the rows leave to the
  // caller to fill in: one list for every row of a statement.
  using Names = std::shared_ptr<const std::vector<nsCString>>;

  // Takes every row of aRows (leaving it empty, with room to reuse); their
  // columns are named aNames.
  void Push(std::vector<ovDatabaseRow>& aRows, const Names& aNames) {
    if (aRows.empty()) return;
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mLock);
      // Kept while the stream lives: taken rows point to them.
      if (mNameLists.empty() || mNameLists.back() != aNames) mNameLists.push_back(aNames);
      mRowNames.insert(mRowNames.end(), aRows.size(), aNames.get());
      if (mRows.empty()) {
        mRows.swap(aRows);
      } else {
        mRows.insert(mRows.end(), std::make_move_iterator(aRows.begin()), std::make_move_iterator(aRows.end()));
        aRows.clear();
      }
      mAvailable.store(true, std::memory_order_release);
      wake = mSleeping;
    }
    if (wake) mReady.notify_one();
  }
  void End() {
    {
      std::lock_guard<std::mutex> lock(mLock);
      mEnded = true;
      mAvailable.store(true, std::memory_order_release);
    }
    mReady.notify_one();
  }
  // The rows read since the last call (aRows is emptied first, and its
  // room goes back to the reader), their columns named: false once every
  // row was taken.
  bool Take(std::vector<ovDatabaseRow>& aRows, std::chrono::microseconds aAwake) {
    aRows.clear();
    mTakenNames.clear();
    if (!mAvailable.load(std::memory_order_acquire)) {
      mWaiting.store(true, std::memory_order_release);
      OV_StayAwake(aAwake, [this] { return mAvailable.load(std::memory_order_acquire); });
    }
    std::unique_lock<std::mutex> lock(mLock);
    while (mRows.empty() && !mEnded) {
      mSleeping = true;
      mReady.wait(lock);
      mSleeping = false;
    }
    aRows.swap(mRows);
    mTakenNames.swap(mRowNames);
    mAvailable.store(mEnded, std::memory_order_release);
    mWaiting.store(false, std::memory_order_release);
    lock.unlock();
    // Named here, on the caller's thread, which has time to spare while
    // the database thread steps the next rows.
    for (size_t i = 0; i < aRows.size(); ++i) {
      const std::vector<nsCString>& names = *mTakenNames[i];
      ovDatabaseRowValues& values = aRows[i].values;
      for (size_t j = 0; j < values.size(); ++j) values[j].first = names[j];
    }
    return !aRows.empty();
  }

 private:
  std::mutex mLock;
  std::condition_variable mReady;
  std::vector<ovDatabaseRow> mRows;  // under mLock
  // The names of each row of mRows, of mNameLists.
  std::vector<const std::vector<nsCString>*> mRowNames;  // under mLock
  std::vector<Names> mNameLists;                         // under mLock
  std::vector<const std::vector<nsCString>*> mTakenNames;  // the caller's
  bool mEnded = false;               // under mLock
  bool mSleeping = false;            // under mLock
  // Rows or the end are there: set under mLock, read without it by the
  // caller staying awake.
  std::atomic<bool> mAvailable{false};
  // The caller found nothing to take and waits: a hint only, read without
  // the lock (a row held back for it still comes with its chunk or the end).
  std::atomic<bool> mWaiting{false};
};

namespace {

// The names of a resource select's columns after the id and type ones.
nsresult ReadResourceColumnNames(mozIStorageStatement* aStatement, PRUint32 aCount,
                                 std::shared_ptr<const std::vector<nsCString>>* aNames) {
  auto names = std::make_shared<std::vector<nsCString>>();
  names->reserve(aCount - 2);
  for (PRUint32 i = 2; i < aCount; ++i) {
    nsCString name;
    nsresult rv = aStatement->GetColumnName(i, name);
    NS_ENSURE_SUCCESS(rv, rv);
    names->push_back(std::move(name));
  }
  *aNames = std::move(names);
  return NS_OK;
}

// Prepared statements kept per connection; the least recently used goes.
constexpr size_t kStatementCacheLimit = 128;
// An id block used up sooner than this after it was taken counts as
// demand for a bigger one; the biggest block taken so.
constexpr std::chrono::seconds kQuickBlock(1);
constexpr PRUint32 kMaxIdBlock = 1280;

// The first ";" from aStart on that is not inside a quoted literal or
// identifier ('...', "...", `...`, [...]; a doubled quote stays inside),
// or aLength.
PRUint32 NextSeparator(const char* aText, PRUint32 aStart, PRUint32 aLength) {
  char closing = 0;
  for (PRUint32 i = aStart; i < aLength; ++i) {
    const char c = aText[i];
    if (closing) {
      if (c == closing) closing = 0;  // a doubled quote closes and opens again
    } else if (c == '\'' || c == '"' || c == '`') {
      closing = c;
    } else if (c == '[') {
      closing = ']';
    } else if (c == ';') {
      return i;
    }
  }
  return aLength;
}

// The statements of a text, each ending in ";": views into the text, but
// a last statement without one is completed in aLast (which the views
// then point into). A ";" inside quotes is part of its statement.
std::vector<std::string_view> SplitStatements(const nsACString& aSql, std::string& aLast) {
  std::vector<std::string_view> statements;
  const char* p = aSql.BeginReading();
  const PRUint32 length = aSql.Length();
  PRUint32 start = 0;
  while (start <= length) {
    const PRUint32 i = NextSeparator(p, start, length);
    PRUint32 begin = start;
    while (begin < i && (p[begin] == ' ' || p[begin] == '\n' || p[begin] == '\t' || p[begin] == '\r')) ++begin;
    if (begin < i) {
      if (i < length) {
        statements.emplace_back(p + begin, i + 1 - begin);
      } else {
        aLast.assign(p + begin, i - begin);
        aLast.push_back(';');
        statements.emplace_back(aLast);
      }
    }
    start = i + 1;
  }
  return statements;
}

struct ovDatabaseRequestEvent {
  PLEvent event;
  std::shared_ptr<ovDatabaseRequestState> state;
  std::shared_ptr<ovDatabaseRequestCounts> counts;
};

void* HandleRequest(PLEvent* aEvent) {
  auto* request = reinterpret_cast<ovDatabaseRequestEvent*>(aEvent);
  const nsresult rv = request->state->work();
  {
    std::lock_guard<std::mutex> lock(request->state->lock);
    request->state->result = rv;
    request->state->finished = true;
    request->state->settled.store(true, std::memory_order_release);
    request->state->done.notify_all();
  }
  // Callers mostly ask again soon (the next page, the next lookup): the
  // thread stays awake a moment, so that the next request is not held up
  // by a wake from sleep. The counts outlive the service.
  ovDatabaseRequestCounts& counts = *request->counts;
  const uint64_t handled = counts.handled.fetch_add(1, std::memory_order_acq_rel) + 1;
  OV_StayAwake(kOvAwakeBeforeSleeping,
               [&counts, handled] { return counts.posted.load(std::memory_order_acquire) != handled; });
  return nullptr;
}

void DestroyRequest(PLEvent* aEvent) {
  auto* request = reinterpret_cast<ovDatabaseRequestEvent*>(aEvent);
  {
    // Dropped unhandled (a dying queue): the caller must not wait forever.
    std::lock_guard<std::mutex> lock(request->state->lock);
    if (!request->state->finished) {
      if (request->state->dropped) request->state->dropped();
      request->state->finished = true;
      request->state->settled.store(true, std::memory_order_release);
      request->state->done.notify_all();
    }
  }
  delete request;
}

// Row callbacks of the service: plain values only, on the database thread.
class ovStringValueCallback final : public ovIStatementCallback {
 public:
  NS_DECL_ISUPPORTS
  explicit ovStringValueCallback(PRUint32 aColumn = 0) : mColumn(aColumn) {}
  NS_IMETHOD OnRow(mozIStorageStatement* aStatement) override {
    NS_ENSURE_TRUE(!mValueSet, NS_ERROR_UNEXPECTED);
    PRUint32 count = 0;
    aStatement->GetColumnCount(&count);
    if (mColumn >= count) return NS_OK;
    nsresult rv = aStatement->GetUTF8String(mColumn, mValue);
    NS_ENSURE_SUCCESS(rv, rv);
    mValueSet = true;
    return NS_OK;
  }
  NS_IMETHOD OnComplete() override { return NS_OK; }
  nsresult GetValue(nsACString& aResult) {
    if (!mValueSet) return NS_ERROR_NOT_AVAILABLE;
    aResult.Assign(mValue);
    return NS_OK;
  }

 private:
  ~ovStringValueCallback() = default;
  PRUint32 mColumn;
  nsCString mValue;
  bool mValueSet = false;
};
// The row being turned into an object on this thread (ResourceFromRow):
// RegisterResource fills the objects made for it.
struct ovPendingLoad {
  nsCString id;
  nsCString metadataId;
  ovDatabaseRowValues* own;  // taken by the object that gets them
  ovDatabaseRowValues* described;
  bool ownDone = false;
  bool metadataDone = false;
  // Compared only: the objects registered (and counted as stored) for it.
  const ovIResource* ownObject = nullptr;
  const ovIResource* metadataObject = nullptr;
};
thread_local ovPendingLoad* tPendingLoad = nullptr;

NS_IMPL_ISUPPORTS(ovStringValueCallback, ovIStatementCallback)

class ovInt64ValueCallback final : public ovIStatementCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnRow(mozIStorageStatement* aStatement) override {
    NS_ENSURE_TRUE(!mValueSet, NS_ERROR_UNEXPECTED);
    PRUint32 count = 0;
    aStatement->GetColumnCount(&count);
    if (count == 0) return NS_OK;
    nsresult rv = aStatement->GetInt64(0, &mValue);
    NS_ENSURE_SUCCESS(rv, rv);
    mValueSet = true;
    return NS_OK;
  }
  NS_IMETHOD OnComplete() override { return NS_OK; }
  nsresult GetValue(PRInt64* aResult) {
    if (!mValueSet) return NS_ERROR_NOT_AVAILABLE;
    *aResult = mValue;
    return NS_OK;
  }

 private:
  ~ovInt64ValueCallback() = default;
  PRInt64 mValue = 0;
  bool mValueSet = false;
};
NS_IMPL_ISUPPORTS(ovInt64ValueCallback, ovIStatementCallback)

class ovStringListCollector final : public ovIStatementCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnRow(mozIStorageStatement* aStatement) override {
    nsCString value;
    nsresult rv = aStatement->GetUTF8String(0, value);
    NS_ENSURE_SUCCESS(rv, rv);
    mValues.push_back(value);
    return NS_OK;
  }
  NS_IMETHOD OnComplete() override { return NS_OK; }
  std::vector<nsCString> mValues;

 private:
  ~ovStringListCollector() = default;
};
NS_IMPL_ISUPPORTS(ovStringListCollector, ovIStatementCallback)

// Rows of a resource select as plain values: type, id, then named columns.
class ovRowCollector final : public ovIStatementCallback {
 public:
  NS_DECL_ISUPPORTS
  // aService: whose statements run, for names kept with them (may be null).
  explicit ovRowCollector(ovDatabaseService* aService) : mService(aService) {}
  // Rows go to aStream as they are read instead of to mRows.
  ovRowCollector(ovDatabaseService* aService, std::shared_ptr<ovRowStream> aStream)
      : mService(aService), mStream(std::move(aStream)) {}
  NS_IMETHOD OnRow(mozIStorageStatement* aStatement) override {
    PRUint32 count = 0;
    nsresult rv = aStatement->GetColumnCount(&count);
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(count >= 2, NS_ERROR_UNEXPECTED);
    // Every row of one statement has its columns: their names are read
    // once, and kept with the cached statement for the next query.
    if (aStatement != mNamed) {
      mNames.reset();
      if (!mService || NS_FAILED(mService->ResourceColumnNames(aStatement, &mNames))) {
        rv = ReadResourceColumnNames(aStatement, count, &mNames);
        NS_ENSURE_SUCCESS(rv, rv);
      }
      mNamed = aStatement;
    }
    NS_ENSURE_TRUE(mNames && mNames->size() == count - 2, NS_ERROR_UNEXPECTED);
    const std::vector<nsCString>& names = *mNames;
    // A stream's rows are named by the caller, and go on one list of
    // names at a time.
    if (mStream && mNames != mPendingNames) {
      mStream->Push(mRows, mPendingNames);
      mPendingNames = mNames;
    }
    // The row is read whole, under one take of the connection's lock.
    ovDatabaseRow row;
    row.values.resize(count - 2);
    mTargets.resize(count);
    mTargets[0] = &row.type;
    mTargets[1] = &row.id;
    for (PRUint32 i = 2; i < count; ++i) {
      auto& [name, value] = row.values[i - 2];
      if (!mStream) name = names[i - 2];
      mTargets[i] = &value;
    }
    rv = aStatement->GetUTF8Strings(0, count, mTargets.data());
    NS_ENSURE_SUCCESS(rv, rv);
    mRows.push_back(std::move(row));
    if (mStream && (mRows.size() >= ovRowStream::kChunkRows || mStream->Waiting())) mStream->Push(mRows, mNames);
    return NS_OK;
  }
  NS_IMETHOD OnComplete() override { return NS_OK; }
  // The rows read and not yet handed on; then the stream ends. Database
  // thread, once the text ran (whatever its result).
  void EndStream() {
    if (!mStream) return;
    mStream->Push(mRows, mPendingNames);
    mStream->End();
  }
  // Every row without a stream; with one, those not yet handed on.
  std::vector<ovDatabaseRow> mRows;

 private:
  // Compared only, never used: the statement whose names mNames holds.
  // The statements of a running text are the cache's newest, so none of
  // them is released (and its address reused) before the text ends.
  const mozIStorageStatement* mNamed = nullptr;
  std::shared_ptr<const std::vector<nsCString>> mNames;
  // The names of the rows in mRows not yet handed to mStream.
  std::shared_ptr<const std::vector<nsCString>> mPendingNames;
  ovDatabaseService* mService = nullptr;  // the caller's, alive while it runs
  std::vector<nsACString*> mTargets;  // where the current row's columns go
  std::shared_ptr<ovRowStream> mStream;

  ~ovRowCollector() = default;
};
NS_IMPL_ISUPPORTS(ovRowCollector, ovIStatementCallback)

// Reflects each existing table into the schema information.
// Columns 0 and 1 of every row: (table, key column), (list, item).
class ovKeyedTableCollector final : public ovIStatementCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnRow(mozIStorageStatement* aStatement) override {
    nsCString table, column;
    nsresult rv = aStatement->GetUTF8String(0, table);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = aStatement->GetUTF8String(1, column);
    NS_ENSURE_SUCCESS(rv, rv);
    mTables.emplace_back(table, column);
    return NS_OK;
  }
  NS_IMETHOD OnComplete() override { return NS_OK; }
  std::vector<std::pair<nsCString, nsCString>> mTables;

 private:
  ~ovKeyedTableCollector() = default;
};
NS_IMPL_ISUPPORTS(ovKeyedTableCollector, ovIStatementCallback)

class ovAddTableCallback final : public ovIStatementCallback {
 public:
  NS_DECL_ISUPPORTS
  ovAddTableCallback(ovIDatabaseService* aService, ovIDatabaseInfo* aInfo) : mService(aService), mInfo(aInfo) {}
  NS_IMETHOD OnRow(mozIStorageStatement* aStatement) override {
    nsCString name;
    nsresult rv = aStatement->GetUTF8String(0, name);
    NS_ENSURE_SUCCESS(rv, rv);
    if (NS_FAILED(mInfo->AddTable(mService, name, PR_TRUE)))
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Failed to retrieve schema information for table (%s)", name.get());
    return NS_OK;
  }
  NS_IMETHOD OnComplete() override { return NS_OK; }

 private:
  ~ovAddTableCallback() = default;
  ovIDatabaseService* mService;  // the service outlives its callbacks
  nsCOMPtr<ovIDatabaseInfo> mInfo;
};
NS_IMPL_ISUPPORTS(ovAddTableCallback, ovIStatementCallback)

// The collected resources of a query, handed out one by one.
class ovDatabaseResultEnumerator final : public nsISimpleEnumerator {
 public:
  NS_DECL_ISUPPORTS
  explicit ovDatabaseResultEnumerator(std::vector<nsCOMPtr<ovIResource>>&& aItems) : mItems(std::move(aItems)) {}
  NS_IMETHOD HasMoreElements(PRBool* aResult) override {
    NS_ENSURE_ARG_POINTER(aResult);
    *aResult = mNext < mItems.size();
    return NS_OK;
  }
  NS_IMETHOD GetNext(nsISupports** aResult) override {
    NS_ENSURE_ARG_POINTER(aResult);
    *aResult = nullptr;
    if (mNext >= mItems.size()) return NS_ERROR_NOT_AVAILABLE;
    NS_ADDREF(*aResult = mItems[mNext++]);
    return NS_OK;
  }

 private:
  ~ovDatabaseResultEnumerator() = default;
  std::vector<nsCOMPtr<ovIResource>> mItems;
  size_t mNext = 0;
};
NS_IMPL_ISUPPORTS(ovDatabaseResultEnumerator, nsISimpleEnumerator)

std::string Std(const nsACString& aText) { return std::string(aText.BeginReading(), aText.Length()); }

}  // namespace

NS_IMPL_ISUPPORTS(ovDatabaseService, ovIDatabaseService, ovIResourceIdCounter, nsIObserver)

ovDatabaseService::ovDatabaseService()
    : mStore(new ovDatabaseServiceStore(this)), mRequestCounts(std::make_shared<ovDatabaseRequestCounts>()) {}

void ovDatabaseService::GetStore(ovIDatabaseStore** aResult) {
  mStore->AddRef();
  *aResult = mStore;
}

ovDatabaseService::~ovDatabaseService() {
  if (mEventQueue && mConnection) {
    // Statements are released on the thread that made them. At shutdown
    // the pool has stopped and joined that thread before the last
    // reference goes: nothing else can hold them then, so they go here.
    auto release = [this]() {
      ClearStatementCache();
      mConnection = nullptr;
      return NS_OK;
    };
    std::shared_ptr<ovDatabaseRequestState> request;
    if (OnDatabaseThread())
      release();
    else if (NS_SUCCEEDED(PostToDatabaseThread(release, &request)))
      WaitForRequest(request);
    else
      release();
  }
  if (gSqlGenerator == mSqlGenerator) gSqlGenerator = nullptr;
  delete mSqlGenerator;
  delete static_cast<ovDatabaseServiceStore*>(mStore);
}

nsresult ovDatabaseService::Init() {
  nsresult rv;
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = observers->AddObserver(this, "profile-do-change", PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = observers->AddObserver(this, "xpcom-shutdown", PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseService::Observe(nsISupports* aSubject, const char* aTopic, const PRUnichar* aData) {
  // Dropping the module's reference below may drop the last one.
  nsCOMPtr<ovIDatabaseService> kungFuDeathGrip(this);
  if (!strcmp(aTopic, "profile-do-change")) {
    nsresult rv = Open();
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  if (!strcmp(aTopic, "xpcom-shutdown")) {
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    if (observers) {
      observers->RemoveObserver(this, "profile-do-change");
      observers->RemoveObserver(this, "xpcom-shutdown");
    }
    if (gDatabaseService == this) {
      gDatabaseService = nullptr;
      Release();
    }
    ovIDatabaseCache* dataSource = gDataSource;
    gDataSource = nullptr;
    NS_IF_RELEASE(dataSource);
  }
  return NS_OK;
}

PRBool ovDatabaseService::OnDatabaseThread() {
  return mDatabaseThread && PR_GetCurrentThread() == mDatabaseThread;
}

nsresult ovDatabaseService::RunOnDatabaseThread(const std::function<nsresult()>& aWork) {
  NS_ENSURE_TRUE_LOGGED(mEventQueue, "mEventQueue", NS_ERROR_NOT_INITIALIZED);
  // Work from the database thread itself runs in place (waiting would
  // never end).
  if (OnDatabaseThread()) return aWork();
  std::shared_ptr<ovDatabaseRequestState> request;
  nsresult rv = PostToDatabaseThread(aWork, &request);
  NS_ENSURE_SUCCESS(rv, rv);
  return WaitForRequest(request);
}

nsresult ovDatabaseService::PostToDatabaseThread(const std::function<nsresult()>& aWork,
                                                 std::shared_ptr<ovDatabaseRequestState>* aRequest) {
  return PostToDatabaseThread(aWork, aRequest, nullptr);
}

nsresult ovDatabaseService::PostToDatabaseThread(const std::function<nsresult()>& aWork,
                                                 std::shared_ptr<ovDatabaseRequestState>* aRequest,
                                                 const std::function<void()>& aDropped) {
  NS_ENSURE_ARG_POINTER(aRequest);
  NS_ENSURE_TRUE_LOGGED(mEventQueue, "mEventQueue", NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(!OnDatabaseThread(), "!OnDatabaseThread()", NS_ERROR_UNEXPECTED);
  auto state = std::make_shared<ovDatabaseRequestState>();
  state->work = aWork;
  state->dropped = aDropped;
  auto* request = new ovDatabaseRequestEvent;
  request->state = state;
  request->counts = mRequestCounts;
  PL_InitEvent(&request->event, this, HandleRequest, DestroyRequest);
  // Counted before it is queued: a thread staying awake must not miss it.
  mRequestCounts->posted.fetch_add(1, std::memory_order_acq_rel);
  nsresult rv = mEventQueue->PostEvent(&request->event);
  if (NS_FAILED(rv)) {
    mRequestCounts->posted.fetch_sub(1, std::memory_order_acq_rel);
    delete request;
    return rv;
  }
  *aRequest = std::move(state);
  return NS_OK;
}

bool ovDatabaseService::IsRequestFinished(const std::shared_ptr<ovDatabaseRequestState>& aRequest) {
  if (!aRequest) return true;
  std::lock_guard<std::mutex> lock(aRequest->lock);
  return aRequest->finished;
}

nsresult ovDatabaseService::WaitForRequest(const std::shared_ptr<ovDatabaseRequestState>& aRequest) {
  if (!aRequest) return NS_ERROR_INVALID_ARG;
  // Most requests take the database thread less time than falling asleep
  // and being woken again takes the caller. Yielding meanwhile leaves the
  // processor to whoever else wants it.
  OV_StayAwake(kOvAwakeBeforeSleeping, [&aRequest] { return aRequest->settled.load(std::memory_order_acquire); });
  std::unique_lock<std::mutex> lock(aRequest->lock);
  aRequest->done.wait(lock, [&aRequest] { return aRequest->finished; });
  return aRequest->result;
}

nsresult ovDatabaseService::Open() {
  nsresult rv;
  // 1. <ProfD>/ovelandi/resources.db, the directory private to the user.
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFile> file;
  rv = directories->Get("ProfD", NS_GET_IID(nsIFile), getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = file->Append(NS_LITERAL_STRING("ovelandi"));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool exists = PR_FALSE;
  rv = file->Exists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!exists) {
    rv = file->Create(nsIFile::DIRECTORY_TYPE, 0700);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = file->Append(NS_LITERAL_STRING("resources.db"));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = file->Exists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  mDatabaseIsNew = !exists;
  if (mDatabaseIsNew) {
    // SQLite takes an empty file as a new database; made here so that it
    // (and its journal, which copies the mode) is the user's alone.
    nsCString path;
    rv = file->GetNativePath(path);
    NS_ENSURE_SUCCESS(rv, rv);
    const int fd = ::open(path.get(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    NS_ENSURE_TRUE_LOGGED(fd >= 0, "databaseFile", NS_ERROR_FILE_ACCESS_DENIED);
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  mDbFile = file;
  ReadBusyTimeout();

  // 2. Services.
  nsCOMPtr<mozIStorageService> storage = do_GetService(MOZ_STORAGE_SERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlSchemaUtils> utils = do_CreateInstance(OV_XMLSCHEMAUTILS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mSchemaUtils = utils;
  mSchemaCache = do_GetService(OV_XMLSCHEMACACHE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mDescManager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The factory comes with the resource model; without it rows cannot
  // become objects, which only the read paths need.
  mResourceFactory = do_GetService("@ovelandi/resource/factory;1");

  // 4. The database thread.
  nsCOMPtr<ovIBackgroundThreadPool> pool = do_GetService(OV_BACKGROUNDTHREADPOOL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mEventQueue = nullptr;
  rv = pool->CreateThread("ovelandi.database", PR_PRIORITY_NORMAL, PR_TRUE, getter_AddRefs(mEventQueue));
  // Opened again in this process (another profile, another instance): the
  // thread of that name serves on.
  if (rv == NS_ERROR_ALREADY_INITIALIZED) rv = pool->GetEventQueue("ovelandi.database", getter_AddRefs(mEventQueue));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mEventQueue->GetOwningThread(&mDatabaseThread);
  NS_ENSURE_SUCCESS(rv, rv);

  // 5. Schema information and the generator.
  nsCOMPtr<ovDatabaseInfo> info = new ovDatabaseInfo();
  NS_ENSURE_TRUE_LOGGED(info, "mDatabaseInfo", NS_ERROR_OUT_OF_MEMORY);
  mDatabaseInfo = info;
  delete mSqlGenerator;
  mSqlGenerator = new ovSqlGenerator(mDatabaseInfo, utils);
  NS_ENSURE_TRUE_LOGGED(mSqlGenerator, "mSqlGenerator", NS_ERROR_OUT_OF_MEMORY);
  nsCOMPtr<ovIStatementCallback> addTable = new ovAddTableCallback(this, mDatabaseInfo);
  NS_ENSURE_TRUE_LOGGED(addTable, "addTableCallback", NS_ERROR_OUT_OF_MEMORY);

  // 6. Reflect the file's tables (this opens the connection).
  rv = ExecuteSql(nsCString("SELECT name FROM sqlite_master WHERE type='table';"), nullptr, addTable, PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  // 7.
  rv = EnsureIdTable();
  NS_ENSURE_SUCCESS(rv, rv);
  // 8.
  if (gDatabaseService != this) {
    NS_ADDREF_THIS();
    ovDatabaseService* previous = gDatabaseService;
    gDatabaseService = this;
    NS_IF_RELEASE(previous);
  }
  gSqlGenerator = mSqlGenerator;
  // 9.
  rv = CheckSchemaVersion();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

void ovDatabaseService::ReadBusyTimeout() {
  mBusyTimeoutMs = kDefaultBusyTimeoutMs;
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  if (!prefs) return;
  // The profile's own values, whoever opened it first.
  nsCOMPtr<nsIObserver> prefObserver = do_QueryInterface(prefs);
  if (prefObserver) prefObserver->Observe(nullptr, "profile-do-change", nullptr);
  nsCOMPtr<nsIPrefBranch> branch;
  if (NS_FAILED(prefs->GetBranch("ovelandi.", getter_AddRefs(branch))) || !branch) return;
  PRInt32 value = 0;
  // 0 fails busy at once; a negative value is no timeout and keeps the
  // default.
  if (NS_SUCCEEDED(branch->GetIntPref("database_busy_timeout", &value)) && value >= 0) mBusyTimeoutMs = value;
}

nsresult ovDatabaseService::OpenConnection() {
  if (mConnection) return NS_OK;
  NS_ENSURE_TRUE_LOGGED(mDbFile, "mDbFile", NS_ERROR_UNEXPECTED);
  nsresult rv;
  nsCOMPtr<mozIStorageService> storage = do_GetService(MOZ_STORAGE_SERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = storage->OpenDatabase(mDbFile, getter_AddRefs(mConnection));
  NS_ENSURE_SUCCESS(rv, rv);
  // Another program reading the file (the sqlite3 shell, a backup) holds
  // a shared lock for a moment; without a timeout every write and
  // deletion meanwhile fails busy at once.
  sqlite3* native = mConnection->GetNativeConnection();
  NS_ENSURE_TRUE_LOGGED(native, "native", NS_ERROR_UNEXPECTED);
  sqlite3_busy_timeout(native, mBusyTimeoutMs);
  return NS_OK;
}

void ovDatabaseService::ClearStatementCache() {
  mStatementCache.clear();
  mStatementLru.clear();
}

nsresult ovDatabaseService::PrepareCached(std::string_view aSql, mozIStorageStatement** aResult) {
  auto found = mStatementCache.find(aSql);
  if (found != mStatementCache.end()) {
    mStatementLru.splice(mStatementLru.begin(), mStatementLru, found->second);
    return found->second->statement.CopyTo(aResult);
  }
  nsCOMPtr<mozIStorageStatement> statement;
  nsresult rv = mConnection->CreateStatement(nsCString(aSql), getter_AddRefs(statement));
  if (NS_FAILED(rv)) return rv;
  std::string key(aSql);
  mStatementLru.push_front(CachedStatement{key, statement, nullptr, -1});
  mStatementCache[key] = mStatementLru.begin();
  while (mStatementLru.size() > kStatementCacheLimit) {
    mStatementCache.erase(mStatementLru.back().text);
    mStatementLru.pop_back();
  }
  return statement.CopyTo(aResult);
}

nsresult ovDatabaseService::ResourceColumnNames(mozIStorageStatement* aStatement,
                                                std::shared_ptr<const std::vector<nsCString>>* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // The statement running is the one prepared (or found) last.
  if (mStatementLru.empty() || mStatementLru.front().statement != aStatement) return NS_ERROR_NOT_AVAILABLE;
  CachedStatement& cached = mStatementLru.front();
  sqlite3_stmt* native = aStatement->GetNativeStatement();
  NS_ENSURE_TRUE_LOGGED(native, "native", NS_ERROR_UNEXPECTED);
  // A statement prepared again (the schema changed) may name its columns
  // otherwise.
  const int prepared = sqlite3_stmt_status(native, SQLITE_STMTSTATUS_REPREPARE, 0);
  PRUint32 count = 0;
  nsresult rv = aStatement->GetColumnCount(&count);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(count >= 2, NS_ERROR_UNEXPECTED);
  if (!cached.resourceColumns || cached.columnsPrepared != prepared ||
      cached.resourceColumns->size() != count - 2) {
    rv = ReadResourceColumnNames(aStatement, count, &cached.resourceColumns);
    NS_ENSURE_SUCCESS(rv, rv);
    cached.columnsPrepared = prepared;
  }
  *aResult = cached.resourceColumns;
  return NS_OK;
}

nsresult ovDatabaseService::BindParameters(mozIStorageStatement* aStatement, const ovSqlParameters* aParams,
                                           size_t* aOffset, PRBool aCopy) {
  PRUint32 count = 0;
  nsresult rv = aStatement->GetParameterCount(&count);
  NS_ENSURE_SUCCESS(rv, rv);
  if (count == 0) return NS_OK;
  NS_ENSURE_TRUE_LOGGED(aParams && *aOffset + count <= aParams->size(), "parameters", NS_ERROR_INVALID_ARG);
  const bool logging = OV_LOG_ENABLED(OV_LOG_MODULE, OV_LOG_BONE);
  nsCString logged;
  // Values that outlive the statement's run (Exec clears the bindings
  // after it) need no copy.
  sqlite3_stmt* native = aStatement->GetNativeStatement();
  NS_ENSURE_TRUE_LOGGED(native, "native", NS_ERROR_UNEXPECTED);
  const sqlite3_destructor_type keep = aCopy ? SQLITE_TRANSIENT : SQLITE_STATIC;
  for (PRUint32 i = 0; i < count; ++i) {
    const ovSqlParameter& parameter = (*aParams)[*aOffset + i];
    const char* bytes = parameter.value.BeginReading();
    const sqlite3_uint64 length = parameter.value.Length();
    int bound;
    if (parameter.kind == ovSqlParameter::BLOB)
      // A zero-length blob stays a blob, not NULL.
      bound = length ? sqlite3_bind_blob64(native, int(i) + 1, bytes, length, keep)
                     : sqlite3_bind_zeroblob(native, int(i) + 1, 0);
    else
      bound = sqlite3_bind_text64(native, int(i) + 1, bytes, length, keep, SQLITE_UTF8);
    if (bound != SQLITE_OK) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Failed to bind parameter %u (error was %s)", unsigned(i),
                   sqlite3_errstr(bound));
      return bound == SQLITE_NOMEM ? NS_ERROR_OUT_OF_MEMORY : NS_ERROR_FAILURE;
    }
    // Lengths only: stored values include keys (an external source's key
    // and IV) that must not reach a log.
    if (logging) {
      if (i) logged.Append('|');
      logged.AppendLiteral("LEN");
      logged.AppendInt(PRUint32(parameter.value.Length()));
    }
  }
  if (logging) OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Bound parameters: [%s]", logged.get());
  *aOffset += count;
  return NS_OK;
}

nsresult ovDatabaseService::Exec(const nsACString& aSql, const ovSqlParameters* aParams,
                                 ovIStatementCallback* aCallback) {
  nsresult rv = OpenConnection();
  NS_ENSURE_SUCCESS(rv, rv);
  size_t offset = 0;
  std::string last;
  for (std::string_view text : SplitStatements(aSql, last)) {
    const int textLength = int(text.size());
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Exec SQL: %.*s", textLength, text.data());
    nsCOMPtr<mozIStorageStatement> statement;
    rv = PrepareCached(text, getter_AddRefs(statement));
    if (NS_FAILED(rv)) {
      ClearStatementCache();
      nsCString error;
      if (NS_FAILED(mConnection->GetLastErrorString(error))) error.AssignLiteral("Unknown error");
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Failed to prepare SQL statement: %.*s (error was %s)", textLength,
                   text.data(), error.get());
      return rv;
    }
    PRInt32 state = 0;
    statement->GetState(&state);
    if (state == MOZ_STORAGE_STATEMENT_INVALID) statement->Reset();
    rv = BindParameters(statement, aParams, &offset, PR_FALSE);
    if (NS_FAILED(rv)) {
      ClearStatementCache();
      return rv;
    }
    if (aCallback) {
      PRBool row = PR_FALSE;
      while (NS_SUCCEEDED(rv = statement->ExecuteStep(&row)) && row) {
        rv = aCallback->OnRow(statement);
        if (NS_FAILED(rv)) break;
      }
      statement->Reset();
    } else {
      rv = statement->Execute();
    }
    // The bound values are the caller's: none is left behind.
    sqlite3_clear_bindings(statement->GetNativeStatement());
    if (NS_FAILED(rv)) {
      ClearStatementCache();
      nsCString error;
      if (NS_FAILED(mConnection->GetLastErrorString(error))) error.AssignLiteral("Unknown error");
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Failed to execute SQL: %.*s (error was %s)", textLength, text.data(),
                   error.get());
      return rv;
    }
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Exec SQL completed");
  }
  NS_ENSURE_TRUE_LOGGED(!aParams || offset == aParams->size(), "parameters", NS_ERROR_INVALID_ARG);
  if (aCallback) aCallback->OnComplete();
  return NS_OK;
}

nsresult ovDatabaseService::RunStatements(const nsACString& aSql, const ovSqlParameters* aParams,
                                          ovIStatementCallback* aCallback, PRBool aTransaction) {
  nsresult rv;
  if (aTransaction) {
    rv = Exec(nsCString("BEGIN IMMEDIATE;"), nullptr, nullptr);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = Exec(aSql, aParams, aCallback);
  if (NS_FAILED(rv)) {
    if (aTransaction) Exec(nsCString("ROLLBACK;"), nullptr, nullptr);
    return rv;
  }
  if (aTransaction) {
    rv = Exec(nsCString("COMMIT;"), nullptr, nullptr);
    if (NS_FAILED(rv)) Exec(nsCString("ROLLBACK;"), nullptr, nullptr);
  }
  return rv;
}

nsresult ovDatabaseService::ExecuteSql(const nsACString& aSql, const ovSqlParameters* aParams,
                                       ovIStatementCallback* aCallback, PRBool aTransaction) {
  const nsCString sql(aSql);
  nsCOMPtr<ovIStatementCallback> callback(aCallback);
  nsCOMPtr<ovIDatabaseService> self(this);
  return RunOnDatabaseThread(
      [this, &sql, aParams, &callback, aTransaction]() { return RunStatements(sql, aParams, callback, aTransaction); });
}

nsresult ovDatabaseService::ExecSimple(const nsACString& aSql) { return ExecuteSql(aSql, nullptr, nullptr, PR_TRUE); }

nsresult ovDatabaseService::ExecWithParameter(const nsACString& aSql, const nsACString& aValue) {
  ovSqlParameters params(1);
  params[0].value.Assign(aValue);
  return ExecuteSql(aSql, &params, nullptr, PR_TRUE);
}

nsresult ovDatabaseService::ExecDirect(const nsACString& aSql, const ovSqlParameters* aParams,
                                       mozIStorageStatement** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsresult rv = OpenConnection();
  NS_ENSURE_SUCCESS(rv, rv);
  std::string last;
  std::vector<nsCString> statements;
  for (std::string_view text : SplitStatements(aSql, last)) statements.emplace_back(text);
  NS_ENSURE_TRUE(!statements.empty(), NS_ERROR_INVALID_ARG);
  size_t offset = 0;
  for (size_t i = 0; i < statements.size(); ++i) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Exec SQL: %s", statements[i].get());
    nsCOMPtr<mozIStorageStatement> statement;
    rv = mConnection->CreateStatement(statements[i], getter_AddRefs(statement));
    if (NS_FAILED(rv)) {
      nsCString error;
      if (NS_FAILED(mConnection->GetLastErrorString(error))) error.AssignLiteral("Unknown error");
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Failed to prepare SQL statement: %s (error was %s)",
                   statements[i].get(), error.get());
      return rv;
    }
    // The last statement runs after this returns: its values are copied.
    rv = BindParameters(statement, aParams, &offset, PR_TRUE);
    NS_ENSURE_SUCCESS(rv, rv);
    if (i + 1 == statements.size()) return statement.CopyTo(aResult);
    rv = statement->Execute();
    if (NS_FAILED(rv)) {
      nsCString error;
      if (NS_FAILED(mConnection->GetLastErrorString(error))) error.AssignLiteral("Unknown error");
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Failed to execute SQL: %s (error was %s)", statements[i].get(),
                   error.get());
      return rv;
    }
  }
  return NS_OK;
}

nsresult ovDatabaseService::EnsureIdTable() {
  nsCOMPtr<ovIDatabaseTableInfo> table;
  nsresult rv = mDatabaseInfo->GetTable(nsCString("_Unused_Resource_Id"), getter_AddRefs(table));
  if (NS_SUCCEEDED(rv)) return NS_OK;
  if (rv != NS_ERROR_NOT_AVAILABLE) return rv;
  // The preference's value, or 1; above every id handed out since the
  // process started (a reset must not hand them out again).
  nsCString first("1");
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  if (prefs) {
    nsCOMPtr<nsIObserver> prefObserver = do_QueryInterface(prefs);
    if (prefObserver) prefObserver->Observe(nullptr, "profile-do-change", nullptr);
    nsCOMPtr<nsIPrefBranch> branch;
    if (NS_SUCCEEDED(prefs->GetBranch("ovelandi.", getter_AddRefs(branch))) && branch) {
      char* value = nullptr;
      if (NS_SUCCEEDED(branch->GetCharPref("unused_resource_id", &value)) && value) {
        first.Assign(value);
        nsMemory::Free(value);
      }
    }
  }
  PRInt64 seed = 0;
  {
    char* end = nullptr;
    const long long parsed = strtoll(first.get(), &end, 10);
    seed = (end && *end == '\0' && parsed > 0) ? parsed : 1;
  }
  {
    ovMutexLock lock(mIdLock);
    if (seed <= mHighestIdHandedOut) seed = mHighestIdHandedOut + 1;
  }
  // The table and its one row come into being together.
  nsCString value;
  value.AppendInt(seed);
  ovSqlParameters params(1);
  params[0].value = value;
  rv = ExecuteSql(nsCString("CREATE TABLE _Unused_Resource_Id (LastId BIGINT);"
                            "INSERT INTO _Unused_Resource_Id VALUES(?);"),
                  &params, nullptr, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  return mDatabaseInfo->AddTable(this, nsCString("_Unused_Resource_Id"), PR_FALSE);
}

nsresult ovDatabaseService::CheckSchemaVersion() {
  nsRefPtr<ovStringValueCallback> callback = new ovStringValueCallback(0);
  NS_ENSURE_TRUE_LOGGED(callback, "callback", NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = ExecuteSql(nsCString("PRAGMA user_version;"), nullptr, callback, PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString text;
  if (NS_FAILED(callback->GetValue(text))) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Couldn't retrieve DB version!!!");
    return NS_ERROR_UNEXPECTED;
  }
  char* end = nullptr;
  const long version = strtol(text.get(), &end, 10);
  NS_ENSURE_TRUE_LOGGED(end && *end == '\0' && !text.IsEmpty(), "version", NS_ERROR_FAILURE);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Schema version is %d", int(version));
  if (version == 0 && !mDatabaseIsNew) {
    // A file whose making was cut short (the process ended between
    // creating it and building its tables, which commit together) holds
    // nothing but the id counter: it is still a new file, not an old one
    // to back up and migrate.
    nsRefPtr<ovInt64ValueCallback> others = new ovInt64ValueCallback();
    rv = ExecuteSql(nsCString("SELECT count(*) FROM sqlite_master WHERE name <> '_Unused_Resource_Id';"), nullptr,
                    others, PR_FALSE);
    NS_ENSURE_SUCCESS(rv, rv);
    PRInt64 count = -1;
    if (NS_SUCCEEDED(others->GetValue(&count)) && count == 0) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Database file holds no schema yet, building it as a new one");
      mDatabaseIsNew = PR_TRUE;
    }
  }
  rv = ovDatabaseAutomaticUpdater::Update(this, PRInt32(version), OV_DATABASE_SCHEMA_VERSION);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "DB update failed with 0x%08x", unsigned(rv));
    mReady = PR_FALSE;
    if (rv == OV_ERROR_DATABASE_UPDATE_FAILED)
      mErrorKey.AssignLiteral("ERROR_DATABASE_UPDATE_FAILED");
    else if (rv == OV_ERROR_DATABASE_UPDATE_NO_ROLLBACK)
      mErrorKey.AssignLiteral("ERROR_DATABASE_UPDATE_NO_ROLLBACK");
    else
      mErrorKey.AssignLiteral("ERROR_DATABASE_UNSPECIFIED_ERROR");
    return rv;
  }
  mReady = PR_TRUE;
  mErrorKey.Truncate();
  return NS_OK;
}

nsresult ovDatabaseService::SyncSchemaTables(const nsACString& aNamespace) {
  NS_ENSURE_TRUE_LOGGED(mSqlGenerator, "mSqlGenerator", NS_ERROR_UNEXPECTED);
  nsresult rv;
  nsCOMPtr<ovIXmlSchemaCache> cache = do_QueryInterface(mSchemaCache, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISchema> schema;
  rv = cache->GetSchema(NS_ConvertUTF8toUTF16(aNamespace), getter_AddRefs(schema));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(schema, NS_ERROR_UNEXPECTED);
  PRUint32 count = 0;
  rv = schema->GetElementCount(&count);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString sql;
  for (PRUint32 i = 0; i < count; ++i) {
    nsCOMPtr<nsISchemaElement> element;
    rv = schema->GetElementByIndex(i, getter_AddRefs(element));
    NS_ENSURE_SUCCESS(rv, rv);
    nsAutoString name;
    rv = element->GetName(name);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsISchemaType> type;
    rv = element->GetType(getter_AddRefs(type));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsISchemaComplexType> complex = do_QueryInterface(type, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString table("_");
    table.Append(NS_ConvertUTF16toUTF8(name));
    nsCOMPtr<ovIDatabaseTableInfo> existing;
    rv = mDatabaseInfo->GetTable(table, getter_AddRefs(existing));
    if (rv == NS_ERROR_NOT_AVAILABLE)
      rv = mSqlGenerator->CreateTable(table, complex, sql);
    else if (NS_SUCCEEDED(rv))
      rv = mSqlGenerator->UpdateTable(table, existing, complex, sql);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (sql.IsEmpty()) return NS_OK;
  rv = Exec(sql, nullptr, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  // What the file now holds (new tables, rebuilt ones, their copies).
  nsCOMPtr<ovIStatementCallback> reflect = new ovAddTableCallback(this, mDatabaseInfo);
  return Exec(nsCString("SELECT name FROM sqlite_master WHERE type='table';"), nullptr, reflect);
}

NS_IMETHODIMP ovDatabaseService::GetDatabaseInfo(ovIDatabaseInfo** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  return mDatabaseInfo.CopyTo(aResult);
}

NS_IMETHODIMP ovDatabaseService::GetConnection(mozIStorageConnection** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  return mConnection.CopyTo(aResult);
}

NS_IMETHODIMP ovDatabaseService::IsReady(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mReady;
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseService::GetErrorKey(nsACString& aResult) {
  aResult.Assign(mErrorKey);
  return NS_OK;
}

nsresult ovDatabaseService::GetDbFile(nsIFile** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ENSURE_TRUE_LOGGED(mDbFile, "mDbFile", NS_ERROR_UNEXPECTED);
  return mDbFile.CopyTo(aResult);
}

nsresult ovDatabaseService::RefuseWriteWhenNotReady() {
  // After a failed update the file stays as it was until an update
  // completes or the database is reset.
  NS_ENSURE_TRUE_LOGGED(mReady, "mReady", NS_ERROR_NOT_AVAILABLE);
  return NS_OK;
}

nsresult ovDatabaseService::SelectRows(const nsACString& aSql, const ovSqlParameters& aParams,
                                       std::vector<ovDatabaseRow>& aRows) {
  nsRefPtr<ovRowCollector> collector = new ovRowCollector(this);
  NS_ENSURE_TRUE_LOGGED(collector, "callback", NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = ExecuteSql(aSql, &aParams, collector, PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  aRows = std::move(collector->mRows);
  return NS_OK;
}

nsresult ovDatabaseService::QueryRows(ovIResourceQuery* aQuery, nsISchemaComplexType** aItemType,
                                      std::vector<ovDatabaseRow>& aRows) {
  NS_ENSURE_ARG(aQuery);
  NS_ENSURE_TRUE_LOGGED(mSqlGenerator, "mSqlGenerator", NS_ERROR_UNEXPECTED);
  nsCString sql;
  ovSqlParameters params;
  nsresult rv = mSqlGenerator->SelectQuery(aQuery, sql, params);
  NS_ENSURE_SUCCESS(rv, rv);
  sql.Append(';');
  if (aItemType) {
    rv = aQuery->GetItemType(aItemType);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return SelectRows(sql, params, aRows);
}

NS_IMETHODIMP ovDatabaseService::ExecuteQuery(ovIResourceQuery* aQuery, nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_ARG(aQuery);
  NS_ENSURE_TRUE_LOGGED(mSqlGenerator, "mSqlGenerator", NS_ERROR_UNEXPECTED);
  nsCString sql;
  ovSqlParameters params;
  nsresult rv = mSqlGenerator->SelectQuery(aQuery, sql, params);
  NS_ENSURE_SUCCESS(rv, rv);
  sql.Append(';');
  nsCOMPtr<nsISchemaComplexType> type;
  rv = aQuery->GetItemType(getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  // Objects are made here, on the calling thread, from the plain rows.
  std::vector<nsCOMPtr<ovIResource>> resources;
  rv = ResourcesFromSelect(type, sql, params, resources);
  NS_ENSURE_SUCCESS(rv, rv);
  // The references move to the enumerator's elements.
  std::vector<nsCOMPtr<nsISupports>> elements;
  elements.reserve(resources.size());
  for (nsCOMPtr<ovIResource>& resource : resources) elements.emplace_back(resource.forget());
  return NS_NewArrayEnumerator(aResult, std::move(elements));
}

NS_IMETHODIMP ovDatabaseService::CountQuery(ovIResourceQuery* aQuery, PRInt64* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ENSURE_ARG(aQuery);
  NS_ENSURE_TRUE_LOGGED(mSqlGenerator, "mSqlGenerator", NS_ERROR_UNEXPECTED);
  nsCString sql;
  ovSqlParameters params;
  nsresult rv = mSqlGenerator->SelectCount(aQuery, sql, params);
  NS_ENSURE_SUCCESS(rv, rv);
  sql.Append(';');
  nsRefPtr<ovInt64ValueCallback> callback = new ovInt64ValueCallback();
  NS_ENSURE_TRUE_LOGGED(callback, "callback", NS_ERROR_OUT_OF_MEMORY);
  rv = ExecuteSql(sql, &params, callback, PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  return callback->GetValue(aResult);
}

NS_IMETHODIMP ovDatabaseService::QueryExists(ovIResourceQuery* aQuery, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ENSURE_ARG(aQuery);
  NS_ENSURE_TRUE_LOGGED(mSqlGenerator, "mSqlGenerator", NS_ERROR_UNEXPECTED);
  nsCString sql;
  ovSqlParameters params;
  nsresult rv = mSqlGenerator->SelectExists(aQuery, sql, params);
  NS_ENSURE_SUCCESS(rv, rv);
  nsRefPtr<ovInt64ValueCallback> callback = new ovInt64ValueCallback();
  NS_ENSURE_TRUE_LOGGED(callback, "callback", NS_ERROR_OUT_OF_MEMORY);
  rv = ExecuteSql(sql, &params, callback, PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt64 value = 0;
  rv = callback->GetValue(&value);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = value != 0;
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseService::DeleteQuery(ovIResourceQuery* aQuery) {
  NS_ENSURE_ARG(aQuery);
  NS_ENSURE_TRUE_LOGGED(mSqlGenerator, "mSqlGenerator", NS_ERROR_UNEXPECTED);
  nsresult rv = RefuseWriteWhenNotReady();
  NS_ENSURE_SUCCESS(rv, rv);
  // Every table that holds rows keyed by a resource id, as the file has
  // them now: derived types, metadata and children included.
  std::vector<std::pair<nsCString, nsCString>> keyed;
  rv = RunOnDatabaseThread([this, &keyed]() {
    nsRefPtr<ovKeyedTableCollector> collector = new ovKeyedTableCollector();
    NS_ENSURE_TRUE_LOGGED(collector, "callback", NS_ERROR_OUT_OF_MEMORY);
    nsresult result = Exec(nsCString("SELECT m.name, p.name FROM sqlite_master m, pragma_table_info(m.name) p "
                                     "WHERE m.type='table' AND p.name IN ('Id','ResourceId','ParentId');"),
                           nullptr, collector);
    keyed = std::move(collector->mTables);
    return result;
  });
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<ovSqlGenerator::KeyedTable> tables;
  for (auto& [table, column] : keyed) {
    if (!ovSqlIsIdentifier(table)) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Table name \"%s\" is no SQL identifier, skipped", table.get());
      continue;
    }
    tables.push_back({table, column});
  }
  nsCString sql;
  ovSqlParameters params;
  rv = mSqlGenerator->DeleteByQuery(aQuery, tables, sql, params);
  NS_ENSURE_SUCCESS(rv, rv);
  // The (list, item) pairs that leave the lists, as Unpersist drops them.
  nsRefPtr<ovKeyedTableCollector> items = new ovKeyedTableCollector();
  NS_ENSURE_TRUE_LOGGED(items, "callback", NS_ERROR_OUT_OF_MEMORY);
  rv = ExecuteSql(sql, &params, items, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const auto& [listId, itemId] : items->mTables) {
    nsCOMPtr<ovIResource> list;
    if (gDataSource && NS_SUCCEEDED(LookupResource(listId, getter_AddRefs(list))) && list)
      gDataSource->RemoveCachedValue(list, nsCString("Item"), itemId);
  }
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseService::ResourceExists(const nsACString& aId, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsRefPtr<ovStringValueCallback> callback = new ovStringValueCallback(0);
  NS_ENSURE_TRUE_LOGGED(callback, "callback", NS_ERROR_OUT_OF_MEMORY);
  ovSqlParameters params(1);
  params[0].value.Assign(aId);
  nsresult rv = ExecuteSql(nsCString("SELECT ID FROM _Resource WHERE ID=?;"), &params, callback, PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString found;
  *aResult = NS_SUCCEEDED(callback->GetValue(found));
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseService::GetResource(const nsACString& aId, ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (NS_SUCCEEDED(LookupResource(aId, aResult))) return NS_OK;
  nsRefPtr<ovStringValueCallback> callback = new ovStringValueCallback(0);
  ovSqlParameters params(1);
  params[0].value.Assign(aId);
  nsresult rv =
      ExecuteSql(nsCString("SELECT ResourceType FROM _Resource WHERE ID=?;"), &params, callback, PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString type;
  if (NS_FAILED(callback->GetValue(type))) return NS_ERROR_NOT_AVAILABLE;
  return LoadDerived(aId, type, aResult);
}

nsresult ovDatabaseService::ResolveDescription(const nsACString& aTypeName, nsISchemaComplexType** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsresult rv;
  nsCOMPtr<ovIResourceDescManager> manager = do_QueryInterface(mDescManager, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDesc> desc;
  if (NS_SUCCEEDED(manager->GetDescription(aTypeName, getter_AddRefs(desc))) && desc) {
    nsCOMPtr<nsISchemaComplexType> type = do_QueryInterface(desc);
    return type.CopyTo(aResult);
  }
  nsCOMPtr<ovIXmlSchemaCache> cache = do_QueryInterface(mSchemaCache, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISchemaElement> element;
  rv = cache->GetElement(NS_ConvertUTF8toUTF16(aTypeName), NS_ConvertUTF8toUTF16(nsCString(OV_RESOURCE_NS)),
                         getter_AddRefs(element));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISchemaType> type;
  rv = element->GetType(getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISchemaComplexType> complex = do_QueryInterface(type, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return complex.CopyTo(aResult);
}

NS_IMETHODIMP ovDatabaseService::RegisterResource(ovIResource* aResource) {
  NS_ENSURE_ARG(aResource);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIWeakReference> weak;
  rv = NS_GetWeakReference(aResource, getter_AddRefs(weak));
  NS_ENSURE_TRUE_LOGGED(NS_SUCCEEDED(rv) && weak && ns_impl::CanTryAddRef(weak, aResource), "weakReference",
                        NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  mRegistry[Std(id)] = RegistryEntry{weak, aResource};
  // An object made for a row of this thread's load gets the row's values
  // and counts as stored before any lookup can find it.
  if (tPendingLoad && gDataSource) {
    ovPendingLoad& load = *tPendingLoad;
    if (id.Equals(load.id)) {
      rv = gDataSource->StoreRowValues(aResource, std::move(*load.own));
      NS_ENSURE_SUCCESS(rv, rv);
      mPersisted.insert(aResource);
      load.ownDone = true;
      load.ownObject = aResource;
    } else if (id.Equals(load.metadataId)) {
      if (!load.described->empty()) {
        rv = gDataSource->StoreRowValues(aResource, std::move(*load.described));
        NS_ENSURE_SUCCESS(rv, rv);
      }
      mPersisted.insert(aResource);
      load.metadataDone = true;
      load.metadataObject = aResource;
    }
  }
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseService::UnregisterResource(ovIResource* aResource) {
  NS_ENSURE_ARG(aResource);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<nsCOMPtr<nsISupports>> graveyard;
  {
    // The cache goes in the same lock section as the entry: a new object
    // of the id registers before (and keeps the cache) or after (and fills
    // a fresh one), never in between.
    ovMutexLock lock(mLock);
    mPersisted.erase(aResource);
    auto found = mRegistry.find(std::string_view(id.BeginReading(), id.Length()));
    if (found != mRegistry.end()) {
      if (found->second.object != aResource) return NS_OK;  // a newer object keeps the caches
      mRegistry.erase(found);
    }
    // The entry goes even without a data source: a later object at the
    // same address must not count as stored.
    NS_ENSURE_TRUE_LOGGED(gDataSource, "gDataSource", NS_ERROR_UNEXPECTED);
    rv = gDataSource->ForgetResourceLater(aResource, graveyard);
  }
  return rv;
}

NS_IMETHODIMP ovDatabaseService::LookupResource(const nsACString& aId, ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  ovMutexLock lock(mLock);
  auto found = mRegistry.find(std::string_view(aId.BeginReading(), aId.Length()));
  if (found == mRegistry.end()) return NS_ERROR_NOT_AVAILABLE;
  // Only while its count is above zero: a dying object is not revived.
  if (!ns_impl::TryAddRef(found->second.weak, found->second.object)) return NS_ERROR_NOT_AVAILABLE;
  *aResult = found->second.object;
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseService::GetTableInfo(const nsACString& aTable, ovIDatabaseTableInfo** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ENSURE_TRUE_LOGGED(mConnection, "mConnection", NS_ERROR_NOT_INITIALIZED);
  return ovDatabaseReflectTable(mConnection, aTable, aResult);
}

NS_IMETHODIMP ovDatabaseService::SetIdBlockSize(PRUint32 aSize) {
  NS_ENSURE_TRUE_LOGGED(aSize > 0, "size > 0", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mIdLock);
  mIdBlockSize = aSize;
  mQuickBlocks = 0;
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseService::NextResourceId(PRInt64* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // One block at a time for every caller: the lock is held while the
  // block is taken, so no two callers read the same LastId.
  ovMutexLock lock(mIdLock);
  if (mIdsLeft == 0) {
    const auto now = std::chrono::steady_clock::now();
    const bool quick = mLastBlockSize != 0 && now - mBlockTaken < kQuickBlock;
    mQuickBlocks = quick ? mQuickBlocks + 1 : 0;
    PRUint32 size = mIdBlockSize;
    if (mQuickBlocks >= 2) size = std::max(mIdBlockSize, std::min(kMaxIdBlock, mLastBlockSize * 2));
    nsRefPtr<ovInt64ValueCallback> callback = new ovInt64ValueCallback();
    NS_ENSURE_TRUE_LOGGED(callback, "callback", NS_ERROR_OUT_OF_MEMORY);
    nsCString sql("SELECT LastId FROM _Unused_Resource_Id; UPDATE _Unused_Resource_Id SET LastId=LastId+");
    sql.AppendInt(size);
    sql.Append(';');
    nsresult rv = ExecuteSql(sql, nullptr, callback, PR_TRUE);
    NS_ENSURE_SUCCESS(rv, rv);
    PRInt64 first = 0;
    rv = callback->GetValue(&first);
    NS_ENSURE_SUCCESS(rv, rv);
    mNextId = first;
    mIdsLeft = size;
    mLastBlockSize = size;
    mBlockTaken = now;
  }
  *aResult = mNextId++;
  --mIdsLeft;
  if (*aResult > mHighestIdHandedOut) mHighestIdHandedOut = *aResult;
  return NS_OK;
}

NS_IMETHODIMP ovDatabaseService::ResetDatabase() {
  NS_ENSURE_TRUE_LOGGED(mDbFile, "mDbFile", NS_ERROR_UNEXPECTED);
  // The old counter is above every id handed out from the file, also by
  // earlier processes: the new one starts above it.
  PRInt64 lastId = 0;
  nsRefPtr<ovInt64ValueCallback> counter = new ovInt64ValueCallback();
  if (NS_SUCCEEDED(ExecuteSql(nsCString("SELECT LastId FROM _Unused_Resource_Id;"), nullptr, counter, PR_FALSE)))
    counter->GetValue(&lastId);
  nsresult rv = RunOnDatabaseThread([this]() {
    ClearStatementCache();
    mConnection = nullptr;
    return NS_OK;
  });
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mDbFile->Remove(PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString path;
  mDbFile->GetNativePath(path);
  for (const char* suffix : {"-journal", "-wal", "-shm"}) unlink((std::string(path.get()) + suffix).c_str());
  const int fd = ::open(path.get(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  NS_ENSURE_TRUE_LOGGED(fd >= 0, "databaseFile", NS_ERROR_FILE_ACCESS_DENIED);
  ::close(fd);
  static_cast<ovDatabaseInfo*>(mDatabaseInfo.get())->Reset();
  {
    // The old block's ids may have been handed out: drop the block; the
    // new counter starts above every id given so far.
    ovMutexLock lock(mIdLock);
    mIdsLeft = 0;
    if (lastId - 1 > mHighestIdHandedOut) mHighestIdHandedOut = lastId - 1;
  }
  // The emptied file is a new one: the updater only builds its tables.
  mDatabaseIsNew = PR_TRUE;
  rv = EnsureIdTable();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ovDatabaseAutomaticUpdater::Update(this, 0, OV_DATABASE_SCHEMA_VERSION);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "DB update failed with 0x%08x", unsigned(rv));
    return rv;
  }
  mReady = PR_TRUE;
  mErrorKey.Truncate();
  return NS_OK;
}

// ---- writes for the data source ----

nsresult ovDatabaseService::Persist(ovIResource* aResource, PRBool aReplace) {
  NS_ENSURE_ARG(aResource);
  nsresult rv = RefuseWriteWhenNotReady();
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(mSqlGenerator, "mSqlGenerator", NS_ERROR_UNEXPECTED);
  nsCString sql;
  ovSqlParameters params;
  if (aReplace) {
    rv = mSqlGenerator->DeleteResource(aResource, sql, params);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = mSqlGenerator->InsertResource(aResource, nsCString(), sql, params);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ExecuteSql(sql, &params, nullptr, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  return MarkPersisted(aResource, PR_TRUE);
}

nsresult ovDatabaseService::Unpersist(ovIResource* aResource) {
  NS_ENSURE_TRUE_LOGGED(gDataSource, "gDataSource", NS_ERROR_UNEXPECTED);
  NS_ENSURE_TRUE_LOGGED(aResource, "resource", NS_ERROR_INVALID_ARG);
  nsresult rv = RefuseWriteWhenNotReady();
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(mSqlGenerator, "mSqlGenerator", NS_ERROR_UNEXPECTED);
  nsCString id;
  rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString sql;
  ovSqlParameters params;
  // The lists that hold the resource lose it as an item.
  nsCOMPtr<nsISchemaComplexType> type;
  rv = aResource->GetComplexType(getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  // The description by the type's name: the object may hand out the bare
  // schema type.
  nsCOMPtr<ovIResourceDesc> desc = do_QueryInterface(type);
  if (!desc) {
    nsCString typeName;
    nsCOMPtr<ovIResourceDescManager> manager = do_QueryInterface(mDescManager);
    if (manager && NS_SUCCEEDED(ovSqlGenerator::TypeName(type, typeName)))
      manager->GetDescription(typeName, getter_AddRefs(desc));
  }
  nsCOMPtr<ovIResourceDesc> listDesc;
  if (desc && NS_SUCCEEDED(desc->GetListDesc(getter_AddRefs(listDesc))) && listDesc) {
    nsCOMPtr<nsISchemaElement> item;
    rv = listDesc->GetPropertyElement(nsCString("Item"), getter_AddRefs(item));
    NS_ENSURE_SUCCESS(rv, rv);
    nsRefPtr<ovStringListCollector> lists = new ovStringListCollector();
    ovSqlParameters byValue(1);
    byValue[0].value = id;
    rv = ExecuteSql(nsCString("SELECT ResourceId FROM _List_Item WHERE Value=?;"), &byValue, lists, PR_FALSE);
    NS_ENSURE_SUCCESS(rv, rv);
    for (const nsCString& listId : lists->mValues) {
      nsCOMPtr<ovIResource> list;
      if (NS_SUCCEEDED(LookupResource(listId, getter_AddRefs(list))) && list)
        gDataSource->RemoveCachedValue(list, nsCString("Item"), id);
      rv = mSqlGenerator->DeleteValue(nsCString("List"), listId, item, nsCString("Item"), id, sql, params);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  rv = mSqlGenerator->DeleteResource(aResource, sql, params);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ExecuteSql(sql, &params, nullptr, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  return MarkPersisted(aResource, PR_FALSE);
}

// The row a property of aResource lives in: the element declaring it, how
// often it may occur, the resource's id and the declaring type's table name.
nsresult ovDatabaseService::ValueTarget(ovIResource* aResource, const nsACString& aProperty,
                                        nsCOMPtr<nsISchemaElement>& aElement, PRUint32& aMaxOccurs, nsCString& aId,
                                        nsCString& aTypeName) {
  NS_ENSURE_TRUE_LOGGED(mSqlGenerator, "mSqlGenerator", NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsISchemaComplexType> type, declaring;
  nsresult rv = aResource->GetComplexType(getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlSchemaUtils> utils = do_QueryInterface(mSchemaUtils, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = utils->FindElement(type, NS_ConvertUTF8toUTF16(aProperty), getter_AddRefs(declaring), getter_AddRefs(aElement));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = utils->GetElementInfo(aElement, nullptr, nullptr, &aMaxOccurs);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aResource->GetId(aId);
  NS_ENSURE_SUCCESS(rv, rv);
  return ovSqlGenerator::TypeName(declaring, aTypeName);
}

nsresult ovDatabaseService::ValueSql(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue,
                                     nsCString& aSql, ovSqlParameters& aParams) {
  NS_ENSURE_ARG(aResource);
  nsCOMPtr<nsISchemaElement> element;
  PRUint32 maxOccurs = 1;
  nsCString id, typeName;
  nsresult rv = ValueTarget(aResource, aProperty, element, maxOccurs, id, typeName);
  NS_ENSURE_SUCCESS(rv, rv);
  if (maxOccurs < 2)
    rv = mSqlGenerator->UpdateValue(typeName, id, element, aProperty, aValue, aSql, aParams);
  else
    rv = mSqlGenerator->InsertValue(typeName, id, element, aValue, aSql, aParams);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovDatabaseService::SetValue(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue) {
  NS_ENSURE_ARG(aResource);
  nsresult rv = RefuseWriteWhenNotReady();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString sql;
  ovSqlParameters params;
  rv = ValueSql(aResource, aProperty, aValue, sql, params);
  NS_ENSURE_SUCCESS(rv, rv);
  return ExecuteSql(sql, &params, nullptr, PR_FALSE);
}

nsresult ovDatabaseService::SetValues(const std::vector<ovDatabaseValueWrite>& aWrites) {
  if (aWrites.empty()) return NS_OK;
  nsresult rv = RefuseWriteWhenNotReady();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString sql;
  ovSqlParameters params;
  for (const ovDatabaseValueWrite& write : aWrites) {
    rv = ValueSql(write.resource, write.property, write.value, sql, params);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return ExecuteSql(sql, &params, nullptr, PR_TRUE);
}

nsresult ovDatabaseService::RemoveValue(ovIResource* aResource, const nsACString& aProperty,
                                        const nsACString& aValue) {
  NS_ENSURE_ARG(aResource);
  nsresult rv = RefuseWriteWhenNotReady();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISchemaElement> element;
  PRUint32 maxOccurs = 1;
  nsCString id, typeName;
  rv = ValueTarget(aResource, aProperty, element, maxOccurs, id, typeName);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString sql;
  ovSqlParameters params;
  if (maxOccurs < 2)
    rv = mSqlGenerator->UpdateValue(typeName, id, element, aProperty, nsCString(), sql, params);
  else
    rv = mSqlGenerator->DeleteValue(typeName, id, element, aProperty, aValue, sql, params);
  NS_ENSURE_SUCCESS(rv, rv);
  return ExecuteSql(sql, &params, nullptr, PR_FALSE);
}

nsresult ovDatabaseService::InsertChild(ovIResource* aParent, ovIResource* aChild) {
  NS_ENSURE_ARG(aParent);
  NS_ENSURE_ARG(aChild);
  nsresult rv = RefuseWriteWhenNotReady();
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(mSqlGenerator, "mSqlGenerator", NS_ERROR_UNEXPECTED);
  nsCString parentId;
  rv = aParent->GetId(parentId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString sql;
  ovSqlParameters params;
  rv = mSqlGenerator->InsertResource(aChild, parentId, sql, params);
  NS_ENSURE_SUCCESS(rv, rv);
  // The child's rows (its metadata and descendants too) go in together.
  rv = ExecuteSql(sql, &params, nullptr, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  return MarkPersisted(aChild, PR_TRUE);
}

nsresult ovDatabaseService::DeleteChild(ovIResource* aParent, ovIResource* aChild) {
  NS_ENSURE_ARG(aChild);
  nsresult rv = RefuseWriteWhenNotReady();
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(mSqlGenerator, "mSqlGenerator", NS_ERROR_UNEXPECTED);
  nsCString sql;
  ovSqlParameters params;
  rv = mSqlGenerator->DeleteResource(aChild, sql, params);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ExecuteSql(sql, &params, nullptr, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  return MarkPersisted(aChild, PR_FALSE);
}

nsresult ovDatabaseService::LoadValues(ovIResource* aResource, const nsACString& aProperty,
                                       std::vector<nsCString>& aResult) {
  NS_ENSURE_ARG(aResource);
  NS_ENSURE_TRUE_LOGGED(mSqlGenerator, "mSqlGenerator", NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsISchemaComplexType> type, owner;
  nsresult rv = aResource->GetComplexType(getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  ovSqlPropertyMap* map = nullptr;
  rv = mSqlGenerator->GetPropertyMap(type, &map);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = map->GetMultiValuedOwner(aProperty, getter_AddRefs(owner));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString ownerName, id;
  rv = ovSqlGenerator::TypeName(owner, ownerName);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString sql;
  ovSqlParameters params;
  rv = mSqlGenerator->SelectValues(ownerName, id, aProperty, sql, params);
  NS_ENSURE_SUCCESS(rv, rv);
  nsRefPtr<ovStringListCollector> collector = new ovStringListCollector();
  NS_ENSURE_TRUE_LOGGED(collector, "callback", NS_ERROR_OUT_OF_MEMORY);
  rv = ExecuteSql(sql, &params, collector, PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  aResult = std::move(collector->mValues);
  return NS_OK;
}

nsresult ovDatabaseService::LoadChildren(ovIResource* aResource, const nsACString& aNamespace,
                                         const nsACString& aName, nsISchemaComplexType* aChildType,
                                         std::vector<nsCOMPtr<ovIResource>>& aResult) {
  NS_ENSURE_ARG(aResource);
  NS_ENSURE_TRUE_LOGGED(mSqlGenerator, "mSqlGenerator", NS_ERROR_UNEXPECTED);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString sql;
  ovSqlParameters params;
  rv = mSqlGenerator->SelectChildren(EmptyCString(), id, aName, aChildType, sql, params);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<ovDatabaseRow> rows;
  rv = SelectRows(sql, params, rows);
  NS_ENSURE_SUCCESS(rv, rv);
  return ResourcesFromRows(aChildType, rows, aResult);
}

struct ovDatabaseService::RowContext {
  explicit RowContext(nsISchemaComplexType* aType) : type(aType) {}
  nsISchemaComplexType* type;
  nsCString typeName;
  // Found on the first row that needs a new object.
  bool prepared = false;
  ovSqlPropertyMap* map = nullptr;
  nsCOMPtr<ovIResourceWithIdFactory> factory;
  // Whether the value at each place of a row is a column of the type's
  // own tables (else of its metadata), with the name it was found for:
  // the rows of one select share their columns.
  std::vector<std::pair<nsCString, bool>> ownColumns;
};

nsresult ovDatabaseService::ResourcesFromRows(nsISchemaComplexType* aType, std::vector<ovDatabaseRow>& aRows,
                                              std::vector<nsCOMPtr<ovIResource>>& aResult) {
  NS_ENSURE_ARG(aType);
  RowContext context(aType);
  nsresult rv = ovSqlGenerator::TypeName(aType, context.typeName);
  NS_ENSURE_SUCCESS(rv, rv);
  aResult.reserve(aResult.size() + aRows.size());
  for (ovDatabaseRow& row : aRows) {
    nsCOMPtr<ovIResource> resource;
    rv = ResourceFromRow(context, row, getter_AddRefs(resource));
    NS_ENSURE_SUCCESS(rv, rv);
    aResult.push_back(std::move(resource));
  }
  return NS_OK;
}

nsresult ovDatabaseService::ResourcesFromSelect(nsISchemaComplexType* aType, const nsACString& aSql,
                                                const ovSqlParameters& aParams,
                                                std::vector<nsCOMPtr<ovIResource>>& aResult) {
  NS_ENSURE_ARG(aType);
  RowContext context(aType);
  nsresult rv = ovSqlGenerator::TypeName(aType, context.typeName);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(mEventQueue, "mEventQueue", NS_ERROR_NOT_INITIALIZED);
  if (OnDatabaseThread()) {
    std::vector<ovDatabaseRow> rows;
    rv = SelectRows(aSql, aParams, rows);
    NS_ENSURE_SUCCESS(rv, rv);
    return ResourcesFromRows(aType, rows, aResult);
  }
  // The first rows become objects while the database thread reads the
  // rest.
  auto stream = std::make_shared<ovRowStream>();
  nsRefPtr<ovRowCollector> collector = new ovRowCollector(this, stream);
  NS_ENSURE_TRUE_LOGGED(collector, "callback", NS_ERROR_OUT_OF_MEMORY);
  const nsCString sql(aSql);
  std::shared_ptr<ovDatabaseRequestState> request;
  rv = PostToDatabaseThread(
      [this, &sql, &aParams, collector, stream]() {
        const nsresult result = RunStatements(sql, &aParams, collector, PR_FALSE);
        collector->EndStream();
        return result;
      },
      &request, [stream]() { stream->End(); });
  NS_ENSURE_SUCCESS(rv, rv);
  // Every row is taken and the request waited for whatever happens: the
  // work refers to this frame.
  nsresult built = NS_OK;
  std::vector<ovDatabaseRow> rows;
  while (stream->Take(rows, kOvAwakeBeforeSleeping)) {
    for (ovDatabaseRow& row : rows) {
      if (NS_FAILED(built)) break;
      nsCOMPtr<ovIResource> resource;
      built = ResourceFromRow(context, row, getter_AddRefs(resource));
      if (NS_SUCCEEDED(built)) aResult.push_back(std::move(resource));
    }
  }
  rv = WaitForRequest(request);
  NS_ENSURE_SUCCESS(rv, rv);
  return built;
}

nsresult ovDatabaseService::ResourceFromRow(RowContext& aContext, ovDatabaseRow& aRow, ovIResource** aResult) {
  NS_ENSURE_TRUE_LOGGED(gDataSource, "gDataSource", NS_ERROR_UNEXPECTED);
  NS_ENSURE_TRUE_LOGGED(mSqlGenerator, "gSqlGenerator", NS_ERROR_UNEXPECTED);
  // A live object wins over the row's values.
  if (NS_SUCCEEDED(LookupResource(aRow.id, aResult))) return NS_OK;
  // A row of a derived type needs that type's own select.
  if (!aContext.typeName.Equals(aRow.type)) return LoadDerived(aRow.id, aRow.type, aResult);
  nsresult rv;
  if (!aContext.prepared) {
    rv = mSqlGenerator->GetPropertyMap(aContext.type, &aContext.map);
    NS_ENSURE_SUCCESS(rv, rv);
    aContext.factory = do_QueryInterface(mResourceFactory);
    NS_ENSURE_TRUE_LOGGED(aContext.factory, "mResourceFactory", NS_ERROR_UNEXPECTED);
    // The names an earlier select of the type found: checked name by name.
    aContext.map->GetKnownPlaces(aContext.ownColumns);
    aContext.prepared = true;
  }
  ovSqlPropertyMap* map = aContext.map;
  ovIResourceWithIdFactory* factory = aContext.factory;
  // The row's own list keeps the type's columns and the id and becomes
  // the object's table; the metadata's move to a list of their own.
  ovDatabaseRowValues own(std::move(aRow.values)), described;
  std::vector<std::pair<nsCString, bool>>& places = aContext.ownColumns;
  if (places.size() < own.size()) places.resize(own.size());
  size_t describedCount = 0;
  bool learned = false;
  for (size_t i = 0; i < own.size(); ++i) {
    const nsCString& name = own[i].first;
    auto& [knownName, column] = places[i];
    if (knownName.IsEmpty() || !knownName.Equals(name)) {
      PRBool isColumn = PR_FALSE;
      rv = map->IsColumn(name, &isColumn);
      NS_ENSURE_SUCCESS(rv, rv);
      knownName = name;
      column = isColumn;
      learned = true;
    }
    if (!column) ++describedCount;
  }
  if (learned) map->KeepKnownPlaces(places);
  // Room for the metadata's id too, which the cache adds.
  described.reserve(describedCount + 1);
  size_t kept = 0;
  for (size_t i = 0; i < own.size(); ++i) {
    if (!places[i].second)
      described.emplace_back(std::move(own[i]));
    else if (kept++ != i)
      own[kept - 1] = std::move(own[i]);
  }
  own.resize(kept);
  own.emplace_back(nsCString("Id"), aRow.id);
  nsCString metadataId(aRow.id);
  metadataId.AppendLiteral("#metadata");
  ovPendingLoad load{nsCString(aRow.id), metadataId, &own, &described};
  nsCOMPtr<ovIResource> resource;
  {
    ovPendingLoad* outer = tPendingLoad;
    tPendingLoad = &load;
    rv = factory->CreateResourceWithId(aRow.id, aContext.type, getter_AddRefs(resource));
    tPendingLoad = outer;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> metadata;
  resource->GetMetadata(getter_AddRefs(metadata));
  NS_ENSURE_TRUE_LOGGED(described.empty() || metadata, "metadataHashtable", NS_ERROR_UNEXPECTED);
  // The factory handed out a live object (or one made elsewhere): the row
  // fills it now.
  nsCOMPtr<ovIDatabaseCache> dataSource(gDataSource);
  if (!load.ownDone)
    NS_ENSURE_TRUE(NS_SUCCEEDED(dataSource->StoreRowValues(resource, std::move(own))), NS_ERROR_FAILURE);
  if (metadata && !load.metadataDone && !described.empty())
    NS_ENSURE_TRUE(NS_SUCCEEDED(dataSource->StoreRowValues(metadata, std::move(described))), NS_ERROR_FAILURE);
  // Objects registered for this row already count as stored (and are held,
  // so no other object can have their address); only others are added.
  const bool ownCounted = load.ownDone && load.ownObject == resource.get();
  const bool metadataCounted = !metadata || (load.metadataDone && load.metadataObject == metadata.get());
  if (!ownCounted || !metadataCounted) {
    ovMutexLock lock(mLock);
    if (!ownCounted) mPersisted.insert(resource.get());
    if (!metadataCounted) mPersisted.insert(metadata.get());
  }
  return resource.CopyTo(aResult);
}

nsresult ovDatabaseService::LoadDerived(const nsACString& aId, const nsACString& aTypeName, ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_TRUE_LOGGED(mSqlGenerator, "mSqlGenerator", NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsISchemaComplexType> type;
  nsresult rv = ResolveDescription(aTypeName, getter_AddRefs(type));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(type, NS_ERROR_NOT_AVAILABLE);
  nsCString sql;
  ovSqlParameters params;
  rv = mSqlGenerator->SelectById(type, aId, sql, params);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<ovDatabaseRow> rows;
  rv = SelectRows(sql, params, rows);
  NS_ENSURE_SUCCESS(rv, rv);
  if (rows.empty()) return NS_ERROR_NOT_AVAILABLE;
  // The row's own type: a stored type name that names no other type than
  // the one selected, so this cannot recurse.
  nsCString selected;
  rv = ovSqlGenerator::TypeName(type, selected);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(selected.Equals(rows[0].type), NS_ERROR_UNEXPECTED);
  RowContext context(type);
  context.typeName = selected;
  return ResourceFromRow(context, rows[0], aResult);
}

nsresult ovDatabaseService::SelectColumn(const nsACString& aSql, std::vector<nsCString>& aResult) {
  nsRefPtr<ovStringListCollector> collector = new ovStringListCollector();
  nsresult rv = Exec(aSql, nullptr, collector);
  NS_ENSURE_SUCCESS(rv, rv);
  aResult = std::move(collector->mValues);
  return NS_OK;
}

size_t ovDatabaseService::CachedStatementCount() {
  size_t count = 0;
  RunOnDatabaseThread([this, &count]() {
    count = mStatementCache.size();
    return NS_OK;
  });
  return count;
}

nsresult ovDatabaseService::IsPersisted(ovIResource* aResource, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  ovMutexLock lock(mLock);
  *aResult = mPersisted.count(aResource) != 0;
  return NS_OK;
}

nsresult ovDatabaseService::MarkPersisted(ovIResource* aResource, PRBool aFlag) {
  NS_ENSURE_TRUE_LOGGED(gDataSource, "gDataSource", NS_ERROR_UNEXPECTED);
  NS_ENSURE_TRUE_LOGGED(aResource, "resource", NS_ERROR_INVALID_ARG);
  // Iteratively: the resource, its metadata, its children and theirs.
  std::vector<nsCOMPtr<ovIResource>> pending{aResource};
  while (!pending.empty()) {
    nsCOMPtr<ovIResource> current = pending.back();
    pending.pop_back();
    {
      ovMutexLock lock(mLock);
      if (aFlag)
        mPersisted.insert(current.get());
      else
        mPersisted.erase(current.get());
    }
    nsCOMPtr<ovIResource> metadata;
    if (NS_SUCCEEDED(current->GetMetadata(getter_AddRefs(metadata))) && metadata) pending.push_back(metadata);
    std::vector<ovIResource*> children;
    nsresult rv = gDataSource->GetChildObjects(current, children);
    NS_ENSURE_SUCCESS(rv, rv);
    for (ovIResource* child : children) {
      pending.emplace_back(child);
      NS_IF_RELEASE(child);
    }
  }
  return NS_OK;
}
