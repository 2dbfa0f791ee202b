// Alice's stored packet for bob goes out once he is back, over real hosts
// beside the operator's stand-in: the hub takes one envelope for bob and
// refuses the next, which alice keeps as a "Packet" row; when bob's host
// comes back and his presence reaches alice, her storage resends the row
// on their session and deletes it once he acknowledged it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleHost.h"
#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "SessionHosts.h"
#include "ovDeploymentSettings.h"

namespace {

namespace fs = std::filesystem;

const char kAlice[] = "alice@" OV_USERS_DOMAIN;
const char kBob[] = "bob@" OV_USERS_DOMAIN;

bool EndsWith(const std::vector<std::string>& aLines, const std::string& aLine) {
  return !aLines.empty() && aLines.back() == aLine;
}

// What sqlite3 prints for aQuery on the profile's store, waiting while the
// running host holds its lock.
std::string Rows(const std::string& aProfile, const std::string& aQuery) {
  std::string out;
  ovtest::RunShell("sqlite3 -cmd '.timeout 30000' " + aProfile + "/ovelandi/resources.db \"" + aQuery + "\"", &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Rows' answer once it is aExpected, else the last one at the deadline:
// the row leaves when the acknowledgement comes, after the send returned.
std::string RowsOnce(const std::string& aProfile, const std::string& aQuery, const std::string& aExpected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string rows = Rows(aProfile, aQuery);
  while (rows != aExpected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rows = Rows(aProfile, aQuery);
  }
  return rows;
}

TEST(PacketResendHost, TheRowTheHubRefusedReachesBobWhenHeIsBackAndLeavesOnHisAck) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::OperatorWorld world;
  ASSERT_EQ(world.Error(), "");
  // The hub keeps one envelope for bob and refuses the next.
  fs::create_directories(world.Dir() + "/hub");
  ovtest::OperatorWorld::WritePrefs(world.Dir() + "/hub",
                                    {"user_pref(\"ovelandi.operator.offline_per_recipient\", 1);"});
  ovtest::OperatorCommand stand;
  ASSERT_TRUE(stand.Start({"--dir", world.Dir(), "--extension", world.Extension()}));
  ASSERT_TRUE(EndsWith(stand.ReadUntil("operator ready"), "operator ready")) << stand.Errors();
  const std::string peers = world.Dir() + "/../peers";
  fs::create_directories(peers);
  const std::string answers = ovtest::WriteAnswers(peers, "secret");
  const std::string aliceProfile = peers + "/alice", bobProfile = peers + "/bob";
  {
    ovtest::ConsoleHost a(world.Extension()), b(world.Extension());
    for (const std::string& profile : {aliceProfile, bobProfile}) {
      fs::create_directories(profile);
      ovtest::OperatorWorld::WritePrefs(profile, {"user_pref(\"ovelandi.use_upnp\", false);"});
    }
    ASSERT_TRUE(a.Start(aliceProfile, {"--answers", answers, "--sign-up", "alice", "alice@example.test"}));
    ASSERT_TRUE(b.Start(bobProfile, {"--answers", answers, "--sign-up", "bob", "bob@example.test"}));
    ASSERT_TRUE(EndsWith(a.ReadUntil(std::string("signed up as ") + kAlice), std::string("signed up as ") + kAlice))
        << a.Trace();
    ASSERT_TRUE(EndsWith(b.ReadUntil(std::string("signed up as ") + kBob), std::string("signed up as ") + kBob))
        << b.Trace();
    EXPECT_EQ(a.Stop(), 0) << a.Trace();
    EXPECT_EQ(b.Stop(), 0) << b.Trace();
  }
  ovtest::OperatorWorld::WritePrefs(aliceProfile, {"user_pref(\"ovelandi.use_upnp\", false);",
                                                   std::string("user_pref(\"ovelandi.test.contact\", \"") + kBob +
                                                       "\");"});
  ovtest::OperatorWorld::WritePrefs(bobProfile, {"user_pref(\"ovelandi.use_upnp\", false);",
                                                 std::string("user_pref(\"ovelandi.test.contact\", \"") + kAlice +
                                                     "\");"});

  const std::vector<std::string> relation = {"--module", OV_RELATION_DOUBLE_MODULE};
  ovtest::LabHost alice, bob;
  alice.SetExtension(world.Extension());
  bob.SetExtension(world.Extension());
  ASSERT_TRUE(alice.Start("alice", aliceProfile, relation)) << alice.Error();
  ASSERT_TRUE(bob.Start("bob", bobProfile, relation)) << bob.Error();
  ASSERT_EQ(alice.UserId(), kAlice);
  ASSERT_EQ(bob.UserId(), kBob);
  ASSERT_EQ(alice.Ask("prime " + std::string(kBob) + " " + std::to_string(bob.Port())), "ok");
  const std::string opened = alice.Ask("session " + std::string(kBob));
  ASSERT_EQ(opened.rfind("ok", 0), 0u) << opened << "\n" << alice.Log();
  ASSERT_TRUE(alice.WaitForLog("Observing session with peer " + std::string(kBob))) << alice.Log();
  ASSERT_EQ(Rows(aliceProfile, "SELECT count(*) FROM _Packet"), "0");

  // Bob's host dies; both packets may go offline (level 3, bit 16): the
  // hub holds the first, refuses the second, and alice keeps that one.
  bob.Kill(SIGKILL);
  ASSERT_EQ(alice.Ask("send " + std::string(kBob) + " 2 65539 64"), "ok") << alice.Log();
  const std::vector<ovtest::StatusLine> statuses = ovtest::ParseStatuses(alice.Call("statuses 2 60000"));
  ASSERT_EQ(statuses.size(), 2u) << alice.Log();
  for (const ovtest::StatusLine& status : statuses) EXPECT_EQ(status.status, 0x06680007u) << alice.Log();
  ASSERT_TRUE(alice.WaitForLog("will be stored localy")) << alice.Log();
  ASSERT_EQ(Rows(aliceProfile, "SELECT DeliverTo FROM _Packet"), kBob) << alice.Log();

  // Bob comes back: alice's row goes out once she has seen him online
  // for a while.
  ASSERT_TRUE(bob.Start("bob", bobProfile, relation)) << bob.Error();
  const std::string planned = std::string("Local packet retransmiter to peer ") + kBob + " planed to start in 7500 ms";
  ASSERT_TRUE(alice.WaitForLog(planned)) << alice.Log() << "\nBOB\n" << bob.Log();
  // Still here during the wait.
  EXPECT_EQ(Rows(aliceProfile, "SELECT count(*) FROM _Packet"), "1");
  // The second packet (seq 1) is the one alice kept.
  const std::vector<std::string> received = bob.Call("received 1 60000");
  ASSERT_GE(received.size(), 2u) << alice.Log() << "\nBOB\n" << bob.Log();
  EXPECT_NE(std::find(received.begin() + 1, received.end(), "1"), received.end()) << received.at(0);
  ASSERT_TRUE(alice.WaitForLog(std::string("1 locally stored packets sent to peer ") + kBob)) << alice.Log();
  EXPECT_EQ(RowsOnce(aliceProfile, "SELECT count(*) FROM _Packet", "0"), "0") << alice.Log();

  EXPECT_EQ(bob.Stop(), 0) << bob.Log();
  EXPECT_EQ(alice.Stop(), 0) << alice.Log();
}

}  // namespace
