// What a chat party's host does to ours, in real hosts over the operator's
// stand-in: the program version bob's host publishes chooses how alice's
// host talks to it, and lines forged by alice's host (a module speaking
// the chat protocol as a hostile peer) reach bob's window and resource
// file only as text of alice's own conversation.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ChatHosts.h"
#include "nsError.h"
#include "PrivateNetwork.h"

namespace {

using ovtest::ChatPair;
using ovtest::ConsoleHost;
using ovtest::ConsoleWorld;
using ovtest::CountOf;
using ovtest::EndsWithText;
using ovtest::kChatAlice;
using ovtest::kChatBob;

const std::string kAliceOnline = std::string("alice (") + kChatAlice + ") is online";
const std::string kHubOnline = "online (hub ";

// Bob publishing aVersion runs --chat alice, alice --chat bob; bob says
// hello, then alice types aLines, each read at bob's end. Alice's log of
// the run, or "" on failure.
std::string AliceTypesTo(ConsoleWorld& aWorld, const ChatPair& aPair, const std::string& aVersion,
                         const std::vector<std::string>& aLines) {
  ovtest::AppendPrefs(aPair.bob, {ovtest::StringPref("ovelandi.test.version", aVersion)});
  ConsoleHost a(aWorld.Extension());
  ConsoleHost b(aWorld.Extension());
  a.KeepInput();
  b.KeepInput();
  // Bob online first: alice's host then calls his and learns his host
  // information, with its version, on the way.
  EXPECT_TRUE(b.Start(aPair.bob, {"--chat", "alice"}, {OV_PUBLISHED_VERSION_MODULE}));
  EXPECT_TRUE(ovtest::LastStartsWith(b.ReadUntilStart(kHubOnline), kHubOnline)) << b.Trace();
  EXPECT_TRUE(a.Start(aPair.alice, {"--chat", "bob"}));
  // Her announcement reached him: she called his host. (A contact that
  // cannot show a relation certificate, as here, gets no answer to it.)
  EXPECT_TRUE(ovtest::EndsWithLine(b.ReadUntil(kAliceOnline), kAliceOnline)) << b.Trace();
  const std::string hello = std::string(" ") + kChatBob + ": hello";
  EXPECT_TRUE(b.Type("hello"));
  bool arrived = EndsWithText(a.ReadUntilEnd(hello), hello);
  for (const std::string& line : aLines) {
    EXPECT_TRUE(a.Type(line));
    arrived = arrived && EndsWithText(b.ReadUntilEnd(" alice: " + line), " alice: " + line);
  }
  EXPECT_TRUE(arrived) << "version " << aVersion << "\n" << b.Trace() << "\nALICE\n" << a.Trace();
  EXPECT_EQ(a.Stop(), 0) << a.Trace();
  EXPECT_EQ(b.Stop(), 0) << b.Trace();
  return arrived ? a.Log() : "";
}

// Bob's window with alice, as his console opens it.
const std::string kBobsWindow = std::string(" chat with ") + kChatAlice + " (alice)";

// A line of the forger's file: a ChatEvent element with the given
// properties (empty ones left out).
std::string ChatEvent(const std::string& aId, const std::string& aOwner, const std::string& aParent,
                      const std::string& aBody) {
  std::string line = "ChatEvent";
  if (!aId.empty()) line += "\tId\t" + aId;
  if (!aOwner.empty()) line += "\tOwnerId\t" + aOwner;
  if (!aParent.empty()) line += "\tParentId\t" + aParent;
  return line + "\tChatEventType\tChat\tChatBody\t" + aBody;
}

// Every row of bob's resource file that is not a chat line's: the tables
// but the ChatEvent ones and the id allocator's, without the rows of
// ChatEvents and their metadata.
std::string OtherResources(const std::string& aProfile) {
  const std::string chatIds =
      "(SELECT Id FROM _ChatEvent UNION SELECT Id FROM _ChatEvent_Metadata UNION "
      "SELECT Id FROM _Resource_Metadata WHERE ParentId IN (SELECT Id FROM _ChatEvent))";
  std::string tables = ovtest::QueryResources(
      aProfile, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE '_ChatEvent%' AND "
      "name <> '_Unused_Resource_Id' ORDER BY name;");
  std::string sql;
  for (size_t at = 0, end; (end = tables.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string table = tables.substr(at, end - at);
    const std::string columns = ovtest::QueryResources(
        aProfile, "SELECT group_concat(name, ',') FROM pragma_table_info('" + table + "');");
    std::string where;
    if (("," + columns).find(",Id,") != std::string::npos || ("," + columns).find(",Id\n") != std::string::npos)
      where = " WHERE Id NOT IN " + chatIds;
    else if (("," + columns).find(",ResourceId,") != std::string::npos)
      where = " WHERE ResourceId NOT IN " + chatIds;
    sql += "SELECT '" + table + "', * FROM " + table + where + " ORDER BY 2;\n";
  }
  return ovtest::QueryResources(aProfile, sql);
}

// The chat lines of bob's file as "Id|OwnerId|ParentId|ChatBody".
std::string ChatRows(const std::string& aProfile) {
  return ovtest::QueryResources(aProfile,
                                "SELECT r.Id, r.OwnerId, r.ParentId, c.ChatBody FROM _Resource r "
                                "JOIN _ChatEvent c ON c.Id = r.Id ORDER BY r.Id;");
}

std::vector<std::string> Rows(const std::string& aOutput) {
  std::vector<std::string> rows;
  for (size_t at = 0, end; (end = aOutput.find('\n', at)) != std::string::npos; at = end + 1)
    rows.push_back(aOutput.substr(at, end - at));
  return rows;
}

TEST(ChatPartyHost, ThePublishedVersionChoosesHowToTalk) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ConsoleWorld world;
  ASSERT_EQ(world.Open(), "");
  ChatPair pair;
  ASSERT_EQ(ovtest::MakeEstablishedPair(world, &pair), "");
  const std::string engaging = std::string("Engaging compatibility mode chat with ") + kChatBob;
  const std::string connected = std::string("Connected to ") + kChatBob;

  // Up to 0.54 every message has a channel of its own.
  std::string log = AliceTypesTo(world, pair, "0.54", {"one", "two"});
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(CountOf(log, connected), 2u) << log;
  EXPECT_GE(CountOf(log, engaging), 2u) << log;

  // A version that cannot be read: one channel for both.
  log = AliceTypesTo(world, pair, "unknown", {"three", "four"});
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(CountOf(log, connected), 1u) << log;
  EXPECT_EQ(CountOf(log, engaging), 0u) << log;

  // 0.53 cannot chat: showing alice's window says so and turns sending
  // off. Bob's line opens it.
  ovtest::AppendPrefs(pair.bob, {ovtest::StringPref("ovelandi.test.version", "0.53")});
  ConsoleHost a(world.Extension());
  ConsoleHost b(world.Extension());
  b.KeepInput();
  ASSERT_TRUE(b.Start(pair.bob, {"--chat", "alice"}, {OV_PUBLISHED_VERSION_MODULE}));
  ASSERT_TRUE(ovtest::LastStartsWith(b.ReadUntilStart(kHubOnline), kHubOnline)) << b.Trace();
  ASSERT_TRUE(a.Start(pair.alice, {}));
  ASSERT_TRUE(ovtest::EndsWithLine(b.ReadUntil(kAliceOnline), kAliceOnline)) << b.Trace();
  ASSERT_TRUE(b.Type("old"));
  const std::string cannot = "'s version of Ovelandi cannot chat.";
  std::vector<std::string> lines = a.ReadUntilEnd(cannot);
  ASSERT_TRUE(EndsWithText(lines, cannot)) << a.Trace() << "\nBOB\n" << b.Trace();
  EXPECT_TRUE(ovtest::IsTimed(lines.back())) << lines.back();
  lines = a.ReadUntilEnd(" sending off");
  EXPECT_TRUE(EndsWithText(lines, " sending off")) << a.Trace();
  EXPECT_EQ(a.Stop(), 0) << a.Trace();
  EXPECT_EQ(b.Stop(), 0) << b.Trace();
}

// The seconds from aFrom's time to aTo's, across midnight too.
int SecondsBetween(const std::string& aFrom, const std::string& aTo) {
  const int from = ovtest::SecondsOf(aFrom), to = ovtest::SecondsOf(aTo);
  if (from < 0 || to < 0) return -1;
  return to >= from ? to - from : to + 24 * 3600 - from;
}

TEST(ChatPartyHost, LinesToAnOfflinePartyPauseSendingAndTheTopic) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ConsoleWorld world;
  ASSERT_EQ(world.Open(), "");
  ChatPair pair;
  ASSERT_EQ(ovtest::MakeEstablishedPair(world, &pair), "");
  // Bob's host is not running.
  ConsoleHost a(world.Extension());
  a.KeepInput();
  ASSERT_TRUE(a.Start(pair.alice, {"--chat", "bob"}));
  const std::string title = std::string(" Chat with ") + kChatBob + " (offline)";
  ASSERT_TRUE(EndsWithText(a.ReadUntilEnd(title), title)) << a.Trace();
  struct Pause {
    std::string typed, off, on;
  };
  const Pause kPauses[] = {
      {"anyone?", " sending off", " sending on"},
      {"/topic plans", " topic change off", " topic change on"},
  };
  for (const Pause& pause : kPauses) {
    SCOPED_TRACE(pause.typed);
    ASSERT_TRUE(a.Type(pause.typed));
    std::vector<std::string> lines = a.ReadUntilEnd(pause.off);
    ASSERT_TRUE(EndsWithText(lines, pause.off)) << a.Trace();
    const std::string off = lines.back();
    lines = a.ReadUntilEnd(pause.on);
    ASSERT_TRUE(EndsWithText(lines, pause.on)) << a.Trace();
    // Two seconds at least, told by whole seconds.
    EXPECT_GE(SecondsBetween(off, lines.back()), 2) << off << "\n" << lines.back();
  }
  EXPECT_EQ(a.Stop(), 0) << a.Trace();
}

TEST(ChatPartyHost, ForgedLinesStayTextOfTheSendersOwnConversation) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ConsoleWorld world;
  ASSERT_EQ(world.Open(), "");
  ChatPair pair;
  ASSERT_EQ(ovtest::MakeEstablishedPair(world, &pair), "");
  const std::string ours = ovtest::ConversationKey(pair.aliceId, pair.bobId);
  const std::string carols = ovtest::ConversationKey(pair.bobId, "ovelandi:4242");
  const std::string before = OtherResources(pair.bob);
  ASSERT_EQ(before.find("sqlite3 failed"), std::string::npos) << before;
  ASSERT_NE(before.find(pair.bobId), std::string::npos) << before;

  struct Forged {
    std::string element;  // the forger's line
    std::string shown;    // bob's console line after the time; "" for none
    nsresult acknowledged;
  };
  const Forged kForged[] = {
      {ChatEvent("", "", "", "<script>alert(1)</script>one"), "alice: <script>alert(1)</script>one", NS_OK},
      {ChatEvent("", "", "", "<img src=\"http://192.0.2.7/t.png\">two"),
       "alice: <img src=\"http://192.0.2.7/t.png\">two", NS_OK},
      {ChatEvent("", "", "", "<a href=\"ovelandichat:abc/1\">three</a>"), "alice: three", NS_OK},
      // Looking like bob's own line.
      {ChatEvent("ovelandi:91", pair.bobId, ours, "four"), "alice: four", NS_OK},
      // Into bob's conversation with carol.
      {ChatEvent("ovelandi:92", pair.aliceId, carols, "five"), "alice: five", NS_OK},
      // Over bob's own Peer resource.
      {ChatEvent(pair.bobId, pair.aliceId, ours, "six"), "alice: six", NS_OK},
      {"Peer\tId\t" + pair.bobId + "\tName\tmallory", "", NS_ERROR_INVALID_ARG},
      {ChatEvent("", "", "", "seven"), "alice: seven", NS_OK},
  };
  const std::string forged = world.Peers() + "/forged";
  {
    std::ofstream out(forged);
    for (const Forged& f : kForged) out << f.element << "\n";
  }
  ovtest::AppendPrefs(pair.alice, {ovtest::StringPref("ovelandi.test.forge_to", kChatBob),
                                   ovtest::StringPref("ovelandi.test.forge_file", forged)});
  {
    ConsoleHost a(world.Extension());
    ConsoleHost b(world.Extension());
    b.KeepInput();
    // Alice first: bob's announcement, which starts the forging, reaches
    // her once he is online, his window open by then.
    ASSERT_TRUE(a.Start(pair.alice, {}, {OV_CHAT_FORGER_MODULE}));
    ASSERT_TRUE(ovtest::LastStartsWith(a.ReadUntilStart(kHubOnline), kHubOnline)) << a.Trace();
    ASSERT_TRUE(b.Start(pair.bob, {"--chat", "alice"}));
    ASSERT_TRUE(EndsWithText(b.ReadUntilEnd(kBobsWindow), kBobsWindow)) << b.Trace();
    for (size_t i = 0; i < sizeof kForged / sizeof kForged[0]; ++i) {
      char status[16];
      snprintf(status, sizeof status, "0x%08x", unsigned(kForged[i].acknowledged));
      const std::string acknowledged = "forged " + std::to_string(i + 1) + " acknowledged " + status;
      EXPECT_TRUE(EndsWithText(a.ReadUntilStart("forged " + std::to_string(i + 1) + " "), acknowledged))
          << a.Trace() << "\nBOB\n" << b.Trace();
      if (kForged[i].shown.empty()) continue;
      std::vector<std::string> lines = b.ReadUntilEnd(" " + kForged[i].shown);
      ASSERT_TRUE(EndsWithText(lines, " " + kForged[i].shown)) << b.Trace();
      EXPECT_TRUE(ovtest::IsTimed(lines.back())) << lines.back();
      // The refused element before "seven" showed nothing.
      for (const std::string& line : lines) EXPECT_EQ(line.find("mallory"), std::string::npos) << line;
    }
    EXPECT_EQ(a.Stop(), 0) << a.Trace();
    EXPECT_EQ(b.Stop(), 0) << b.Trace();
  }
  // Stored in alice's conversation alone, under ids of bob's own making.
  const std::vector<std::string> rows = Rows(ChatRows(pair.bob));
  ASSERT_EQ(rows.size(), 7u) << ChatRows(pair.bob);
  for (const std::string& row : rows) {
    const std::vector<std::string> fields = [&] {
      std::vector<std::string> out;
      for (size_t at = 0, end;; at = end + 1) {
        end = row.find('|', at);
        out.push_back(row.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos || out.size() == 4) break;
      }
      return out;
    }();
    ASSERT_EQ(fields.size(), 4u) << row;
    EXPECT_NE(fields[0], pair.bobId) << row;
    EXPECT_NE(fields[0], "ovelandi:91") << row;
    EXPECT_NE(fields[0], "ovelandi:92") << row;
    EXPECT_EQ(fields[1], pair.aliceId) << row;
    EXPECT_EQ(fields[2], ours) << row;
    EXPECT_EQ(fields[3].find("<script"), std::string::npos) << row;
    EXPECT_EQ(fields[3].find("<img"), std::string::npos) << row;
    EXPECT_EQ(fields[3].find("ovelandichat:"), std::string::npos) << row;
  }
  EXPECT_NE(ChatRows(pair.bob).find("&lt;script&gt;"), std::string::npos) << ChatRows(pair.bob);
  EXPECT_EQ(OtherResources(pair.bob), before);

  // Bob denies alice: her lines are dropped even with his window open, and
  // acknowledged as taken.
  const std::string denied = ovtest::QueryResources(
      pair.bob, "UPDATE _Peer_Metadata SET RelationStatus='denied' WHERE Id IN "
                "(SELECT Id FROM _Resource_Metadata WHERE ParentId='" + pair.aliceId + "'); SELECT changes();");
  ASSERT_EQ(denied, "1\n") << ovtest::QueryResources(pair.bob, ".schema");
  {
    std::ofstream out(forged, std::ios::trunc);
    out << ChatEvent("", "", "", "eight") << "\n";
  }
  {
    ConsoleHost a(world.Extension());
    ConsoleHost b(world.Extension());
    b.KeepInput();
    // Alice first: bob's announcement, which starts the forging, reaches
    // her once he is online, his window open by then.
    ASSERT_TRUE(a.Start(pair.alice, {}, {OV_CHAT_FORGER_MODULE}));
    ASSERT_TRUE(ovtest::LastStartsWith(a.ReadUntilStart(kHubOnline), kHubOnline)) << a.Trace();
    ASSERT_TRUE(b.Start(pair.bob, {"--chat", "alice"}));
    ASSERT_TRUE(EndsWithText(b.ReadUntilEnd(kBobsWindow), kBobsWindow)) << b.Trace();
    EXPECT_TRUE(EndsWithText(a.ReadUntilStart("forged 1 "), "forged 1 acknowledged 0x00000000")) << a.Trace();
    EXPECT_TRUE(b.WaitForLog("Ignoring message")) << b.Trace();
    EXPECT_EQ(a.Stop(), 0) << a.Trace();
    EXPECT_EQ(b.Stop(), 0) << b.Trace();
    for (const std::string& line : b.ReadUntil("no such line", 5)) EXPECT_EQ(line.find("eight"), std::string::npos);
    EXPECT_EQ(b.Trace().find("alice: eight"), std::string::npos) << b.Trace();
  }
  EXPECT_EQ(Rows(ChatRows(pair.bob)).size(), 7u) << ChatRows(pair.bob);

  // Not established and bob's window closed: dropped, acknowledged as
  // taken, and no window opens for it.
  const std::string requested = ovtest::QueryResources(
      pair.bob, "UPDATE _Peer_Metadata SET RelationStatus='requested' WHERE Id IN "
                "(SELECT Id FROM _Resource_Metadata WHERE ParentId='" + pair.aliceId + "'); SELECT changes();");
  ASSERT_EQ(requested, "1\n");
  {
    std::ofstream out(forged, std::ios::trunc);
    out << ChatEvent("", "", "", "nine") << "\n";
  }
  {
    ConsoleHost a(world.Extension());
    ConsoleHost b(world.Extension());
    ASSERT_TRUE(a.Start(pair.alice, {}, {OV_CHAT_FORGER_MODULE}));
    ASSERT_TRUE(ovtest::LastStartsWith(a.ReadUntilStart(kHubOnline), kHubOnline)) << a.Trace();
    ASSERT_TRUE(b.Start(pair.bob, {}));
    EXPECT_TRUE(EndsWithText(a.ReadUntilStart("forged 1 "), "forged 1 acknowledged 0x00000000")) << a.Trace();
    EXPECT_TRUE(b.WaitForLog("Ignoring message")) << b.Trace();
    EXPECT_EQ(a.Stop(), 0) << a.Trace();
    EXPECT_EQ(b.Stop(), 0) << b.Trace();
    for (const std::string& line : b.ReadUntil("no such line", 5)) {
      EXPECT_EQ(line.find(kBobsWindow), std::string::npos) << line;
      EXPECT_EQ(line.find("nine"), std::string::npos) << line;
    }
    EXPECT_EQ(b.Trace().find(kBobsWindow), std::string::npos) << b.Trace();
  }
  EXPECT_EQ(Rows(ChatRows(pair.bob)).size(), 7u) << ChatRows(pair.bob);
}

}  // namespace
