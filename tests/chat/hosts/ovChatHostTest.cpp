// Between established alice and bob over the operator's stand-in, in real
// hosts with the console's --chat: a typed line shows at once on alice's
// side and arrives on bob's with its time, bob sees alice go offline
// when her host quits, and a line to her then pauses his sending.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleHost.h"
#include "ContactSeeder.h"
#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "SecurityTestSupport.h"
#include "ovDeploymentSettings.h"

namespace {

const char kAlice[] = "alice@" OV_USERS_DOMAIN;
const char kBob[] = "bob@" OV_USERS_DOMAIN;

bool EndsWith(const std::vector<std::string>& aLines, const std::string& aLine) {
  return !aLines.empty() && aLines.back() == aLine;
}

bool EndsWithText(const std::vector<std::string>& aLines, const std::string& aSuffix) {
  return !aLines.empty() && aLines.back().size() >= aSuffix.size() &&
         aLines.back().compare(aLines.back().size() - aSuffix.size(), aSuffix.size(), aSuffix) == 0;
}

std::string PeerIdOf(const std::string& aProfile) {
  const std::string listed =
      ovtest::RunCommand("certutil -L -n 'Ovelandi User Certificate' -d sql:" + aProfile).output;
  std::smatch found;
  if (!std::regex_search(listed, found, std::regex("ovelandi:[0-9]+"))) return "";
  return found.str();
}

bool IsTimed(const std::string& aLine) { return std::regex_match(aLine.substr(0, 9), std::regex("\\d\\d:\\d\\d:\\d\\d ")); }

TEST(ChatHost, EstablishedContactsChatAndSeeEachOtherLeave) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::ConsoleWorld world;
  ASSERT_EQ(world.Error(), "");
  ASSERT_TRUE(world.StartOperator()) << world.Operator().Errors();
  ASSERT_EQ(world.SignUp({"alice", "bob"}, "secret"), "");
  const std::string alice = world.Profile("alice");
  const std::string aliceId = PeerIdOf(alice);
  ASSERT_FALSE(aliceId.empty());
  const std::string bob = world.Profile("bob", ovtest::AskContactPrefs(kAlice, aliceId));
  {
    // Bob asks, alice accepts: an established relation on both sides.
    ovtest::ConsoleHost a(world.Extension());
    ovtest::ConsoleHost b(world.Extension());
    ASSERT_TRUE(a.Start(alice, {"--accept-contacts"}));
    ASSERT_TRUE(b.Start(bob, {}, {OV_CONTACT_SEEDER_MODULE}));
    const std::string asked = std::string(kBob) + " asks to be a contact: accepted";
    ASSERT_TRUE(EndsWith(a.ReadUntil(asked), asked)) << a.Trace();
    const std::string accepted = std::string(kAlice) + " accepted us as a contact";
    ASSERT_TRUE(EndsWith(b.ReadUntil(accepted), accepted)) << b.Trace() << "\nALICE\n" << a.Trace();
    // The status files are rewritten a moment after the lines.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto established = [&] {
      return b.Status().find(std::string("contact alice ") + kAlice + " established") != std::string::npos &&
             a.Status().find(std::string("contact ") + kBob + " " + kBob + " established") != std::string::npos;
    };
    while (!established() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(established()) << a.Status() << b.Status();
    EXPECT_EQ(a.Stop(), 0) << a.Trace();
    EXPECT_EQ(b.Stop(), 0) << b.Trace();
  }
  ovtest::ConsoleHost a(world.Extension());
  ovtest::ConsoleHost b(world.Extension());
  a.KeepInput();
  b.KeepInput();
  ASSERT_TRUE(b.Start(bob, {"--chat", "alice"}));
  ASSERT_TRUE(a.Start(alice, {"--chat", "bob"}));
  const std::string aliceOnline = std::string("alice (") + kAlice + ") is online";
  const std::string bobOnline = std::string(kBob) + " (" + kBob + ") is online";
  ASSERT_TRUE(EndsWith(b.ReadUntil(aliceOnline), aliceOnline)) << b.Trace();
  ASSERT_TRUE(EndsWith(a.ReadUntil(bobOnline), bobOnline)) << a.Trace();
  ASSERT_TRUE(a.Type("hi"));
  // Shown at once on alice's side, with her own name.
  std::vector<std::string> mine = a.ReadUntilEnd(": hi");
  ASSERT_TRUE(EndsWithText(mine, ": hi")) << a.Trace();
  EXPECT_TRUE(IsTimed(mine.back())) << mine.back();
  // Bob's window shows alice's line with its time.
  std::vector<std::string> theirs = b.ReadUntilEnd(" alice: hi");
  ASSERT_TRUE(EndsWithText(theirs, " alice: hi")) << b.Trace() << "\nALICE\n" << a.Trace();
  EXPECT_TRUE(IsTimed(theirs.back())) << theirs.back();
  EXPECT_EQ(theirs.back().size(), std::string("12:01:07 alice: hi").size()) << theirs.back();
  // Markup typed as text stays text at the other end.
  ASSERT_TRUE(a.Type("a <b> c"));
  theirs = b.ReadUntilEnd(" alice: a <b> c");
  ASSERT_TRUE(EndsWithText(theirs, " alice: a <b> c")) << b.Trace() << "\nALICE\n" << a.Trace();
  // Alice quits: bob hears it.
  EXPECT_EQ(a.Stop(), 0) << a.Trace();
  theirs = b.ReadUntilEnd("alice went offline");
  ASSERT_TRUE(EndsWithText(theirs, "alice went offline")) << b.Trace();
  EXPECT_TRUE(IsTimed(theirs.back())) << theirs.back();
  // Sending to her now turns sending off for a pause, then on again.
  ASSERT_TRUE(b.Type("anyone?"));
  std::vector<std::string> paused = b.ReadUntilEnd(" sending off");
  ASSERT_TRUE(EndsWithText(paused, " sending off")) << b.Trace();
  std::vector<std::string> resumed = b.ReadUntilEnd(" sending on");
  ASSERT_TRUE(EndsWithText(resumed, " sending on")) << b.Trace();
  EXPECT_EQ(b.Stop(), 0) << b.Trace();
}

}  // namespace
