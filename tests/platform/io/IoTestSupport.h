// Shared pieces of the stream and file tests: the running platform, a
// temporary directory, a thread that serves its own event queue, and a
// way to run the main thread's queue until something has happened.
#ifndef OV_TESTS_PLATFORM_IO_IOTESTSUPPORT_H_
#define OV_TESTS_PLATFORM_IO_IOTESTSUPPORT_H_

#include <gtest/gtest.h>
#include <prthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "nsCOMPtr.h"
#include "nsIEventQueueService.h"
#include "nsIInputStream.h"
#include "nsILocalFile.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsXPCOM.h"
#include "../threads/QueueThread.h"

namespace iotest {

// The platform runs for the whole binary; the test thread is the main
// thread and has an event queue.
class PlatformEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    ASSERT_EQ(queues->CreateThreadEventQueue(), NS_OK);
  }
  void TearDown() override {
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    if (queues) queues->DestroyThreadEventQueue();
    NS_ShutdownXPCOM(nullptr);
  }
};

inline nsCOMPtr<nsIEventQueue> CurrentQueue() {
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  nsCOMPtr<nsIEventQueue> queue;
  if (queues) queues->GetSpecialEventQueue(nsIEventQueueService::CURRENT_THREAD_EVENT_QUEUE, getter_AddRefs(queue));
  return queue;
}

// Handles the calling thread's events until aDone() or the time is up.
inline bool SpinUntil(const std::function<bool()>& aDone, int aTimeoutMs = 10000) {
  nsCOMPtr<nsIEventQueue> queue = CurrentQueue();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    PRBool pending = PR_FALSE;
    if (queue) queue->PendingEvents(&pending);
    if (pending)
      queue->ProcessPendingEvents();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Events handed out while the loop has nothing more to do: lets a test
// see that no further call is on its way.
inline void Drain(int aMs = 50) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMs);
  SpinUntil([&] { return std::chrono::steady_clock::now() > until; }, aMs + 1000);
}

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ov-io-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (made) mPath = made;
  }
  ~TempDir() {
    std::error_code ec;
    if (!mPath.empty()) std::filesystem::remove_all(mPath, ec);
  }
  const std::string& Path() const { return mPath; }
  std::string operator/(const std::string& aName) const { return mPath + "/" + aName; }

 private:
  std::string mPath;
};

inline nsCOMPtr<nsILocalFile> LocalFile(const std::string& aPath) {
  nsCOMPtr<nsILocalFile> file;
  EXPECT_EQ(NS_NewNativeLocalFile(nsCString(aPath), PR_TRUE, getter_AddRefs(file)), NS_OK) << aPath;
  return file;
}

inline void WriteFile(const std::string& aPath, const std::string& aContent) {
  std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
  out << aContent;
}

// Temporary files that atomic replaces of aLeaf in aDir left behind
// (each writer's temporary name begins with "<leaf>.tmp").
inline int TemporaryFiles(const std::string& aDir, const std::string& aLeaf) {
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator(aDir)) {
    const std::string name = entry.path().filename().string();
    if (name != aLeaf && name.rfind(aLeaf + ".tmp", 0) == 0) ++found;
  }
  return found;
}

inline std::string ReadFile(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Everything left in the stream, read in reads of aChunk bytes.
inline std::string ReadAll(nsIInputStream* aStream, PRUint32 aChunk = 4096, nsresult* aResult = nullptr) {
  std::string out;
  std::string buf(aChunk, '\0');
  nsresult rv = NS_OK;
  while (true) {
    PRUint32 got = 0;
    rv = aStream->Read(buf.data(), aChunk, &got);
    if (NS_FAILED(rv) || got == 0) break;
    out.append(buf.data(), got);
  }
  if (aResult) *aResult = rv;
  return out;
}

}  // namespace iotest

#endif  // OV_TESTS_PLATFORM_IO_IOTESTSUPPORT_H_
