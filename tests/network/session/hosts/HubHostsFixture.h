// Three real hosts for the roads through a hub: alice (the peer that
// connects), bob (the peer reached through his hub) and carol (the hub),
// each profile knowing the others and bob's and alice's also dave, a
// second hub some tests start. A failing test gets the three logs.
// Also the check every road ends with: level-3 packets answered in order.
#ifndef OV_TESTS_NETWORK_SESSION_HOSTS_HUBHOSTSFIXTURE_H_
#define OV_TESTS_NETWORK_SESSION_HOSTS_HUBHOSTSFIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "SessionHosts.h"

namespace ovtest {

// aReceiver answers each lab packet with 0x00680042 "seen by bob"; aSender
// sends aCount level-3 packets of aBytes to aReceiverId on its session with
// him, and each arrives and is acknowledged in order. Fails the calling
// test fatally otherwise (check HasFatalFailure).
inline void ExpectLevelThreeInOrder(LabHost& aSender, LabHost& aReceiver, const std::string& aReceiverId,
                                    unsigned aCount, size_t aBytes) {
  ASSERT_EQ(aReceiver.Ask("answer 00680042 seen by bob"), "ok");
  ASSERT_EQ(aSender.Ask("send " + aReceiverId + " " + std::to_string(aCount) + " 3 " + std::to_string(aBytes)),
            "ok");
  const std::string wait = std::to_string(aCount) + " 60000";
  std::vector<std::string> received = aReceiver.Call("received " + wait);
  ASSERT_EQ(received.size(), size_t(aCount) + 1) << received.at(0);
  for (unsigned i = 0; i < aCount; ++i) ASSERT_EQ(received[i + 1], std::to_string(i)) << "arrival " << i;
  std::vector<StatusLine> statuses = ParseStatuses(aSender.Call("statuses " + wait));
  ASSERT_EQ(statuses.size(), size_t(aCount));
  for (unsigned i = 0; i < aCount; ++i) {
    ASSERT_EQ(statuses[i].seq, i) << "status " << i;
    ASSERT_EQ(statuses[i].status, 0x00680042u) << "status " << i;
    ASSERT_EQ(statuses[i].message, "seen by bob " + std::to_string(i)) << "status " << i;
  }
}

// Asks aCommand until it answers aWanted (60 s at most); the last answer.
inline std::string AskUntil(LabHost& aHost, const std::string& aCommand, const std::string& aWanted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string answer;
  for (;;) {
    answer = aHost.Ask(aCommand);
    if (answer == aWanted || std::chrono::steady_clock::now() > deadline) return answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

class HubHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionWorld& world = SessionWorld::Get();
    ASSERT_TRUE(world.Ready()) << world.Error();
    const std::string aliceProfile = world.MakeProfile("alice", {"bob", "carol", "dave"});
    const std::string bobProfile = world.MakeProfile("bob", {"alice", "carol", "dave"});
    const std::string hubProfile = world.MakeProfile("carol", {"alice", "bob"});
    ASSERT_FALSE(aliceProfile.empty() || bobProfile.empty() || hubProfile.empty()) << world.Error();
    ASSERT_TRUE(mHub.Start("carol", hubProfile)) << mHub.Error();
    ASSERT_TRUE(mAlice.Start("alice", aliceProfile)) << mAlice.Error();
    ASSERT_TRUE(mBob.Start("bob", bobProfile)) << mBob.Error();
    mAliceId = world.UserId("alice");
    mBobId = world.UserId("bob");
    mHubId = world.UserId("carol");
  }
  void TearDown() override {
    if (HasFailure()) {
      ADD_FAILURE() << "alice:\n" << mAlice.Log();
      ADD_FAILURE() << "bob:\n" << mBob.Log();
      ADD_FAILURE() << "carol:\n" << mHub.Log();
    }
  }
  void StopAll() {
    EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
    EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
    EXPECT_EQ(mHub.Stop(), 0) << mHub.Log();
  }

  LabHost mAlice, mBob, mHub;
  std::string mAliceId, mBobId, mHubId;
};

}  // namespace ovtest

#endif  // OV_TESTS_NETWORK_SESSION_HOSTS_HUBHOSTSFIXTURE_H_
