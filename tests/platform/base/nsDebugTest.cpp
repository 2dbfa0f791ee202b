#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "nsDebug.h"

#define OV_LOG_MODULE "debugtest"

namespace {

nsresult FailingCheck() {
  NS_ENSURE_TRUE(1 + 1 == 3, NS_ERROR_UNEXPECTED);
  return NS_OK;
}

// Without a sink, warnings and errors are written to stderr instead of
// being dropped; information lines stay out of it.
TEST(PlatformLogTest, LinesWithoutSinkGoToStderr) {
  nsLogSink previous = NS_SetLogSink(nullptr);
  struct Case {
    const char* name;
    std::function<void()> log;
    const char* expected;  // null: nothing on stderr
  } cases[] = {
      {"failed check", [] { EXPECT_EQ(FailingCheck(), NS_ERROR_UNEXPECTED); },
       "ovelandi error debugtest: nsDebugTest.cpp("},
      {"warning", [] { NS_WARNING("disk is slow"); }, "ovelandi warning debugtest: nsDebugTest.cpp("},
      {"information", [] { NS_LogPlatformMessage(0, "debugtest", __FILE__, __LINE__, nullptr, 2, "hello"); },
       nullptr},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    c.log();
    std::string err = testing::internal::GetCapturedStderr();
    if (c.expected) {
      EXPECT_NE(err.find(c.expected), std::string::npos) << c.name << ": " << err;
      EXPECT_EQ(err.back(), '\n') << c.name;
    } else {
      EXPECT_EQ(err, "") << c.name;
    }
  }
  testing::internal::CaptureStderr();
  FailingCheck();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("NS_ENSURE_TRUE(1 + 1 == 3) failed"), std::string::npos);
  NS_SetLogSink(previous);
}

// Two sinks swapped while threads log in a tight loop: once NS_SetLogSink
// has returned, the sink it replaced must never run again (its library may
// be unloaded by then).
std::atomic<bool> gAllowed[2];
std::atomic<int> gLateCalls{0};
std::atomic<long> gCalls{0};
template <int N>
void Sink(PRUint32, const char*, const char*, PRInt32, const void*, PRUint32, const char*) {
  if (!gAllowed[N].load()) ++gLateCalls;
  // Stay a moment, as a real sink writing a line does.
  std::atomic<int> spin{0};
  while (spin.fetch_add(1, std::memory_order_relaxed) < 200) {
  }
  if (!gAllowed[N].load()) ++gLateCalls;
  ++gCalls;
}

TEST(PlatformLogTest, ReplacedSinkIsNeverEnteredAgain) {
  nsLogSink sinks[2] = {&Sink<0>, &Sink<1>};
  gAllowed[0] = true;
  gAllowed[1] = false;
  nsLogSink previous = NS_SetLogSink(sinks[0]);
  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::vector<std::thread> loggers;
  for (int t = 0; t < 4; ++t)
    loggers.emplace_back([&] {
      ++started;
      while (!stop.load()) NS_LogPlatformMessage(1, "debugtest", __FILE__, __LINE__, nullptr, 2, "x");
    });
  while (started.load() < 4) std::this_thread::yield();
  // Swaps go on until the loggers have really run through them.
  for (int round = 0; round < 4000 || gCalls.load() < 20000; ++round) {
    int next = (round + 1) % 2;
    gAllowed[next] = true;
    NS_SetLogSink(sinks[next]);
    gAllowed[1 - next] = false;
  }
  stop = true;
  for (auto& t : loggers) t.join();
  NS_SetLogSink(previous);
  EXPECT_EQ(gLateCalls.load(), 0);
  EXPECT_GT(gCalls.load(), 0);
}

}  // namespace
