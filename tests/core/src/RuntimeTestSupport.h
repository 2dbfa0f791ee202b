// The running-platform plumbing the core test fixtures share: registering
// a table of component rows, opening the log on a temporary directory,
// threads that serve their own event queue, posting functions to a queue
// and waiting, and registering a double as a contract's service.
#ifndef OV_TESTS_CORE_SRC_RUNTIMETESTSUPPORT_H_
#define OV_TESTS_CORE_SRC_RUNTIMETESTSUPPORT_H_

#include <gtest/gtest.h>
#include <prthread.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogTestSupport.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsIFactory.h"
#include "nsIGenericFactory.h"
#include "tests/platform/threads/QueueThread.h"

namespace ovtest {

// Registers every row as the module's table would; a failure is fatal to
// the caller's test step (wrap the call in ASSERT_NO_FATAL_FAILURE).
void RegisterRows(const nsModuleComponentInfo* aRows, size_t aCount);
template <size_t N>
void RegisterRows(const nsModuleComponentInfo (&aRows)[N]) {
  RegisterRows(aRows, N);
}

// What UnregisterServiceDouble needs to take a double out again.
struct RegisteredService {
  nsCID cid;
  nsCOMPtr<nsIFactory> factory;
};

// Registers aService as the one object aContractID's factory hands out,
// under a CID no other call uses. A failure is fatal to the caller's test
// step. aRegistered, when given, receives the CID and factory.
void RegisterServiceDouble(const char* aContractID, nsISupports* aService, RegisteredService* aRegistered = nullptr);
// Takes a double registered above out of the registrar.
void UnregisterServiceDouble(const RegisteredService& aRegistered);

// A new temporary log directory in aDir, with logging opened on it at the
// most detailed severity.
void OpenTestLog(LogDir*& aDir);

// The lines in aDir's files from aModule whose text holds aNeedle.
std::vector<LogLine> FindLogged(LogDir* aDir, const std::string& aModule, const std::string& aNeedle);

// The running platform of a test program: the runtime up, an event queue on
// the main thread, logging on a temporary directory. aRegister runs after
// the queue is made and before the log opens; it adds the program's
// components and may fail with ASSERTs. Set up and torn down on the main
// thread by gtest; the accessors may be called from any test thread.
class RuntimeEnvironment : public ::testing::Environment {
 public:
  explicit RuntimeEnvironment(std::function<void()> aRegister) : mRegister(std::move(aRegister)) {}
  void SetUp() override;
  void TearDown() override;
  // Null before SetUp and after TearDown.
  LogDir* Log() const { return mLogDir; }
  nsIEventQueue* MainQueue() const { return mMainQueue; }

 private:
  std::function<void()> mRegister;
  LogDir* mLogDir = nullptr;
  nsIEventQueue* mMainQueue = nullptr;
};

// Polls aDone every millisecond; false when aTimeout passed first.
inline bool WaitFor(const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + aTimeout;
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Handles aQueue's events on this thread until aDone or the timeout.
bool PumpQueueUntil(nsIEventQueue* aQueue, const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout);

}  // namespace ovtest

#endif  // OV_TESTS_CORE_SRC_RUNTIMETESTSUPPORT_H_
