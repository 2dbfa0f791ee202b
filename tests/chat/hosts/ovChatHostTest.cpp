// Between established alice and bob over the operator's stand-in, in real
// hosts with the console's --chat: a typed line shows at once on alice's
// side and arrives on bob's with its time, bob's answer reaches her, he
// sees alice go offline
// when her host quits, and a line to her then pauses his sending.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChatHosts.h"
#include "PrivateNetwork.h"

namespace {

using ovtest::EndsWithText;
using ovtest::IsTimed;
const char* const kAlice = ovtest::kChatAlice;
const char* const kBob = ovtest::kChatBob;

bool EndsWith(const std::vector<std::string>& aLines, const std::string& aLine) {
  return ovtest::EndsWithLine(aLines, aLine);
}

TEST(ChatHost, EstablishedContactsChatAndSeeEachOtherLeave) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::ConsoleWorld world;
  ASSERT_EQ(world.Open(), "");
  ovtest::ChatPair pair;
  ASSERT_EQ(ovtest::MakeEstablishedPair(world, &pair), "");
  const std::string& alice = pair.alice;
  const std::string& bob = pair.bob;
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
  // What bob types reaches alice's window the same way.
  ASSERT_TRUE(b.Type("yes?"));
  mine = a.ReadUntilEnd(std::string(" ") + kBob + ": yes?");
  ASSERT_TRUE(EndsWithText(mine, std::string(" ") + kBob + ": yes?")) << a.Trace() << "\nBOB\n" << b.Trace();
  EXPECT_TRUE(IsTimed(mine.back())) << mine.back();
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
