/*
 * Deletes stored resources in the background, one work item per runner step. UnpersistQuery or
 * UnpersistResources prepares the work and a runner, and Start lets that runner go; its calls
 * arrive through Steps at ProcessInit, GetLoopCondition, ProcessLoop and ProcessFinish. A query is
 * executed and turned into the work list in ProcessInit, while given resources are listed during
 * preparation. The work list can grow during the run, because a deleted list adds its items to it.
 */
#include "database/src/ovBackgroundUnpersister.h"

#include "nsComponentManagerUtils.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIResource.h"
#include "ovIResourceAdapter.h"
#include "ovIResourceDesc.h"
#include "ovIResourceList.h"
#include "resource/src/ovResourceServices.h"

#define OV_LOG_MODULE "unpersister"

NS_IMPL_ISUPPORTS(ovBackgroundUnpersister, ovIBackgroundUnpersister, ovIBackgroundProcessControl, ovIBackgroundProcess)

NS_IMPL_ISUPPORTS(ovBackgroundUnpersister::Steps, ovIBackgroundProcess)

NS_IMETHODIMP ovBackgroundUnpersister::Steps::GetProgress(PRInt64* aTotal) {
  // After Detach this gives the same code the unpersister itself gives for an unknown total, but
  // leaves aTotal untouched.
  NS_ENSURE_TRUE(mTarget, NS_ERROR_NOT_AVAILABLE);
  return mTarget->GetProgress(aTotal);
}

NS_IMETHODIMP ovBackgroundUnpersister::Steps::ProcessInit() {
  NS_ENSURE_TRUE(mTarget, NS_ERROR_UNEXPECTED);
  return mTarget->ProcessInit();
}

NS_IMETHODIMP ovBackgroundUnpersister::Steps::GetLoopCondition(PRBool* aContinue) {
  NS_ENSURE_TRUE(mTarget, NS_ERROR_UNEXPECTED);
  return mTarget->GetLoopCondition(aContinue);
}

NS_IMETHODIMP ovBackgroundUnpersister::Steps::ProcessLoop(nsISupports** aItem) {
  NS_ENSURE_TRUE(mTarget, NS_ERROR_UNEXPECTED);
  return mTarget->ProcessLoop(aItem);
}

NS_IMETHODIMP ovBackgroundUnpersister::Steps::ProcessFinish(nsresult aCondition, nsISupports** aItem) {
  // The result is taken before the hold is dropped, since dropping it can destroy the target. A
  // missing target counts as success because there is no work left to release.
  nsresult rv = mTarget ? mTarget->ProcessFinish(aCondition, aItem) : NS_OK;
  mHeld = nullptr;  // may be the unpersister's last reference
  return rv;
}

// The runner can keep Steps alive longer than this object, and Steps points back with a plain
// pointer. After Detach a late init or loop call gets an error instead of following a dangling
// pointer.
ovBackgroundUnpersister::~ovBackgroundUnpersister() {
  ovMutexLock lock(mLock);
  if (mSteps) mSteps->Detach();
}

// Returns a reference of its own, so callers use the runner after the lock is released. It is null
// until MakeRunner has succeeded, which the control methods report as NS_ERROR_NULL_POINTER.
nsCOMPtr<ovIBackgroundProcessRunner> ovBackgroundUnpersister::Runner() {
  ovMutexLock lock(mLock);
  return mRunner;
}

// --- control, forwarded to the runner ---

NS_IMETHODIMP ovBackgroundUnpersister::Cancel(nsresult aResult) {
  nsCOMPtr<ovIBackgroundProcessRunner> runner = Runner();
  NS_ENSURE_TRUE(runner, NS_ERROR_NULL_POINTER);
  return runner->Cancel(aResult);
}

NS_IMETHODIMP ovBackgroundUnpersister::Pause() {
  nsCOMPtr<ovIBackgroundProcessRunner> runner = Runner();
  NS_ENSURE_TRUE(runner, NS_ERROR_NULL_POINTER);
  return runner->Pause();
}

NS_IMETHODIMP ovBackgroundUnpersister::Resume() {
  nsCOMPtr<ovIBackgroundProcessRunner> runner = Runner();
  NS_ENSURE_TRUE(runner, NS_ERROR_NULL_POINTER);
  return runner->Resume();
}

NS_IMETHODIMP ovBackgroundUnpersister::AddProgressSink(ovIBackgroundProcessProgressSink* aSink) {
  nsCOMPtr<ovIBackgroundProcessRunner> runner = Runner();
  NS_ENSURE_TRUE(runner, NS_ERROR_NULL_POINTER);
  return runner->AddProgressSink(aSink);
}

NS_IMETHODIMP ovBackgroundUnpersister::RemoveProgressSink(ovIBackgroundProcessProgressSink* aSink) {
  nsCOMPtr<ovIBackgroundProcessRunner> runner = Runner();
  NS_ENSURE_TRUE(runner, NS_ERROR_NULL_POINTER);
  return runner->RemoveProgressSink(aSink);
}

NS_IMETHODIMP ovBackgroundUnpersister::Start(nsIEventQueue* aQueue) {
  nsCOMPtr<ovIBackgroundProcessRunner> runner;
  nsCOMPtr<Steps> steps;
  {
    // Both are read under one lock. MakeRunner sets them together, so a runner that is not null
    // also vouches for steps, which gets no check of its own.
    ovMutexLock lock(mLock);
    runner = mRunner;
    steps = mSteps;
  }
  NS_ENSURE_TRUE(runner, NS_ERROR_NULL_POINTER);
  // Held before the first step can run; a refused start holds nothing.
  steps->Hold();
  nsresult rv = runner->Start(aQueue);
  if (NS_FAILED(rv)) steps->Drop();
  return rv;
}

// --- preparing ---

nsresult ovBackgroundUnpersister::MakeRunner(PRBool aFlag) {
  mFlag = aFlag;
  nsresult rv;
  nsCOMPtr<ovIBackgroundProcessRunner> runner = do_CreateInstance(OV_BACKGROUNDPROCESSRUNNER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<Steps> steps = new Steps(this);
  rv = runner->SetProcess(steps, PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  // Published last, once the runner has accepted its process: after an earlier failure both fields
  // keep their old values, and no control call sees a half-made runner.
  ovMutexLock lock(mLock);
  mRunner = runner;
  mSteps = steps;
  return NS_OK;
}

NS_IMETHODIMP ovBackgroundUnpersister::UnpersistQuery(ovIResourceQuery* aQuery, PRBool aFlag) {
  NS_ENSURE_TRUE_LOGGED(aQuery, "query", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE(!(mQuery), NS_ERROR_ALREADY_INITIALIZED);
  NS_ENSURE_TRUE(!(mEnum), NS_ERROR_ALREADY_INITIALIZED);
  // Done before mQuery is set, so a failure leaves the two checks above passing and the caller can
  // try again.
  nsresult rv = MakeRunner(aFlag);
  NS_ENSURE_SUCCESS(rv, rv);
  mQuery = aQuery;
  return NS_OK;
}

NS_IMETHODIMP ovBackgroundUnpersister::UnpersistResources(nsISimpleEnumerator* aResources, PRBool aFlag) {
  NS_ENSURE_TRUE_LOGGED(aResources, "enumerator", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE(!(mQuery), NS_ERROR_ALREADY_INITIALIZED);
  NS_ENSURE_TRUE(!(mEnum), NS_ERROR_ALREADY_INITIALIZED);
  nsresult rv;
  // The caller's enumerator is wrapped because UnpersistOne has to add items to the list while the
  // run is reading it.
  nsCOMPtr<ovIAppendingEnumerator> work = do_CreateInstance(OV_APPENDINGENUMERATOR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = work->Add(aResources);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = MakeRunner(aFlag);
  NS_ENSURE_SUCCESS(rv, rv);
  mEnum = work;
  return NS_OK;
}

// --- the process ---

NS_IMETHODIMP ovBackgroundUnpersister::GetProgress(PRInt64* aTotal) {
  if (aTotal) *aTotal = -1;
  return NS_ERROR_NOT_AVAILABLE;  // the total is not known
}

NS_IMETHODIMP ovBackgroundUnpersister::ProcessInit() {
  // No query means that UnpersistResources has already filled mEnum.
  if (!mQuery) return NS_OK;
  nsCOMPtr<ovIDatabaseService> service = ovResourceServices::DatabaseService();
  NS_ENSURE_TRUE_LOGGED(service, "gDatabaseService", NS_ERROR_UNEXPECTED);
  nsresult rv = service->ExecuteQuery(mQuery, getter_AddRefs(mResults));
  NS_ENSURE_SUCCESS(rv, rv);
  mQuery = nullptr;
  nsCOMPtr<ovIAppendingEnumerator> work = do_CreateInstance(OV_APPENDINGENUMERATOR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = work->Add(mResults);
  NS_ENSURE_SUCCESS(rv, rv);
  mEnum = work;
  return NS_OK;
}

NS_IMETHODIMP ovBackgroundUnpersister::GetLoopCondition(PRBool* aContinue) {
  NS_ENSURE_ARG_POINTER(aContinue);
  *aContinue = PR_FALSE;
  NS_ENSURE_TRUE_LOGGED(mEnum, "mEnum", NS_ERROR_FAILURE);
  return mEnum->HasMoreElements(aContinue);
}

NS_IMETHODIMP ovBackgroundUnpersister::ProcessLoop(nsISupports** aItem) {
  NS_ENSURE_ARG_POINTER(aItem);
  *aItem = nullptr;
  NS_ENSURE_TRUE_LOGGED(mEnum, "mEnum", NS_ERROR_FAILURE);
  nsCOMPtr<nsISupports> next;
  nsresult rv = mEnum->GetNext(getter_AddRefs(next));
  NS_ENSURE_SUCCESS(rv, rv);
  // An item that is not a resource fails the step with the query's error.
  nsCOMPtr<ovIResource> resource = do_QueryInterface(next, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return UnpersistOne(resource);
}

// Items of a list are queued, not deleted here. With a list of three items, one step deletes the
// list's own rows and three later steps handle the items, so nested lists need no recursion.
nsresult ovBackgroundUnpersister::UnpersistOne(ovIResource* aResource) {
  nsCOMPtr<ovIDatabaseDataSource> source = ovResourceServices::DataSource();
  NS_ENSURE_TRUE_LOGGED(source, "gDatabaseDataSource", NS_ERROR_UNEXPECTED);
  nsresult rv;
  if (nsCOMPtr<ovIResourceList> list = do_QueryInterface(aResource)) {
    // The items are read before the list's rows go.
    nsCOMPtr<nsISimpleEnumerator> items;
    rv = list->GetItems(getter_AddRefs(items));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = source->Unpersist(aResource);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mEnum->Add(items);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  nsCOMPtr<ovIResourceDesc> desc;
  rv = aResource->GetResourceDesc(getter_AddRefs(desc));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceAdapter> adapter;
  if (desc) {
    rv = desc->GetAdapter(getter_AddRefs(adapter));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // A type outside every adapter chain still has rows to delete.
  if (!adapter) return source->Unpersist(aResource);
  return adapter->Unpersist(aResource, mFlag);
}

NS_IMETHODIMP ovBackgroundUnpersister::ProcessFinish(nsresult, nsISupports** aItem) {
  if (aItem) *aItem = nullptr;
  // The run's condition is ignored: the work is released after a failed run as well.
  mEnum = nullptr;
  mResults = nullptr;
  return NS_OK;
}
