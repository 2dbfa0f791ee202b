#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "nsIComponentRegistrar.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovLog.h"
#include "module/ovModuleProxies.h"

namespace ovtest {

namespace {

class ServiceFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  explicit ServiceFactory(nsISupports* aService) : mService(aService) {}
  NS_IMETHOD CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) override {
    if (aOuter) return NS_ERROR_NO_AGGREGATION;
    // QueryInterface adds the caller's reference, so repeated calls share one object, and an
    // interface it lacks comes back as its error.
    return mService->QueryInterface(aIID, aResult);
  }
  NS_IMETHOD LockFactory(PRBool) override { return NS_OK; }

 private:
  ~ServiceFactory() = default;
  nsCOMPtr<nsISupports> mService;
};
NS_IMPL_ISUPPORTS(ServiceFactory, nsIFactory)

}  // namespace

void RegisterServiceDouble(const char* aContractID, nsISupports* aService, RegisteredService* aRegistered) {
  ASSERT_TRUE(aService) << aContractID;
  nsCOMPtr<nsIComponentRegistrar> registrar;
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
  static std::atomic<unsigned> sCount{0};
  char text[40];
  // The counter fills the last twelve digits: the first call gives
  // {7a3c9e10-0000-4000-8000-000000000001}, 38 characters plus the terminator.
  std::snprintf(text, sizeof text, "{7a3c9e10-0000-4000-8000-%012u}", ++sCount);
  RegisteredService made;
  ASSERT_TRUE(made.cid.Parse(text));
  made.factory = new ServiceFactory(aService);
  ASSERT_EQ(registrar->RegisterFactory(made.cid, "test double", aContractID, made.factory), NS_OK) << aContractID;
  if (aRegistered) *aRegistered = made;
}

void UnregisterServiceDouble(const RegisteredService& aRegistered) {
  nsCOMPtr<nsIComponentRegistrar> registrar;
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
  ASSERT_EQ(registrar->UnregisterFactory(aRegistered.cid, aRegistered.factory), NS_OK);
}

void RegisterRows(const nsModuleComponentInfo* aRows, size_t aCount) {
  OV_RegisterModuleProxies();  // as the module's constructor does
  nsCOMPtr<nsIComponentRegistrar> registrar;
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
  for (size_t i = 0; i < aCount; ++i) {
    const nsModuleComponentInfo& row = aRows[i];
    nsCOMPtr<nsIGenericFactory> factory;
    ASSERT_EQ(NS_NewGenericFactory(getter_AddRefs(factory), &row), NS_OK);
    // Stops at the first failing row; rows before it stay registered.
    ASSERT_EQ(registrar->RegisterFactory(row.mCID, row.mDescription, row.mContractID, factory), NS_OK)
        << row.mDescription;
  }
}

void OpenTestLog(LogDir*& aDir) {
  // Assigned before the checks, so the caller can still delete the directory when one fails.
  aDir = new LogDir();
  ASSERT_FALSE(aDir->Path().empty());
  ASSERT_EQ(OV_LogInit(aDir->Path().c_str(), 64u << 20, 20), PR_SUCCESS);
  OV_LogSetOutputSeverity(OV_LOG_MARROW);
}

std::vector<LogLine> FindLogged(LogDir* aDir, const std::string& aModule, const std::string& aNeedle) {
  std::vector<LogLine> found;
  if (!aDir) return found;
  // LogLines drops raw lines without the needle before parsing; the text is tested again because
  // the hit may lie in another field.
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
  // Hands over an owned reference, which TearDown releases.
  ASSERT_EQ(service->GetThreadEventQueue(NS_CURRENT_THREAD, &mMainQueue), NS_OK);
  if (mRegister) {
    ASSERT_NO_FATAL_FAILURE(mRegister());
  }
  ASSERT_NO_FATAL_FAILURE(OpenTestLog(mLogDir));
}

void RuntimeEnvironment::TearDown() {
  // Released while the runtime is still up; null if SetUp failed early.
  NS_IF_RELEASE(mMainQueue);
  NS_ShutdownXPCOM(nullptr);
  // Closed after shutdown, so that messages logged during it can still be written, and before the
  // directory is deleted.
  OV_LogClose();
  delete mLogDir;
  mLogDir = nullptr;
}

bool PumpQueueUntil(nsIEventQueue* aQueue, const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout) {
  auto deadline = std::chrono::steady_clock::now() + aTimeout;
  for (;;) {
    // Events run before aDone is tested, so even a zero timeout gets one pass; a long event can
    // overrun the deadline.
    if (aQueue) aQueue->ProcessPendingEvents();
    if (aDone()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace ovtest
