// Three real hosts: carol's is the hub H, bob (D) keeps a tunnel to it and
// names it his hub, alice (S) knows bob only through carol. Alice's
// "callback" asks carol, carol forwards through bob's tunnel, bob dials
// alice, and the connection bob made is alice's connection to bob.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SessionHosts.h"

namespace {

using ovtest::LabHost;
using ovtest::ParseStatuses;
using ovtest::SessionWorld;
using ovtest::StatusLine;

class CallbackHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionWorld& world = SessionWorld::Get();
    ASSERT_TRUE(world.Ready()) << world.Error();
    const std::string aliceProfile = world.MakeProfile("alice", {"bob", "carol"});
    const std::string bobProfile = world.MakeProfile("bob", {"alice", "carol"});
    const std::string hubProfile = world.MakeProfile("carol", {"alice", "bob"});
    ASSERT_FALSE(aliceProfile.empty() || bobProfile.empty() || hubProfile.empty()) << world.Error();
    ASSERT_TRUE(mHub.Start("carol", hubProfile)) << mHub.Error();
    ASSERT_TRUE(mAlice.Start("alice", aliceProfile)) << mAlice.Error();
    ASSERT_TRUE(mBob.Start("bob", bobProfile)) << mBob.Error();
    mAliceId = world.UserId("alice");
    mBobId = world.UserId("bob");
    mHubId = world.UserId("carol");
    const std::string hubPort = std::to_string(mHub.Port());
    // Bob: his setup names carol as his hub, and a tunnel to her stays up.
    ASSERT_EQ(mBob.Ask("primeany " + mHubId + " " + hubPort), "ok");
    ASSERT_EQ(mBob.Ask("ownhub " + mHubId), "ok");
    ASSERT_EQ(mBob.Ask("connections " + mHubId + " 1 mux"), "ok 1");
    ASSERT_EQ(mHub.Ask("tunnel " + mBobId).rfind("ok 0x", 0), 0u) << "carol holds bob's tunnel";
    // Alice: her setup gives her address; bob's structure names carol.
    ASSERT_EQ(mAlice.Ask("primeany " + mHubId + " " + hubPort), "ok");
    ASSERT_EQ(mAlice.Ask("prime " + mBobId + " " + std::to_string(mBob.Port()) + " " + mHubId), "ok");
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

TEST_F(CallbackHosts, BobDialsAliceAndTheConnectionIsHersAtLevelSix) {
  EXPECT_EQ(mAlice.Ask("road " + mBobId + " callback"), "ok 6 callback " + mBobId);
  const std::string alicePort = std::to_string(mAlice.Port());
  EXPECT_TRUE(mBob.WaitForLog("Peer " + mAliceId + " asking for callback to 127.0.0.1:" + alicePort + "/127.0.0.1:" +
                              alicePort));
  EXPECT_TRUE(mHub.WaitForLog("Connecting peer " + mBobId));
  EXPECT_TRUE(mAlice.WaitForLog("Result of callback attempt to " + mBobId + " is 0x00000000"));
  StopAll();
}

TEST_F(CallbackHosts, HundredLevelThreePacketsCrossTheCalledBackSessionInOrder) {
  ASSERT_EQ(mAlice.Ask("prefer " + mBobId + " callback"), "ok");
  ASSERT_EQ(mAlice.Ask("session " + mBobId), "ok " + mBobId + " " + mBobId + " " + mBobId);
  ASSERT_EQ(mBob.Ask("find " + mAliceId), "ok " + mAliceId + " " + mAliceId + " " + mAliceId);
  ASSERT_EQ(mBob.Ask("answer 00680042 seen by bob"), "ok");
  ASSERT_EQ(mAlice.Ask("send " + mBobId + " 100 3 32"), "ok");
  std::vector<std::string> received = mBob.Call("received 100 60000");
  ASSERT_EQ(received.size(), 101u) << received.at(0);
  for (unsigned i = 0; i < 100; ++i) ASSERT_EQ(received[i + 1], std::to_string(i)) << "arrival " << i;
  std::vector<StatusLine> statuses = ParseStatuses(mAlice.Call("statuses 100 60000"));
  ASSERT_EQ(statuses.size(), 100u);
  for (unsigned i = 0; i < 100; ++i) {
    ASSERT_EQ(statuses[i].seq, i) << "status " << i;
    ASSERT_EQ(statuses[i].status, 0x00680042u) << "status " << i;
  }
  EXPECT_TRUE(mAlice.WaitForLog("Result of callback attempt to " + mBobId + " is 0x00000000"));
  StopAll();
}

}  // namespace
