// The local packet storage in real hosts: alice's packet for bob, whose
// host died under their session, reaches no hub (none runs) and is kept in
// alice's resources.db as a "Packet" row for bob; the sender hears that it
// was stored.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "PrivateNetwork.h"
#include "SessionHosts.h"

namespace {

using ovtest::LabHost;
using ovtest::ParseStatuses;
using ovtest::SessionWorld;
using ovtest::StatusLine;

// What sqlite3 prints for aQuery on the profile's store.
std::string Rows(const std::string& aProfile, const std::string& aQuery) {
  std::string out;
  ovtest::RunShell("sqlite3 " + aProfile + "/ovelandi/resources.db \"" + aQuery + "\"", &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(LocalPacketStorageHost, APacketForBobWhoseHostDiedIsKeptWhenNoHubTakesIt) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  SessionWorld& world = SessionWorld::Get();
  ASSERT_TRUE(world.Ready()) << world.Error();
  const std::string aliceProfile = world.MakeProfile("alice", {"bob"});
  const std::string bobProfile = world.MakeProfile("bob", {"alice"});
  ASSERT_FALSE(aliceProfile.empty() || bobProfile.empty()) << world.Error();
  LabHost alice, bob;
  ASSERT_TRUE(alice.Start("alice", aliceProfile)) << alice.Error();
  ASSERT_TRUE(bob.Start("bob", bobProfile)) << bob.Error();
  const std::string aliceId = world.UserId("alice"), bobId = world.UserId("bob");
  ASSERT_EQ(alice.Ask("prime " + bobId + " " + std::to_string(bob.Port())), "ok");
  ASSERT_EQ(bob.Ask("prime " + aliceId + " " + std::to_string(alice.Port())), "ok");
  ASSERT_EQ(alice.Ask("session " + bobId), "ok " + bobId + " " + bobId + " " + bobId);
  ASSERT_EQ(Rows(aliceProfile, "SELECT count(*) FROM _Packet"), "0");

  // Bob's host dies; alice's packet may go offline (level 3, bit 16).
  bob.Kill(SIGKILL);
  ASSERT_EQ(alice.Ask("send " + bobId + " 1 65539 64"), "ok") << alice.Log();
  std::vector<StatusLine> statuses = ParseStatuses(alice.Call("statuses 1 60000"));
  ASSERT_EQ(statuses.size(), 1u) << alice.Log();
  EXPECT_EQ(statuses[0].status, 0x06680007u) << alice.Log();
  EXPECT_EQ(Rows(aliceProfile, "SELECT DeliverTo FROM _Packet"), bobId) << alice.Log();
  // The row holds the packet as it would have been sent.
  EXPECT_EQ(Rows(aliceProfile, "SELECT length(MessageContent) > 64 FROM _Packet"), "1");
  // Flushed a moment after the packet was stored.
  EXPECT_TRUE(alice.WaitForLog("will be stored localy")) << alice.Log();

  // Kept across alice's restart.
  EXPECT_EQ(alice.Stop(), 0) << alice.Log();
  EXPECT_EQ(Rows(aliceProfile, "SELECT DeliverTo FROM _Packet"), bobId);
}

}  // namespace
