// Two users signed up at the operator's stand-in, each the other's contact
// with an established relation (the relation service stood in for), in
// real hosts: each sees the other online through the console, its line
// and its status file; when bob's host exits alice sees him offline, and
// online again when he comes back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConsoleHost.h"
#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "RelationDouble.h"
#include "ovDeploymentSettings.h"

namespace {

const char kAlice[] = "alice@" OV_USERS_DOMAIN;
const char kBob[] = "bob@" OV_USERS_DOMAIN;

bool EndsWith(const std::vector<std::string>& aLines, const std::string& aLine) {
  return !aLines.empty() && aLines.back() == aLine;
}

TEST(PresenceHost, ContactsSeeEachOtherComeGoAndComeBack) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::ConsoleWorld world;
  ASSERT_EQ(world.Error(), "");
  ASSERT_TRUE(world.StartOperator()) << world.Operator().Errors();
  ASSERT_EQ(world.SignUp({"alice", "bob"}, "secret"), "");
  // Each knows the other now.
  const std::string alice = world.Profile("alice", {ovtest::ContactPref(kBob)});
  const std::string bob = world.Profile("bob", {ovtest::ContactPref(kAlice)});
  ovtest::ConsoleHost a(world.Extension());
  ovtest::ConsoleHost b(world.Extension());
  ASSERT_TRUE(a.Start(alice, {}, {OV_RELATION_DOUBLE_MODULE}));
  ASSERT_TRUE(b.Start(bob, {}, {OV_RELATION_DOUBLE_MODULE}));
  const std::string bobOnline = std::string("bob (") + kBob + ") is online";
  const std::string aliceOnline = std::string("alice (") + kAlice + ") is online";
  ASSERT_TRUE(EndsWith(a.ReadUntil(bobOnline), bobOnline)) << a.Trace() << "\nBOB\n" << b.Trace();
  ASSERT_TRUE(EndsWith(b.ReadUntil(aliceOnline), aliceOnline)) << b.Trace() << "\nALICE\n" << a.Trace();
  EXPECT_NE(a.Status().find(std::string("contact bob ") + kBob + " established 3\n"), std::string::npos) << a.Status();
  EXPECT_NE(b.Status().find(std::string("contact alice ") + kAlice + " established 3\n"), std::string::npos)
      << b.Status();

  // Bob leaves: his sessions close, and alice takes him offline.
  EXPECT_EQ(b.Stop(), 0) << b.Trace();
  const std::string bobOffline = std::string("bob (") + kBob + ") is offline";
  ASSERT_TRUE(EndsWith(a.ReadUntil(bobOffline), bobOffline)) << a.Trace();
  EXPECT_NE(a.Status().find(std::string("contact bob ") + kBob + " established 2\n"), std::string::npos) << a.Status();

  // Back again: his announcement brings him online for alice once more.
  ovtest::ConsoleHost again(world.Extension());
  ASSERT_TRUE(again.Start(bob, {}, {OV_RELATION_DOUBLE_MODULE}));
  ASSERT_TRUE(EndsWith(a.ReadUntil(bobOnline), bobOnline)) << a.Trace() << "\nBOB\n" << again.Trace();
  EXPECT_NE(a.Status().find(std::string("contact bob ") + kBob + " established 3\n"), std::string::npos) << a.Status();
  EXPECT_EQ(again.Stop(), 0) << again.Trace();
  EXPECT_EQ(a.Stop(), 0) << a.Trace();
}

}  // namespace
