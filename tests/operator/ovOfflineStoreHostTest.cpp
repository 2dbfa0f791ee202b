// The hub's offline store between real hosts, in a network namespace of
// the test's own: alice and bob (lab hosts, the hub primed in their
// caches) and the stand-in hub, all of the TLS tests' PKI. An Offline envelope alice sends for bob is kept in the
// hub's SQLite file across a restart of the hub, delivered to bob at his
// "ReceiveOffline" and deleted once he acknowledged it, and the delivery
// ends with "OfflineReceiveCompleted".
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "SessionHosts.h"
#include "ovDeploymentSettings.h"

namespace {

namespace fs = std::filesystem;

const std::string kHub = OV_BUILTIN_HUB_IDENTITY;

std::string Rows(const std::string& aDatabase) {
  std::string out;
  ovtest::RunShell("sqlite3 " + aDatabase + " 'SELECT recipient FROM envelopes ORDER BY id'", &out);
  return out;
}

TEST(OfflineStoreHost, KeepsEnvelopesAcrossARestartAndDeliversThemAtReceiveOffline) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::SessionWorld& world = ovtest::SessionWorld::Get();
  ASSERT_TRUE(world.Ready()) << world.Error();
  // The hub's certificates from the PKI's kept keys.
  const std::string dir = fs::path(world.Pki()).parent_path() / "operator";
  std::error_code ec;
  fs::create_directories(fs::path(dir) / "keys");
  for (const auto& entry : fs::directory_iterator(fs::path(world.Pki()) / "keys"))
    if (entry.path().extension() == ".key") fs::copy(entry.path(), fs::path(dir) / "keys", ec);
  std::string out;
  ASSERT_EQ(ovtest::RunShell(std::string(OV_SOURCE_DIR) + "/tools/operator-certificates " + dir + " " +
                                 world.Extension(),
                             &out),
            0)
      << out;
  // Two envelopes at most for one recipient.
  ovtest::OperatorWorld::WritePrefs(dir + "/hub", {"user_pref(\"ovelandi.instance\", \"hub\");",
                                                   "user_pref(\"ovelandi.operator.offline_per_recipient\", 2);"});
  const std::string database = dir + "/hub/offline.sqlite";
  const std::string bobId = world.UserId("bob");

  ovtest::OperatorHost hub;
  ASSERT_TRUE(hub.Start(dir + "/hub", world.Extension()));
  ASSERT_TRUE(hub.WaitForLog("Listening to new TCP connections on port 36001")) << hub.Output() << hub.Log();

  ovtest::LabHost alice, bob;
  ASSERT_TRUE(alice.Start("alice", world.MakeProfile("alice", {"bob"}))) << alice.Error();
  ASSERT_EQ(alice.Ask("prime " + kHub + " 36001"), "ok");
  const std::string opened = alice.Ask("session " + kHub);
  ASSERT_EQ(opened.rfind("ok", 0), 0u) << opened << "\n" << alice.Log() << "\nHUB\n" << hub.Log();
  for (int seq : {7, 8, 9}) ASSERT_EQ(alice.Ask("mcast " + kHub + " 10003 " + std::to_string(seq) + " " + bobId), "ok");
  const std::vector<std::string> statuses = alice.Call("statuses 3 30000");
  ASSERT_EQ(statuses.size(), 4u) << statuses.at(0) << "\n" << hub.Log();
  std::map<unsigned, unsigned> bySeq;
  for (const ovtest::StatusLine& status : ovtest::ParseStatuses(statuses)) bySeq[status.seq] = status.status;
  // The third is beyond bob's cap: NS_ERROR_FILE_NO_DEVICE_SPACE.
  EXPECT_EQ(bySeq, (std::map<unsigned, unsigned>{{7, 0u}, {8, 0u}, {9, 0x80520010u}}));
  EXPECT_EQ(Rows(database), bobId + "\n" + bobId + "\n");

  // Kept across a restart of the hub.
  EXPECT_EQ(hub.Stop(), 0) << hub.Output();
  EXPECT_EQ(Rows(database), bobId + "\n" + bobId + "\n");
  ASSERT_TRUE(hub.Start(dir + "/hub", world.Extension()));
  ASSERT_TRUE(hub.WaitForLog("Listening to new TCP connections on port 36001")) << hub.Output() << hub.Log();

  ASSERT_TRUE(bob.Start("bob", world.MakeProfile("bob", {"alice"}))) << bob.Error();
  ASSERT_EQ(bob.Ask("prime " + kHub + " 36001"), "ok");
  ASSERT_EQ(bob.Ask("session " + kHub).rfind("ok", 0), 0u) << bob.Log() << hub.Log();
  ASSERT_EQ(bob.Ask("offline " + kHub), "ok");
  // In the order they came.
  EXPECT_EQ(bob.Call("received 2 30000"), (std::vector<std::string>{"ok 2", "7", "8"})) << bob.Log() << hub.Log();
  EXPECT_EQ(bob.Call("completions 1 30000"),
            (std::vector<std::string>{"ok 1", "OfflineReceiveCompleted " + kHub}))
      << hub.Log();
  // Acknowledged, so deleted; a second request delivers nothing more.
  EXPECT_EQ(Rows(database), "");
  ASSERT_EQ(bob.Ask("offline " + kHub), "ok");
  EXPECT_EQ(bob.Call("completions 2 30000").size(), 3u);
  EXPECT_EQ(bob.Call("count 3 200"), (std::vector<std::string>{"ok 2"}));
}

}  // namespace
