// A sharer's host killed (SIGKILL) in the middle of a share, then started
// again: the share record it left brings the share to its end from where
// it stopped, once the network has been up for ten seconds. A test module
// on the sharer's host holds the share at the moment of the kill.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ConsoleHost.h"
#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "ShareHostSupport.h"

namespace fs = std::filesystem;

using ovtest::Has;
using ovtest::LogMilliseconds;
using ovtest::ModuleLines;
using ovtest::Query;
using ovtest::WriteBytes;

namespace {

using Rows = std::vector<std::vector<std::string>>;

std::string Pref(const std::string& aName, const std::string& aValue) {
  return "user_pref(\"" + aName + "\", \"" + aValue + "\");";
}

// A URI's last path segment ("file:///x/First/" -> "First").
std::string LastSegment(std::string aUri) {
  while (!aUri.empty() && aUri.back() == '/') aUri.pop_back();
  return aUri.substr(aUri.rfind('/') + 1);
}

}  // namespace

TEST(ShareRestartHost, ASharerKilledAfterItsFirstImportSharesOnlyTheSecondAfterItsRestart) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::ConsoleWorld world;
  ASSERT_EQ(world.Open({"alice", "bob"}), "");
  const fs::path home = fs::path(world.Dir()) / "home";
  WriteBytes((home / "First" / "a.bin").string(), 70 * 1024 + 3, 11);
  std::ofstream(home / "First" / "b.txt") << "first of two\n";
  WriteBytes((home / "Second" / "inner" / "c.bin").string(), 150 * 1024 + 9, 12);
  std::ofstream(home / "Second" / "d.txt") << "second of two\n";
  const fs::path got = fs::path(world.Dir()) / "got";
  const std::string aliceDb = world.Profile("alice") + "/ovelandi/resources.db";

  // Alice dies right after the first folder's import was recorded.
  std::string firstSpec;
  {
    ovtest::ConsoleHost alice(world.Extension()), bob(world.Extension());
    ASSERT_TRUE(alice.Start(world.Profile("alice", {Pref("ovelandi.test.hold_after", "RemainingUris")}),
                            {"--accept-contacts", "--share", (home / "First").string(), (home / "Second").string(),
                             "--with", "bob"},
                            {OV_SHARE_HOLD_MODULE}));
    ASSERT_TRUE(bob.Start(world.Profile("bob"), {"--add-contact", "alice"}));
    const std::vector<std::string> lines = alice.ReadUntilStart("held after removing ");
    ASSERT_FALSE(lines.empty()) << alice.Trace() << "\nBOB\n" << bob.Trace();
    ASSERT_EQ(lines.back().rfind("held after removing ", 0), 0u) << alice.Trace() << "\nBOB\n" << bob.Trace();
    firstSpec = lines.back().substr(std::string("held after removing ").size());
    EXPECT_EQ(LastSegment(firstSpec), "First");
    alice.Kill();
    EXPECT_EQ(bob.Stop(), 0) << bob.Trace();
  }
  // What the kill left: still importing, the second folder to go, the
  // first one in the store and the second not.
  const Rows record = Query(aliceDb, "SELECT Id FROM _Resource WHERE ResourceType='Message'");
  ASSERT_EQ(record.size(), 1u);
  const std::string recordMetadata = record[0][0] + "#metadata";
  EXPECT_EQ(Query(aliceDb, "SELECT ifnull(Progress, '') FROM _Message_Metadata WHERE Id='" + recordMetadata + "'"),
            (Rows{{"Import"}}));
  const Rows uris = Query(aliceDb, "SELECT Value FROM _Message_Metadata_RemainingUris WHERE ResourceId='" +
                                       recordMetadata + "'");
  ASSERT_EQ(uris.size(), 1u);
  EXPECT_EQ(LastSegment(uris[0][0]), "Second");
  EXPECT_EQ(Query(aliceDb, "SELECT Name FROM _Resource WHERE ResourceType='FileList' AND Name IN ('First', 'Second')"),
            (Rows{{"First"}}));

  // Both again: alice's share resumes by itself and bob gets both folders.
  ovtest::ConsoleHost alice(world.Extension()), bob(world.Extension());
  ASSERT_TRUE(alice.Start(world.Profile("alice"), {"--accept-contacts"}));
  ASSERT_TRUE(bob.Start(world.Profile("bob"), {"--download-to", got.string()}));
  const std::string done = "downloaded \"Second\" to " + (got / "Second").string();
  const std::vector<std::string> bobLines = bob.ReadUntil(done, 180);
  ASSERT_TRUE(Has(bobLines, done)) << bob.Trace() << "\nALICE\n" << alice.Trace() << "\nALICE'S SHARING\n"
                                   << ModuleLines(alice.Log(), "urishare");
  EXPECT_TRUE(Has(bobLines, "downloaded \"First\" to " + (got / "First").string())) << bob.Trace();
  EXPECT_TRUE(Has(bobLines, "alice shared \"First, Second\": 4 files, 220.0 KB")) << bob.Trace();
  EXPECT_EQ(alice.Stop(), 0) << alice.Trace();
  EXPECT_EQ(bob.Stop(), 0) << bob.Trace();
  const std::string log = alice.Log();
  // The restore waits ten seconds after the network came up, then imports
  // what was left and nothing else.
  const long up = LogMilliseconds(log, "Notifing ovelandi-network-up");
  const long restored = LogMilliseconds(log, "Restoring URI share queue");
  ASSERT_GE(up, 0) << ModuleLines(log, "initial_connection");
  ASSERT_GE(restored, 0) << ModuleLines(log, "urishare");
  EXPECT_GE(restored - up, 10000) << ModuleLines(log, "urishare");
  EXPECT_NE(log.find("Importing URI " + uris[0][0]), std::string::npos) << ModuleLines(log, "urishare");
  EXPECT_EQ(log.find("Importing URI " + firstSpec), std::string::npos) << ModuleLines(log, "urishare");
  EXPECT_EQ(std::system(("diff -r '" + home.string() + "' '" + got.string() + "'").c_str()), 0);
  EXPECT_EQ(Query(aliceDb, "SELECT ifnull(Progress, '') FROM _Message_Metadata WHERE Id='" + recordMetadata + "'"),
            (Rows{{""}}));
  EXPECT_EQ(Query(aliceDb, "SELECT count(*) FROM _Message_Metadata_RemainingUris WHERE ResourceId='" +
                               recordMetadata + "'"),
            (Rows{{"0"}}));
}

TEST(ShareRestartHost, ASharerKilledWhileMailingMailsEachAddressOnceAfterItsRestart) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::ConsoleWorld world;
  ASSERT_EQ(world.Open({"alice", "bob"}), "");
  const fs::path pictures = fs::path(world.Dir()) / "home" / "Pictures";
  WriteBytes((pictures / "one.bin").string(), 40 * 1024, 21);
  std::ofstream(pictures / "two.txt") << "for the mail\n";
  const std::string address = "carol@mail.test";
  const std::string firstMails = world.Dir() + "/mails-1", secondMails = world.Dir() + "/mails-2";
  const std::string aliceDb = world.Profile("alice") + "/ovelandi/resources.db";
  auto mails = [](const std::string& aFile) {
    std::vector<std::string> lines;
    std::ifstream in(aFile);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };

  // Carol has no product: alice's console makes her a contact by her
  // address (the registrar invites it), shares with bob and her, and dies
  // while the share mail is on its way. (A contact made behind the
  // console's back would be seen only at its next contact event.)
  {
    ovtest::ConsoleHost alice(world.Extension()), bob(world.Extension());
    ASSERT_TRUE(alice.Start(world.Profile("alice", {Pref("ovelandi.test.mail_log", firstMails),
                                                    Pref("ovelandi.test.mail_hold", "1")}),
                            {"--accept-contacts", "--share", pictures.string(), "--with", "bob", "--email", address},
                            {OV_SHARE_HOLD_MODULE}));
    ASSERT_TRUE(bob.Start(world.Profile("bob"), {"--add-contact", "alice"}));
    const std::vector<std::string> lines = alice.ReadUntil("mail held");
    ASSERT_TRUE(Has(lines, "mail held")) << alice.Trace() << "\nBOB\n" << bob.Trace() << "\nALICE'S SHARING\n"
                                         << ModuleLines(alice.Log(), "urishare");
    alice.Kill();
    EXPECT_EQ(bob.Stop(), 0) << bob.Trace();
  }
  EXPECT_EQ(mails(firstMails), (std::vector<std::string>{"mail " + address}));
  const Rows record = Query(aliceDb, "SELECT Id FROM _Resource WHERE ResourceType='Message'");
  ASSERT_EQ(record.size(), 1u);
  const std::string recordMetadata = record[0][0] + "#metadata";
  const Rows carol = Query(aliceDb, "SELECT Id FROM _Resource WHERE ResourceType='Peer' AND Name='" + address + "'");
  ASSERT_EQ(carol.size(), 1u);
  // Bob was served; the mail to carol was not sent yet.
  EXPECT_EQ(Query(aliceDb, "SELECT ifnull(Progress, '') FROM _Message_Metadata WHERE Id='" + recordMetadata + "'"),
            (Rows{{"Email"}}));
  EXPECT_EQ(Query(aliceDb, "SELECT Value FROM _Message_Metadata_RemainingPeers WHERE ResourceId='" + recordMetadata +
                               "'"),
            (Rows{{carol[0][0]}}));

  // Started again: the restored share only mails, once, and is done.
  ovtest::ConsoleHost alice(world.Extension());
  ASSERT_TRUE(alice.Start(world.Profile("alice", {Pref("ovelandi.test.mail_log", secondMails)}), {"--accept-contacts"},
                          {OV_SHARE_HOLD_MODULE}));
  ASSERT_TRUE(alice.WaitForLog("Finished URI share with result", 120)) << alice.Trace() << "\nALICE'S SHARING\n"
                                                                       << ModuleLines(alice.Log(), "urishare");
  EXPECT_EQ(alice.Stop(), 0) << alice.Trace();
  const std::string log = alice.Log();
  EXPECT_NE(log.find("Finished URI share with result 0x00000000"), std::string::npos) << ModuleLines(log, "urishare");
  EXPECT_EQ(log.find("Sharing with peer"), std::string::npos) << ModuleLines(log, "urishare");
  EXPECT_EQ(mails(secondMails), (std::vector<std::string>{"mail " + address}));
  EXPECT_EQ(Query(aliceDb, "SELECT ifnull(Progress, '') FROM _Message_Metadata WHERE Id='" + recordMetadata + "'"),
            (Rows{{""}}));
  EXPECT_EQ(Query(aliceDb, "SELECT count(*) FROM _Message_Metadata_RemainingPeers WHERE ResourceId='" +
                               recordMetadata + "'"),
            (Rows{{"0"}}));
}
