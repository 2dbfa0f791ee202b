// A hostile third host: carol's host (a probe module) sends bob packets a
// peer could forge. An "Accept" bob never asked for and one for carol's own
// key are refused (NS_ERROR_ABORT) and leave bob's certificate database as
// it was; a "Request" whose Peer XML names alice is stored under carol,
// whom the session proved, and alice's contact line stays hers. A contact
// bob asked and then denied accepts later (from the hub's offline store):
// the "Accept" is refused and no certificate of hers enters his database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConsoleHost.h"
#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "SecurityTestSupport.h"
#include "SessionHosts.h"
#include "ovDeploymentSettings.h"

namespace {

const char kAlice[] = "alice@" OV_USERS_DOMAIN;
const char kBob[] = "bob@" OV_USERS_DOMAIN;
const char kCarol[] = "carol@" OV_USERS_DOMAIN;

std::string Pref(const std::string& aName, const std::string& aValue) {
  return "user_pref(\"" + aName + "\", \"" + aValue + "\");";
}

TEST(RelationHost, AHostilePeersAcceptsAreRefusedAndItsRequestKeepsItsOwnName) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::ConsoleWorld world;
  ASSERT_EQ(world.Open({"bob", "carol"}), "");
  const std::string bob = world.Profile("bob");
  const std::string carol = world.Profile(
      "carol", {Pref("ovelandi.test.probe_target", kBob), Pref("ovelandi.test.probe_other", kAlice)});
  const std::string before = ovtest::RunCommand("certutil -L -d sql:" + bob).output;
  ovtest::ConsoleHost b(world.Extension());
  ovtest::ConsoleHost c(world.Extension());
  ASSERT_TRUE(b.Start(bob, {}));
  ASSERT_TRUE(c.Start(carol, {}, {OV_RELATION_PROBE_MODULE}));
  const std::vector<std::string> lines = c.ReadUntil("probe done");
  ASSERT_FALSE(lines.empty()) << c.Trace();
  ASSERT_EQ(lines.back(), "probe done") << c.Trace() << "\nBOB\n" << b.Trace();
  std::vector<std::string> probes;
  for (const std::string& line : lines)
    if (line.rfind("probe ", 0) == 0 && line != "probe done") probes.push_back(line);
  const std::vector<std::string> expected = {"probe unasked 0x80004004", "probe misnamed 0x00000000",
                                             "probe otherkey 0x80004004"};
  EXPECT_EQ(probes, expected) << c.Trace() << "\nBOB\n" << b.Trace();
  const std::string asks = std::string(kCarol) + " asks to be a contact (start with --accept-contacts to accept)";
  ASSERT_EQ(b.ReadUntil(asks).back(), asks) << b.Trace();
  const std::string status = b.Status();
  EXPECT_NE(status.find(std::string(" ") + kCarol + " requested 0\n"), std::string::npos) << status;
  EXPECT_EQ(status.find(kAlice), std::string::npos) << status;
  EXPECT_EQ(b.Stop(), 0) << b.Trace();
  EXPECT_EQ(c.Stop(), 0) << c.Trace();
  EXPECT_EQ(ovtest::RunCommand("certutil -L -d sql:" + bob).output, before);
}

TEST(RelationHost, AnAcceptFromAContactDeniedMeanwhileIsRefused) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::ConsoleWorld world;
  ASSERT_EQ(world.Open({"bob", "carol"}), "");
  const std::string bob = world.Profile("bob", {Pref("ovelandi.test.denied_contact", kCarol)});
  const std::string before = ovtest::RunCommand("certutil -L -d sql:" + bob).output;
  // Bob asks carol while she is offline, then denies her.
  ovtest::ConsoleHost b(world.Extension());
  ASSERT_TRUE(b.Start(bob, {}, {OV_CONTACT_DRIVER_MODULE}));
  const std::string denied = std::string("denied: 00000000 ") + kCarol + " denied";
  ASSERT_EQ(b.ReadUntil(denied).back(), denied) << b.Trace();
  const std::string hub = world.Dir() + "/hub";
  pid_t standIn = world.Operator().Pid();
  ASSERT_TRUE(ovtest::WaitForHostLog([&] { return ovtest::LogsAfter(hub, ""); },
                                     std::string("Kept an offline envelope for ") + kCarol, &standIn, 60))
      << b.Trace();
  // She comes online, gets the request and accepts it.
  ovtest::ConsoleHost c(world.Extension());
  ASSERT_TRUE(c.Start(world.Profile("carol"), {"--accept-contacts"}));
  const std::string accepted = std::string(kBob) + " asks to be a contact: accepted";
  ASSERT_EQ(c.ReadUntil(accepted).back(), accepted) << c.Trace() << "\nBOB\n" << b.Trace();
  EXPECT_TRUE(b.WaitForLog(std::string("Peer ") + kCarol + " accepted a relation we have declined")) << b.Trace();
  EXPECT_EQ(b.Stop(), 0) << b.Trace();
  EXPECT_EQ(c.Stop(), 0) << c.Trace();
  EXPECT_EQ(ovtest::RunCommand("certutil -L -d sql:" + bob).output, before);
  // The store, not the status file: bob's console rereads his contacts only
  // on its own events (a presence change, a packet it shows), and a denial
  // made by the driver module is none of them.
  const std::string relation = ovtest::RunCommand(
      "sqlite3 " + bob + "/ovelandi/resources.db \"SELECT m.RelationStatus FROM _Peer p JOIN _Peer_Metadata m ON m.Id = "
      "p.Id || '#metadata' WHERE p.CommonName = '" + kCarol + "';\"").output;
  EXPECT_EQ(relation, "denied\n");
}

}  // namespace
