// Sessions between two real hosts whose caches name no preferred
// mechanism: the connection manager takes "mux" first, so alice's session
// with bob runs on a channel of a tunnel whose master connection the
// tunnel asked of "tcpauto". Master and channel each run TLS at level 6
// with both users' certificates.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "SessionHosts.h"

namespace {

using ovtest::LabHost;
using ovtest::ParseStatuses;
using ovtest::SessionWorld;
using ovtest::StatusLine;

// Upkeep tunnels made for aPeer: each follows its establish attempt on the
// same line of work (the hub's connections make tunnels of their own).
size_t TunnelsMadeFor(const std::string& aLog, const std::string& aPeer) {
  size_t count = 0;
  std::string attempt;
  size_t start = 0;
  while (start < aLog.size()) {
    size_t end = aLog.find('\n', start);
    if (end == std::string::npos) end = aLog.size();
    const std::string line = aLog.substr(start, end - start);
    const std::string kAttempt = "Multiplexor channel establish attempt with ";
    size_t at = line.find(kAttempt);
    if (at != std::string::npos) {
      attempt = line.substr(at + kAttempt.size());
      attempt = attempt.substr(0, attempt.find('|'));
    } else if (line.find("Creating new upkeep tunnel") != std::string::npos && attempt == aPeer) {
      ++count;
    }
    start = end + 1;
  }
  return count;
}

class TwoHostMux : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionWorld& world = SessionWorld::Get();
    ASSERT_TRUE(world.Ready()) << world.Error();
    const std::string aliceProfile = world.MakeProfile("alice", {"bob"});
    const std::string bobProfile = world.MakeProfile("bob", {"alice"});
    ASSERT_FALSE(aliceProfile.empty() || bobProfile.empty()) << world.Error();
    ASSERT_TRUE(mAlice.Start("alice", aliceProfile)) << mAlice.Error();
    ASSERT_TRUE(mBob.Start("bob", bobProfile)) << mBob.Error();
    mAliceId = world.UserId("alice");
    mBobId = world.UserId("bob");
    ASSERT_EQ(mAlice.Ask("primeany " + mBobId + " " + std::to_string(mBob.Port())), "ok");
    ASSERT_EQ(mBob.Ask("primeany " + mAliceId + " " + std::to_string(mAlice.Port())), "ok");
  }
  void TearDown() override {
    if (HasFailure()) {
      ADD_FAILURE() << "alice:\n" << mAlice.Log();
      ADD_FAILURE() << "bob:\n" << mBob.Log();
    }
  }
  // Polls a lab until its answer is aWanted (or differs from it when
  // aNot), for at most 60 s; the last answer.
  std::string WaitFor(LabHost& aHost, const std::string& aCommand, const std::string& aWanted, bool aNot = false) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string answer;
    for (;;) {
      answer = aHost.Ask(aCommand);
      if ((answer == aWanted) != aNot || std::chrono::steady_clock::now() > deadline) return answer;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::string Session() { return "ok " + mBobId + " " + mBobId + " " + mBobId; }

  LabHost mAlice, mBob;
  std::string mAliceId, mBobId;
};

TEST_F(TwoHostMux, SessionRunsOnAChannelOfATunnelAndTheCutClosesIt) {
  ASSERT_EQ(mAlice.Ask("tunnel " + mBobId), "ok none");
  // The session proves bob inside the channel; bob sees alice's
  // certificate on the session she opened.
  ASSERT_EQ(mAlice.Ask("session " + mBobId), Session());
  ASSERT_EQ(mBob.Ask("find " + mAliceId), "ok " + mAliceId + " " + mAliceId + " " + mAliceId);
  const std::string aliceTunnel = mAlice.Ask("tunnel " + mBobId);
  ASSERT_NE(aliceTunnel, "ok none");
  ASSERT_EQ(aliceTunnel.rfind("ok ", 0), 0u) << aliceTunnel;
  const std::string bobTunnel = WaitFor(mBob, "tunnel " + mAliceId, "ok none", true);
  ASSERT_NE(bobTunnel, "ok none");
  {
    // The hosts flush their lines a moment after the session opens.
    EXPECT_TRUE(mAlice.WaitForLog("Peer " + mBobId + ", tunnel master socket configured with security level 6"));
    EXPECT_TRUE(mAlice.WaitForLog("Result of multiplexor connection attempt to " + mBobId + " is 0x00000000"));
    // One tunnel made for the session, its master secured towards bob.
    const std::string alice = mAlice.Log();
    EXPECT_EQ(TunnelsMadeFor(alice, mBobId), 1u) << alice;
    // Bob's map keyed the tunnel by the id the master's TLS proved.
    EXPECT_TRUE(mBob.WaitForLog("Peer " + mAliceId + ", accepted tunnel"));
  }
  // Another connection on the sessions' road: a channel of the same
  // tunnel, its own TLS at level 6 towards bob.
  EXPECT_EQ(mAlice.Ask("road " + mBobId), "ok 6 mux " + mBobId);
  EXPECT_EQ(mAlice.Ask("tunnel " + mBobId), aliceTunnel);
  // Bob's own connections to alice use his side of it (odd channel ids).
  EXPECT_EQ(mBob.Ask("road " + mAliceId), "ok 6 mux " + mAliceId);
  EXPECT_EQ(mBob.Ask("tunnel " + mAliceId), bobTunnel);

  // A hundred acknowledged packets, in order, through the channel.
  ASSERT_EQ(mBob.Ask("answer 00680042 seen by bob"), "ok");
  ASSERT_EQ(mAlice.Ask("send " + mBobId + " 100 3 200"), "ok");
  std::vector<std::string> received = mBob.Call("received 100 60000");
  ASSERT_EQ(received.size(), 101u) << received.at(0);
  for (unsigned i = 0; i < 100; ++i) ASSERT_EQ(received[i + 1], std::to_string(i)) << "arrival " << i;
  std::vector<StatusLine> statuses = ParseStatuses(mAlice.Call("statuses 100 60000"));
  ASSERT_EQ(statuses.size(), 100u);
  for (unsigned i = 0; i < 100; ++i) {
    ASSERT_EQ(statuses[i].seq, i) << "status " << i;
    ASSERT_EQ(statuses[i].status, 0x00680042u) << "status " << i;
    ASSERT_EQ(statuses[i].message, "seen by bob " + std::to_string(i));
  }

  // A second session takes a new channel of the same tunnel.
  ASSERT_EQ(mAlice.Ask("close " + mBobId), "ok");
  ASSERT_EQ(mAlice.Ask("session " + mBobId), Session());
  EXPECT_EQ(mAlice.Ask("tunnel " + mBobId), aliceTunnel);
  EXPECT_EQ(TunnelsMadeFor(mAlice.Log(), mBobId), 1u);
  ASSERT_EQ(mBob.Ask("forget"), "ok");
  ASSERT_EQ(mAlice.Ask("forget"), "ok");
  ASSERT_EQ(mAlice.Ask("send " + mBobId + " 1 3 0"), "ok");
  statuses = ParseStatuses(mAlice.Call("statuses 1 60000"));
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].status, 0x00680042u);

  // The cut takes the tunnel out of alice's map and closes it; bob's side
  // sees its master go.
  ASSERT_EQ(mAlice.Ask("cut"), "ok");
  EXPECT_EQ(mAlice.Ask("tunnel " + mBobId), "ok none");
  EXPECT_EQ(WaitFor(mBob, "tunnel " + mAliceId, "ok none"), "ok none");
  // Afterwards a session needs, and gets, a new tunnel.
  ASSERT_EQ(mAlice.Ask("session " + mBobId), Session());
  EXPECT_NE(mAlice.Ask("tunnel " + mBobId), "ok none");
  EXPECT_EQ(TunnelsMadeFor(mAlice.Log(), mBobId), 2u);
  EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
  EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
}

}  // namespace
