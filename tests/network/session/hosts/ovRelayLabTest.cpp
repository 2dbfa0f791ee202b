// The relay in network namespaces (nftables). Bob sits behind a
// masquerading router that drops whatever it did not ask for, tied to
// carol, the hub on the far side; nobody can dial him. Alice reaches him
// through carol: from the far side with "relay" itself, and from behind a
// router of her own with "tcpauto", where a call back to her cannot land
// either, so only the relay is left. On the robust road bob's pool ties him
// to dave, a second hub on the far side, and alice relays through dave.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "NamespaceLab.h"
#include "HubHostsFixture.h"

namespace {

using ovtest::AskUntil;
using ovtest::ExpectLevelThreeInOrder;
using ovtest::LabHost;
using ovtest::SessionWorld;

struct LabDown {
  std::string command;
  ~LabDown() { ovtest::Shell(command); }
};

class RelayLab : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string refusal = ovtest::NamespaceRefusal();
    if (!refusal.empty()) GTEST_SKIP() << "cannot create network namespaces: " << refusal;
    SessionWorld& world = SessionWorld::Get();
    ASSERT_TRUE(world.Ready()) << world.Error();
    mAliceId = world.UserId("alice");
    mBobId = world.UserId("bob");
    mHubId = world.UserId("carol");
    mSuffix = std::to_string(getpid() % 10000 + 1);
  }
  void TearDown() override {
    if (HasFailure()) {
      ADD_FAILURE() << "alice:\n" << mAlice.Log();
      ADD_FAILURE() << "bob:\n" << mBob.Log();
      ADD_FAILURE() << "carol:\n" << mHub.Log();
    }
  }
  static bool StartIn(const std::string& aNamespace, LabHost& aHost, const std::string& aName,
                      const std::vector<std::string>& aKnown) {
    ovtest::InNamespace inside(aNamespace);
    if (!inside.Entered()) return false;
    return aHost.Start(aName, SessionWorld::Get().MakeProfile(aName, aKnown));
  }
  // Bob behind his router at 10.77.0.2, seen by the far side as the
  // router's address and not reachable; tied to carol.
  void TieBob(const std::string& aHubAt) {
    const std::string port = std::to_string(mBob.Port());
    ASSERT_EQ(mBob.Ask("hostat 10.77.0.2:" + port), "ok");
    ASSERT_EQ(mBob.Ask("primeat " + mHubId + " " + aHubAt + " 1 -"), "ok");
    ASSERT_EQ(mBob.Ask("ownhub " + mHubId), "ok");
    ASSERT_EQ(mBob.Ask("tie " + mHubId), "ok 00000000");
    ASSERT_EQ(AskUntil(mHub, "relays", "ok 0 1"), "ok 0 1") << "carol counts bob's binding";
    ASSERT_EQ(mAlice.Ask("primeat " + mHubId + " " + aHubAt + " 1 -"), "ok");
    ASSERT_EQ(mAlice.Ask("primeat " + mBobId + " 203.0.113.1:" + port + " 0 " + mHubId), "ok");
  }
  // A session on alice's preferred road: bob's side names alice, carol
  // relays it, and a hundred level-3 packets arrive in order.
  void SessionThroughTheHub(const std::string& aMechanism) {
    ASSERT_EQ(mAlice.Ask("prefer " + mBobId + " " + aMechanism), "ok");
    ASSERT_EQ(mAlice.Ask("session " + mBobId), "ok " + mBobId + " " + mBobId + " " + mBobId);
    ASSERT_EQ(mBob.Ask("find " + mAliceId), "ok " + mAliceId + " " + mAliceId + " " + mAliceId);
    EXPECT_EQ(AskUntil(mHub, "relays", "ok 1 1"), "ok 1 1") << "one relay while the session lives";
    EXPECT_TRUE(mHub.WaitForLog("Starting data relay between " + mAliceId + " and " + mBobId));
    ExpectLevelThreeInOrder(mAlice, mBob, mBobId, 100, 200);
    if (HasFatalFailure()) return;
    ASSERT_EQ(mAlice.Ask("close " + mBobId), "ok");
    EXPECT_EQ(AskUntil(mHub, "relays", "ok 0 1"), "ok 0 1") << "the relay ends with the session";
  }
  void StopAll() {
    EXPECT_EQ(mAlice.Stop(), 0);
    EXPECT_EQ(mBob.Stop(), 0);
    EXPECT_EQ(mHub.Stop(), 0);
  }

  LabHost mAlice, mBob, mHub;
  std::string mAliceId, mBobId, mHubId, mSuffix;
};

// Alice at 203.0.113.10 and carol at .11 share the far side.
TEST_F(RelayLab, AliceOnTheFarSideReachesBobThroughHisHub) {
  const std::string lab = OV_SOURCE_DIR "/tests/stun/discovery/nat_lab.sh";
  LabDown down{lab + " down " + mSuffix};
  int status = 0;
  const std::string out = ovtest::Shell(lab + " up " + mSuffix + " masquerade", &status);
  ASSERT_EQ(status, 0) << out;
  ASSERT_TRUE(StartIn("ovs" + mSuffix, mHub, "carol", {"alice", "bob"})) << mHub.Error();
  ASSERT_TRUE(StartIn("ovs" + mSuffix, mAlice, "alice", {"bob", "carol"})) << mAlice.Error();
  ASSERT_TRUE(StartIn("ovc" + mSuffix, mBob, "bob", {"alice", "carol"})) << mBob.Error();
  ASSERT_EQ(mAlice.Ask("hostat 203.0.113.10:" + std::to_string(mAlice.Port())), "ok");
  TieBob("203.0.113.11:" + std::to_string(mHub.Port()));

  EXPECT_EQ(mAlice.Ask("road " + mBobId + " relay"), "ok 6 relay " + mBobId);
  EXPECT_EQ(mAlice.Ask("lastrelay"), "ok " + mHubId);
  EXPECT_EQ(AskUntil(mHub, "relays", "ok 0 1"), "ok 0 1") << "the relay ended with its connection";
  SessionThroughTheHub("relay");
  StopAll();
}

size_t Count(const std::string& aLog, const std::string& aNeedle) {
  size_t count = 0;
  for (size_t at = aLog.find(aNeedle); at != std::string::npos; at = aLog.find(aNeedle, at + 1)) ++count;
  return count;
}

// Dave, a second hub on the far side, known as a hub to bob alone: a
// session on the robust road runs through dave and carries a hundred
// packets in order; with dave gone the next robust attempt falls back to
// one upkeep request to carol.
TEST_F(RelayLab, TheRobustRoadRunsThroughASecondHubAndFallsBackWithoutIt) {
  const std::string lab = OV_SOURCE_DIR "/tests/stun/discovery/nat_lab.sh";
  LabDown down{lab + " down " + mSuffix};
  int status = 0;
  const std::string out = ovtest::Shell(lab + " up " + mSuffix + " masquerade", &status);
  ASSERT_EQ(status, 0) << out;
  LabHost dave;
  ASSERT_TRUE(StartIn("ovs" + mSuffix, mHub, "carol", {"alice", "bob"})) << mHub.Error();
  ASSERT_TRUE(StartIn("ovs" + mSuffix, dave, "dave", {"alice", "bob"})) << dave.Error();
  ASSERT_TRUE(StartIn("ovs" + mSuffix, mAlice, "alice", {"bob", "carol", "dave"})) << mAlice.Error();
  ASSERT_TRUE(StartIn("ovc" + mSuffix, mBob, "bob", {"alice", "carol", "dave"})) << mBob.Error();
  const std::string daveId = SessionWorld::Get().UserId("dave");
  const std::string aliceAt = "203.0.113.10:" + std::to_string(mAlice.Port());
  ASSERT_EQ(mAlice.Ask("hostat " + aliceAt), "ok");
  TieBob("203.0.113.11:" + std::to_string(mHub.Port()));
  ASSERT_EQ(dave.Ask("primeat " + mBobId + " 203.0.113.1:" + std::to_string(mBob.Port()) + " 0 -"), "ok");
  ASSERT_EQ(dave.Ask("primeat " + mAliceId + " " + aliceAt + " 0 -"), "ok");
  ASSERT_EQ(mBob.Ask("primeat " + daveId + " 203.0.113.11:" + std::to_string(dave.Port()) + " 1 -"), "ok");
  ASSERT_EQ(mBob.Ask("addhub " + daveId), "ok");

  ASSERT_EQ(mAlice.Ask("session " + mBobId + " robust"), "ok " + mBobId + " " + mBobId + " " + mBobId);
  ASSERT_EQ(mBob.Ask("find " + mAliceId), "ok " + mAliceId + " " + mAliceId + " " + mAliceId);
  EXPECT_EQ(AskUntil(dave, "relays", "ok 1 1"), "ok 1 1") << "dave relays while the session lives";
  EXPECT_TRUE(dave.WaitForLog("Starting data relay between " + mAliceId + " and " + mBobId));
  EXPECT_EQ(Count(mAlice.Log(), "Relay peer request to hub " + mHubId), 0u) << "carol was not asked";
  ExpectLevelThreeInOrder(mAlice, mBob, mBobId, 100, 200);
  if (!HasFatalFailure()) {
    ASSERT_EQ(mAlice.Ask("close " + mBobId), "ok");
    EXPECT_EQ(AskUntil(dave, "relays", "ok 0 1"), "ok 0 1") << "the relay ends with the session";
  }

  EXPECT_EQ(dave.Stop(), 0) << dave.Log();
  EXPECT_EQ(mAlice.Ask("road " + mBobId + " relay 1"), "ok 6 relay " + mBobId);
  EXPECT_EQ(mAlice.Ask("lastrelay"), "ok " + mHubId);
  // Flushed a moment after the connection came up.
  EXPECT_EQ(mAlice.WaitForLogCount("Robust relay attempt failed, trying upkeep only connection", 1), 1u);
  if (HasFailure()) ADD_FAILURE() << "dave:\n" << dave.Log();
  StopAll();
}

// Alice behind her own router (10.78.0.2, seen as 203.0.113.2): "direct"
// cannot reach bob, "callback" cannot reach her, and "tcpauto" ends on the
// relay.
TEST_F(RelayLab, TcpautoEndsOnTheRelayWhenBothSitBehindRouters) {
  const std::string lab = OV_SOURCE_DIR "/tests/network/session/hosts/two_nat_lab.sh";
  LabDown down{lab + " down " + mSuffix};
  int status = 0;
  const std::string out = ovtest::Shell(lab + " up " + mSuffix, &status);
  ASSERT_EQ(status, 0) << out;
  ASSERT_TRUE(StartIn("rlf" + mSuffix, mHub, "carol", {"alice", "bob"})) << mHub.Error();
  ASSERT_TRUE(StartIn("rls" + mSuffix, mAlice, "alice", {"bob", "carol"})) << mAlice.Error();
  ASSERT_TRUE(StartIn("rld" + mSuffix, mBob, "bob", {"alice", "carol"})) << mBob.Error();
  ASSERT_EQ(mAlice.Ask("hostat 10.78.0.2:" + std::to_string(mAlice.Port()) + " 0"), "ok");
  TieBob("203.0.113.11:" + std::to_string(mHub.Port()));

  EXPECT_EQ(mAlice.Ask("road " + mBobId + " tcpauto"), "ok 6 relay " + mBobId);
  EXPECT_EQ(mAlice.Ask("lastrelay"), "ok " + mHubId);
  EXPECT_EQ(mBob.Log().find("asking for callback"), std::string::npos) << "no call back was asked of bob";
  SessionThroughTheHub("tcpauto");
  StopAll();
}

}  // namespace
