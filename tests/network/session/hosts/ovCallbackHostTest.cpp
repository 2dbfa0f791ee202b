// Three real hosts: carol's is the hub H, bob (D) keeps a tunnel to it and
// names it his hub, alice (S) knows bob only through carol. Alice's
// "callback" asks carol, carol forwards through bob's tunnel, bob dials
// alice, and the connection bob made is alice's connection to bob.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "NamespaceLab.h"
#include "HubHostsFixture.h"

namespace {

using ovtest::ExpectLevelThreeInOrder;
using ovtest::LabHost;
using ovtest::SessionWorld;

class CallbackHosts : public ovtest::HubHosts {
 protected:
  void SetUp() override {
    HubHosts::SetUp();
    if (HasFatalFailure()) return;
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

// A client that proves nobody, speaking the callback identifier in clear to
// the hub and to bob, is closed at once; nothing is dialled or forwarded.
TEST_F(CallbackHosts, APlainClientIsClosedAndNothingIsDialled) {
  for (LabHost* host : {&mHub, &mBob}) {
    for (const char* command : {"listen", "fwd", "req"}) {
      std::string output;
      const int status = ovtest::RunShell("/usr/bin/python3 " OV_CALLBACK_PLAIN_PEER " 127.0.0.1 " +
                                              std::to_string(host->Port()) + " " + command + " " + mBobId,
                                          &output);
      SCOPED_TRACE(std::string(command) + " at " + (host == &mHub ? "carol" : "bob"));
      ASSERT_EQ(status, 0) << output;
      EXPECT_NE(output.find("closed=1\nbytes=0\ndialled=0"), std::string::npos) << output;
    }
  }
  const std::string hubLog = mHub.Log();
  // The hub's forward leg never started (the connection manager logs the
  // same words for its own connections).
  std::istringstream lines(hubLog);
  for (std::string line; std::getline(lines, line);)
    EXPECT_FALSE(line.find(" callback:") != std::string::npos && line.find("Connecting peer") != std::string::npos)
        << line;
  EXPECT_EQ(mBob.Log().find("asking for callback"), std::string::npos);
  EXPECT_NE(hubLog.find("NS_ENSURE_TRUE(peerIdent) failed"), std::string::npos);
  StopAll();
}

TEST_F(CallbackHosts, HundredLevelThreePacketsCrossTheCalledBackSessionInOrder) {
  ASSERT_EQ(mAlice.Ask("prefer " + mBobId + " callback"), "ok");
  ASSERT_EQ(mAlice.Ask("session " + mBobId), "ok " + mBobId + " " + mBobId + " " + mBobId);
  ASSERT_EQ(mBob.Ask("find " + mAliceId), "ok " + mAliceId + " " + mAliceId + " " + mAliceId);
  ExpectLevelThreeInOrder(mAlice, mBob, mBobId, 100, 32);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(mAlice.WaitForLog("Result of callback attempt to " + mBobId + " is 0x00000000"));
  StopAll();
}

// The NAT lab (network namespaces, nftables): alice at 203.0.113.10 and the
// hub carol at 203.0.113.11 on the far side, bob behind a masquerading
// router at 10.77.0.2, reachable only through his own connections out.
// Alice's "tcpauto" finds bob unreachable and ends on "callback"; a session
// on that road carries a hundred level-3 packets in order.
TEST(CallbackLab, BobBehindAMasqueradeIsReachedByCallback) {
  const std::string refusal = ovtest::NamespaceRefusal();
  if (!refusal.empty()) GTEST_SKIP() << "cannot create network namespaces: " << refusal;
  SessionWorld& world = SessionWorld::Get();
  ASSERT_TRUE(world.Ready()) << world.Error();
  const std::string lab = OV_SOURCE_DIR "/tests/stun/discovery/nat_lab.sh";
  const std::string suffix = std::to_string(getpid() % 10000 + 1);
  struct LabDown {
    std::string command;
    ~LabDown() { ovtest::Shell(command); }
  } down{lab + " down " + suffix};
  int status = 0;
  const std::string out = ovtest::Shell(lab + " up " + suffix + " masquerade", &status);
  ASSERT_EQ(status, 0) << out;
  const std::string aliceId = world.UserId("alice"), bobId = world.UserId("bob"), hubId = world.UserId("carol");
  LabHost alice, bob, hub;
  {
    ovtest::InNamespace far("ovs" + suffix);
    ASSERT_TRUE(far.Entered());
    ASSERT_TRUE(hub.Start("carol", world.MakeProfile("carol", {"alice", "bob"}))) << hub.Error();
    ASSERT_TRUE(alice.Start("alice", world.MakeProfile("alice", {"bob", "carol"}))) << alice.Error();
  }
  {
    ovtest::InNamespace near("ovc" + suffix);
    ASSERT_TRUE(near.Entered());
    ASSERT_TRUE(bob.Start("bob", world.MakeProfile("bob", {"alice", "carol"}))) << bob.Error();
  }
  const std::string hubAt = "203.0.113.11:" + std::to_string(hub.Port());
  const std::string aliceAt = "203.0.113.10:" + std::to_string(alice.Port());
  // Bob publishes what a hub would see of him: the router, not reachable.
  const std::string bobSeenAt = "203.0.113.1:" + std::to_string(bob.Port());
  ASSERT_EQ(bob.Ask("hostat 10.77.0.2:" + std::to_string(bob.Port())), "ok");
  ASSERT_EQ(bob.Ask("primeat " + hubId + " " + hubAt + " 1 -"), "ok");
  ASSERT_EQ(bob.Ask("ownhub " + hubId), "ok");
  ASSERT_EQ(bob.Ask("connections " + hubId + " 1 mux"), "ok 1");
  ASSERT_EQ(hub.Ask("tunnel " + bobId).rfind("ok 0x", 0), 0u) << "carol holds bob's tunnel";
  ASSERT_EQ(alice.Ask("hostat " + aliceAt), "ok");
  ASSERT_EQ(alice.Ask("primeat " + hubId + " " + hubAt + " 1 -"), "ok");
  ASSERT_EQ(alice.Ask("primeat " + bobId + " " + bobSeenAt + " 0 " + hubId), "ok");

  EXPECT_EQ(alice.Ask("road " + bobId + " tcpauto"), "ok 6 callback " + bobId);
  EXPECT_TRUE(bob.WaitForLog("Peer " + aliceId + " asking for callback to " + aliceAt + "/" + aliceAt));

  ASSERT_EQ(alice.Ask("prefer " + bobId + " tcpauto"), "ok");
  ASSERT_EQ(alice.Ask("session " + bobId), "ok " + bobId + " " + bobId + " " + bobId);
  ASSERT_EQ(bob.Ask("find " + aliceId), "ok " + aliceId + " " + aliceId + " " + aliceId);
  ExpectLevelThreeInOrder(alice, bob, bobId, 100, 32);
  if (::testing::Test::HasFailure()) {
    ADD_FAILURE() << "alice:\n" << alice.Log();
    ADD_FAILURE() << "bob:\n" << bob.Log();
    ADD_FAILURE() << "carol:\n" << hub.Log();
  }
  EXPECT_EQ(alice.Stop(), 0);
  EXPECT_EQ(bob.Stop(), 0);
  EXPECT_EQ(hub.Stop(), 0);
}

}  // namespace
