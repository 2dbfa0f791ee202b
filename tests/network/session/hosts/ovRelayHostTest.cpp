// Three real hosts: alice reaches bob through carol, the hub bob ties
// himself to. Bob's cache names carol his rendezvous server and alice is
// told to take "relay" to bob (on loopback bob still listens; nothing but
// the relay is tried). The connection runs TLS at level 6 end to end
// through two tunnels and carol's copy, bob sees alice on it, and carol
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

#include "HubHostsFixture.h"
#include "ListeningSocket.h"

namespace {

using ovtest::AskUntil;
using ovtest::ExpectLevelThreeInOrder;
using ovtest::LabHost;
using ovtest::SessionWorld;

size_t Count(const std::string& aLog, const std::string& aNeedle) {
  size_t count = 0;
  for (size_t at = aLog.find(aNeedle); at != std::string::npos; at = aLog.find(aNeedle, at + 1)) ++count;
  return count;
}

class RelayHosts : public ovtest::HubHosts {
 protected:
  void SetUp() override {
    HubHosts::SetUp();
    if (HasFatalFailure()) return;
    const std::string hubPort = std::to_string(mHub.Port());
    // Both reach the hub; alice knows bob only through his hub.
    ASSERT_EQ(mAlice.Ask("primeany " + mHubId + " " + hubPort), "ok");
    ASSERT_EQ(mBob.Ask("primeany " + mHubId + " " + hubPort), "ok");
    ASSERT_EQ(mHub.Ask("primeany " + mBobId + " " + std::to_string(mBob.Port())), "ok");
    ASSERT_EQ(mHub.Ask("primeany " + mAliceId + " " + std::to_string(mAlice.Port())), "ok");
    ASSERT_EQ(mAlice.Ask("prime " + mBobId + " " + std::to_string(mBob.Port()) + " " + mHubId), "ok");
    ASSERT_EQ(mAlice.Ask("prefer " + mBobId + " relay"), "ok");
  }

  // Dave, a second hub known to bob's hub information as a hub and to
  // nobody else; bob is tied to carol.
  void StartDave(LabHost& aDave, std::string& aDaveId) {
    SessionWorld& world = SessionWorld::Get();
    ASSERT_TRUE(aDave.Start("dave", world.MakeProfile("dave", {"alice", "bob"}))) << aDave.Error();
    aDaveId = world.UserId("dave");
    ASSERT_EQ(aDave.Ask("primeany " + mBobId + " " + std::to_string(mBob.Port())), "ok");
    ASSERT_EQ(aDave.Ask("primeany " + mAliceId + " " + std::to_string(mAlice.Port())), "ok");
    ASSERT_EQ(mBob.Ask("tie " + mHubId), "ok 00000000");
    ASSERT_EQ(AskUntil(mHub, "relays", "ok 0 1"), "ok 0 1");
    ASSERT_EQ(mBob.Ask("primeany " + aDaveId + " " + std::to_string(aDave.Port())), "ok");
    ASSERT_EQ(mBob.Ask("addhub " + aDaveId), "ok");
  }
};

TEST_F(RelayHosts, AliceReachesBobThroughTheHubHeIsTiedTo) {
  // Bob ties himself to carol; carol counts him.
  ASSERT_EQ(mBob.Ask("tie " + mHubId), "ok 00000000");
  EXPECT_EQ(AskUntil(mHub, "relays", "ok 0 1"), "ok 0 1");
  EXPECT_NE(mHub.Ask("tunnel " + mBobId), "ok none");

  // A connection of the "relay" mechanism: level 6 with bob's certificate.
  EXPECT_EQ(mAlice.Ask("road " + mBobId + " relay"), "ok 6 relay " + mBobId);
  EXPECT_EQ(mAlice.Ask("lastrelay"), "ok " + mHubId);
  EXPECT_EQ(AskUntil(mHub, "relays", "ok 0 1"), "ok 0 1") << "the relay ended with its connection";

  // A session on the same road: bob's side names alice, not carol.
  ASSERT_EQ(mAlice.Ask("session " + mBobId), "ok " + mBobId + " " + mBobId + " " + mBobId);
  ASSERT_EQ(mBob.Ask("find " + mAliceId), "ok " + mAliceId + " " + mAliceId + " " + mAliceId);
  EXPECT_EQ(mHub.Ask("relays"), "ok 1 1");
  // The hosts flush their lines a moment after the session opens.
  EXPECT_TRUE(mAlice.WaitForLog("Relay attempt (upkeep) to " + mBobId + " through " + mHubId));
  EXPECT_TRUE(mAlice.WaitForLog("Result of (upkeep) relay connection attempt to " + mBobId + " is 0x00000000"));
  EXPECT_TRUE(mHub.WaitForLog("Starting data relay between " + mAliceId + " and " + mBobId));

  // A hundred acknowledged packets, in order, through the hub.
  ExpectLevelThreeInOrder(mAlice, mBob, mBobId, 100, 200);
  if (HasFatalFailure()) return;

  // The session's end ends the relay; the untie ends the binding.
  ASSERT_EQ(mAlice.Ask("close " + mBobId), "ok");
  EXPECT_EQ(AskUntil(mHub, "relays", "ok 0 1"), "ok 0 1");
  ASSERT_EQ(mBob.Ask("untie"), "ok");
  EXPECT_EQ(AskUntil(mHub, "relays", "ok 0 0"), "ok 0 0");
  EXPECT_EQ(mBob.Ask("tieanswer 2 500"), "ok none 1") << "nothing after Untie";
  StopAll();
}

TEST_F(RelayHosts, ARobustAttemptWithoutADedicatedHubFallsBackToOneUpkeepRequest) {
  ASSERT_EQ(mBob.Ask("tie " + mHubId), "ok 00000000");
  ASSERT_EQ(AskUntil(mHub, "relays", "ok 0 1"), "ok 0 1");
  // Bob's pool finds no hub (no hub information server answers): the
  // negotiation closes and alice asks bob's own hub once.
  EXPECT_EQ(mAlice.Ask("road " + mBobId + " relay 1"), "ok 6 relay " + mBobId);
  EXPECT_EQ(mAlice.Ask("lastrelay"), "ok " + mHubId);
  // Lines flushed a moment after the connection came up: waited for, then
  // counted so a second attempt still shows.
  EXPECT_TRUE(mAlice.WaitForLog("Relay attempt (robust) to " + mBobId));
  EXPECT_EQ(mAlice.WaitForLogCount("Robust relay attempt failed, trying upkeep only connection", 1), 1u);
  EXPECT_EQ(mAlice.WaitForLogCount("Relay peer request to hub " + mHubId, 1), 1u);
  EXPECT_TRUE(mBob.WaitForLog("Temporary listening to a hub demanded by " + mAliceId + " results with 0x8"));
  StopAll();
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
  EXPECT_EQ(AskUntil(dave, "relays", "ok 0 1"), "ok 0 1") << "bob is bound to dave";
  {
    // The attempt's line is flushed a moment after the connection; what
    // must be absent would have been logged before it.
    EXPECT_TRUE(mAlice.WaitForLog("Relay attempt (robust) to " + mBobId));
    const std::string alice = mAlice.Log();
    EXPECT_EQ(Count(alice, "Robust relay attempt failed"), 0u);
    EXPECT_EQ(Count(alice, "Relay peer request to hub " + mHubId), 0u) << "carol was not asked";
    EXPECT_EQ(Count(mHub.Log(), "Starting data relay"), 0u);
  }

  // Dave goes down: one upkeep request to carol, and through her.
  EXPECT_EQ(dave.Stop(), 0) << dave.Log();
  EXPECT_EQ(mAlice.Ask("road " + mBobId + " relay 1"), "ok 6 relay " + mBobId);
  EXPECT_EQ(mAlice.Ask("lastrelay"), "ok " + mHubId);
  EXPECT_EQ(mAlice.WaitForLogCount("Robust relay attempt failed, trying upkeep only connection", 1), 1u);
  EXPECT_EQ(mAlice.WaitForLogCount("Relay peer request to hub " + mHubId, 1), 1u);
  EXPECT_TRUE(mHub.WaitForLog("Starting data relay between " + mAliceId + " and " + mBobId));
  if (HasFailure()) ADD_FAILURE() << "dave:\n" << dave.Log();
  StopAll();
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
  EXPECT_EQ(AskUntil(dave, "relays", "ok 1 1"), "ok 1 1") << "dave relays while the session lives";
  EXPECT_TRUE(dave.WaitForLog("Starting data relay between " + mAliceId + " and " + mBobId));
  {
    EXPECT_TRUE(mAlice.WaitForLog("Result of (robust) relay connection attempt to " + mBobId + " is 0x00000000"));
    const std::string alice = mAlice.Log();
    EXPECT_EQ(Count(alice, "Robust relay attempt failed"), 0u);
    EXPECT_EQ(Count(alice, "Relay peer request to hub " + mHubId), 0u) << "carol was not asked";
    EXPECT_EQ(mHub.Ask("relays"), "ok 0 1") << "carol relays nothing";
  }
  ExpectLevelThreeInOrder(mAlice, mBob, mBobId, 100, 200);
  if (!HasFatalFailure()) {
    ASSERT_EQ(mAlice.Ask("close " + mBobId), "ok");
    EXPECT_EQ(AskUntil(dave, "relays", "ok 0 1"), "ok 0 1") << "the relay ends with the session";
  }
  if (HasFailure()) ADD_FAILURE() << "dave:\n" << dave.Log();
  EXPECT_EQ(dave.Stop(), 0) << dave.Log();
  StopAll();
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
  ASSERT_EQ(mBob.Ask("tie " + mHubId), "ok 00000000");
  ASSERT_EQ(AskUntil(mHub, "relays", "ok 0 1"), "ok 0 1");
  // A listener the forwarded call would name: nobody may dial it.
  ovtest::ListeningSocket watched(4);
  fcntl(watched.Fd(), F_SETFL, O_NONBLOCK);
  const std::string watchedAddress = "127.0.0.1:" + std::to_string(watched.Port());

  const std::string closed = "bytes=0\nclosed=1\n";
  EXPECT_EQ(Plain(mHub, "bind"), closed);
  EXPECT_EQ(Plain(mHub, "peer", mBobId), closed);
  EXPECT_EQ(Plain(mBob, "client"), closed);
  EXPECT_EQ(Plain(mBob, "listen"), closed);
  EXPECT_EQ(Plain(mBob, "fwd", watchedAddress), closed);
  EXPECT_EQ(Plain(mHub, "fwd", watchedAddress), closed);
  EXPECT_EQ(mHub.Ask("relays"), "ok 0 1") << "no relay, no second binding";
  // The refusals are logged as the connections close and flushed a moment
  // later.
  EXPECT_EQ(mHub.WaitForLogCount("Refusing relay service to an unauthenticated connection", 2), 2u);
  EXPECT_EQ(mBob.WaitForLogCount("Relayed call from an unauthenticated connection closed", 1), 1u);
  EXPECT_EQ(mBob.WaitForLogCount("Robust negotiation from an unauthenticated connection closed", 1), 1u);
  EXPECT_EQ(Count(mHub.Log(), "Connecting peer " + mBobId), 0u) << "nothing dialled towards bob";
  int dialled = accept(watched.Fd(), nullptr, nullptr);
  EXPECT_LT(dialled, 0) << "the forwarded call dialled its GIP";
  if (dialled >= 0) close(dialled);
  watched.Close();
  StopAll();
}

}  // namespace
