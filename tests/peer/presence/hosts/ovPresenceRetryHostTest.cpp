// Alice's presence for bob, a contact whose host never runs, over a real
// host beside the operator's stand-in (bob stored with an established
// relation):
// each failed delivery plans the next try after 2, 2, 4 and 8 minutes (plus
// 10 to 30 s), then none; a try still waiting when the network goes down
// is cancelled. The updater's waits are held by a test module
// (HeldTimerModule.cpp) until the test fires them, so the schedule runs in
// seconds while the offsets are the ones the host planned.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ConsoleHost.h"
#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "ContactSeeder.h"
#include "ovDeploymentSettings.h"

namespace {

const std::string kBob = "bob@" OV_USERS_DOMAIN;

// A wait the host planned and the module holds.
struct Held {
  int mId = 0;
  unsigned mMilliseconds = 0;
};

// The next "timer held ID MS" line; mId 0 when none came.
Held NextHeld(ovtest::ConsoleHost& aHost) {
  Held held;
  std::vector<std::string> lines = aHost.ReadUntilStart("timer held ");
  if (lines.empty() || lines.back().rfind("timer held ", 0) != 0) return held;
  if (sscanf(lines.back().c_str(), "timer held %d %u", &held.mId, &held.mMilliseconds) != 2) held.mId = 0;
  return held;
}

// Writes aLine to the module's FIFO; false when it could not.
bool Tell(const std::string& aFifo, const std::string& aLine) {
  int fd = open(aFifo.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string line = aLine + "\n";
  const bool written = write(fd, line.data(), line.size()) == ssize_t(line.size());
  close(fd);
  return written;
}

std::string RetryLine(unsigned aMilliseconds) {
  return "Full mesh connection with peer " + kBob + " could not be established, retry in " +
         std::to_string(aMilliseconds / 1000) + " seconds";
}

class PresenceRetryHost : public ::testing::Test {
 protected:
  void SetUp() override {
    OV_SKIP_WITHOUT_PRIVATE_NETWORK();
    ASSERT_EQ(mWorld.Error(), "");
    ASSERT_TRUE(mWorld.StartOperator()) << mWorld.Operator().Errors();
    ASSERT_EQ(mWorld.SignUp({"alice"}, "secret"), "");
    // Bob is her contact; no host of his ever runs.
    mAlice = mWorld.Profile("alice", {ovtest::ContactPref(kBob)});
    mFifo = mWorld.Peers() + "/held-timer";
    ASSERT_EQ(mkfifo(mFifo.c_str(), 0600), 0);
  }
  // Alice's host with the stored contact and the held waits.
  bool StartAlice(ovtest::ConsoleHost& aHost) {
    aHost.SetEnvironment({"OV_HELD_TIMER_FIFO=" + mFifo});
    return aHost.Start(mAlice, {}, {OV_CONTACT_SEEDER_MODULE, OV_HELD_TIMER_MODULE});
  }

  ovtest::ConsoleWorld mWorld;
  std::string mAlice, mFifo;
};

TEST_F(PresenceRetryHost, FourTriesAfterTwoTwoFourAndEightMinutesThenNoneAndNetworkDownCancels) {
  {
    ovtest::ConsoleHost host(mWorld.Extension());
    ASSERT_TRUE(StartAlice(host));
    struct Range {
      unsigned mFrom, mTo;  // milliseconds, both included
    };
    const Range ranges[] = {{130000, 150000}, {130000, 150000}, {250000, 270000}, {490000, 510000}};
    for (const Range& range : ranges) {
      const Held held = NextHeld(host);
      ASSERT_NE(held.mId, 0) << host.Trace();
      EXPECT_GE(held.mMilliseconds, range.mFrom) << host.Trace();
      EXPECT_LE(held.mMilliseconds, range.mTo) << host.Trace();
      // The wait is the presence updater's, as it logged it.
      EXPECT_TRUE(host.WaitForLog(RetryLine(held.mMilliseconds))) << host.Trace();
      ASSERT_TRUE(Tell(mFifo, "fire " + std::to_string(held.mId)));
      const std::string fired = "timer fired " + std::to_string(held.mId);
      std::vector<std::string> lines = host.ReadUntil(fired);
      ASSERT_TRUE(!lines.empty() && lines.back() == fired) << host.Trace();
    }
    // The fifth delivery failed too: no further try.
    ASSERT_TRUE(host.WaitForLog("Full mesh connection with peer " + kBob +
                                " could not be established, there will be no retry"))
        << host.Trace();
    EXPECT_EQ(host.Stop(), 0) << host.Trace();
    for (const std::string& line : host.ReadUntil("(the output ends)", 10))
      EXPECT_NE(line.rfind("timer held ", 0), 0u) << host.Trace();
  }

  // Once more, and the network goes down (the hub with the stand-in)
  // while the first try waits: it is cancelled, and none follows.
  ovtest::ConsoleHost host(mWorld.Extension());
  ASSERT_TRUE(StartAlice(host));
  const Held held = NextHeld(host);
  ASSERT_NE(held.mId, 0) << host.Trace();
  ASSERT_TRUE(host.WaitForLog(RetryLine(held.mMilliseconds))) << host.Trace();
  ASSERT_EQ(mWorld.StopOperator(), 0) << mWorld.Operator().Errors();
  const std::string cancelled = "timer cancelled " + std::to_string(held.mId);
  std::vector<std::string> lines = host.ReadUntil(cancelled);
  ASSERT_TRUE(!lines.empty() && lines.back() == cancelled) << host.Trace();
  EXPECT_TRUE(host.WaitForLog("Canceling full mesh establish retry with peer " + kBob)) << host.Trace();
  EXPECT_EQ(host.Stop(), 0) << host.Trace();
}

}  // namespace
