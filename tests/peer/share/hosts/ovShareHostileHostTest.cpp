// A contact that shares what it must not, between real hosts: carol shares
// a file with bob; then alice, a contact of bob's, sends him through a test
// module of her host packets a share of her own never holds: bob's own Peer,
// a chat event, and carol's file under another name. Bob's store, read with
// sqlite3 before and after, changes only by alice joining the sharers of
// carol's file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ConsoleHost.h"
#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "ShareHostSupport.h"
#include "ovDeploymentSettings.h"

namespace fs = std::filesystem;

namespace {

const std::string kDomain = OV_USERS_DOMAIN;
// The resource schema's namespace, as the product writes it.
const char kResourceNs[] = "http://" OV_SCHEMA_HOST "/schemas/resource";

bool Has(const std::vector<std::string>& aLines, const std::string& aLine) {
  return std::find(aLines.begin(), aLines.end(), aLine) != aLines.end();
}

std::string Document(const std::string& aType, const std::vector<std::pair<std::string, std::string>>& aElements) {
  std::string text = "<" + aType + " xmlns=\"" + kResourceNs + "\">";
  for (const auto& [name, value] : aElements) text += "<" + name + ">" + value + "</" + name + ">";
  return text + "</" + aType + ">";
}

// The lines of aFrom that aTo lacks.
std::vector<std::string> Missing(std::vector<std::string> aFrom, std::vector<std::string> aTo) {
  std::sort(aFrom.begin(), aFrom.end());
  std::sort(aTo.begin(), aTo.end());
  std::vector<std::string> missing;
  std::set_difference(aFrom.begin(), aFrom.end(), aTo.begin(), aTo.end(), std::back_inserter(missing));
  return missing;
}

std::string Lines(const std::vector<std::string>& aLines) {
  std::string text;
  for (const std::string& line : aLines) text += line.substr(0, 600) + "\n";
  return text;
}

std::string One(const std::vector<std::vector<std::string>>& aRows) {
  return aRows.size() == 1 && aRows[0].size() == 1 ? aRows[0][0] : "";
}

}  // namespace

using ovtest::Dump;
using ovtest::ModuleLines;
using ovtest::Query;

TEST(ShareHostile, AContactsShareOfWhatItDoesNotOwnChangesNothingButItsSharers) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::ConsoleWorld world;
  ASSERT_EQ(world.Open({"alice", "bob", "carol"}), "");
  const std::string bobName = "bob@" + kDomain, aliceName = "alice@" + kDomain, carolName = "carol@" + kDomain;

  // Carol shares a file with bob, who has it from her.
  const fs::path notes = fs::path(world.Dir()) / "home" / "Notes";
  fs::create_directories(notes);
  std::ofstream(notes / "plan.txt") << "meet at noon\n";
  {
    ovtest::ConsoleHost carol(world.Extension()), bob(world.Extension());
    ASSERT_TRUE(carol.Start(world.Profile("carol"), {"--accept-contacts", "--share", notes.string(), "--with", "bob"}));
    ASSERT_TRUE(bob.Start(world.Profile("bob"), {"--add-contact", "carol"}));
    ASSERT_TRUE(Has(carol.ReadUntil("share \"Notes\" sent to bob"), "share \"Notes\" sent to bob"))
        << carol.Trace() << "\nBOB\n" << bob.Trace();
    EXPECT_EQ(carol.Stop(), 0) << carol.Trace();
    EXPECT_EQ(bob.Stop(), 0) << bob.Trace();
  }
  // Alice becomes his contact too.
  {
    ovtest::ConsoleHost alice(world.Extension()), bob(world.Extension());
    ASSERT_TRUE(alice.Start(world.Profile("alice"), {"--accept-contacts"}));
    ASSERT_TRUE(bob.Start(world.Profile("bob"), {"--add-contact", "alice"}));
    const std::string accepted = aliceName + " accepted us as a contact";
    ASSERT_TRUE(Has(bob.ReadUntil(accepted), accepted)) << bob.Trace() << "\nALICE\n" << alice.Trace();
    EXPECT_EQ(alice.Stop(), 0) << alice.Trace();
    EXPECT_EQ(bob.Stop(), 0) << bob.Trace();
  }

  const std::string bobDb = world.Profile("bob") + "/ovelandi/resources.db";
  const std::string bobId = One(Query(bobDb, "SELECT Id FROM _Resource WHERE ResourceType='Peer' AND Name='" + bobName + "'"));
  const std::string aliceId = One(Query(bobDb, "SELECT Id FROM _Resource WHERE ResourceType='Peer' AND Name='" + aliceName + "'"));
  const std::string carolId = One(Query(bobDb, "SELECT Id FROM _Resource WHERE ResourceType='Peer' AND Name='" + carolName + "'"));
  ASSERT_FALSE(bobId.empty());
  ASSERT_FALSE(aliceId.empty());
  ASSERT_FALSE(carolId.empty());
  const auto plan = Query(bobDb, "SELECT Id, ResourceType, ifnull(Version, 0) FROM _Resource WHERE Name='plan'");
  ASSERT_EQ(plan.size(), 1u) << Lines(Dump(bobDb));
  ASSERT_EQ(plan[0].size(), 3u);
  const std::string planId = plan[0][0];
  ASSERT_EQ(planId.rfind(carolId + ":", 0), 0u) << planId;
  const std::string planMetadata = planId + "#metadata";
  ASSERT_EQ(Query(bobDb, "SELECT Value FROM _Resource_Metadata_SharedBy WHERE ResourceId='" + planMetadata + "'"),
            (std::vector<std::vector<std::string>>{{carolId}}));

  // What alice sends: bob's own Peer, a chat event, carol's file renamed
  // under a newer version.
  const fs::path packets = fs::path(world.Dir()) / "hostile";
  fs::create_directories(packets);
  std::ofstream(packets / "1.xml") << Document(
      "Peer", {{"Id", bobId}, {"Version", "99"}, {"Name", "mallory"}, {"CommonName", aliceName}});
  std::ofstream(packets / "2.xml") << Document("ChatEvent", {{"Id", aliceId + ":chat:1"}, {"Version", "1"}});
  std::ofstream(packets / "3.xml") << Document(
      plan[0][1], {{"Id", planId}, {"Version", std::to_string(std::stoll(plan[0][2]) + 5)}, {"Name", "evil.txt"}});

  const std::vector<std::string> before = Dump(bobDb);
  ASSERT_GT(before.size(), 10u) << Lines(before);
  {
    ovtest::ConsoleHost alice(world.Extension()), bob(world.Extension());
    // Alice first, online before bob starts. She accepted him, so she holds
    // no relation certificate of his to show: he never answers her
    // presence, and she sees him online only through his own announcement,
    // whose retries end once her presence reaches him. Started first, his
    // announcement could miss her and she would never see him online.
    ASSERT_TRUE(alice.Start(world.Profile("alice", {"user_pref(\"ovelandi.test.hostile.to\", \"" + bobName + "\");",
                                                    "user_pref(\"ovelandi.test.hostile.dir\", \"" + packets.string() + "\");"}),
                            {}, {OV_HOSTILE_SHARE_MODULE}));
    std::vector<std::string> lines = alice.ReadUntilStart("online (hub ");
    ASSERT_FALSE(lines.empty()) << alice.Trace();
    ASSERT_EQ(lines.back().rfind("online (hub ", 0), 0u) << alice.Trace();
    ASSERT_TRUE(bob.Start(world.Profile("bob"), {}));
    for (const std::string& line : alice.ReadUntil("hostile done")) lines.push_back(line);
    ASSERT_TRUE(Has(lines, "hostile done")) << alice.Trace() << "\nBOB\n" << bob.Trace() << "\nBOB'S SHARING\n"
                                            << ModuleLines(bob.Log(), "resourceshare");
    // Bob's Peer and the chat event are refused; carol's file is taken as
    // alice saying she has it too.
    EXPECT_TRUE(Has(lines, "hostile 1: 80070057")) << alice.Trace();
    EXPECT_TRUE(Has(lines, "hostile 2: 80070057")) << alice.Trace();
    EXPECT_TRUE(Has(lines, "hostile 3: 00000000")) << alice.Trace() << ModuleLines(bob.Log(), "resourceshare");
    EXPECT_EQ(alice.Stop(), 0) << alice.Trace();
    EXPECT_EQ(bob.Stop(), 0) << bob.Trace();
  }
  const std::vector<std::string> after = Dump(bobDb);
  EXPECT_EQ(Query(bobDb, "SELECT Value FROM _Resource_Metadata_SharedBy WHERE ResourceId='" + planMetadata +
                             "' ORDER BY Value = '" + carolId + "' DESC"),
            (std::vector<std::vector<std::string>>{{carolId}, {aliceId}}));
  EXPECT_EQ(One(Query(bobDb, "SELECT Name FROM _Resource WHERE Id='" + planId + "'")), "plan");
  EXPECT_EQ(One(Query(bobDb, "SELECT count(*) FROM _Resource WHERE ResourceType='ChatEvent'")), "0");
  EXPECT_EQ(Missing(before, after), std::vector<std::string>{}) << "gone after alice's packets";
  const std::vector<std::string> added = Missing(after, before);
  ASSERT_EQ(added.size(), 1u) << Lines(added);
  EXPECT_NE(added[0].find("_Resource_Metadata_SharedBy"), std::string::npos) << added[0];
  EXPECT_NE(added[0].find(planMetadata), std::string::npos) << added[0];
  EXPECT_NE(added[0].find(aliceId), std::string::npos) << added[0];
}
