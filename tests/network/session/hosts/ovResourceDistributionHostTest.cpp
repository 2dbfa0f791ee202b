// Remote resource queries between two real hosts: alice asks bob, each
// knowing the other as a stored contact, and what bob answers lands in
// alice's resources.db.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "SessionHosts.h"

namespace {

using ovtest::LabHost;
using ovtest::RunShell;
using ovtest::SessionWorld;

const char kNotAvailable[] = "80040111";
const char kUnknownPacket[] = "86680001";
const char kNotAuthorized[] = "866a0002";

std::vector<std::string> Words(const std::string& aLine) {
  std::istringstream in(aLine);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

class ResourceDistributionHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionWorld& world = SessionWorld::Get();
    ASSERT_TRUE(world.Ready()) << world.Error();
    mAliceProfile = world.MakeProfile("alice", {"bob"});
    mBobProfile = world.MakeProfile("bob", {"alice"});
    ASSERT_FALSE(mAliceProfile.empty() || mBobProfile.empty()) << world.Error();
    ASSERT_TRUE(mAlice.Start("alice", mAliceProfile)) << mAlice.Error();
    ASSERT_TRUE(mBob.Start("bob", mBobProfile)) << mBob.Error();
    mAliceId = world.UserId("alice");
    mBobId = world.UserId("bob");
    ASSERT_EQ(mAlice.Ask("prime " + mBobId + " " + std::to_string(mBob.Port())), "ok");
    ASSERT_EQ(mBob.Ask("prime " + mAliceId + " " + std::to_string(mAlice.Port())), "ok");
  }
  void TearDown() override {
    if (HasFailure()) {
      ADD_FAILURE() << "alice:\n" << mAlice.Log();
      ADD_FAILURE() << "bob:\n" << mBob.Log();
    }
  }
  // Each side's contact of the other with aRelation on bob's side; the
  // Peer ids of bob's contact alice and alice's contact bob.
  void Contacts(const std::string& aBobsRelation = "established") {
    std::vector<std::string> words = Words(mBob.Ask("dcontact " + mAliceId + " " + aBobsRelation));
    ASSERT_EQ(words.size(), 2u);
    ASSERT_EQ(words[0], "ok");
    mAliceAtBob = words[1];
    words = Words(mAlice.Ask("dcontact " + mBobId + " established"));
    ASSERT_EQ(words.size(), 2u);
    ASSERT_EQ(words[0], "ok");
    mBobAtAlice = words[1];
  }
  std::string Make(LabHost& aHost, const std::string& aType, const std::string& aName, const std::string& aShare) {
    std::vector<std::string> words = Words(aHost.Ask("dmake " + aType + " " + aName + " " + aShare));
    EXPECT_EQ(words.size(), 2u);
    EXPECT_EQ(words.empty() ? "" : words[0], "ok");
    return words.size() == 2 ? words[1] : "";
  }
  // "<status> <count> <names> <completions>" of alice's query of bob.
  std::string Ask(const std::string& aQuery) {
    std::string sent = mAlice.Ask("dquery " + mBobId + " " + aQuery);
    if (sent != "ok") return sent;
    std::string answer = mAlice.Ask("dwait 60");
    return answer.rfind("ok ", 0) == 0 ? answer.substr(3) : answer;
  }
  std::string Sql(const std::string& aProfile, const std::string& aQuery) {
    std::string out;
    const int status = RunShell("sqlite3 -readonly '" + aProfile + "/ovelandi/resources.db' \"" + aQuery + "\"", &out);
    EXPECT_EQ(status, 0) << out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  LabHost mAlice, mBob;
  std::string mAliceId, mBobId, mAliceProfile, mBobProfile, mAliceAtBob, mBobAtAlice;
};

// Files shared with alice come once each, as their own results, and are
// stored in her database; a query that matches nothing ends on "not
// available" alone; a limit above the cap is answered with the cap.
TEST_F(ResourceDistributionHosts, AContactsFilesArriveOnceEachAndLandInTheDatabase) {
  Contacts();
  ASSERT_EQ(mBob.Ask("dserve 1"), "ok");
  Make(mBob, "File", "song-one.ogg", mAliceAtBob);
  Make(mBob, "File", "song-two.ogg", mAliceAtBob);
  Make(mBob, "File", "talk-one.txt", mAliceAtBob);
  // Bob's own, shared with nobody: never answered.
  Make(mBob, "File", "song-private.ogg", "-");
  EXPECT_EQ(Ask("File OriginalExtension 1 ogg 0"), "00000000 2 song-one.ogg,song-two.ogg 1");
  EXPECT_EQ(Sql(mAliceProfile, "SELECT Name FROM _Resource WHERE ResourceType = 'File' ORDER BY Name"), "song-one.ogg\nsong-two.ogg");
  EXPECT_EQ(Ask("File OriginalExtension 1 flac 0"), std::string(kNotAvailable) + " 0 - 1");
  EXPECT_EQ(Sql(mAliceProfile, "SELECT COUNT(*) FROM _Resource WHERE ResourceType = 'File'"), "2");

  // Asked again, the same files update their rows instead of adding some.
  EXPECT_EQ(Ask("File OriginalExtension 1 ogg 0"), "00000000 2 song-one.ogg,song-two.ogg 1");
  EXPECT_EQ(Sql(mAliceProfile, "SELECT COUNT(*) FROM _Resource WHERE ResourceType = 'File'"), "2");

  // The cap bounds what a limit of 5,000 would let through.
  ASSERT_EQ(mBob.Ask("dcap 2"), "ok");
  // Three files are alice's to see; the answer stops at two.
  EXPECT_EQ(Words(Ask("File - 0 - 5000")).at(1), "2");
  EXPECT_TRUE(mBob.WaitForLog("most resources an answer holds (2)"));
  EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
  EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
}

// What bob refuses never gets an answer: alice's query ends on the
// request's acknowledged failure.
TEST_F(ResourceDistributionHosts, RefusedRequestsEndOnThePacketsStatus) {
  struct Case {
    std::string relation;  // bob's relation with alice
    bool serving;
    std::string query;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"established", false, "File - 0 - 0", std::string(kUnknownPacket) + " 0 - 1"},
      // A stranger with a valid certificate, and a refused relation.
      {"-", true, "File - 0 - 0", std::string(kNotAuthorized) + " 0 - 1"},
      {"denied", true, "File - 0 - 0", std::string(kNotAuthorized) + " 0 - 1"},
      {"requested", true, "File - 0 - 0", std::string(kNotAuthorized) + " 0 - 1"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relation + (c.serving ? " serving" : " not serving"));
    if (round++) {
      // Each case on fresh profiles.
      mAlice.Stop();
      mBob.Stop();
      SetUp();
    }
    Contacts(c.relation);
    ASSERT_EQ(mBob.Ask(c.serving ? "dserve 1" : "dserve 0"), "ok");
    Make(mBob, "File", "song-one.ogg", mAliceAtBob);
    EXPECT_EQ(Ask(c.query), c.expected);
    EXPECT_EQ(Sql(mAliceProfile, "SELECT COUNT(*) FROM _Resource WHERE ResourceType = 'File'"), "0");
  }
}

// A "Name" condition takes one whole valid user name, never a pattern;
// contacts, chat history and mail of bob are never part of an answer.
TEST_F(ResourceDistributionHosts, NamesArePreciseAndPrivateTypesAreNeverAnswered) {
  Contacts();
  ASSERT_EQ(mBob.Ask("dserve 1"), "ok");
  Make(mBob, "File", "bob", mAliceAtBob);
  Make(mBob, "ChatEvent", "secret-chat", "-");
  Make(mBob, "ChatEvent", "shared-chat", mAliceAtBob);
  Make(mBob, "Peer", "carol", mAliceAtBob);
  struct Case {
    std::string query, expected;
  };
  const std::vector<Case> cases = {
      {"File Name 1 bob 0", "00000000 1 bob 1"},
      // Refused by bob before any answer: the request fails.
      {"File Name 7 bo* 0", std::string(kNotAvailable) + " 0 - 1"},
      {"File Name 7 bo% 0", std::string(kNotAvailable) + " 0 - 1"},
      {"File Name 1 b<o>b 0", std::string(kNotAvailable) + " 0 - 1"},
      // Queries of types no contact may read end on "nothing matched".
      {"ChatEvent - 0 - 0", std::string(kNotAvailable) + " 0 - 1"},
      {"Peer - 0 - 0", std::string(kNotAvailable) + " 0 - 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Ask(c.query), c.expected) << c.query;
  EXPECT_EQ(Sql(mAliceProfile, "SELECT Name FROM _Resource WHERE ResourceType = 'File'"), "bob");
  EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
  EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
}

// Bob's host answers with what may not be stored: alice's Peer record of
// bob himself (a contact record, whose id bob knows), a file
// another contact shared with her, a chat event, a result of no query and a
// second completion. Only the new file is taken.
TEST_F(ResourceDistributionHosts, HostileAnswersChangeNothingOfAlices) {
  Contacts();
  std::vector<std::string> words = Words(mAlice.Ask("dcontact carol@" + SessionWorld::Get().Domain() + " established"));
  ASSERT_EQ(words.size(), 2u);
  const std::string carolFile = Make(mAlice, "File", "carols-file", words[1]);
  const std::string kEverything =
      "SELECT * FROM _Resource ORDER BY Id; SELECT * FROM _Resource_Metadata_SharedBy ORDER BY ResourceId";
  const std::string before = Sql(mAliceProfile, kEverything);
  ASSERT_EQ(mBob.Ask("dhostile " + mBobAtAlice + " "+ carolFile + " fine-file"), "ok");
  EXPECT_EQ(Ask("File - 0 - 0"), "00000000 1 fine-file 1");
  for (const char* type : {"Peer", "File", "ChatEvent"})
    EXPECT_TRUE(mAlice.WaitForLog(std::string("Refused a ") + type + " answered by " + mBobId)) << type;
  EXPECT_TRUE(mAlice.WaitForLog("A result of " + mBobId + " for no query asked of it"));
  EXPECT_TRUE(mAlice.WaitForLog("A completion of " + mBobId + " for no query asked of it"));
  EXPECT_EQ(Sql(mAliceProfile, "SELECT COUNT(*) FROM _Resource WHERE Name = 'fine-file'"), "1");
  const std::string id = Sql(mAliceProfile, "SELECT Id FROM _Resource WHERE Name = 'fine-file'");
  EXPECT_EQ(Sql(mAliceProfile, "SELECT * FROM _Resource WHERE Id <> '" + id +
                                   "' ORDER BY Id; SELECT * FROM _Resource_Metadata_SharedBy WHERE ResourceId <> '" +
                                   id + "#metadata' ORDER BY ResourceId"),
            before);
  EXPECT_EQ(Sql(mAliceProfile, "SELECT COUNT(*) FROM _Resource WHERE ResourceType = 'ChatEvent'"), "0");
  EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
  EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
}

}  // namespace
