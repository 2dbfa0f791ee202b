/*
 * Brings up the platform once for the whole test program and gives the file component tests their
 * helpers. A global googletest environment makes a directory for the run, points the desktop and
 * documents folders into it, starts XPCOM with an event queue for the main thread and registers
 * the components; its teardown undoes this in reverse. The helpers for components, events and logs
 * rely on that environment being up. Temporary directories and the captured log clean up after
 * themselves when they go out of scope.
 */
#include "FilesTestSupport.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "LogTestSupport.h"
#include "LoggingComponents.h"
#include "RuntimeTestSupport.h"
#include "core/src/ovFileFactories.h"
#include "nsComponentManagerUtils.h"
#include "nsExtensionManager.h"
#include "nsIComponentRegistrar.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovILocation.h"
#include "ovLog.h"

namespace filestest {

namespace {

// Each row holds a description, the class ID, the contract ID and the constructor. A test can
// create a component by contract ID only if it has a row here or is registered with the logging
// components.
const nsModuleComponentInfo kRows[] = {
    {"Directory Provider", OV_DIRECTORYPROVIDER_CID, OV_DIRECTORYPROVIDER_CONTRACTID, ovDirectoryProviderConstructor},
    {"ovFileCounter", OV_FILECOUNTER_CID, OV_FILECOUNTER_CONTRACTID, ovFileCounterConstructor},
    {"ovFileHelper", OV_FILEHELPER_CID, OV_FILEHELPER_CONTRACTID, ovFileHelperConstructor},
    {"ovMIMEService", OV_MIMESERVICE_CID, OV_MIMESERVICE_CONTRACTID, ovMIMEServiceConstructor},
    {"Ovelandi version", OV_VERSION_CID, OV_VERSION_CONTRACTID, ovVersionConstructor},
    {"ovFileLoader", OV_FILELOADER_CID, OV_FILELOADER_CONTRACTID, ovFileLoaderConstructor},
    {"ovFileLoaderService", OV_FILELOADERSERVICE_CID, OV_FILELOADERSERVICE_CONTRACTID, ovFileLoaderServiceConstructor},
    {"Ovelandi Application", OV_APPLICATION_CID, OV_APPLICATION_CONTRACTID, ovApplicationConstructor},
};

// Empty until the environment's SetUp has run, so DesktopPath and DocumentsPath give usable paths
// only from then on, not in static initializers.
std::string gRunDir;

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "ov-files-run-XXXXXX").string();
    // mkdtemp rewrites pattern in place, so afterwards it holds the real path.
    ASSERT_TRUE(mkdtemp(pattern.data()));
    gRunDir = pattern;
    // Read by the directory service's system provider on first use.
    setenv("XDG_DESKTOP_DIR", DesktopPath().c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", DocumentsPath().c_str(), 1);

    ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    // The main thread needs its own queue before any test runs: SpinUntil looks it up to handle
    // events posted to this thread.
    ASSERT_EQ(queues->CreateThreadEventQueue(), NS_OK);
    ASSERT_EQ(ovtest::RegisterLoggingComponents(), NS_OK);
    ASSERT_NO_FATAL_FAILURE(ovtest::RegisterRows(kRows));
  }
  void TearDown() override {
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    if (queues) queues->DestroyThreadEventQueue();
    // The reference is dropped before NS_ShutdownXPCOM; left to the end of the scope, it would be
    // released after the platform is gone.
    queues = nullptr;
    NS_ShutdownXPCOM(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(gRunDir, ec);
  }
};

// Only the initializer matters: it registers the environment before main runs. Googletest owns the
// object and deletes it, so nothing here may do so.
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new Environment());

}  // namespace

std::string DesktopPath() { return gRunDir + "/Desktop"; }
std::string DocumentsPath() { return gRunDir + "/Documents"; }

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ov-files-XXXXXX").string();
  if (mkdtemp(pattern.data())) mPath = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // When no directory could be made, there is nothing to restore or remove.
  if (mPath.empty()) return;
  // Unreadable directories of a test must not survive it.
  std::filesystem::permissions(mPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  // The iterator opens a directory only when it is advanced past it. Widening the permissions
  // while it still stands on the entry therefore lets the next increment descend into a directory
  // that a test had locked. An error ends the walk, but the removal below is still tried.
  for (auto it = std::filesystem::recursive_directory_iterator(mPath, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(mPath, ec);
}

// A failed ASSERT leaves only this function. The calling test goes on unless it wraps the call in
// ASSERT_NO_FATAL_FAILURE.
void WriteFile(const std::string& aPath, const std::string& aContent) {
  std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
  out << aContent;
  ASSERT_TRUE(out.good()) << aPath;
}

// Creates missing parents as well; a directory that already exists is not an error.
void MakeDirectory(const std::string& aPath) {
  std::error_code ec;
  std::filesystem::create_directories(aPath, ec);
  ASSERT_FALSE(ec) << aPath << ": " << ec.message();
}

// PR_TRUE makes the file object follow symbolic links. A failure is recorded against the test, but
// the function still returns, so the result may be null.
nsCOMPtr<nsILocalFile> LocalFile(const std::string& aPath) {
  nsCOMPtr<nsILocalFile> file;
  EXPECT_EQ(NS_NewNativeLocalFile(nsCString(aPath), PR_TRUE, getter_AddRefs(file)), NS_OK) << aPath;
  return file;
}

// A null file gives a marker text, so a comparison fails readably instead of crashing.
std::string NativePath(nsIFile* aFile) {
  if (!aFile) return "<null>";
  nsCString path;
  aFile->GetNativePath(path);
  return std::string(path.get());
}

void RegisterExtension(const std::string& aDirectory, const std::string& aVersion) {
  ASSERT_EQ(NS_RegisterExtension(NS_LITERAL_STRING(OV_EXTENSION_ID), NS_ConvertUTF8toUTF16(aVersion.c_str()),
                                 NS_LITERAL_STRING("Ovelandi"), LocalFile(aDirectory)),
            NS_OK);
}

void UnregisterExtension() { NS_UnregisterExtension(NS_LITERAL_STRING(OV_EXTENSION_ID)); }

// The condition is tested before the clock, so one that already holds returns true without
// handling any event. Time is checked once per turn, so a slow event handler can overrun
// aTimeoutMs. Call it on the thread whose queue should be served.
bool SpinUntil(const std::function<bool()>& aDone, int aTimeoutMs) {
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  nsCOMPtr<nsIEventQueue> queue;
  if (queues) queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Stays false when the thread has no queue; the loop then just sleeps 1 ms per turn and tests
    // the condition again, which still serves for work done on other threads.
    PRBool pending = PR_FALSE;
    if (queue) queue->PendingEvents(&pending);
    if (pending)
      queue->ProcessPendingEvents();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

CapturedLog::CapturedLog() {
  // Ends any logging already open, so that the log starts afresh in this object's directory.
  OV_LogClose();
  EXPECT_EQ(OV_LogInit(mDir.Path().c_str(), 1 << 20, 20), PR_SUCCESS);
  OV_LogSetOutputSeverity(OV_LOG_MARROW);
}

// The body runs before mDir is destroyed, so the log is closed before its directory is removed.
CapturedLog::~CapturedLog() { OV_LogClose(); }

// Logging stays closed afterwards, so messages logged after the first call are not captured; call
// it once the work under test is done.
std::vector<std::string> CapturedLog::Messages(const std::string& aModule) const {
  OV_LogClose();
  // Reads only the file numbered 1, ovelandi-00000001.log.
  std::ifstream in(mDir / ovtest::LogName(1), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> messages;
  // LogLines leaves out lines that do not parse and those of 8192 bytes or more. A line with
  // "|@WARN: disk full|" comes back as "@WARN: disk full", since the prefix keeps its trailing
  // space.
  for (const ovtest::LogLine& line : ovtest::LogLines(text.str()))
    if (line.module == aModule) messages.push_back(line.prefix + line.text);
  return messages;
}

}  // namespace filestest
