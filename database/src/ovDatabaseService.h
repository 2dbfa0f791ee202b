// The database service (see include/ovIDatabaseService.h) with the
// operations the data source and the import target call directly through
// gDatabaseService. Each of those runs its SQL on the database thread and
// waits; none may be called on the database thread itself, except
// ExecDirect and Exec, which are for code already running there.
#ifndef OV_DATABASE_SRC_OVDATABASESERVICE_H_
#define OV_DATABASE_SRC_OVDATABASESERVICE_H_

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <prthread.h>

#include "core/src/ovLocks.h"
#include "database/src/ovDatabaseStore.h"
#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "ovIDatabaseService.h"
#include "ovIResourceIdGenerator.h"

class nsIEventQueue;
class nsIFile;
class nsISchemaComplexType;
class nsISchemaElement;
class nsIWeakReference;
class ovDatabaseInfo;
class ovSqlGenerator;
struct ovDatabaseRequestState;
struct ovDatabaseRequestCounts;

class ovDatabaseService final : public ovIDatabaseService,
                                public ovIResourceIdCounter,
                                public nsIObserver {
 public:
  NS_DECL_ISUPPORTS

  ovDatabaseService();
  nsresult Init();

  // Milliseconds a statement waits for another connection's lock, unless
  // the preference "ovelandi.database_busy_timeout" says otherwise.
  static constexpr PRInt32 kDefaultBusyTimeoutMs = 5000;

  // ovIDatabaseService
  NS_IMETHOD GetDatabaseInfo(ovIDatabaseInfo** aResult) override;
  NS_IMETHOD GetConnection(mozIStorageConnection** aResult) override;
  NS_IMETHOD IsReady(PRBool* aResult) override;
  NS_IMETHOD GetErrorKey(nsACString& aResult) override;
  NS_IMETHOD ExecuteQuery(ovIResourceQuery* aQuery, nsISimpleEnumerator** aResult) override;
  NS_IMETHOD CountQuery(ovIResourceQuery* aQuery, PRInt64* aResult) override;
  NS_IMETHOD QueryExists(ovIResourceQuery* aQuery, PRBool* aResult) override;
  NS_IMETHOD DeleteQuery(ovIResourceQuery* aQuery) override;
  NS_IMETHOD ResourceExists(const nsACString& aId, PRBool* aResult) override;
  NS_IMETHOD GetResource(const nsACString& aId, ovIResource** aResult) override;
  NS_IMETHOD RegisterResource(ovIResource* aResource) override;
  NS_IMETHOD UnregisterResource(ovIResource* aResource) override;
  NS_IMETHOD LookupResource(const nsACString& aId, ovIResource** aResult) override;
  NS_IMETHOD GetTableInfo(const nsACString& aTable, ovIDatabaseTableInfo** aResult) override;
  NS_IMETHOD SetIdBlockSize(PRUint32 aSize) override;
  // Also ovIResourceIdCounter's.
  NS_IMETHOD NextResourceId(PRInt64* aResult) override;
  NS_IMETHOD ResetDatabase() override;

  NS_DECL_NSIOBSERVER

  // The database file; NS_ERROR_UNEXPECTED before opening.
  nsresult GetDbFile(nsIFile** aResult);

  // Runs aSql (statements ended by ";") on the database thread and waits.
  // aParams are consumed in order across the statements; aCallback sees
  // every row. With aTransaction the whole text is one BEGIN IMMEDIATE ...
  // COMMIT (rolled back on failure). Not on the database thread.
  nsresult ExecuteSql(const nsACString& aSql, const ovSqlParameters* aParams,
                      ovIStatementCallback* aCallback, PRBool aTransaction);
  nsresult ExecSimple(const nsACString& aSql);
  nsresult ExecWithParameter(const nsACString& aSql, const nsACString& aValue);
  // Database thread only: runs every statement but the last and returns
  // the last prepared and bound, unexecuted.
  nsresult ExecDirect(const nsACString& aSql, const ovSqlParameters* aParams,
                      mozIStorageStatement** aResult);
  // Database thread only: ExecuteSql's work without the wait.
  nsresult Exec(const nsACString& aSql, const ovSqlParameters* aParams,
                ovIStatementCallback* aCallback);
  // Database thread only: a transaction around Exec.
  nsresult RunStatements(const nsACString& aSql, const ovSqlParameters* aParams,
                         ovIStatementCallback* aCallback, PRBool aTransaction);

  // Row writes for the data source: the resource's rows with its metadata
  // and children (aReplace deletes the old rows first), in one transaction.
  nsresult Persist(ovIResource* aResource, PRBool aReplace);
  nsresult Unpersist(ovIResource* aResource);
  nsresult SetValue(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue);
  // The SQL of one SetValue, appended to aSql and aParams.
  nsresult ValueSql(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue, nsCString& aSql,
                    ovSqlParameters& aParams);
  // The writes of several SetValue calls in one transaction.
  nsresult SetValues(const std::vector<ovDatabaseValueWrite>& aWrites);
  nsresult RemoveValue(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue);
  nsresult InsertChild(ovIResource* aParent, ovIResource* aChild);
  nsresult DeleteChild(ovIResource* aParent, ovIResource* aChild);
  nsresult LoadValues(ovIResource* aResource, const nsACString& aProperty, std::vector<nsCString>& aResult);
  // Appends to aResult with a reference each.
  nsresult LoadChildren(ovIResource* aResource, const nsACString& aNamespace, const nsACString& aName,
                        nsISchemaComplexType* aChildType, std::vector<nsCOMPtr<ovIResource>>& aResult);
  nsresult IsPersisted(ovIResource* aResource, PRBool* aResult);
  nsresult MarkPersisted(ovIResource* aResource, PRBool aFlag);

  // For the schema updater (database thread).
  nsresult SyncSchemaTables(const nsACString& aNamespace);
  PRBool IsDatabaseNew() const { return mDatabaseIsNew; }
  ovIDatabaseInfo* DatabaseInfo() const { return mDatabaseInfo; }
  // Runs aWork on the database thread and waits for its result (in place
  // when called there).
  nsresult RunOnDatabaseThread(const std::function<nsresult()>& aWork);
  // Posts aWork to the database thread and returns at once; WaitForRequest
  // gives its result. The caller may go on preparing what the work waits
  // for meanwhile, but must not itself wait on the database thread before
  // WaitForRequest (the work may be waiting on the caller). Not on the
  // database thread.
  nsresult PostToDatabaseThread(const std::function<nsresult()>& aWork,
                                std::shared_ptr<ovDatabaseRequestState>* aRequest);
  static nsresult WaitForRequest(const std::shared_ptr<ovDatabaseRequestState>& aRequest);
  // Whether the work ran, or was dropped unrun (a dying queue).
  static bool IsRequestFinished(const std::shared_ptr<ovDatabaseRequestState>& aRequest);
  // Database thread only: column 0 of every row of aSql.
  nsresult SelectColumn(const nsACString& aSql, std::vector<nsCString>& aResult);
  // Prepared statements held now (bounded).
  size_t CachedStatementCount();
  // The names of the columns from the third on of aStatement, read once
  // while it stays cached; NS_ERROR_NOT_AVAILABLE unless it is the
  // statement prepared last. Database thread only.
  nsresult ResourceColumnNames(mozIStorageStatement* aStatement,
                               std::shared_ptr<const std::vector<nsCString>>* aResult);

  // Turns plain rows of a resource select into objects, on the calling
  // thread: live objects win over the row's values. The rows' values are
  // taken (moved from).
  nsresult ResourcesFromRows(nsISchemaComplexType* aType, std::vector<ovDatabaseRow>& aRows,
                             std::vector<nsCOMPtr<ovIResource>>& aResult);
  nsresult ResolveDescription(const nsACString& aTypeName, nsISchemaComplexType** aResult);
  // The plain rows of a select whose first two columns are the type and
  // the id; any thread (the select runs on the database thread).
  nsresult SelectRows(const nsACString& aSql, const ovSqlParameters& aParams, std::vector<ovDatabaseRow>& aRows);
  // The plain rows of a query's results and its item type; no objects.
  nsresult QueryRows(ovIResourceQuery* aQuery, nsISchemaComplexType** aItemType, std::vector<ovDatabaseRow>& aRows);
  // The data source's store over this service, with a reference (to the
  // service: the store is part of it). Any thread.
  void GetStore(ovIDatabaseStore** aResult);

 private:
  ~ovDatabaseService() override;

  nsresult Open();
  nsresult CheckSchemaVersion();
  nsresult EnsureIdTable();
  nsresult OpenConnection();
  void ReadBusyTimeout();
  nsresult PrepareCached(std::string_view aSql, mozIStorageStatement** aResult);
  // aCopy: SQLite keeps copies of the values (else it points into aParams
  // until the bindings are cleared).
  nsresult BindParameters(mozIStorageStatement* aStatement, const ovSqlParameters* aParams, size_t* aOffset,
                          PRBool aCopy);
  // What turning rows of one type into objects needs, found once for all
  // the rows of a select.
  struct RowContext;
  nsresult ResourceFromRow(RowContext& aContext, ovDatabaseRow& aRow, ovIResource** aResult);
  nsresult LoadDerived(const nsACString& aId, const nsACString& aTypeName, ovIResource** aResult);
  // The objects of a select's rows, made while the rows are read; appends
  // to aResult (nothing usable on failure).
  nsresult ResourcesFromSelect(nsISchemaComplexType* aType, const nsACString& aSql, const ovSqlParameters& aParams,
                               std::vector<nsCOMPtr<ovIResource>>& aResult);
  nsresult PostToDatabaseThread(const std::function<nsresult()>& aWork,
                                std::shared_ptr<ovDatabaseRequestState>* aRequest,
                                const std::function<void()>& aDropped);
  nsresult RefuseWriteWhenNotReady();
  nsresult ValueTarget(ovIResource* aResource, const nsACString& aProperty, nsCOMPtr<nsISchemaElement>& aElement,
                       PRUint32& aMaxOccurs, nsCString& aId, nsCString& aTypeName);
  void ClearStatementCache();
  PRBool OnDatabaseThread();

  nsCOMPtr<nsIEventQueue> mEventQueue;
  nsCOMPtr<mozIStorageConnection> mConnection;  // database thread
  nsCOMPtr<ovIDatabaseInfo> mDatabaseInfo;
  nsCOMPtr<nsISupports> mSchemaUtils;
  ovSqlGenerator* mSqlGenerator = nullptr;  // owned
  nsCOMPtr<nsIFile> mDbFile;
  nsCOMPtr<nsISupports> mSchemaCache;
  nsCOMPtr<nsISupports> mDescManager;
  nsCOMPtr<nsISupports> mResourceFactory;

  // Bounded, least recently used first out; database thread only. Found
  // by the caller's text without a key made of it.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view aText) const { return std::hash<std::string_view>()(aText); }
  };
  struct CachedStatement {
    std::string text;
    nsCOMPtr<mozIStorageStatement> statement;
    // The names of its columns from the third on, once a resource row
    // collector asked for them.
    std::shared_ptr<const std::vector<nsCString>> resourceColumns;
    int columnsPrepared;  // the statement's count of preparations again then
  };
  std::list<CachedStatement> mStatementLru;
  std::unordered_map<std::string, decltype(mStatementLru)::iterator, TextHash, std::equal_to<>> mStatementCache;

  struct RegistryEntry {
    nsCOMPtr<nsIWeakReference> weak;
    ovIResource* object;  // no reference; valid while weak resolves
  };
  ovMutex mLock;
  // Made with the service, gone with it; counts the service's references.
  ovIDatabaseStore* mStore = nullptr;
  // Looked up by the caller's id text, without a key made of it.
  std::unordered_map<std::string, RegistryEntry, TextHash, std::equal_to<>> mRegistry OV_GUARDED_BY(mLock);
  std::unordered_set<ovIResource*> mPersisted OV_GUARDED_BY(mLock);

  PRBool mReady = PR_TRUE;
  nsCString mErrorKey;
  ovMutex mIdLock;
  PRUint32 mIdBlockSize OV_GUARDED_BY(mIdLock) = 10;
  PRInt64 mNextId OV_GUARDED_BY(mIdLock) = 0;
  PRUint32 mIdsLeft OV_GUARDED_BY(mIdLock) = 0;
  // Blocks used up back to back (each within kQuickBlock of being taken):
  // from the third on, each takes twice the ids of the one before, up to
  // kMaxIdBlock, so that a bulk creation (an import) commits a block now
  // and then rather than every few resources.
  PRUint32 mQuickBlocks OV_GUARDED_BY(mIdLock) = 0;
  PRUint32 mLastBlockSize OV_GUARDED_BY(mIdLock) = 0;
  std::chrono::steady_clock::time_point mBlockTaken OV_GUARDED_BY(mIdLock);
  PRInt64 mHighestIdHandedOut OV_GUARDED_BY(mIdLock) = 0;
  PRBool mDatabaseIsNew = PR_FALSE;
  PRThread* mDatabaseThread = nullptr;
  std::shared_ptr<ovDatabaseRequestCounts> mRequestCounts;
  // How long a statement waits for another connection's lock before it
  // fails busy; read from the preferences when the profile is opened.
  PRInt32 mBusyTimeoutMs = kDefaultBusyTimeoutMs;
};

#endif  // OV_DATABASE_SRC_OVDATABASESERVICE_H_
