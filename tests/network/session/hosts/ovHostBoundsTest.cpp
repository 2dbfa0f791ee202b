// What a peer can make a real host hold: alice's ovhost (on its profile
// with the test PKI) against a python3 peer on its shared port.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "SessionHosts.h"

namespace {

using ovtest::LabHost;
using ovtest::SessionWorld;

// A /proc/<pid>/status field in KiB ("VmRSS", "VmHWM"); -1 when absent.
long StatusKiB(pid_t aPid, const std::string& aField) {
  std::ifstream status("/proc/" + std::to_string(aPid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(aField + ":", 0) == 0) return std::stol(line.substr(aField.size() + 1));
  return -1;
}

// A python3 peer whose key=value lines are collected as they come.
class PythonPeer {
 public:
  explicit PythonPeer(const std::string& aCommand) {
    mThread = std::thread([this, aCommand] {
      FILE* pipe = popen(("/usr/bin/python3 " + aCommand + " 2>&1").c_str(), "r");
      if (!pipe) return;
      char line[4096];
      while (fgets(line, sizeof(line), pipe)) {
        std::lock_guard<std::mutex> lock(mMutex);
        mOutput += line;
      }
      pclose(pipe);
      std::lock_guard<std::mutex> lock(mMutex);
      mEnded = true;
    });
  }
  ~PythonPeer() {
    if (mThread.joinable()) mThread.join();
  }
  std::string Output() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mOutput;
  }
  // The value of aKey's line once the peer printed it ("" when it ended
  // without it or aSeconds passed).
  std::string WaitFor(const std::string& aKey, int aSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(aSeconds);
    for (;;) {
      bool ended;
      {
        std::lock_guard<std::mutex> lock(mMutex);
        std::istringstream lines(mOutput);
        for (std::string line; std::getline(lines, line);)
          if (line.rfind(aKey + "=", 0) == 0) return line.substr(aKey.size() + 1);
        ended = mEnded;
      }
      if (ended || std::chrono::steady_clock::now() > deadline) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  std::mutex mMutex;
  std::string mOutput;
  bool mEnded = false;
  std::thread mThread;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasuresMemory = false;  // the sanitizer's own bookkeeping grows with every allocation
#else
constexpr bool kMeasuresMemory = true;
#endif

// Bob sends 200,000 level-3 packets (about 18 MB) and reads none of the
// answers: the host stops queueing for him and ends his stream, saying
// why, instead of growing with every answer.
TEST(HostBounds, APeerThatNeverReadsIsClosedAndItsQueueStaysBounded) {
  SessionWorld& world = SessionWorld::Get();
  ASSERT_TRUE(world.Ready()) << world.Error();
  const std::string profile = world.MakeProfile("alice", {"bob"});
  ASSERT_FALSE(profile.empty()) << world.Error();
  LabHost alice;
  ASSERT_TRUE(alice.Start("alice", profile)) << alice.Error();
  const long before = StatusKiB(alice.Pid(), "VmRSS");
  ASSERT_GT(before, 0);
  const std::string go = profile + "/go-unread";
  const unsigned kPackets = 200000;
  PythonPeer peer(std::string(OV_UNREAD_PEER) + " 127.0.0.1 " + std::to_string(alice.Port()) + " " + world.Pki() +
                  " " + std::to_string(kPackets) + " " + go);
  ASSERT_EQ(peer.WaitFor("ready", 900), "1") << peer.Output();
  const long peak = StatusKiB(alice.Pid(), "VmHWM");
  std::ofstream(go) << "go";
  const std::string closed = peer.WaitFor("closed", 120);
  EXPECT_EQ(closed, "1") << "the host ends the stream of a peer that does not read: " << peer.Output();
  EXPECT_LT(std::stoul("0" + peer.WaitFor("sent", 1)), kPackets)
      << "the host stops taking packets long before the last: " << peer.Output();
  EXPECT_NE(alice.Log().find("does not read"), std::string::npos) << "the host says why";
  if (kMeasuresMemory) {
    EXPECT_LT(peak - before, 96L << 10) << "grew from " << before << " KiB to a peak of " << peak << " KiB";
  }
  EXPECT_EQ(alice.Stop(), 0) << alice.Log();
}

}  // namespace
