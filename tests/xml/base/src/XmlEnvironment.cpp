// The running platform of the XML tests that need no NSS: the core and XML
// rows, logging on a temporary directory, an event queue on the main
// thread.
#include "LoggingComponents.h"
#include "RuntimeTestSupport.h"
#include "XmlTestSupport.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovLog.h"

namespace xmltest {

namespace {

ovtest::RuntimeEnvironment* const gEnvironment =
    static_cast<ovtest::RuntimeEnvironment*>(::testing::AddGlobalTestEnvironment(new ovtest::RuntimeEnvironment([] {
      ASSERT_EQ(ovtest::RegisterLoggingComponents(), NS_OK);
      ASSERT_EQ(RegisterXmlRows(), NS_OK);
    })));

}  // namespace

nsIEventQueue* MainQueue() { return gEnvironment->MainQueue(); }

bool PumpMainUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout) {
  return ovtest::PumpQueueUntil(gEnvironment->MainQueue(), aDone, aTimeout);
}

std::vector<ovtest::LogLine> Logged(const std::string& aModule, const std::string& aNeedle) {
  if (!gEnvironment->Log()) return {};
  ovtest::FlushLoggingService();
  return ovtest::FindLogged(gEnvironment->Log(), aModule, aNeedle);
}

}  // namespace xmltest
