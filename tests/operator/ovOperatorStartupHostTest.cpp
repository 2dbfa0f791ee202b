// The operator module in real hosts: a profile of the stand-in ("hub"
// instance) starts the role its preference names, under that role's
// identity and port, and the peer level stays out; a peer's profile starts
// the peer and not the operator. The certificates come from
// tools/operator-certificates, which keeps the authorities' keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "ovDeploymentSettings.h"

namespace {

namespace fs = std::filesystem;

// Subject and issuer of what the server on aPort presents.
std::string PresentedCertificate(int aPort) {
  std::string out;
  ovtest::RunShell("openssl s_client -connect 127.0.0.1:" + std::to_string(aPort) +
                       " </dev/null 2>/dev/null | openssl x509 -noout -subject -issuer -nameopt RFC2253",
                   &out);
  return out;
}

TEST(OperatorStartupHost, EachProfileStartsItsRoleOnly) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::OperatorWorld world;
  ASSERT_EQ(world.Error(), "");
  struct Case {
    const char* name;
    std::string profile;
    std::vector<std::string> prefs;
    std::string started;  // the log line of a start; empty: none
    int port;             // where it listens; 0: nowhere
    std::string certificate;
  };
  const std::string hub = world.Dir() + "/hub", registrar = world.Dir() + "/registrar";
  const std::vector<Case> cases = {
      {"hub", hub, {"user_pref(\"ovelandi.instance\", \"hub\");"},
       "Operator hub " OV_BUILTIN_HUB_IDENTITY " on port 36001", 36001,
       "subject=CN=" OV_BUILTIN_HUB_IDENTITY ",O=Ovelandi\nissuer=CN=Ovelandi Hubs CA,O=Ovelandi\n"},
      {"registrar", registrar,
       {"user_pref(\"ovelandi.instance\", \"hub\");", "user_pref(\"ovelandi.operator.role\", \"registrar\");"},
       "Operator registrar " OV_REGISTRAR_IDENTITY " on port 36002", 36002,
       "subject=CN=" OV_REGISTRAR_IDENTITY ",O=Ovelandi\nissuer=CN=Ovelandi Users CA,O=Ovelandi\n"},
      {"a role nobody plays", hub,
       {"user_pref(\"ovelandi.instance\", \"hub\");", "user_pref(\"ovelandi.operator.role\", \"relay\");"},
       "", 0, ""},
  };
  for (const Case& c : cases) {
    world.WritePrefs(c.profile, c.prefs);
    ovtest::OperatorHost host;
    ASSERT_TRUE(host.Start(c.profile, world.Extension())) << c.name;
    if (c.port) {
      ASSERT_TRUE(host.WaitForLog("Listening to new TCP connections on port " + std::to_string(c.port)))
          << c.name << "\n" << host.Output() << host.Log();
      EXPECT_NE(host.Log().find(c.started), std::string::npos) << c.name << "\n" << host.Log();
      EXPECT_EQ(PresentedCertificate(c.port), c.certificate) << c.name;
      // The registrar also relays share mails, to this host's SMTP server unless told otherwise.
      const bool relays = host.Log().find("Mail server service inited, SMTP server is 127.0.0.1") != std::string::npos;
      EXPECT_EQ(relays, c.port == 36002) << c.name << "\n" << host.Log();
    } else {
      ASSERT_TRUE(host.WaitForLog("Unknown operator role \"relay\"")) << c.name << "\n" << host.Log();
      EXPECT_EQ(host.Log().find("Listening to new TCP"), std::string::npos) << c.name;
    }
    // The peer level refuses the stand-in's profiles.
    EXPECT_EQ(host.Log().find("port 36000"), std::string::npos) << c.name;
    EXPECT_EQ(host.Stop(), 0) << c.name << "\n" << host.Output();
  }
}

TEST(OperatorStartupHost, APeerProfileStartsThePeerNotTheOperator) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::OperatorWorld world;
  ASSERT_EQ(world.Error(), "");
  const std::string profile = world.Dir() + "/peer";
  fs::create_directories(profile);
  ovtest::OperatorHost host;
  ASSERT_TRUE(host.Start(profile, world.Extension()));
  ASSERT_TRUE(host.WaitForLog("Listening to new TCP connections on port 36000")) << host.Output() << host.Log();
  EXPECT_EQ(host.Log().find("Operator "), std::string::npos) << host.Log();
  EXPECT_EQ(host.Stop(), 0) << host.Output();
}

// The authorities are made once with their keys; a second run keeps them
// and the issued certificates; an authority without its key stops the
// script, naming the file to remove.
TEST(OperatorCertificates, KeepsTheAuthoritiesAndRefusesOnesWithoutKeys) {
  ovtest::OperatorWorld world;
  ASSERT_EQ(world.Error(), "");
  const fs::path keys = fs::path(world.Dir()) / "keys";
  EXPECT_EQ(fs::status(keys).permissions() & fs::perms::all, fs::perms::owner_all);
  auto read = [](const fs::path& aPath) {
    std::ifstream in(aPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string users = read(fs::path(world.Extension()) / "certificates" / "OvelandiUsersCA.crt");
  const std::string hubCertificate = read(keys / "hub.pem");
  ASSERT_FALSE(users.empty());
  ASSERT_FALSE(hubCertificate.empty());
  const std::string script = std::string(OV_SOURCE_DIR) + "/tools/operator-certificates " + world.Dir() + " " +
                             world.Extension();
  std::string out;
  ASSERT_EQ(ovtest::RunShell(script, &out), 0) << out;
  EXPECT_EQ(read(fs::path(world.Extension()) / "certificates" / "OvelandiUsersCA.crt"), users);
  EXPECT_EQ(read(keys / "hub.pem"), hubCertificate);
  // The hub's certificate is the hubs' authority's.
  ASSERT_EQ(ovtest::RunShell("openssl verify -partial_chain -CAfile " + (keys / "OvelandiHubsCA.pem").string() + " " +
                                 (keys / "hub.pem").string(),
                             &out),
            0)
      << out;

  fs::remove(keys / "OvelandiGroupsCA.key");
  EXPECT_EQ(ovtest::RunShell(script, &out), 1);
  const std::string named = (fs::path(world.Extension()) / "certificates" / "OvelandiGroupsCA.crt").string();
  EXPECT_NE(out.find(named), std::string::npos) << out;
  EXPECT_EQ(out.find("OvelandiUsersCA.crt"), std::string::npos) << out;
}

}  // namespace
