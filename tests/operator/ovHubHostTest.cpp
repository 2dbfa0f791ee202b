// The stand-in hub's binary-packet servers as real hosts meet them: lab
// hosts of the TLS tests' PKI ask through the product's own clients (the
// host information service and its hub resolver, the hub information
// client, the features client). In a network namespace of the test's own
// (the hub's port is fixed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "SessionHosts.h"
#include "ovDeploymentSettings.h"

namespace {

const std::string kHub = OV_BUILTIN_HUB_IDENTITY;

TEST(HubHost, ResolverHubInformationAndFeaturesAnswerTheProductsClients) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::SessionWorld& world = ovtest::SessionWorld::Get();
  ASSERT_TRUE(world.Ready()) << world.Error();
  std::string out;
  const std::string dir = ovtest::OperatorDirOfSessionWorld(world, out);
  ASSERT_FALSE(dir.empty()) << out;
  const std::string control = dir + "/control";
  ovtest::OperatorWorld::WritePrefs(dir + "/hub", {"user_pref(\"ovelandi.instance\", \"hub\");",
                                                   "user_pref(\"ovelandi.operator.control\", \"" + control + "\");"});
  ovtest::OperatorHost hub;
  ASSERT_TRUE(hub.Start(dir + "/hub", world.Extension()));
  ASSERT_TRUE(hub.WaitForLog("Listening to new TCP connections on port 36001")) << hub.Output() << hub.Log();

  ovtest::LabHost alice, bob;
  ASSERT_TRUE(alice.Start("alice", world.MakeProfile("alice", {}))) << alice.Error();
  ASSERT_TRUE(bob.Start("bob", world.MakeProfile("bob", {}))) << bob.Error();
  for (ovtest::LabHost* host : {&alice, &bob}) {
    ASSERT_EQ(host->Ask("prime " + kHub + " 36001"), "ok");
    ASSERT_EQ(host->Ask("resolver " + kHub), "ok");
  }

  // Alice's own structure is kept; the hub asks for it again in 600 s.
  std::string uploaded = alice.Ask("hisupload");
  const std::string kept = "ok 00000000 600 ";
  ASSERT_EQ(uploaded.rfind(kept, 0), 0u) << uploaded << "\n" << alice.Log() << "\nHUB\n" << hub.Log();
  const std::string aliceAt = uploaded.substr(kept.size());
  // Bob, with nothing cached, learns it from the hub.
  const std::string resolved = "ok 0668000d " + aliceAt + " ";
  std::string found = bob.Ask("hisget " + world.UserId("alice"));
  EXPECT_EQ(found.rfind(resolved, 0), 0u) << found << "\n" << bob.Log() << "\nHUB\n" << hub.Log();
  // Nobody stored one for carol.
  EXPECT_EQ(bob.Ask("hisget " + world.UserId("carol")), "ok 80040111 - -") << bob.Log();

  // The hub names itself, and disables no feature.
  EXPECT_EQ(bob.Ask("hubs"), "ok 00000000 " + kHub) << bob.Log() << "\nHUB\n" << hub.Log();
  EXPECT_EQ(bob.Ask("features upnp"), "ok 00000000 0") << bob.Log();

  // Refused queries fail at the client; back to normal they are answered.
  ASSERT_EQ(ovtest::OperatorControl(control, "mode resolver.Q refuse"), "ok mode resolver.Q refuse\n");
  EXPECT_EQ(bob.Ask("hisget " + world.UserId("alice")), "ok 80040111 - -") << bob.Log();
  ASSERT_EQ(ovtest::OperatorControl(control, "mode resolver.Q normal"), "ok mode resolver.Q normal\n");
  found = bob.Ask("hisget " + world.UserId("alice"));
  EXPECT_EQ(found.rfind(resolved, 0), 0u) << found;

  // After a restart of the hub its clients reach it again.
  EXPECT_EQ(hub.Stop(), 0) << hub.Output();
  ASSERT_TRUE(hub.Start(dir + "/hub", world.Extension()));
  ASSERT_TRUE(hub.WaitForLog("Listening to new TCP connections on port 36001")) << hub.Output() << hub.Log();
  EXPECT_EQ(alice.Ask("hisupload"), uploaded) << alice.Log() << "\nHUB\n" << hub.Log();
  found = bob.Ask("hisget " + world.UserId("alice"));
  EXPECT_EQ(found.rfind(resolved, 0), 0u) << found << "\n" << bob.Log();
}

}  // namespace
