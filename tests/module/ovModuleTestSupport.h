// Shared by the tests of the module and of the start-up helpers: one
// component runtime per test process with a real profile, the repository's
// extension directory (chrome locale, preferences), optionally the
// Ovelandi module registered through the platform's generic module, and
// logging open into the profile so tests can read what was logged.
#ifndef OV_TESTS_MODULE_OVMODULETESTSUPPORT_H_
#define OV_TESTS_MODULE_OVMODULETESTSUPPORT_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/src/ovLoggingService.h"
#include "module/ovModuleTable.h"
#include "nsCOMPtr.h"
#include "nsHostDirectoryProvider.h"
#include "nsIComponentManager.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsILocalFile.h"
#include "nsIModule.h"
#include "nsIObserverService.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovLog.h"

namespace ovtest {

inline std::string MakeTempDir(const char* aPrefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(aPrefix) + "-XXXXXX")).string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const char* made = mkdtemp(buf.data());
  return made ? made : "";
}

inline nsCOMPtr<nsIFile> FileFor(const std::string& aPath) {
  nsCOMPtr<nsILocalFile> file;
  NS_NewNativeLocalFile(nsCString(aPath), PR_TRUE, getter_AddRefs(file));
  nsCOMPtr<nsIFile> plain = file.get();
  return plain;
}

inline void WriteFile(const std::string& aPath, const std::string& aText) {
  std::filesystem::create_directories(std::filesystem::path(aPath).parent_path());
  std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
  out << aText;
}

inline std::string ReadFile(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ModuleRuntimeOptions {
  bool registerModule = true;
  bool openLog = true;
};

class ModuleRuntime {
 public:
  explicit ModuleRuntime(ModuleRuntimeOptions aOptions = {}) : mOptions(aOptions) {
    mRoot = MakeTempDir("ovmodule");
    std::filesystem::create_directories(Profile());
    std::filesystem::create_directories(mRoot + "/app");
    std::vector<nsCOMPtr<nsIFile>> extensions{FileFor(OV_EXTENSION_DIR)};
    mProvider = new nsHostDirectoryProvider(FileFor(Profile()), FileFor(mRoot + "/app"), std::move(extensions));
    mStarted = NS_InitXPCOM2(nullptr, nullptr, mProvider) == NS_OK;
    EXPECT_TRUE(mStarted);
    if (!mStarted) return;
    if (mOptions.registerModule) {
      EXPECT_EQ(NS_NewGenericModule2(OV_GetModuleInfo(), getter_AddRefs(mModule)), NS_OK);
      EXPECT_EQ(RegisterModule(), NS_OK);
    }
    if (mOptions.openLog) {
      std::filesystem::create_directories(LogDirectory());
      EXPECT_EQ(OV_LogInit(LogDirectory().c_str(), 64u << 20, 20), PR_SUCCESS);
      OV_LogSetOutputSeverity(OV_LOG_MARROW);
    }
  }
  ~ModuleRuntime() {
    if (mStarted) {
      nsCOMPtr<nsIObserverService> observers = do_GetService("@mozilla.org/observer-service;1");
      if (observers) observers->NotifyObservers(nullptr, "xpcom-shutdown", nullptr);
      if (mOptions.openLog) OV_LogClose();
      EXPECT_EQ(NS_ShutdownXPCOM(nullptr), NS_OK);
    }
    mModule = nullptr;
    std::error_code ignored;
    if (!mRoot.empty()) std::filesystem::remove_all(mRoot, ignored);
  }
  ModuleRuntime(const ModuleRuntime&) = delete;
  ModuleRuntime& operator=(const ModuleRuntime&) = delete;

  nsresult RegisterModule() {
    nsCOMPtr<nsIComponentManager> manager;
    nsresult rv = NS_GetComponentManager(getter_AddRefs(manager));
    if (NS_FAILED(rv)) return rv;
    return mModule->RegisterSelf(manager, nullptr, "ovelandi-test", "native");
  }
  nsresult UnregisterModule() {
    nsCOMPtr<nsIComponentManager> manager;
    nsresult rv = NS_GetComponentManager(getter_AddRefs(manager));
    if (NS_FAILED(rv)) return rv;
    return mModule->UnregisterSelf(manager, nullptr, "ovelandi-test");
  }

  std::string Root() const { return mRoot; }
  std::string Profile() const { return mRoot + "/profile"; }
  std::string LogDirectory() const { return Profile() + "/ovelandi/log"; }

  // Writes out the lines the logging service still holds.
  static void FlushLog() {
    static constexpr nsCID kLoggingServiceCID = OV_LOGGINGSERVICE_CID;
    nsCOMPtr<nsISupports> service = do_GetService(kLoggingServiceCID);
    void* impl = nullptr;
    if (!service || NS_FAILED(service->QueryInterface(ovLoggingService::kImplIID, &impl)) || !impl) return;
    ovILoggingService* asInterface = static_cast<ovILoggingService*>(impl);
    static_cast<ovLoggingService*>(asInterface)->Flush();
    asInterface->Release();
  }

  // Everything logged so far, the files in their order.
  std::string LogText() const {
    if (mOptions.openLog) FlushLog();
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(LogDirectory(), ec))
      names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names) text += ReadFile(name);
    return text;
  }
  // What was logged after a mark taken with LogText().size().
  std::string LogSince(size_t aMark) const {
    std::string text = LogText();
    return aMark < text.size() ? text.substr(aMark) : std::string();
  }

  nsIModule* Module() const { return mModule; }

 private:
  ModuleRuntimeOptions mOptions;
  std::string mRoot;
  nsCOMPtr<nsIDirectoryServiceProvider> mProvider;
  nsCOMPtr<nsIModule> mModule;
  bool mStarted = false;
};

// One runtime for the whole test process: the exported logging functions
// keep the logging service they first found for the life of the process,
// so a second runtime would log into the first one's service.
class ModuleEnvironment : public ::testing::Environment {
 public:
  explicit ModuleEnvironment(ModuleRuntimeOptions aOptions) : mOptions(aOptions) {}
  void SetUp() override { sRuntime = new ModuleRuntime(mOptions); }
  void TearDown() override {
    delete sRuntime;
    sRuntime = nullptr;
  }
  static ModuleRuntime& Runtime() { return *sRuntime; }

 private:
  ModuleRuntimeOptions mOptions;
  static inline ModuleRuntime* sRuntime = nullptr;
};

// In one source file of a test binary.
#define OV_TEST_MODULE_ENVIRONMENT(...)                            \
  static ::testing::Environment* const sOvModuleEnvironment =      \
      ::testing::AddGlobalTestEnvironment(new ::ovtest::ModuleEnvironment(::ovtest::ModuleRuntimeOptions{__VA_ARGS__}))

// The calling thread's event queue (a test's thread is the main thread).
inline nsCOMPtr<nsIEventQueue> MainQueue() {
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  nsCOMPtr<nsIEventQueue> queue;
  if (queues) queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
  return queue;
}

// Handles the test thread's events until aDone(); false when aSeconds
// passed first.
inline bool SpinUntil(const std::function<bool()>& aDone, int aSeconds = 60) {
  nsCOMPtr<nsIEventQueue> queue = MainQueue();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(aSeconds);
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    PRBool pending = PR_FALSE;
    if (queue) queue->PendingEvents(&pending);
    if (pending)
      queue->ProcessPendingEvents();
    else
      std::this_thread::yield();
  }
  return true;
}

// The message texts (between the bars) of the log lines of aModule in
// aText, in order.
inline std::vector<std::string> LoggedTexts(const std::string& aText, const std::string& aModule) {
  std::vector<std::string> texts;
  std::stringstream s(aText);
  std::string line;
  const std::string tag = " " + aModule + ":";
  while (std::getline(s, line)) {
    size_t at = line.find(tag);
    size_t open = line.find('|');
    if (at == std::string::npos || open == std::string::npos || at > open) continue;
    size_t close = line.rfind('|');
    if (close <= open) continue;
    texts.push_back(line.substr(open + 1, close - open - 1));
  }
  return texts;
}

}  // namespace ovtest

#endif  // OV_TESTS_MODULE_OVMODULETESTSUPPORT_H_
