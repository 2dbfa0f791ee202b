// Two users signed up at the operator's stand-in, in real hosts: bob asks
// alice for a relation (through the relation service, as adding a contact
// does), alice's console accepts it, bob keeps the relation certificate she
// issued him, and each sees the other online through the console, its line
// and its status file; when bob's host exits alice sees him offline, and
// online again when he comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ConsoleHost.h"
#include "ContactSeeder.h"
#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "RelationCertificateChecks.h"
#include "ovDeploymentSettings.h"

namespace {

const char kAlice[] = "alice@" OV_USERS_DOMAIN;
const char kBob[] = "bob@" OV_USERS_DOMAIN;
// The relation certificate alice issues to bob, as bob keeps it.
const char kBobsRelation[] = "bob@alice." OV_USERS_DOMAIN;

bool EndsWith(const std::vector<std::string>& aLines, const std::string& aLine) {
  return !aLines.empty() && aLines.back() == aLine;
}

TEST(PresenceHost, BobAsksAliceAcceptsAndTheySeeEachOtherComeGoAndComeBack) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::ConsoleWorld world;
  ASSERT_EQ(world.Open({"alice", "bob"}), "");
  const std::string alice = world.Profile("alice");
  const std::string aliceId = ovtest::PeerIdOf(alice);
  ASSERT_FALSE(aliceId.empty()) << alice;
  const std::string bob = world.Profile("bob", ovtest::AskContactPrefs(kAlice, aliceId));
  ovtest::ConsoleHost a(world.Extension());
  ovtest::ConsoleHost b(world.Extension());
  ASSERT_TRUE(a.Start(alice, {"--accept-contacts"}));
  ASSERT_TRUE(b.Start(bob, {}, {OV_CONTACT_SEEDER_MODULE}));
  // The answer and the contact's coming online arrive together: either
  // line may be printed first.
  const auto readBoth = [](ovtest::ConsoleHost& aHost, const std::string& aFirst, const std::string& aSecond) {
    const std::vector<std::string> lines = aHost.ReadUntil(aFirst);
    if (!EndsWith(lines, aFirst)) return false;
    return std::find(lines.begin(), lines.end(), aSecond) != lines.end() || EndsWith(aHost.ReadUntil(aSecond), aSecond);
  };
  // Alice names bob as his own Peer names him (his identity); bob names
  // alice as he stored her.
  const std::string bobOnline = std::string(kBob) + " (" + kBob + ") is online";
  const std::string aliceOnline = std::string("alice (") + kAlice + ") is online";
  const std::string asked = std::string(kBob) + " asks to be a contact: accepted";
  ASSERT_TRUE(readBoth(a, asked, bobOnline)) << a.Trace() << "\nBOB\n" << b.Trace();
  const std::string accepted = std::string(kAlice) + " accepted us as a contact";
  ASSERT_TRUE(readBoth(b, accepted, aliceOnline)) << b.Trace() << "\nALICE\n" << a.Trace();
  EXPECT_NE(a.Status().find(std::string("contact ") + kBob + " " + kBob + " established 3\n"), std::string::npos) << a.Status();
  EXPECT_NE(b.Status().find(std::string("contact alice ") + kAlice + " established 3\n"), std::string::npos)
      << b.Status();

  // Bob leaves: his sessions close, and alice takes him offline.
  EXPECT_EQ(b.Stop(), 0) << b.Trace();
  const std::string bobOffline = std::string(kBob) + " (" + kBob + ") is offline";
  ASSERT_TRUE(EndsWith(a.ReadUntil(bobOffline), bobOffline)) << a.Trace();
  EXPECT_NE(a.Status().find(std::string("contact ") + kBob + " " + kBob + " established 2\n"), std::string::npos) << a.Status();

  // What bob keeps from alice, read while his host is down.
  ovtest::ExpectRelationCertificate(bob, alice, kBobsRelation);

  // Back again: his announcement brings him online for alice once more.
  ovtest::ConsoleHost again(world.Extension());
  ASSERT_TRUE(again.Start(bob, {"--contacts"}, {OV_CONTACT_SEEDER_MODULE}));
  const std::string listed = std::string("contact alice ") + kAlice + " established ";
  const std::vector<std::string> lines = again.ReadUntilStart(listed);
  ASSERT_FALSE(lines.empty()) << again.Trace();
  EXPECT_EQ(lines.back().rfind(listed, 0), 0u) << again.Trace();
  ASSERT_TRUE(EndsWith(a.ReadUntil(bobOnline), bobOnline)) << a.Trace() << "\nBOB\n" << again.Trace();
  EXPECT_NE(a.Status().find(std::string("contact ") + kBob + " " + kBob + " established 3\n"), std::string::npos) << a.Status();
  EXPECT_EQ(again.Stop(), 0) << again.Trace();
  EXPECT_EQ(a.Stop(), 0) << a.Trace();
}

}  // namespace
