// Three real hosts: alice reaches bob through carol, the hub bob ties
// himself to. Bob's cache names carol his rendezvous server and alice is
// told to take "relay" to bob (on loopback bob still listens; nothing but
// the relay is tried). The connection runs TLS at level 6 end to end
// through two tunnels and carol's copy, bob sees alice on it, and hank
// counts the relay while it lives.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "SessionHosts.h"

namespace {

using ovtest::LabHost;
using ovtest::ParseStatuses;
using ovtest::SessionWorld;
using ovtest::StatusLine;

size_t Count(const std::string& aLog, const std::string& aNeedle) {
  size_t count = 0;
  for (size_t at = aLog.find(aNeedle); at != std::string::npos; at = aLog.find(aNeedle, at + 1)) ++count;
  return count;
}

class RelayHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionWorld& world = SessionWorld::Get();
    ASSERT_TRUE(world.Ready()) << world.Error();
    const std::string aliceProfile = world.MakeProfile("alice", {"bob", "carol", "dave"});
    const std::string bobProfile = world.MakeProfile("bob", {"alice", "carol", "dave"});
    const std::string hankProfile = world.MakeProfile("carol", {"alice", "bob"});
    ASSERT_FALSE(aliceProfile.empty() || bobProfile.empty() || hankProfile.empty()) << world.Error();
    ASSERT_TRUE(mAlice.Start("alice", aliceProfile)) << mAlice.Error();
    ASSERT_TRUE(mBob.Start("bob", bobProfile)) << mBob.Error();
    ASSERT_TRUE(mHank.Start("carol", hankProfile)) << mHank.Error();
    mAliceId = world.UserId("alice");
    mBobId = world.UserId("bob");
    mHankId = world.UserId("carol");
    const std::string hankPort = std::to_string(mHank.Port());
    // Both reach the hub; alice knows bob only through his hub.
    ASSERT_EQ(mAlice.Ask("primeany " + mHankId + " " + hankPort), "ok");
    ASSERT_EQ(mBob.Ask("primeany " + mHankId + " " + hankPort), "ok");
    ASSERT_EQ(mHank.Ask("primeany " + mBobId + " " + std::to_string(mBob.Port())), "ok");
    ASSERT_EQ(mHank.Ask("primeany " + mAliceId + " " + std::to_string(mAlice.Port())), "ok");
    ASSERT_EQ(mAlice.Ask("prime " + mBobId + " " + std::to_string(mBob.Port()) + " " + mHankId), "ok");
    ASSERT_EQ(mAlice.Ask("prefer " + mBobId + " relay"), "ok");
  }
  void TearDown() override {
    if (HasFailure()) {
      ADD_FAILURE() << "alice:\n" << mAlice.Log();
      ADD_FAILURE() << "bob:\n" << mBob.Log();
      ADD_FAILURE() << "hank:\n" << mHank.Log();
    }
  }
  std::string WaitFor(LabHost& aHost, const std::string& aCommand, const std::string& aWanted) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string answer;
    for (;;) {
      answer = aHost.Ask(aCommand);
      if (answer == aWanted || std::chrono::steady_clock::now() > deadline) return answer;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Dave, a second hub known to bob's hub information as a hub and to
  // nobody else; bob is tied to hank.
  void StartDave(LabHost& aDave, std::string& aDaveId) {
    SessionWorld& world = SessionWorld::Get();
    ASSERT_TRUE(aDave.Start("dave", world.MakeProfile("dave", {"alice", "bob"}))) << aDave.Error();
    aDaveId = world.UserId("dave");
    ASSERT_EQ(aDave.Ask("primeany " + mBobId + " " + std::to_string(mBob.Port())), "ok");
    ASSERT_EQ(aDave.Ask("primeany " + mAliceId + " " + std::to_string(mAlice.Port())), "ok");
    ASSERT_EQ(mBob.Ask("tie " + mHankId), "ok 00000000");
    ASSERT_EQ(WaitFor(mHank, "relays", "ok 0 1"), "ok 0 1");
    ASSERT_EQ(mBob.Ask("primeany " + aDaveId + " " + std::to_string(aDave.Port())), "ok");
    ASSERT_EQ(mBob.Ask("addhub " + aDaveId), "ok");
  }
  // A hundred level-3 packets from alice, answered and in order.
  void AHundredPacketsArriveInOrder() {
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
    }
  }

  LabHost mAlice, mBob, mHank;
  std::string mAliceId, mBobId, mHankId;
};

TEST_F(RelayHosts, AliceReachesBobThroughTheHubHeIsTiedTo) {
  // Bob ties himself to hank; hank counts him.
  ASSERT_EQ(mBob.Ask("tie " + mHankId), "ok 00000000");
  EXPECT_EQ(WaitFor(mHank, "relays", "ok 0 1"), "ok 0 1");
  EXPECT_NE(mHank.Ask("tunnel " + mBobId), "ok none");

  // A connection of the "relay" mechanism: level 6 with bob's certificate.
  EXPECT_EQ(mAlice.Ask("road " + mBobId + " relay"), "ok 6 relay " + mBobId);
  EXPECT_EQ(mAlice.Ask("lastrelay"), "ok " + mHankId);
  EXPECT_EQ(WaitFor(mHank, "relays", "ok 0 1"), "ok 0 1") << "the relay ended with its connection";

  // A session on the same road: bob's side names alice, not hank.
  ASSERT_EQ(mAlice.Ask("session " + mBobId), "ok " + mBobId + " " + mBobId + " " + mBobId);
  ASSERT_EQ(mBob.Ask("find " + mAliceId), "ok " + mAliceId + " " + mAliceId + " " + mAliceId);
  EXPECT_EQ(mHank.Ask("relays"), "ok 1 1");
  {
    const std::string alice = mAlice.Log();
    EXPECT_NE(alice.find("Relay attempt (upkeep) to " + mBobId + " through " + mHankId), std::string::npos);
    EXPECT_NE(alice.find("Result of (upkeep) relay connection attempt to " + mBobId + " is 0x00000000"),
              std::string::npos);
    EXPECT_NE(mHank.Log().find("Starting data relay between " + mAliceId + " and " + mBobId), std::string::npos);
  }

  // A hundred acknowledged packets, in order, through the hub.
  AHundredPacketsArriveInOrder();
  if (HasFatalFailure()) return;

  // The session's end ends the relay; the untie ends the binding.
  ASSERT_EQ(mAlice.Ask("close " + mBobId), "ok");
  EXPECT_EQ(WaitFor(mHank, "relays", "ok 0 1"), "ok 0 1");
  ASSERT_EQ(mBob.Ask("untie"), "ok");
  EXPECT_EQ(WaitFor(mHank, "relays", "ok 0 0"), "ok 0 0");
  EXPECT_EQ(mBob.Ask("tieanswer 2 500"), "ok none 1") << "nothing after Untie";
  EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
  EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
  EXPECT_EQ(mHank.Stop(), 0) << mHank.Log();
}

TEST_F(RelayHosts, ARobustAttemptWithoutADedicatedHubFallsBackToOneUpkeepRequest) {
  ASSERT_EQ(mBob.Ask("tie " + mHankId), "ok 00000000");
  ASSERT_EQ(WaitFor(mHank, "relays", "ok 0 1"), "ok 0 1");
  // Bob's pool finds no hub (no hub information server answers): the
  // negotiation closes and alice asks bob's own hub once.
  EXPECT_EQ(mAlice.Ask("road " + mBobId + " relay 1"), "ok 6 relay " + mBobId);
  EXPECT_EQ(mAlice.Ask("lastrelay"), "ok " + mHankId);
  const std::string alice = mAlice.Log();
  EXPECT_NE(alice.find("Relay attempt (robust) to " + mBobId), std::string::npos);
  EXPECT_EQ(Count(alice, "Robust relay attempt failed, trying upkeep only connection"), 1u);
  EXPECT_EQ(Count(alice, "Relay peer request to hub " + mHankId), 1u);
  EXPECT_NE(mBob.Log().find("Temporary listening to a hub demanded by " + mAliceId + " results with 0x8"),
            std::string::npos);
  EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
  EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
  EXPECT_EQ(mHank.Stop(), 0) << mHank.Log();
}

// Dave is a second hub, known to bob's hub information as a hub and to
// nobody else. A robust attempt makes bob's pool tie him to dave, and
// alice, who learns dave only from bob's answer, relays through him; with
// dave gone the next robust attempt falls back to one upkeep request to
// carol.
TEST_F(RelayHosts, ARobustAttemptRelaysThroughTheDedicatedHubAndFallsBackWithoutIt) {
  LabHost dave;
  std::string daveId;
  StartDave(dave, daveId);
  if (HasFatalFailure()) return;

  EXPECT_EQ(mAlice.Ask("road " + mBobId + " relay 1"), "ok 6 relay " + mBobId);
  EXPECT_EQ(mAlice.Ask("lastrelay"), "ok " + daveId) << "the dedicated hub relayed";
  EXPECT_EQ(WaitFor(dave, "relays", "ok 0 1"), "ok 0 1") << "bob is bound to dave";
  {
    const std::string alice = mAlice.Log();
    EXPECT_NE(alice.find("Relay attempt (robust) to " + mBobId), std::string::npos);
    EXPECT_EQ(Count(alice, "Robust relay attempt failed"), 0u);
    EXPECT_EQ(Count(alice, "Relay peer request to hub " + mHankId), 0u) << "carol was not asked";
    EXPECT_EQ(Count(mHank.Log(), "Starting data relay"), 0u);
  }

  // Dave goes down: one upkeep request to carol, and through her.
  EXPECT_EQ(dave.Stop(), 0) << dave.Log();
  EXPECT_EQ(mAlice.Ask("road " + mBobId + " relay 1"), "ok 6 relay " + mBobId);
  EXPECT_EQ(mAlice.Ask("lastrelay"), "ok " + mHankId);
  {
    const std::string alice = mAlice.Log();
    EXPECT_EQ(Count(alice, "Robust relay attempt failed, trying upkeep only connection"), 1u);
    EXPECT_EQ(Count(alice, "Relay peer request to hub " + mHankId), 1u);
  }
  EXPECT_TRUE(mHank.WaitForLog("Starting data relay between " + mAliceId + " and " + mBobId));
  if (HasFailure()) ADD_FAILURE() << "dave:\n" << dave.Log();
  EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
  EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
  EXPECT_EQ(mHank.Stop(), 0) << mHank.Log();
}

// A session on the robust road: bob's pool ties him to dave, alice relays
// through dave alone, bob's side names alice, and a hundred packets cross
// in order.
TEST_F(RelayHosts, ASessionOnTheRobustRoadCarriesAHundredPacketsInOrder) {
  LabHost dave;
  std::string daveId;
  StartDave(dave, daveId);
  if (HasFatalFailure()) return;

  ASSERT_EQ(mAlice.Ask("session " + mBobId + " robust"), "ok " + mBobId + " " + mBobId + " " + mBobId);
  ASSERT_EQ(mBob.Ask("find " + mAliceId), "ok " + mAliceId + " " + mAliceId + " " + mAliceId);
  EXPECT_EQ(WaitFor(dave, "relays", "ok 1 1"), "ok 1 1") << "dave relays while the session lives";
  EXPECT_TRUE(dave.WaitForLog("Starting data relay between " + mAliceId + " and " + mBobId));
  {
    const std::string alice = mAlice.Log();
    EXPECT_NE(alice.find("Result of (robust) relay connection attempt to " + mBobId + " is 0x00000000"),
              std::string::npos);
    EXPECT_EQ(Count(alice, "Robust relay attempt failed"), 0u);
    EXPECT_EQ(Count(alice, "Relay peer request to hub " + mHankId), 0u) << "hank was not asked";
    EXPECT_EQ(mHank.Ask("relays"), "ok 0 1") << "hank relays nothing";
  }
  AHundredPacketsArriveInOrder();
  if (!HasFatalFailure()) {
    ASSERT_EQ(mAlice.Ask("close " + mBobId), "ok");
    EXPECT_EQ(WaitFor(dave, "relays", "ok 0 1"), "ok 0 1") << "the relay ends with the session";
  }
  if (HasFailure()) ADD_FAILURE() << "dave:\n" << dave.Log();
  EXPECT_EQ(dave.Stop(), 0) << dave.Log();
  EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
  EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
  EXPECT_EQ(mHank.Stop(), 0) << mHank.Log();
}

// A plain TCP client, no certificate, speaking each identifier.
std::string Plain(const LabHost& aHost, const std::string& aCase, const std::string& aArgument = "") {
  std::string output;
  const std::string command = "/usr/bin/python3 " OV_RELAY_PLAIN_PEER " 127.0.0.1 " + std::to_string(aHost.Port()) +
                              " " + aCase + (aArgument.empty() ? "" : " " + aArgument);
  if (ovtest::RunShell(command, &output) != 0) return "failed: " + output;
  return output;
}

TEST_F(RelayHosts, APlainTcpClientIsClosedAndNothingIsDialledOrRelayed) {
  ASSERT_EQ(mBob.Ask("tie " + mHankId), "ok 00000000");
  ASSERT_EQ(WaitFor(mHank, "relays", "ok 0 1"), "ok 0 1");
  // A listener the forwarded call would name: nobody may dial it.
  int watched = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(watched, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(bind(watched, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(watched, 4), 0);
  ASSERT_EQ(getsockname(watched, reinterpret_cast<sockaddr*>(&address), &length), 0);
  fcntl(watched, F_SETFL, O_NONBLOCK);
  const std::string watchedAddress = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  const std::string closed = "bytes=0\nclosed=1\n";
  EXPECT_EQ(Plain(mHank, "bind"), closed);
  EXPECT_EQ(Plain(mHank, "peer", mBobId), closed);
  EXPECT_EQ(Plain(mBob, "client"), closed);
  EXPECT_EQ(Plain(mBob, "listen"), closed);
  EXPECT_EQ(Plain(mBob, "fwd", watchedAddress), closed);
  EXPECT_EQ(Plain(mHank, "fwd", watchedAddress), closed);
  EXPECT_EQ(mHank.Ask("relays"), "ok 0 1") << "no relay, no second binding";
  EXPECT_EQ(Count(mHank.Log(), "Refusing relay service to an unauthenticated connection"), 2u);
  EXPECT_EQ(Count(mHank.Log(), "Connecting peer " + mBobId), 0u) << "nothing dialled towards bob";
  EXPECT_EQ(Count(mBob.Log(), "Relayed call from an unauthenticated connection closed"), 1u);
  EXPECT_EQ(Count(mBob.Log(), "Robust negotiation from an unauthenticated connection closed"), 1u);
  int dialled = accept(watched, nullptr, nullptr);
  EXPECT_LT(dialled, 0) << "the forwarded call dialled its GIP";
  if (dialled >= 0) close(dialled);
  close(watched);
  EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
  EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
  EXPECT_EQ(mHank.Stop(), 0) << mHank.Log();
}

}  // namespace
