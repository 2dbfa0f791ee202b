/*
 * Queues port mappings, then adds them to the router or removes them one at a time, each on its
 * own thread. PlanPortMapping only fills mPlanned; a commit moves entries from its end through
 * mAddingMapping into mCommitted, and a deletion takes entries off the end of mCommitted. The
 * thread that finishes a mapping reports to OnProgress, which starts the next thread or, when the
 * list is empty or a start fails, calls the stored listener. The engine therefore calls listeners
 * on a worker thread, not on the thread that asked.
 */
#include "upnp/enginelinux/ovUPnPLinuxEngine.h"

#include <prnetdb.h>
#include <prthread.h>

#include <cstdlib>
#include <string>

#include "ovLog.h"

#define OV_LOG_MODULE "upnp"

namespace {

// At least 64 KiB; the router calls parse XML on the stack, and the
// sanitizers need more.
constexpr PRUint32 kWorkerStackSize = 256 * 1024;

}  // namespace

// What one worker thread owns. mEngineRef keeps the engine alive while the unjoinable thread runs;
// mEngine is the same object under its concrete type, which OnProgress needs. The mapping and
// factory are copies, so the worker reads them without the lock.
struct ovUPnPLinuxEngine::Work {
  nsCOMPtr<ovIUPnPGenericEngine> mEngineRef;
  ovUPnPLinuxEngine* mEngine;
  ovUPnPMapping mMapping;
  ovUPnPRouterFactory mFactory;
};

NS_IMPL_ISUPPORTS(ovUPnPLinuxEngine, ovIUPnPGenericEngine)

ovUPnPLinuxEngine::ovUPnPLinuxEngine() {
  ovMutexLock lock(mLock);
  // Only stored here: the discovery wait happens when a worker calls the factory.
  mRouterFactory = [] { return OV_NewMiniUPnPRouter(OV_UPNP_DISCOVERY_MS); };
}

void ovUPnPLinuxEngine::SetRouterFactory(ovUPnPRouterFactory aFactory) {
  ovMutexLock lock(mLock);
  mRouterFactory = std::move(aFactory);
}

// With aCount 1 the next StartWorker returns false and the one after it tries a real thread again.
void ovUPnPLinuxEngine::FailWorkerStarts(int aCount) {
  ovMutexLock lock(mLock);
  mFailStarts = aCount;
}

// Contacts no router and does not look for duplicates. A mapping planned while a commit is running
// is picked up by that commit, because ContinueAdding goes on until mPlanned is empty.
NS_IMETHODIMP ovUPnPLinuxEngine::PlanPortMapping(PRInt32 aInternalPort, PRInt32 aExternalPort,
                                                 const PRNetAddr* aLocalAddress, const char* aProtocol) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Planing port mapping external:%d to internal:%d, protocol %s",
              int(aExternalPort), int(aInternalPort), aProtocol ? aProtocol : "");
  ovUPnPMapping mapping;
  mapping.mExternalPort = std::to_string(aExternalPort);
  mapping.mInternalPort = std::to_string(aInternalPort);
  mapping.mProtocol = aProtocol ? aProtocol : "";
  char text[96] = {};
  // Without an address, or when it cannot be formatted, mInternalClient stays empty and the
  // mapping is still planned.
  if (aLocalAddress && PR_NetAddrToString(aLocalAddress, text, sizeof(text)) == PR_SUCCESS)
    mapping.mInternalClient = text;
  mapping.mDescription = OV_UPNP_MAPPING_DESCRIPTION;
  ovMutexLock lock(mLock);
  mPlanned.push_back(std::move(mapping));
  return NS_OK;
}

bool ovUPnPLinuxEngine::StartWorker(bool aAdd, const ovUPnPMapping& aMapping) {
  if (mFailStarts > 0) {
    --mFailStarts;
    return false;
  }
  // Ownership passes to the thread, whose main function deletes the work; it is deleted here only
  // when no thread was created.
  Work* work = new Work{this, this, aMapping, mRouterFactory};
  PRThread* thread = PR_CreateThread(PR_USER_THREAD, aAdd ? &ovUPnPLinuxEngine::AddMain : &ovUPnPLinuxEngine::DeleteMain,
                                     work, PR_PRIORITY_LOW, PR_GLOBAL_THREAD, PR_UNJOINABLE_THREAD, kWorkerStackSize);
  if (!thread) {
    delete work;
    return false;
  }
  return true;
}

// An error returned from here means that aCallback was not stored and will not be called.
NS_IMETHODIMP ovUPnPLinuxEngine::CommitIGDPortMappings(ovIOperationListener* aCallback) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Commiting port mappings to IGD");
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(!mAdding, "!mAdding", NS_ERROR_IN_PROGRESS);
  NS_ENSURE_TRUE_LOGGED(!mPlanned.empty(), "planned mappings", NS_ERROR_NOT_INITIALIZED);
  // Copied rather than moved, so that a failed start leaves the mapping in mPlanned for a later
  // commit.
  ovUPnPMapping mapping = mPlanned.back();
  if (!StartWorker(true, mapping)) {
    NS_LOG_FAILED_CHECK("NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", NS_ERROR_FAILURE);
    return NS_ERROR_FAILURE;
  }
  // The new worker may already be running, but its final report needs mLock, so it cannot be
  // handled before these fields are set.
  mPlanned.pop_back();
  mAddingMapping = std::move(mapping);
  mAdding = true;
  mMadeThisCommit = 0;
  mCommitCallback = aCallback;
  return NS_OK;
}

NS_IMETHODIMP ovUPnPLinuxEngine::DeleteAllIGDPortMappings(ovIOperationListener* aCallback) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Deleting all port mappings from IGD");
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(!mDeleting, "!mDeleting", NS_ERROR_IN_PROGRESS);
  NS_ENSURE_TRUE_LOGGED(!mCommitted.empty(), "committed mappings", NS_ERROR_NOT_INITIALIZED);
  if (!StartWorker(false, mCommitted.back())) {
    NS_LOG_FAILED_CHECK("NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", NS_ERROR_FAILURE);
    return NS_ERROR_FAILURE;
  }
  // The worker has its own copy. The entry is dropped before the router answers, so a refused
  // removal is not tried again.
  mCommitted.pop_back();
  mDeleting = true;
  mDeleteCallback = aCallback;
  return NS_OK;
}

NS_IMETHODIMP ovUPnPLinuxEngine::GetCommittedPort(const char* aProtocol, PRInt32* aExternalPort) {
  NS_ENSURE_TRUE(aProtocol && aExternalPort, NS_ERROR_INVALID_POINTER);
  *aExternalPort = -1;
  ovMutexLock lock(mLock);
  // Newest first, so a later mapping hides an older one of the same protocol. Without a match the
  // result is -1 with NS_OK.
  for (auto it = mCommitted.rbegin(); it != mCommitted.rend(); ++it) {
    if (it->mProtocol == aProtocol) {
      *aExternalPort = PRInt32(std::atoi(it->mExternalPort.c_str()));
      break;
    }
  }
  return NS_OK;
}

// Reports (33, 0), (33, 1), (33, 2) and then (34, status). A missing factory or router counts as
// -1 and so ends as NS_ERROR_FAILURE.
void ovUPnPLinuxEngine::AddMain(void* aWork) {
  Work* work = static_cast<Work*>(aWork);
  PR_SetCurrentThreadName("AddMap");
  work->mEngine->OnProgress(OV_UPNP_ADD_PROGRESS, 0);
  std::unique_ptr<ovUPnPRouter> router = work->mFactory ? work->mFactory() : nullptr;
  work->mEngine->OnProgress(OV_UPNP_ADD_PROGRESS, 1);
  int result = router ? router->AddPortMapping(work->mMapping) : -1;
  work->mEngine->OnProgress(OV_UPNP_ADD_PROGRESS, 2);
  // Let go before the final report, because that report may start the next worker or run the
  // listener.
  router.reset();
  work->mEngine->OnProgress(OV_UPNP_ADD_DONE, result == 0 ? NS_OK : NS_ERROR_FAILURE);
  // Must come last: the reference in work keeps the engine alive through OnProgress.
  delete work;
}

// Mirrors AddMain with codes 129 and 130, including the order of router release, final report and
// delete.
void ovUPnPLinuxEngine::DeleteMain(void* aWork) {
  Work* work = static_cast<Work*>(aWork);
  PR_SetCurrentThreadName("DelMap");
  work->mEngine->OnProgress(OV_UPNP_DELETE_PROGRESS, 0);
  std::unique_ptr<ovUPnPRouter> router = work->mFactory ? work->mFactory() : nullptr;
  work->mEngine->OnProgress(OV_UPNP_DELETE_PROGRESS, 1);
  int result = router ? router->DeletePortMapping(work->mMapping) : -1;
  work->mEngine->OnProgress(OV_UPNP_DELETE_PROGRESS, 2);
  router.reset();
  work->mEngine->OnProgress(OV_UPNP_DELETE_DONE, result == 0 ? NS_OK : NS_ERROR_FAILURE);
  delete work;
}

// Step codes are only logged. The two final codes update the state in an inner scope, because the
// Continue methods take mLock themselves.
void ovUPnPLinuxEngine::OnProgress(PRUint32 aCode, nsresult aStatus) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "UPnP worker progress (%u, 0x%08x)", unsigned(aCode), unsigned(aStatus));
  if (aCode == OV_UPNP_ADD_DONE) {
    {
      ovMutexLock lock(mLock);
      mAdding = false;
      if (NS_SUCCEEDED(aStatus)) {
        mCommitted.push_back(mAddingMapping);
        ++mMadeThisCommit;
      }
    }
    ContinueAdding();
  } else if (aCode == OV_UPNP_DELETE_DONE) {
    {
      ovMutexLock lock(mLock);
      mDeleting = false;
    }
    // A removal the router refused does not stop the walk.
    ContinueDeleting();
  }
}

// Runs on the worker that has just reported, and either hands over to a new worker or ends the
// commit.
void ovUPnPLinuxEngine::ContinueAdding() {
  nsCOMPtr<ovIOperationListener> callback;
  nsresult status;
  {
    ovMutexLock lock(mLock);
    if (!mPlanned.empty()) {
      ovUPnPMapping mapping = mPlanned.back();
      if (StartWorker(true, mapping)) {
        mPlanned.pop_back();
        mAddingMapping = std::move(mapping);
        mAdding = true;
        return;
      }
      // The rest cannot be tried: they stay unmapped, and the commit ends
      // with what was made.
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Cannot start the next port mapping, %u left undone",
                     unsigned(mPlanned.size()));
      mPlanned.clear();
    }
    // One success is enough: with UDP refused and TCP made the count is 1 and the commit reports
    // NS_OK, so listeners must ask GetCommittedPort about each protocol.
    status = mMadeThisCommit > 0 ? NS_OK : NS_ERROR_FAILURE;
    // Taken out under the lock but called after it, since a listener may call back into
    // GetCommittedPort, which locks mLock.
    callback.swap(mCommitCallback);
  }
  if (callback) callback->OnAsyncResult(static_cast<ovIUPnPGenericEngine*>(this), nullptr, OV_UPNP_COMMIT_OPERATION, status);
}

// With three committed mappings, DeleteAllIGDPortMappings starts the first removal and this starts
// the other two; the third report finds the list empty and calls the listener.
void ovUPnPLinuxEngine::ContinueDeleting() {
  nsCOMPtr<ovIOperationListener> callback;
  nsresult status = NS_OK;
  {
    ovMutexLock lock(mLock);
    if (!mCommitted.empty()) {
      if (StartWorker(false, mCommitted.back())) {
        mCommitted.pop_back();
        mDeleting = true;
        return;
      }
      // What is left stays committed, to be deleted by a later call.
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Cannot start the next port mapping removal, %u left",
                     unsigned(mCommitted.size()));
      status = NS_ERROR_FAILURE;
    }
    callback.swap(mDeleteCallback);
  }
  if (callback) callback->OnAsyncResult(static_cast<ovIUPnPGenericEngine*>(this), nullptr, OV_UPNP_DELETE_OPERATION, status);
}
