// The hub's offline store between real hosts, in a network namespace of
// the test's own: alice and bob (lab hosts, the hub primed in their
// caches) and the stand-in hub, all of the TLS tests' PKI. An Offline envelope alice sends for bob is kept in the
// hub's SQLite file across a restart of the hub, delivered to bob at his
// "ReceiveOffline" and deleted once he acknowledged it, and the delivery
// ends with "OfflineReceiveCompleted".
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "SessionHosts.h"
#include "ovDeploymentSettings.h"

namespace {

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
  std::string out;
  const std::string dir = ovtest::OperatorDirOfSessionWorld(world, out);
  ASSERT_FALSE(dir.empty()) << out;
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
            (std::vector<std::string>{"ok 1", "OfflineReceiveCompleted " + kHub}));
  // Acknowledged, so deleted; a second request delivers nothing more.
  EXPECT_EQ(Rows(database), "");
  ASSERT_EQ(bob.Ask("offline " + kHub), "ok");
  EXPECT_EQ(bob.Call("completions 2 30000").size(), 3u);
  EXPECT_EQ(bob.Call("count 3 200"), (std::vector<std::string>{"ok 2"}));
}

// A user certificate as the registrar issues them, its first alternative
// name the peer number: envelopes sent to the number's unregistered id
// before the sign-up reach the user too, in one arrival order with those
// for the user's id. An envelope above 1 MiB is refused and not kept.
TEST(OfflineStoreHost, DeliversWhatCameForTheUnregisteredIdAndRefusesEnvelopesAbove1MiB) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::SessionWorld& world = ovtest::SessionWorld::Get();
  ASSERT_TRUE(world.Ready()) << world.Error();
  std::string out;
  const std::string dir = ovtest::OperatorDirOfSessionWorld(world, out);
  ASSERT_FALSE(dir.empty()) << out;
  const std::string pki = world.Pki();
  const std::string danaId = world.UserId("dana");
  const std::string unregisteredId = "ovelandi:4242@" OV_UNREGISTERED_USERS_DOMAIN;
  ASSERT_EQ(ovtest::RunShell(
                "set -e; cd " + pki + "; "
                "openssl req -newkey rsa:2048 -nodes -sha256 -subj '/O=Ovelandi/CN=" + danaId +
                    "' -keyout dana.key -out dana.csr 2>/dev/null; "
                    "printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                    "subjectAltName=email:ovelandi:4242\n' > dana.ext; "
                    "openssl x509 -req -in dana.csr -CA users-ca.pem -CAkey keys/OvelandiUsersCA.key -set_serial 104 "
                    "-days 30 -sha256 -extfile dana.ext -out dana.pem 2>/dev/null; "
                    "openssl pkcs12 -export -in dana.pem -inkey dana.key -name 'Ovelandi User Certificate' "
                    "-passout pass: -out dana.p12",
                &out),
            0)
      << out;
  ovtest::OperatorWorld::WritePrefs(dir + "/hub", {"user_pref(\"ovelandi.instance\", \"hub\");"});
  const std::string database = dir + "/hub/offline.sqlite";

  ovtest::OperatorHost hub;
  ASSERT_TRUE(hub.Start(dir + "/hub", world.Extension()));
  ASSERT_TRUE(hub.WaitForLog("Listening to new TCP connections on port 36001")) << hub.Output() << hub.Log();
  ovtest::LabHost alice, dana;
  ASSERT_TRUE(alice.Start("alice", world.MakeProfile("alice", {}))) << alice.Error();
  ASSERT_EQ(alice.Ask("prime " + kHub + " 36001"), "ok");
  ASSERT_EQ(alice.Ask("session " + kHub).rfind("ok", 0), 0u) << alice.Log() << "\nHUB\n" << hub.Log();
  ASSERT_EQ(alice.Ask("mcast " + kHub + " 10003 1 " + unregisteredId), "ok");
  ASSERT_EQ(alice.Ask("mcast " + kHub + " 10003 2 " + danaId), "ok");
  // Above 1 MiB: OV_ERROR_NETWORK_PACKET_TOO_LARGE before it leaves alice
  // (the hub's own check is the store's, for what reaches it otherwise).
  EXPECT_EQ(alice.Ask("mcastpad " + kHub + " 10003 3 1048600 " + danaId), "error SendPacket 86680009");
  ASSERT_EQ(alice.Ask("mcast " + kHub + " 10003 4 " + unregisteredId), "ok");
  const std::vector<std::string> statuses = alice.Call("statuses 4 30000");
  ASSERT_EQ(statuses.size(), 5u) << statuses.at(0) << "\n" << hub.Log();
  std::map<unsigned, unsigned> bySeq;
  for (const ovtest::StatusLine& status : ovtest::ParseStatuses(statuses)) bySeq[status.seq] = status.status;
  EXPECT_EQ(bySeq, (std::map<unsigned, unsigned>{{1, 0u}, {2, 0u}, {3, 0x86680009u}, {4, 0u}})) << hub.Log();
  EXPECT_EQ(Rows(database), unregisteredId + "\n" + danaId + "\n" + unregisteredId + "\n");

  ASSERT_TRUE(dana.Start("dana", world.MakeProfile("dana", {"alice"}))) << dana.Error();
  EXPECT_EQ(dana.UserId(), danaId);
  ASSERT_EQ(dana.Ask("prime " + kHub + " 36001"), "ok");
  ASSERT_EQ(dana.Ask("session " + kHub).rfind("ok", 0), 0u) << dana.Log() << hub.Log();
  ASSERT_EQ(dana.Ask("offline " + kHub), "ok");
  EXPECT_EQ(dana.Call("received 3 30000"), (std::vector<std::string>{"ok 3", "1", "2", "4"}));
  EXPECT_EQ(dana.Call("completions 1 30000"), (std::vector<std::string>{"ok 1", "OfflineReceiveCompleted " + kHub}));
  EXPECT_EQ(Rows(database), "");
}

}  // namespace
