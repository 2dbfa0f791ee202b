#include "FileImportBenchSupport.h"

#include <chrono>
#include <functional>

#include "FileAdapterTestSupport.h"
#include "LoggingComponents.h"
#include "RuntimeTestSupport.h"
#include "XmlTestSupport.h"
#include "core/src/ovFileCounter.h"
#include "core/src/ovSchedulingConstructors.h"
#include "database/src/ovDatabaseConstructors.h"
#include "file/src/ovFileCacheCreator.h"
#include "file/src/ovFileImporter.h"
#include "module/ovModuleFactory.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "ovIFileImporter.h"
#include "ovLog.h"

namespace xmltest {
// What the test programs' environment gives; here the bench's own.
static ovtest::RuntimeEnvironment* gRuntime = nullptr;
nsIEventQueue* MainQueue() { return gRuntime ? gRuntime->MainQueue() : nullptr; }
bool PumpMainUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout) {
  return ovtest::PumpQueueUntil(MainQueue(), aDone, aTimeout);
}
std::vector<ovtest::LogLine> Logged(const std::string& aModule, const std::string& aNeedle) {
  if (!gRuntime || !gRuntime->Log()) return {};
  ovtest::FlushLoggingService();
  return ovtest::FindLogged(gRuntime->Log(), aModule, aNeedle);
}
}  // namespace xmltest

namespace {

class Items final : public ovIBackgroundProcessProgressSink {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnBegin(nsISupports*, PRInt64) override { return NS_OK; }
  NS_IMETHOD OnProgress(nsISupports*, nsISupports* aItem, PRInt64, PRInt64) override {
    nsCOMPtr<ovIResource> resource = do_QueryInterface(aItem);
    if (resource) mItems.push_back(resource);
    return NS_OK;
  }
  NS_IMETHOD OnFinish(nsISupports*, nsISupports*, nsresult aCondition) override {
    mCondition = aCondition;
    mDone = true;
    return NS_OK;
  }
  std::vector<nsCOMPtr<ovIResource>> mItems;
  nsresult mCondition = NS_OK;
  bool mDone = false;

 private:
  ~Items() = default;
};
NS_IMPL_ISUPPORTS(Items, ovIBackgroundProcessProgressSink)

// The file adapters' world of the tests: one resource database for the
// process, the data transfer's services as doubles.
struct World : adaptertest::FileAdapterTest {
  void TestBody() override {}
  static bool Up() {
    static ovtest::RuntimeEnvironment runtime([] {
      ASSERT_EQ(ovtest::RegisterLoggingComponents(), NS_OK);
      ASSERT_EQ(xmltest::RegisterXmlRows(), NS_OK);
    });
    xmltest::gRuntime = &runtime;
    runtime.SetUp();
    // The timed rows log as a host does by default, also when run alone
    // (the environment of the tests writes every line).
    OV_LogSetOutputSeverity(OV_LOG_SKIN);
    SetUpTestSuite();
    static const xmltest::ModuleRow kRows[] = {
        {13, ovModuleConstruct<ovFileCounter, false>},
        {29, ovBackgroundProcessRunnerConstructor},
        {115, ovDatabaseFileImporterConstructor},
        {215, ovModuleConstruct<ovFileImporter, true>},
        {216, ovModuleConstruct<ovFileCacheCreator, false>},
    };
    return sFactory && NS_SUCCEEDED(xmltest::RegisterModuleRows(kRows));
  }
  static const std::string& DatabasePath() { return sDbPath; }
  static void Down() {
    RemoveFolders();
    if (xmltest::gRuntime) xmltest::gRuntime->TearDown();  // and the log folder
  }
};

}  // namespace

namespace importbench {

bool Up() { return World::Up(); }

const std::string& DatabasePath() { return World::DatabasePath(); }

void Down() { World::Down(); }

nsresult ImportFolder(const std::string& aPath, std::vector<nsCOMPtr<ovIResource>>& aItems) {
  nsresult rv;
  nsCOMPtr<ovIFileImporter> importer = do_CreateInstance("@ovelandi/database/file-importer;1", &rv);
  if (NS_FAILED(rv)) return rv;
  rv = importer->ImportAsync(nsCString(aPath.c_str()), nullptr);
  if (NS_FAILED(rv)) return rv;
  nsRefPtr<Items> items = new Items();
  importer->AddProgressSink(items);
  rv = importer->Start(NS_CURRENT_EVENTQ);
  if (NS_FAILED(rv)) return rv;
  // As the host's event loop runs the steps: each as soon as it is posted
  // (a pump that sleeps whenever its pass is done would add a sleep per
  // step, which is no caller's cost).
  nsIEventQueue* queue = xmltest::MainQueue();
  if (!queue) return NS_ERROR_UNEXPECTED;
  while (!items->mDone) {
    PLEvent* event = nullptr;
    rv = queue->WaitForEvent(&event);
    if (NS_FAILED(rv) || !event) return NS_FAILED(rv) ? rv : NS_ERROR_UNEXPECTED;
    queue->HandleEvent(event);
  }
  aItems = items->mItems;
  return items->mCondition;
}

}  // namespace importbench
