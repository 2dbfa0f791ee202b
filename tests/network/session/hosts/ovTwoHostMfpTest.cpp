// Sessions between two real hosts over UDP: alice and bob cache each other
// with no preferred mechanism and with UDP addresses, and each host's lab
// announces its discovery, so the connection manager tries "mfp" first.
// Both contexts ask for UDP 35000 (their first TCP port less 1000): alice's
// host binds it and bob's steps down to 34999.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "HubHostsFixture.h"
#include "SessionHosts.h"

namespace {

using ovtest::AskUntil;
using ovtest::LabHost;
using ovtest::RunShell;
using ovtest::SessionWorld;

// The UDP ports bound in this namespace, from ss.
bool UdpBound(int aPort) {
  std::string out;
  if (RunShell("ss -Hunl", &out) != 0) return false;
  return std::regex_search(out, std::regex(":" + std::to_string(aPort) + "\\s"));
}

// Waits (60 s at most) until the port is bound, or free when !aBound.
bool WaitForUdp(int aPort, bool aBound) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (UdpBound(aPort) != aBound) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

size_t Count(const std::string& aText, const std::string& aWhat) {
  size_t count = 0;
  for (size_t at = aText.find(aWhat); at != std::string::npos; at = aText.find(aWhat, at + 1)) ++count;
  return count;
}

class TwoHostMfp : public ::testing::Test {
 protected:
  // Both hosts with statistics kept (the lab reads the connections' records
  // there) and aPrefs.
  void StartHosts(const std::string& aPrefs = "", const std::vector<std::string>& aAliceArguments = {}) {
    SessionWorld& world = SessionWorld::Get();
    ASSERT_TRUE(world.Ready()) << world.Error();
    const std::string aliceProfile = world.MakeProfile("alice", {"bob"});
    const std::string bobProfile = world.MakeProfile("bob", {"alice"});
    ASSERT_FALSE(aliceProfile.empty() || bobProfile.empty()) << world.Error();
    for (const std::string& profile : {aliceProfile, bobProfile})
      std::ofstream(profile + "/prefs.js", std::ios::app)
          << "user_pref(\"ovelandi.enable_transport_stats\", true);\n"
          // A STUN run would hold the UDP port for its whole run: none starts.
          << "user_pref(\"ovelandi.stun_server_addr.1\", \"stun.invalid\");\n" << aPrefs;
    ASSERT_TRUE(mAlice.Start("alice", aliceProfile, aAliceArguments)) << mAlice.Error();
    ASSERT_TRUE(mBob.Start("bob", bobProfile)) << mBob.Error();
    mAliceId = world.UserId("alice");
    mBobId = world.UserId("bob");
    ASSERT_EQ(mAlice.Ask("primeany " + mBobId + " " + std::to_string(mBob.Port()) + " 34999"), "ok");
    ASSERT_EQ(mBob.Ask("primeany " + mAliceId + " " + std::to_string(mAlice.Port()) + " 35000"), "ok");
  }
  void TearDown() override {
    if (HasFailure()) {
      ADD_FAILURE() << "alice:\n" << mAlice.Log();
      ADD_FAILURE() << "bob:\n" << mBob.Log();
    }
  }
  // The connections a host's lab lists, without "ok" and "end".
  static std::vector<std::string> Transports(LabHost& aHost) {
    std::vector<std::string> lines = aHost.Call("transports");
    EXPECT_EQ(lines.at(0), "ok");
    return std::vector<std::string>(lines.begin() + 1, lines.end());
  }
  // Alice's session with bob, open on both sides, runs over MFP: each side's
  // connection record names the other, level 6, UDP 35000 and 34999.
  void ExpectSessionOverMfp() {
    ASSERT_EQ(mAlice.Ask("session " + mBobId), "ok " + mBobId + " " + mBobId + " " + mBobId);
    ASSERT_EQ(mBob.Ask("find " + mAliceId), "ok " + mAliceId + " " + mAliceId + " " + mAliceId);
    EXPECT_EQ(Transports(mAlice), (std::vector<std::string>{"mfp 6 " + mBobId + " 35000 34999"}));
    EXPECT_EQ(Transports(mBob), (std::vector<std::string>{"mfp 6 " + mAliceId + " 34999 35000"}));
  }

  LabHost mAlice, mBob;
  std::string mAliceId, mBobId;
};

TEST_F(TwoHostMfp, AliceReachesBobOverMfpAndAThousandPacketsArriveInOrder) {
  ASSERT_NO_FATAL_FAILURE(StartHosts());
  EXPECT_FALSE(UdpBound(35000));
  ASSERT_EQ(mAlice.Ask("discovered"), "ok 35000");
  ASSERT_EQ(mBob.Ask("discovered"), "ok 34999");
  EXPECT_TRUE(UdpBound(35000));
  EXPECT_TRUE(UdpBound(34999));
  EXPECT_TRUE(mAlice.WaitForLog("Running MFP server on port 35000"));
  EXPECT_TRUE(mBob.WaitForLog("Running MFP server on port 34999"));
  ASSERT_NO_FATAL_FAILURE(ExpectSessionOverMfp());
  ASSERT_NO_FATAL_FAILURE(ovtest::ExpectLevelThreeInOrder(mAlice, mBob, mBobId, 1000, 200));
  EXPECT_EQ(Count(mAlice.Log(), "Registered mechanism mfp with priority 100"), 1u);
  EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
  EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
}

// Offline unbinds the port and closes the listener; online with the next
// discovery binds the same port back and listens again, and "mfp" stays
// registered once.
TEST_F(TwoHostMfp, OfflineUnbindsAndOnlineRestoresPortAndListener) {
  // The listen socket's close is a line of the finer severity.
  ASSERT_NO_FATAL_FAILURE(StartHosts("", {"-ovlogseverity", "bone"}));
  ASSERT_EQ(mAlice.Ask("discovered"), "ok 35000");
  ASSERT_EQ(mBob.Ask("discovered"), "ok 34999");
  ASSERT_NO_FATAL_FAILURE(ExpectSessionOverMfp());

  ASSERT_EQ(mAlice.Ask("workonline 0"), "ok");
  EXPECT_TRUE(WaitForUdp(35000, false));
  EXPECT_TRUE(UdpBound(34999));
  // The listen socket on engine port 1.
  EXPECT_EQ(mAlice.WaitForLogCount("|Closed| ovMFPListenSocketService.cpp", 1), 1u);

  ASSERT_EQ(mAlice.Ask("workonline 1"), "ok");
  // The online period comes once the offline one has finished.
  ASSERT_EQ(AskUntil(mAlice, "discovered", "ok 35000"), "ok 35000");
  EXPECT_TRUE(WaitForUdp(35000, true));
  EXPECT_EQ(mAlice.WaitForLogCount("Running MFP server on port 35000", 2), 2u);
  EXPECT_EQ(Count(mAlice.Log(), "Registered mechanism mfp with priority 100"), 1u);

  // Bob's new session reaches alice's listener again.
  ASSERT_EQ(AskUntil(mBob, "session " + mAliceId, "ok " + mAliceId + " " + mAliceId + " " + mAliceId),
            "ok " + mAliceId + " " + mAliceId + " " + mAliceId);
  ASSERT_EQ(mAlice.Ask("find " + mBobId), "ok " + mBobId + " " + mBobId + " " + mBobId);
  EXPECT_EQ(Transports(mAlice), (std::vector<std::string>{"mfp 6 " + mBobId + " 35000 34999"}));
  ASSERT_NO_FATAL_FAILURE(ovtest::ExpectLevelThreeInOrder(mBob, mAlice, mAliceId, 100, 200));
  EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
  EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
}

// With the user's switch off nothing binds UDP and the session takes the
// next mechanism, "mux".
TEST_F(TwoHostMfp, SwitchedOffTheSessionRunsOverMux) {
  ASSERT_NO_FATAL_FAILURE(StartHosts("user_pref(\"ovelandi.enable_mfp\", false);\n"));
  // Nothing bound: both contexts keep the port they asked for.
  ASSERT_EQ(mAlice.Ask("discovered"), "ok 35000");
  ASSERT_EQ(mBob.Ask("discovered"), "ok 35000");
  EXPECT_TRUE(mAlice.WaitForLog("MFP start blocked by user preferences"));
  EXPECT_FALSE(UdpBound(35000));
  EXPECT_FALSE(UdpBound(34999));
  ASSERT_EQ(mAlice.Ask("session " + mBobId), "ok " + mBobId + " " + mBobId + " " + mBobId);
  ASSERT_EQ(mBob.Ask("find " + mAliceId), "ok " + mAliceId + " " + mAliceId + " " + mAliceId);
  bool overMux = false;
  for (const std::string& line : Transports(mAlice)) {
    EXPECT_EQ(line.rfind("mfp", 0), std::string::npos) << line;
    if (line.rfind("mux 6 " + mBobId + " ", 0) == 0) overMux = true;
  }
  EXPECT_TRUE(overMux);
  EXPECT_EQ(Count(mAlice.Log(), "Running MFP server"), 0u);
  ASSERT_NO_FATAL_FAILURE(ovtest::ExpectLevelThreeInOrder(mAlice, mBob, mBobId, 100, 200));
  EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
  EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
}

// The network closed and started again in alice's process: the next
// discovery binds the port again, the new connection manager hears of
// "mfp" and connections run over it both ways.
TEST_F(TwoHostMfp, ACloseAndRestartOfTheNetworkBringMfpBack) {
  ASSERT_NO_FATAL_FAILURE(StartHosts());
  ASSERT_EQ(mAlice.Ask("discovered"), "ok 35000");
  ASSERT_EQ(mBob.Ask("discovered"), "ok 34999");
  ASSERT_NO_FATAL_FAILURE(ExpectSessionOverMfp());
  ASSERT_EQ(mAlice.Ask("netrestart"), "ok");
  EXPECT_TRUE(WaitForUdp(35000, false));
  ASSERT_EQ(mAlice.Ask("discovered"), "ok 35000");
  EXPECT_TRUE(WaitForUdp(35000, true));
  EXPECT_EQ(mAlice.WaitForLogCount("Registered mechanism mfp with priority 100", 2), 2u);
  EXPECT_EQ(mAlice.WaitForLogCount("Running MFP server on port 35000", 2), 2u);
  // The connection manager's own choice, and bob's way to alice's new
  // listener.
  EXPECT_EQ(mAlice.Ask("road " + mBobId), "ok 6 mfp " + mBobId);
  EXPECT_EQ(mBob.Ask("road " + mAliceId + " mfp"), "ok 6 mfp " + mAliceId);
  EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
  EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
}

// The same restart before any session: alice's first session after it runs
// over MFP and carries packets.
TEST_F(TwoHostMfp, AfterARestartOfTheNetworkSessionsRunOverMfp) {
  ASSERT_NO_FATAL_FAILURE(StartHosts());
  ASSERT_EQ(mAlice.Ask("discovered"), "ok 35000");
  ASSERT_EQ(mBob.Ask("discovered"), "ok 34999");
  ASSERT_EQ(mAlice.Ask("netrestart"), "ok");
  EXPECT_TRUE(WaitForUdp(35000, false));
  ASSERT_EQ(mAlice.Ask("discovered"), "ok 35000");
  EXPECT_TRUE(WaitForUdp(35000, true));
  ASSERT_NO_FATAL_FAILURE(ExpectSessionOverMfp());
  ASSERT_NO_FATAL_FAILURE(ovtest::ExpectLevelThreeInOrder(mAlice, mBob, mBobId, 100, 200));
  EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
  EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
}

// A session made before the restart: the old socket thread still writes
// its stream's closing tag after the close, and the next session to the
// same peer still opens and carries packets (its writer gets credit).
TEST_F(TwoHostMfp, ASessionBeforeARestartLetsTheNextOneOpen) {
  ASSERT_NO_FATAL_FAILURE(StartHosts());
  ASSERT_EQ(mAlice.Ask("discovered"), "ok 35000");
  ASSERT_EQ(mBob.Ask("discovered"), "ok 34999");
  ASSERT_NO_FATAL_FAILURE(ExpectSessionOverMfp());
  ASSERT_EQ(mAlice.Ask("netrestart"), "ok");
  EXPECT_TRUE(WaitForUdp(35000, false));
  ASSERT_EQ(mAlice.Ask("discovered"), "ok 35000");
  EXPECT_TRUE(WaitForUdp(35000, true));
  ASSERT_EQ(mAlice.Ask("session " + mBobId), "ok " + mBobId + " " + mBobId + " " + mBobId);
  ASSERT_EQ(mBob.Ask("find " + mAliceId), "ok " + mAliceId + " " + mAliceId + " " + mAliceId);
  // The old session's record may linger until its last holder lets it go.
  const std::vector<std::string> records = Transports(mAlice);
  EXPECT_NE(std::find(records.begin(), records.end(), "mfp 6 " + mBobId + " 35000 34999"), records.end());
  ASSERT_NO_FATAL_FAILURE(ovtest::ExpectLevelThreeInOrder(mAlice, mBob, mBobId, 100, 200));
  EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
  EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
}

}  // namespace
