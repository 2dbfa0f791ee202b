// A third real host that calls itself alice: its certificate bears alice's
// user id but was issued by the hubs' authority (make-test-pki's
// alice-hubs), which the network trusts for hubs only. Bob's TLS check
// refuses it, so alice's session at bob stays hers and what bob sends
// alice reaches alice alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SessionHosts.h"

namespace {

using ovtest::LabHost;
using ovtest::ParseStatuses;
using ovtest::SessionWorld;
using ovtest::StatusLine;

class ImpostorHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionWorld& world = SessionWorld::Get();
    ASSERT_TRUE(world.Ready()) << world.Error();
    const std::string aliceProfile = world.MakeProfile("alice", {});
    const std::string bobProfile = world.MakeProfile("bob", {"alice"});
    const std::string impostorProfile = world.MakeProfile("alice-hubs", {});
    ASSERT_FALSE(aliceProfile.empty() || bobProfile.empty() || impostorProfile.empty()) << world.Error();
    ASSERT_TRUE(mAlice.Start("alice", aliceProfile)) << mAlice.Error();
    ASSERT_TRUE(mBob.Start("bob", bobProfile)) << mBob.Error();
    ASSERT_TRUE(mImpostor.Start("impostor", impostorProfile)) << mImpostor.Error();
    mAliceId = world.UserId("alice");
    mBobId = world.UserId("bob");
    ASSERT_EQ(mImpostor.UserId(), mAliceId) << "the impostor's host takes itself for alice";
    const std::string bobPort = std::to_string(mBob.Port());
    ASSERT_EQ(mAlice.Ask("prime " + mBobId + " " + bobPort), "ok");
    ASSERT_EQ(mImpostor.Ask("prime " + mBobId + " " + bobPort), "ok");
    ASSERT_EQ(mBob.Ask("prime " + mAliceId + " " + std::to_string(mAlice.Port())), "ok");
  }
  void TearDown() override {
    if (HasFailure()) {
      ADD_FAILURE() << "alice:\n" << mAlice.Log();
      ADD_FAILURE() << "bob:\n" << mBob.Log();
      ADD_FAILURE() << "impostor:\n" << mImpostor.Log();
    }
  }

  LabHost mAlice, mBob, mImpostor;
  std::string mAliceId, mBobId;
};

TEST_F(ImpostorHosts, AHubsCertificateWithAlicesIdIsRefusedAndHerSessionStays) {
  const std::string asAlice = "ok " + mAliceId + " " + mAliceId + " " + mAliceId;
  ASSERT_EQ(mAlice.Ask("session " + mBobId), "ok " + mBobId + " " + mBobId + " " + mBobId);
  ASSERT_EQ(mBob.Ask("find " + mAliceId), asAlice);

  // The impostor's own check of bob passes; bob's check of it does not.
  const std::string answer = mImpostor.Ask("session " + mBobId);
  EXPECT_NE(answer.rfind("ok", 0), 0u) << answer;
  // Logged as bob refuses, flushed a moment later.
  EXPECT_TRUE(mBob.WaitForLog("NS_ENSURE_TRUE(trust) failed")) << "refused at the TLS check";

  // Bob's session for alice is still alice's: both of his packets reach
  // her, in order, and she answers them.
  ASSERT_EQ(mBob.Ask("send " + mAliceId + " 2 3 0"), "ok");
  EXPECT_EQ(mAlice.Call("received 2 30000"), (std::vector<std::string>{"ok 2", "0", "1"}));
  std::vector<StatusLine> statuses = ParseStatuses(mBob.Call("statuses 2 30000"));
  ASSERT_EQ(statuses.size(), 2u);
  for (const StatusLine& s : statuses) EXPECT_EQ(s.status, 0u) << "packet " << s.seq;
  EXPECT_EQ(mImpostor.Ask("count 1 0"), "ok 0");
  EXPECT_EQ(mBob.Ask("find " + mAliceId), asAlice);
  EXPECT_EQ(mImpostor.Stop(), 0) << mImpostor.Log();
  EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
  EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
}

}  // namespace
