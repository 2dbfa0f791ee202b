// The console front end as a user meets it: ovhost with the Ovelandi and
// console modules on a fresh profile beside the operator's stand-in. A
// sign-up prints its result and then the hub it went online through; the
// status file follows; a registered profile says so and goes on; a sign-up
// the registrar cannot take leaves no key behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ConsoleHost.h"
#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "SessionHosts.h"
#include "ovDeploymentSettings.h"

namespace {

namespace fs = std::filesystem;

const char kHubLine[] = "online (hub " OV_SUPERHUB_ADDRESS ")";

bool Has(const std::vector<std::string>& aLines, const std::string& aLine) {
  return std::find(aLines.begin(), aLines.end(), aLine) != aLines.end();
}

std::string Shell(const std::string& aCommand) {
  std::string out;
  ovtest::RunShell(aCommand + " 2>&1", &out);
  return out;
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mWorld.Error(), ""); }

  ovtest::ConsoleWorld mWorld;
};

TEST_F(ConsoleTest, SignUpGoesOnlineKeepsTheStatusAndIsNotRepeated) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ASSERT_TRUE(mWorld.StartOperator()) << mWorld.Operator().Errors();
  const std::string profile = mWorld.Profile("alice");
  const std::string answers = ovtest::WriteAnswers(mWorld.Peers(), "pass word 1");
  {
    ovtest::ConsoleHost alice(mWorld.Extension());
    ASSERT_TRUE(alice.Start(profile, {"--answers", answers, "--sign-up", "alice", "alice@example.test"}));
    std::vector<std::string> lines = alice.ReadUntil("signed up as alice@" OV_USERS_DOMAIN);
    ASSERT_FALSE(lines.empty()) << alice.Trace();
    ASSERT_EQ(lines.back(), "signed up as alice@" OV_USERS_DOMAIN) << alice.Trace();
    EXPECT_TRUE(Has(lines, "signing up as alice@" OV_USERS_DOMAIN)) << alice.Trace();
    lines = alice.ReadUntil(kHubLine);
    ASSERT_FALSE(lines.empty()) << alice.Trace();
    ASSERT_EQ(lines.back(), kHubLine) << alice.Trace();
    // The status file was rewritten when the network came up.
    const std::string status = alice.Status();
    EXPECT_NE(status.find("user alice@" OV_USERS_DOMAIN "\n"), std::string::npos) << status;
    EXPECT_NE(status.find("online 2 " OV_SUPERHUB_ADDRESS "\n"), std::string::npos) << status;
    // Whole lines only, from the rename: no temporary file is left beside.
    for (const auto& entry : fs::directory_iterator(fs::path(profile) / "ovelandi"))
      EXPECT_EQ(entry.path().filename().string().rfind("status.", 0), std::string::npos) << entry.path();
    EXPECT_EQ(alice.Stop(), 0) << alice.Trace();
  }
  // The certificate the registrar issued is in the profile's database.
  EXPECT_NE(Shell("certutil -L -d sql:" + profile).find("Ovelandi User Certificate"), std::string::npos);
  {
    // No answers this time: a second sign-up asks for nothing.
    ovtest::ConsoleHost again(mWorld.Extension());
    ASSERT_TRUE(again.Start(profile, {"--sign-up", "alice", "alice@example.test"}));
    std::vector<std::string> lines = again.ReadUntil(kHubLine);
    ASSERT_FALSE(lines.empty()) << again.Trace();
    ASSERT_EQ(lines.back(), kHubLine) << again.Trace();
    EXPECT_TRUE(Has(lines, "already registered as alice@" OV_USERS_DOMAIN)) << again.Trace();
    EXPECT_FALSE(Has(lines, "signing up as alice@" OV_USERS_DOMAIN)) << again.Trace();
    EXPECT_EQ(again.Stop(), 0) << again.Trace();
  }
}

// The failure line of a sign-up: "sign-up failed: MESSAGE (0x...)".
bool FailedWith(const std::vector<std::string>& aLines, const std::string& aMessage) {
  const std::string prefix = "sign-up failed: " + aMessage + " (0x";
  for (const std::string& line : aLines)
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

// Whether the profile's token holds a private key.
bool HoldsAKey(const std::string& aProfile) {
  return Shell("certutil -K -d sql:" + aProfile + " </dev/null").find("rsa") != std::string::npos;
}

// A sign-up the registrar refuses, one it never hears of (bad name) and
// one it cannot be reached for: each prints why, none leaves a key, and
// the host goes on running.
TEST_F(ConsoleTest, SignUpsThatFailSayWhyAndLeaveNoKey) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ASSERT_TRUE(mWorld.StartOperator()) << mWorld.Operator().Errors();
  ASSERT_EQ(mWorld.SignUp({"carol"}, "secret"), "");
  const std::string answers = ovtest::WriteAnswers(mWorld.Peers(), "secret");
  struct Case {
    const char* name;
    const char* email;
    const char* message;
  };
  const Case cases[] = {
      {"carol", "other@example.test", "ERROR_REGISTRATION_USERNAMEEXISTS"},
      {"dave", "carol@example.test", "ERROR_REGISTRATION_EMAILEXISTS"},
      {"no!body", "nobody@example.test", "ERROR_REGISTRATION_INVALIDUSERNAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string profile = mWorld.Profile(std::string("p-") + c.message);
    ovtest::ConsoleHost host(mWorld.Extension());
    ASSERT_TRUE(host.Start(profile, {"--answers", answers, "--sign-up", c.name, c.email}));
    std::vector<std::string> lines = host.ReadUntilStart("sign-up failed: ");
    EXPECT_TRUE(FailedWith(lines, c.message)) << host.Trace();
    EXPECT_FALSE(Has(lines, std::string("signed up as ") + c.name + "@" OV_USERS_DOMAIN)) << host.Trace();
    EXPECT_EQ(host.Stop(), 0) << host.Trace();
    EXPECT_FALSE(HoldsAKey(profile)) << Shell("certutil -K -d sql:" + profile + " </dev/null");
  }

  // Without the registrar (the hub alone answers) the request cannot go.
  ASSERT_EQ(mWorld.StopOperator(), 0) << mWorld.Operator().Errors();
  ovtest::OperatorHost hub;
  ASSERT_TRUE(hub.Start(mWorld.Dir() + "/hub", mWorld.Extension()));
  ASSERT_TRUE(hub.WaitForLog("Listening to new TCP connections on port 36001")) << hub.Output() << hub.Log();
  const std::string profile = mWorld.Profile("unreachable");
  ovtest::ConsoleHost host(mWorld.Extension());
  ASSERT_TRUE(host.Start(profile, {"--answers", answers, "--sign-up", "erin", "erin@example.test"}));
  std::vector<std::string> lines = host.ReadUntilStart("sign-up failed: ");
  EXPECT_TRUE(FailedWith(lines, "ERROR_REGISTRATION_SERVERINACCESSIBLE")) << host.Trace();
  EXPECT_EQ(host.Stop(), 0) << host.Trace();
  EXPECT_FALSE(HoldsAKey(profile)) << Shell("certutil -K -d sql:" + profile + " </dev/null");
  EXPECT_EQ(hub.Stop(), 0) << hub.Output();
}

}  // namespace

namespace {

// --import-contacts on a real host: the books below the profiles root
// (the peers' folder, $HOME here) are listed with the import's code.
TEST_F(ConsoleTest, ImportContactsListsTheMailClientsContacts) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  const std::string profile = mWorld.Profile("carol");
  const std::string book = mWorld.Peers() + "/.thunderbird/c.default/abook.mab";
  fs::create_directories(fs::path(book).parent_path());
  {
    std::ofstream out(book, std::ios::binary);
    out << "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n< <(a=c)>\n(80=DisplayName)(81=PrimaryEmail)>\n"
           "<(90=Dora $C3$A9)>\n[1(^80^90)(^81=dora@example.org)]\n[2(^81=ed@example.org)]\n";
  }
  ovtest::ConsoleHost carol(mWorld.Extension());
  carol.SetEnvironment({"HOME=" + mWorld.Peers()});
  ASSERT_TRUE(carol.Start(profile, {"--import-contacts"}));
  std::vector<std::string> lines = carol.ReadUntilStart("contacts import finished:");
  ASSERT_FALSE(lines.empty()) << carol.Trace();
  EXPECT_EQ(lines.back(), "contacts import finished: code 0 (0x00000000), 2 found") << carol.Trace();
  EXPECT_TRUE(Has(lines, "contact found: Dora \xc3\xa9 <dora@example.org>")) << carol.Trace();
  EXPECT_TRUE(Has(lines, "contact found: - <ed@example.org>")) << carol.Trace();
  EXPECT_EQ(carol.Stop(), 0) << carol.Trace();
}

}  // namespace
