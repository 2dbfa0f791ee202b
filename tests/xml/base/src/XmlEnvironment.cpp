// The running platform of the XML tests that need no NSS: the core and XML
// rows, logging on a temporary directory, an event queue on the main
// thread.
#include "LoggingComponents.h"
#include "RuntimeTestSupport.h"
#include "XmlTestSupport.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "core/src/ovLoggingService.h"
#include "ovILoggingService.h"
#include "ovLog.h"

namespace xmltest {

namespace {

ovtest::LogDir* gLogDir = nullptr;
nsIEventQueue* gMainQueue = nullptr;

class XmlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
    nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(service);
    ASSERT_EQ(service->CreateThreadEventQueue(), NS_OK);
    ASSERT_EQ(service->GetThreadEventQueue(NS_CURRENT_THREAD, &gMainQueue), NS_OK);
    ASSERT_EQ(ovtest::RegisterLoggingComponents(), NS_OK);
    ASSERT_EQ(RegisterXmlRows(), NS_OK);
    ASSERT_NO_FATAL_FAILURE(ovtest::OpenTestLog(gLogDir));
  }
  void TearDown() override {
    NS_IF_RELEASE(gMainQueue);
    NS_ShutdownXPCOM(nullptr);
    OV_LogClose();
    delete gLogDir;
    gLogDir = nullptr;
  }
};

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new XmlEnvironment());

}  // namespace

nsIEventQueue* MainQueue() { return gMainQueue; }

bool PumpMainUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout) {
  return ovtest::PumpQueueUntil(gMainQueue, aDone, aTimeout);
}

std::vector<ovtest::LogLine> Logged(const std::string& aModule, const std::string& aNeedle) {
  std::vector<ovtest::LogLine> found;
  if (!gLogDir) return found;
  // Lines wait in the service's buffer for a moment: write them out first.
  nsCOMPtr<ovILoggingService> service = do_GetService(OV_LOGGINGSERVICE_CONTRACTID);
  void* impl = nullptr;
  if (service && NS_SUCCEEDED(service->QueryInterface(ovLoggingService::kImplIID, &impl)) && impl) {
    auto* logging = static_cast<ovILoggingService*>(impl);
    static_cast<ovLoggingService*>(logging)->Flush();
    logging->Release();
  }
  for (const std::string& name : gLogDir->Names())
    for (ovtest::LogLine& line : ovtest::LogLines(gLogDir->Read(name)))
      if (line.module == aModule && line.text.find(aNeedle) != std::string::npos) found.push_back(line);
  return found;
}

}  // namespace xmltest
