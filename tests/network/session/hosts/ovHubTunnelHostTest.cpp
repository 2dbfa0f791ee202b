// A real host reaches the built-in hub the way it reaches any peer with
// "mux": a tunnel whose master runs TLS towards the hub's certificate, and
// a channel of it with TLS of its own, on which the features client asks
// its question. The hub is the python3 stand-in as the tunnel's acceptor.
#include <gtest/gtest.h>

#include <string>

#include "SessionHosts.h"
#include "StandinHub.h"
#include "ovDeploymentSettings.h"

namespace {

using ovtest::LabHost;
using ovtest::SessionWorld;
using ovtest::StandinHub;

TEST(HubTunnel, TheFeaturesClientAsksTheHubOnAChannelOfATunnel) {
  // Only the test's own requests reach the hub it stands in.
  setenv("OV_SESSION_LAB_STAY_OFF_HUB", "1", 1);
  SessionWorld& world = SessionWorld::Get();
  ASSERT_TRUE(world.Ready()) << world.Error();
  const std::string profile = world.MakeProfile("alice", {});
  ASSERT_FALSE(profile.empty()) << world.Error();
  StandinHub hub("{\"features\": {\"res\": \"dis\", \"disable\": [\"robust_relay\"]}}", {"--tls", world.Pki()});
  ASSERT_NE(hub.Port(), 0);
  LabHost alice;
  ASSERT_TRUE(alice.Start("alice", profile)) << alice.Error();
  const std::string superhub = OV_BUILTIN_HUB_IDENTITY;
  ASSERT_EQ(alice.Ask("primeany " + superhub + " " + std::to_string(hub.Port())), "ok");
  EXPECT_EQ(alice.Ask("features robust_relay"), "ok 00000000 1");
  EXPECT_TRUE(hub.WaitLogged("\"kind\": \"tunnel\""));
  // The channel's own TLS proved alice to the hub.
  EXPECT_TRUE(hub.WaitLogged("\"tls\": \"ok\", \"peer\": \"" + world.UserId("alice") + "\""));
  EXPECT_TRUE(hub.WaitLogged("\"signature\": \"@ovelandi/01:features-s\""));
  // A second question takes a new channel of the same tunnel.
  EXPECT_EQ(alice.Ask("features robust_relay"), "ok 00000000 1");
  EXPECT_TRUE(hub.WaitLogged("\"signature\": \"@ovelandi/01:features-s\"", 2));
  EXPECT_EQ(hub.Logged("\"kind\": \"tunnel\"}").size(), 1u) << "one master connection";
  // Ids go on from the last one taken, also when the first request came
  // while the master was still connecting.
  EXPECT_EQ(hub.Logged("\"channel\": ").size(), 2u);
  EXPECT_EQ(hub.Logged("\"channel\": 4}").size(), 1u);
  // With "robust_relay" switched off a robust request runs plain, on the
  // same tunnel.
  EXPECT_EQ(alice.Ask("road " + superhub + " mux 1"), "ok 6 mux " + superhub);
  EXPECT_EQ(hub.Logged("\"kind\": \"tunnel\"}").size(), 1u) << "no robust tunnel";
  EXPECT_EQ(hub.Logged("\"channel\": ").size(), 3u);
  // Flushed a moment after the connection came up.
  EXPECT_TRUE(alice.WaitForLog("Robust relay feature disabled"));
  EXPECT_TRUE(alice.WaitForLog("Peer " + superhub + ", tunnel master socket configured with security level 6"));
  if (::testing::Test::HasFailure()) {
    for (const std::string& line : hub.Log()) ADD_FAILURE() << line;
    ADD_FAILURE() << alice.Log();
  }
  EXPECT_EQ(alice.Stop(), 0) << alice.Log();
}

// 127 channels take every id of the opener's; the next request makes a
// subsequent tunnel, a second master connection, and runs there.
TEST(HubTunnel, TheRequestBeyondTheIdsRunsOnASubsequentTunnel) {
  // Only the test's own requests reach the hub it stands in.
  setenv("OV_SESSION_LAB_STAY_OFF_HUB", "1", 1);
  SessionWorld& world = SessionWorld::Get();
  ASSERT_TRUE(world.Ready()) << world.Error();
  const std::string profile = world.MakeProfile("alice", {});
  ASSERT_FALSE(profile.empty()) << world.Error();
  StandinHub hub("{}", {"--tls", world.Pki()});
  ASSERT_NE(hub.Port(), 0);
  LabHost alice;
  ASSERT_TRUE(alice.Start("alice", profile)) << alice.Error();
  const std::string superhub = OV_BUILTIN_HUB_IDENTITY;
  ASSERT_EQ(alice.Ask("primeany " + superhub + " " + std::to_string(hub.Port())), "ok");
  EXPECT_EQ(alice.Ask("connections " + superhub + " 127 mux"), "ok 127");
  EXPECT_TRUE(hub.WaitLogged("\"channel\": ", 127));
  EXPECT_EQ(hub.Logged("\"kind\": \"tunnel\"}").size(), 1u);
  EXPECT_EQ(hub.Logged("\"channel\": 254}").size(), 1u) << "the last even id";
  EXPECT_EQ(alice.Ask("connections " + superhub + " 1 mux"), "ok 1");
  EXPECT_TRUE(hub.WaitLogged("\"kind\": \"tunnel\"}", 2));
  EXPECT_TRUE(hub.WaitLogged("\"connection\": \"2.2\", \"channel\": 2}"));
  EXPECT_EQ(hub.Logged("\"channel\": ").size(), 128u);
  // The line reaches the log file a moment after the tunnel is made.
  EXPECT_TRUE(alice.WaitForLog("creating subsequest tunnel")) << alice.Log();
  const std::string log = alice.Log();
  EXPECT_EQ(alice.Ask("release"), "ok");
  if (::testing::Test::HasFailure()) ADD_FAILURE() << log;
  EXPECT_EQ(alice.Stop(), 0) << alice.Log();
}

}  // namespace
