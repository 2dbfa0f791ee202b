/*
 * Brings the platform up and down around a gtest program and hands work to threads through their
 * event queues. SetUp runs in a fixed order: runtime, main queue, the caller's registration, log.
 * TearDown closes the log only after the runtime is down. A posted function travels in a heap
 * event that owns it until the destroy callback frees both. QueueThread publishes its queue before
 * its constructor returns, and Run posts there and polls a flag.
 */
#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "nsIComponentRegistrar.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovLog.h"
#include "plevent.h"
#include "module/ovModuleProxies.h"

namespace ovtest {

namespace {

// mEvent must stay the first member: the callbacks receive a PLEvent pointer and cast it straight
// back to FunctionEvent.
struct FunctionEvent {
  PLEvent mEvent;
  std::function<void()> mWork;
  static void* Handle(PLEvent* aEvent) {
    reinterpret_cast<FunctionEvent*>(aEvent)->mWork();
    return nullptr;
  }
  static void Destroy(PLEvent* aEvent) { delete reinterpret_cast<FunctionEvent*>(aEvent); }
};

}  // namespace

void RegisterRows(const nsModuleComponentInfo* aRows, size_t aCount) {
  OV_RegisterModuleProxies();  // as the module's constructor does
  nsCOMPtr<nsIComponentRegistrar> registrar;
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
  for (size_t i = 0; i < aCount; ++i) {
    const nsModuleComponentInfo& row = aRows[i];
    nsCOMPtr<nsIGenericFactory> factory;
    ASSERT_EQ(NS_NewGenericFactory(getter_AddRefs(factory), &row), NS_OK);
    ASSERT_EQ(registrar->RegisterFactory(row.mCID, row.mDescription, row.mContractID, factory), NS_OK)
        << row.mDescription;
  }
}

void OpenTestLog(LogDir*& aDir) {
  // Assigned before the checks, so the caller holds the directory and can delete it even when a
  // check fails.
  aDir = new LogDir();
  ASSERT_FALSE(aDir->Path().empty());
  ASSERT_EQ(OV_LogInit(aDir->Path().c_str(), 64u << 20, 20), PR_SUCCESS);
  OV_LogSetOutputSeverity(OV_LOG_MARROW);
}

std::vector<LogLine> FindLogged(LogDir* aDir, const std::string& aModule, const std::string& aNeedle) {
  std::vector<LogLine> found;
  if (!aDir) return found;
  for (const std::string& name : aDir->Names())
    for (LogLine& line : LogLines(aDir->Read(name), aNeedle))
      if (line.module == aModule && line.text.find(aNeedle) != std::string::npos) found.push_back(line);
  return found;
}

void RuntimeEnvironment::SetUp() {
  ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
  nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  ASSERT_TRUE(service);
  ASSERT_EQ(service->CreateThreadEventQueue(), NS_OK);
  // The raw member receives an owned reference, which TearDown drops.
  ASSERT_EQ(service->GetThreadEventQueue(NS_CURRENT_THREAD, &mMainQueue), NS_OK);
  if (mRegister) {
    // An ASSERT inside mRegister returns from mRegister alone; the wrapper makes SetUp stop as
    // well.
    ASSERT_NO_FATAL_FAILURE(mRegister());
  }
  ASSERT_NO_FATAL_FAILURE(OpenTestLog(mLogDir));
}

void RuntimeEnvironment::TearDown() {
  NS_IF_RELEASE(mMainQueue);
  NS_ShutdownXPCOM(nullptr);
  OV_LogClose();
  delete mLogDir;
  mLogDir = nullptr;
}

bool PumpQueueUntil(nsIEventQueue* aQueue, const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout) {
  auto deadline = std::chrono::steady_clock::now() + aTimeout;
  for (;;) {
    // Events run before aDone is asked, and aDone before the clock, so even a zero timeout gives
    // one full round.
    if (aQueue) aQueue->ProcessPendingEvents();
    if (aDone()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

nsresult PostTo(nsIEventQueue* aQueue, std::function<void()> aWork) {
  auto* event = new FunctionEvent();
  event->mWork = std::move(aWork);
  PL_InitEvent(&event->mEvent, nullptr, &FunctionEvent::Handle, &FunctionEvent::Destroy);
  nsresult rv = aQueue->PostEvent(&event->mEvent);
  // The queue did not take the event, so it is destroyed here. After a successful post it must not
  // be touched: the other thread may already have freed it.
  if (NS_FAILED(rv)) PL_DestroyEvent(&event->mEvent);
  return rv;
}

QueueThread::QueueThread() {
  mThread = std::thread([this] {
    nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    nsresult rv = service ? service->CreateMonitoredThreadEventQueue() : NS_ERROR_FAILURE;
    nsCOMPtr<nsIEventQueue> queue;
    if (NS_SUCCEEDED(rv)) service->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mPRThread = PR_GetCurrentThread();
      mQueue = queue;
      // Set even when no queue could be made, so the constructor wakes and Queue() returns null.
      mReady = true;
    }
    mCond.notify_all();
    if (!queue) return;
    queue->EventLoop();
    service->DestroyThreadEventQueue();
  });
  std::unique_lock<std::mutex> lock(mMutex);
  // The predicate also covers a notify sent before this wait begins.
  mCond.wait(lock, [this] { return mReady; });
}

void QueueThread::Stop() {
  // Lets the destructor follow an explicit Stop: after the first join the thread is no longer
  // joinable.
  if (!mThread.joinable()) return;
  if (mQueue) mQueue->StopAcceptingEvents();
  mThread.join();
}

void QueueThread::Run(std::function<void()> aWork) {
  // Shared with the closure, so that work finishing after WaitFor has given up still has a live
  // flag to set.
  auto done = std::make_shared<std::atomic<bool>>(false);
  nsresult rv = PostTo(mQueue, [aWork, done] {
    aWork();
    done->store(true);
  });
  if (NS_FAILED(rv)) {
    ADD_FAILURE() << "cannot post to the queue thread";
    return;
  }
  EXPECT_TRUE(WaitFor([&] { return done->load(); }));
}

}  // namespace ovtest
