/*
 * Adds protocol information to a series of resources, one after another, as a process driven by a
 * background runner. Run creates the runner and stores it with the enumerator, and the control
 * calls, Start among them, are then handed to that runner. Each loop step takes one resource,
 * pauses the runner and calls the registrar; OnAsyncResult later counts the resource and resumes,
 * or cancels on failure. The fields are shared under mLock and copied out before methods are
 * called on them.
 */
#include "ovProtocolDataAppender.h"

#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovIResource.h"
#include "ovLog.h"

#define OV_LOG_MODULE "hashing"

// The map is written out because nsISupports is reachable through several bases. The ambiguous
// entry fixes the one that answers for it, so that identity comparisons always see the same
// pointer.
NS_IMPL_ADDREF(ovProtocolDataAppender)
NS_IMPL_RELEASE(ovProtocolDataAppender)
NS_INTERFACE_MAP_BEGIN(ovProtocolDataAppender)
  NS_INTERFACE_MAP_ENTRY(ovIProtocolDataAppender)
  NS_INTERFACE_MAP_ENTRY(ovIBackgroundProcessControl)
  NS_INTERFACE_MAP_ENTRY(ovIBackgroundProcess)
  NS_INTERFACE_MAP_ENTRY(ovIOperationListener)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, ovIProtocolDataAppender)
NS_INTERFACE_MAP_END

nsCOMPtr<ovIBackgroundProcessRunner> ovProtocolDataAppender::Runner() {
  // The returned strong reference keeps the runner alive after the lock is released. Callers use
  // it without mLock, so a runner that calls back into this object does not meet a lock held by
  // its own caller.
  ovMutexLock lock(mLock);
  return mRunner;
}

// ---- control, passed to the runner ----

NS_IMETHODIMP ovProtocolDataAppender::Cancel(nsresult aResult) {
  // No runner exists until Run has succeeded, so this and the other control calls return
  // NS_ERROR_NOT_INITIALIZED before that.
  nsCOMPtr<ovIBackgroundProcessRunner> runner = Runner();
  NS_ENSURE_TRUE(runner, NS_ERROR_NOT_INITIALIZED);
  return runner->Cancel(aResult);
}
NS_IMETHODIMP ovProtocolDataAppender::Pause() {
  nsCOMPtr<ovIBackgroundProcessRunner> runner = Runner();
  NS_ENSURE_TRUE(runner, NS_ERROR_NOT_INITIALIZED);
  return runner->Pause();
}
NS_IMETHODIMP ovProtocolDataAppender::Resume() {
  nsCOMPtr<ovIBackgroundProcessRunner> runner = Runner();
  NS_ENSURE_TRUE(runner, NS_ERROR_NOT_INITIALIZED);
  return runner->Resume();
}
NS_IMETHODIMP ovProtocolDataAppender::AddProgressSink(ovIBackgroundProcessProgressSink* aSink) {
  nsCOMPtr<ovIBackgroundProcessRunner> runner = Runner();
  NS_ENSURE_TRUE(runner, NS_ERROR_NOT_INITIALIZED);
  return runner->AddProgressSink(aSink);
}
NS_IMETHODIMP ovProtocolDataAppender::RemoveProgressSink(ovIBackgroundProcessProgressSink* aSink) {
  nsCOMPtr<ovIBackgroundProcessRunner> runner = Runner();
  NS_ENSURE_TRUE(runner, NS_ERROR_NOT_INITIALIZED);
  return runner->RemoveProgressSink(aSink);
}
NS_IMETHODIMP ovProtocolDataAppender::Start(nsIEventQueue* aQueue) {
  nsCOMPtr<ovIBackgroundProcessRunner> runner = Runner();
  NS_ENSURE_TRUE(runner, NS_ERROR_NOT_INITIALIZED);
  return runner->Start(aQueue);
}

// Prepares the work without starting it; the caller still has to call Start. A second call
// replaces both the enumerator and the runner.
NS_IMETHODIMP ovProtocolDataAppender::Run(nsISimpleEnumerator* aResources) {
  NS_ENSURE_ARG_POINTER(aResources);
  nsresult rv;
  nsCOMPtr<ovIBackgroundProcessRunner> runner = do_CreateInstance(OV_BACKGROUNDPROCESSRUNNER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = runner->SetProcess(this, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  // The fields are set only after SetProcess has succeeded, so a failed Run leaves the earlier
  // state as it was. The lock is taken this late to keep it off while the runner is handed this
  // object.
  ovMutexLock lock(mLock);
  mResources = aResources;
  mRunner = runner;
  return NS_OK;
}

// ---- the process steps ----

NS_IMETHODIMP ovProtocolDataAppender::GetProgress(PRInt64*) { return NS_ERROR_NOT_AVAILABLE; }

NS_IMETHODIMP ovProtocolDataAppender::ProcessInit() {
  nsresult rv;
  nsCOMPtr<ovIDataProtocolRegistrar> registrar = do_GetService(OV_DATAPROTOCOLREGISTRAR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  mRegistrar = registrar;
  // Counting begins again with each initialisation, so the first completed resource reports
  // progress 1.
  mCount = 0;
  return NS_OK;
}

NS_IMETHODIMP ovProtocolDataAppender::GetLoopCondition(PRBool* aContinue) {
  NS_ENSURE_ARG_POINTER(aContinue);
  *aContinue = PR_FALSE;
  nsCOMPtr<nsISimpleEnumerator> resources;
  {
    ovMutexLock lock(mLock);
    resources = mResources;
  }
  // Without an enumerator, as before Run or after ProcessFinish, the answer is a successful "no
  // more", which ends the loop without an error.
  if (!resources) return NS_OK;
  return resources->HasMoreElements(aContinue);
}

NS_IMETHODIMP ovProtocolDataAppender::ProcessLoop(nsISupports** aItem) {
  if (aItem) *aItem = nullptr;
  nsCOMPtr<nsISimpleEnumerator> resources;
  nsCOMPtr<ovIDataProtocolRegistrar> registrar;
  nsCOMPtr<ovIBackgroundProcessRunner> runner;
  {
    ovMutexLock lock(mLock);
    resources = mResources;
    registrar = mRegistrar;
    runner = mRunner;
  }
  NS_ENSURE_TRUE(resources && registrar && runner, NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<nsISupports> next;
  // GetNext moves the enumerator on, so an item that then turns out not to be an ovIResource is
  // already consumed when the step fails.
  nsresult rv = resources->GetNext(getter_AddRefs(next));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> resource = do_QueryInterface(next, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  // The id serves the log alone, so its result is not checked.
  resource->GetId(id);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Adding protocol data, resource %s", id.get());
  // Paused before the registrar can report: its plug-ins run on this same
  // thread after this step, and the completion resumes the runner.
  rv = runner->Pause();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = registrar->appendProtocolInformation(resource, this);
  if (NS_FAILED(rv)) {
    // When the call itself fails, the pause taken above is undone here, and the error then goes
    // back to the runner as the result of the step.
    runner->Resume();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Success here means only that the registrar accepted the resource; it is counted when
  // OnAsyncResult hears of it.
  return NS_OK;
}

NS_IMETHODIMP ovProtocolDataAppender::ProcessFinish(nsresult aCondition, nsISupports** aItem) {
  if (aItem) *aItem = nullptr;
  ovMutexLock lock(mLock);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Protocol information add completed with result 0x%08x for %llu resource(s)",
              aCondition, static_cast<unsigned long long>(mCount));
  // Only the enumerator is dropped. The runner stays, so later control calls still find it.
  mResources = nullptr;
  return NS_OK;
}

NS_IMETHODIMP ovProtocolDataAppender::OnAsyncResult(nsISupports* aSubject, nsISupports*, const char*,
                                                    nsresult aStatus) {
  nsCOMPtr<ovIBackgroundProcessRunner> runner = Runner();
  if (!runner) return NS_OK;
  if (NS_FAILED(aStatus)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Adding protocol data failed with result 0x%08x", aStatus);
    // A failed resource is not counted: if the third of five fails, mCount stays at 2 and the
    // runner is cancelled with that resource's status.
    runner->Cancel(aStatus);
    // A paused runner ends at once on cancel; nothing to resume.
    return NS_OK;
  }
  PRUint64 count;
  {
    ovMutexLock lock(mLock);
    count = ++mCount;
  }
  // Progress is announced before Resume, so this resource is reported before the next step is let
  // go. The local count is used because mLock is no longer held.
  runner->NotifyProgress(aSubject, static_cast<PRInt64>(count));
  runner->Resume();
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Added protocol data, progress is %llu", static_cast<unsigned long long>(count));
  return NS_OK;
}
