// Sharing a folder between two contacts from the console of real hosts
// beside the operator's stand-in: alice's share record goes through its
// steps and ends with nothing left; bob stores every item as received
// from alice, downloads each file into a folder of his in the shared
// folder's tree, byte for byte, and alice learns of each download.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ConsoleHost.h"
#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "ShareHostSupport.h"
#include "ovDeploymentSettings.h"

namespace fs = std::filesystem;

using ovtest::WriteBytes;

namespace {

const std::string kDomain = OV_USERS_DOMAIN;

// A folder as a user has one: a sub-folder, an image, a video and text.
void MakePictures(const fs::path& aRoot) {
  fs::create_directories(aRoot / "holiday");
  // The smallest PNG there is (one pixel) is still an image.
  static const unsigned char kPng[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
      0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x00, 0x02, 0x00, 0x00, 0x05, 0x00, 0x01, 0x7a, 0x5e,
      0xab, 0x3f, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  std::ofstream(aRoot / "dot.png", std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof(kPng));
  WriteBytes(aRoot / "holiday" / "clip.mp4", 3 * 1024 * 1024 + 17, 1);
  WriteBytes(aRoot / "holiday" / "beach.jpg", 200 * 1024, 2);
  std::ofstream(aRoot / "notes.txt") << "the beach was warm\n";
}

}  // namespace

using ovtest::Has;
using ovtest::ModuleLines;
using ovtest::Query;

TEST(ShareHost, AFolderSharedWithAContactArrivesWholeAndItsDownloadsAreConfirmed) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::ConsoleWorld world;
  ASSERT_EQ(world.Open({"alice", "bob"}), "");
  const fs::path pictures = fs::path(world.Dir()) / "home" / "Pictures";
  MakePictures(pictures);
  const fs::path got = fs::path(world.Dir()) / "got";
  ovtest::ConsoleHost alice(world.Extension()), bob(world.Extension());
  ASSERT_TRUE(alice.Start(world.Profile("alice"), {"--accept-contacts", "--share", pictures.string(), "--with", "bob"}));
  // Bob only receives at first: what is stored is read before any download.
  ASSERT_TRUE(bob.Start(world.Profile("bob"), {"--add-contact", "alice"}));
  std::vector<std::string> aliceLines = alice.ReadUntil("share \"Pictures\" sent to bob");
  ASSERT_TRUE(Has(aliceLines, "share \"Pictures\" sent to bob"))
      << alice.Trace() << "\nBOB\n" << bob.Trace() << "\nBOB'S SHARING\n" << ModuleLines(bob.Log(), "resourceshare");
  EXPECT_TRUE(Has(aliceLines, "sharing \"Pictures\" with bob")) << alice.Trace();
  EXPECT_TRUE(Has(aliceLines, "sharing \"Pictures\" with bob: 4 of 4 imported")) << alice.Trace();
  EXPECT_NE(alice.Status().find("\nshare Pictures - 0\n"), std::string::npos) << alice.Status();
  EXPECT_EQ(bob.Stop(), 0) << bob.Trace();

  // What bob stored: the Message, both FileLists and the four files, once
  // each, each owned by alice (from its id), shared by her and new to him.
  const std::string bobDb = world.Profile("bob") + "/ovelandi/resources.db";
  const auto alicePeer = Query(bobDb, "SELECT Id FROM _Resource WHERE ResourceType='Peer' AND Name='alice@" + kDomain + "'");
  ASSERT_EQ(alicePeer.size(), 1u);
  const std::string aliceId = alicePeer[0][0];
  const auto stored = Query(bobDb,
      "SELECT r.Id, r.ResourceType, r.OwnerId, m.New, (SELECT group_concat(Value) FROM _Resource_Metadata_SharedBy s "
      "WHERE s.ResourceId = r.Id || '#metadata'), (SELECT ReceiveStatus FROM _File_Metadata f WHERE f.Id = r.Id || "
      "'#metadata') FROM _Resource r JOIN _Resource_Metadata m ON m.ParentId = r.Id WHERE r.OwnerId='" + aliceId +
      "' ORDER BY r.ResourceType");
  std::map<std::string, int> types;
  for (const auto& row : stored) {
    ASSERT_EQ(row.size(), 6u) << row[0];
    SCOPED_TRACE(row[0] + " " + row[1]);
    ++types[row[1]];
    EXPECT_EQ(row[0].rfind(aliceId + ":", 0), 0u);  // the owner is the id's
    EXPECT_EQ(row[3], "1");                        // New
    EXPECT_EQ(row[4], aliceId);                    // SharedBy
    const bool file = row[1] != "Message" && row[1] != "FileList";
    EXPECT_EQ(row[5], file ? "0" : "");  // ReceiveStatus, a File's only
  }
  EXPECT_EQ(types, (std::map<std::string, int>{{"FileList", 2}, {"Image", 2}, {"Message", 1}, {"Text", 1}, {"Video", 1}}));
  EXPECT_EQ(Query(bobDb, "SELECT count(*) - count(DISTINCT Id) FROM _Resource"),
            (std::vector<std::vector<std::string>>{{"0"}}));
  // Nothing is seen yet: no viewer on alice's side.
  const std::string aliceDb = world.Profile("alice") + "/ovelandi/resources.db";
  EXPECT_EQ(Query(aliceDb, "SELECT count(*) FROM _Resource_Metadata_ViewedBy"),
            (std::vector<std::vector<std::string>>{{"0"}}));

  // Bob downloads what came while he was away.
  ASSERT_TRUE(bob.Start(world.Profile("bob"), {"--download-to", got.string()}));
  const std::string done = "downloaded \"Pictures\" to " + (got / "Pictures").string();
  std::vector<std::string> bobLines = bob.ReadUntil(done);
  ASSERT_TRUE(Has(bobLines, done)) << bob.Trace() << "\nALICE\n" << alice.Trace() << "\nBOB'S SHARING\n"
                                   << ModuleLines(bob.Log(), "resourceshare") << ModuleLines(bob.Log(), "console");
  EXPECT_TRUE(Has(bobLines, "alice shared \"Pictures\": 4 files, 3.2 MB")) << bob.Trace();
  EXPECT_EQ(std::system(("diff -r '" + pictures.string() + "' '" + (got / "Pictures").string() + "'").c_str()), 0);
  aliceLines = alice.ReadUntil("bob downloaded \"Pictures\"");
  EXPECT_TRUE(Has(aliceLines, "bob downloaded \"Pictures\"")) << alice.Trace();
  // A share downloaded whole is no longer new to bob, which alice hears.
  aliceLines = alice.ReadUntil("bob viewed \"Pictures\"");
  EXPECT_TRUE(Has(aliceLines, "bob viewed \"Pictures\"")) << alice.Trace() << "\nBOB\n" << bob.Trace();
  EXPECT_EQ(alice.Stop(), 0) << alice.Trace();
  EXPECT_EQ(bob.Stop(), 0) << bob.Trace();

  EXPECT_EQ(Query(bobDb, "SELECT count(*) FROM _Resource r JOIN _Resource_Metadata m ON m.ParentId = r.Id WHERE "
                         "r.OwnerId='" + aliceId + "' AND m.New = 0"),
            (std::vector<std::vector<std::string>>{{std::to_string(stored.size())}}));

  // Alice's record: done, nothing left, every file downloaded by bob and
  // every item (the record, both lists, the four files) viewed by him.
  const auto bobPeer = Query(aliceDb, "SELECT Id FROM _Resource WHERE ResourceType='Peer' AND Name='bob@" + kDomain + "'");
  ASSERT_EQ(bobPeer.size(), 1u);
  const auto record = Query(aliceDb, "SELECT Id FROM _Resource WHERE ResourceType='Message'");
  ASSERT_EQ(record.size(), 1u);
  const std::string recordMetadata = record[0][0] + "#metadata";
  EXPECT_EQ(Query(aliceDb, "SELECT ifnull(Progress, '') FROM _Message_Metadata WHERE Id='" + recordMetadata + "'"),
            (std::vector<std::vector<std::string>>{{""}}));
  EXPECT_TRUE(Query(aliceDb, "SELECT * FROM _Message_Metadata_RemainingPeers WHERE ResourceId='" + recordMetadata + "'").empty());
  EXPECT_TRUE(Query(aliceDb, "SELECT * FROM _Message_Metadata_RemainingUris WHERE ResourceId='" + recordMetadata + "'").empty());
  EXPECT_EQ(Query(aliceDb, "SELECT count(*) FROM _File f JOIN _File_Metadata_DownloadedBy d ON d.ResourceId = f.Id || "
                           "'#metadata' WHERE d.Value='" + bobPeer[0][0] + "'"),
            (std::vector<std::vector<std::string>>{{"4"}}));
  EXPECT_EQ(Query(aliceDb, "SELECT count(DISTINCT ResourceId) FROM _Resource_Metadata_ViewedBy WHERE Value='" +
                           bobPeer[0][0] + "'"),
            (std::vector<std::vector<std::string>>{{"7"}}));
  EXPECT_EQ(Query(aliceDb, "SELECT count(*) FROM _Resource_Metadata_ViewedBy WHERE Value<>'" + bobPeer[0][0] + "'"),
            (std::vector<std::vector<std::string>>{{"0"}}));
}

// Bob starts downloading while alice is away: every download finds no
// source and ends; once she is back online each is tried again and the
// folder arrives whole.
TEST(ShareHost, DownloadsThatFoundNoSourceAreTriedAgainOnceTheSharerIsOnline) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::ConsoleWorld world;
  ASSERT_EQ(world.Open({"alice", "bob"}), "");
  const fs::path pictures = fs::path(world.Dir()) / "home" / "Pictures";
  MakePictures(pictures);
  const fs::path got = fs::path(world.Dir()) / "got";
  {
    ovtest::ConsoleHost alice(world.Extension()), bob(world.Extension());
    ASSERT_TRUE(alice.Start(world.Profile("alice"), {"--accept-contacts", "--share", pictures.string(), "--with", "bob"}));
    ASSERT_TRUE(bob.Start(world.Profile("bob"), {"--add-contact", "alice"}));
    std::vector<std::string> aliceLines = alice.ReadUntil("share \"Pictures\" sent to bob");
    ASSERT_TRUE(Has(aliceLines, "share \"Pictures\" sent to bob")) << alice.Trace() << "\nBOB\n" << bob.Trace();
    // Each file's source packet follows its acknowledgement unacknowledged:
    // bob holds them all before he goes.
    EXPECT_GE(bob.WaitForLogCount("Source alice@" + kDomain + " stored into source cache", 4), 4u) << bob.Trace();
    EXPECT_EQ(bob.Stop(), 0) << bob.Trace();
    EXPECT_EQ(alice.Stop(), 0) << alice.Trace();
  }
  ovtest::ConsoleHost alice(world.Extension()), bob(world.Extension());
  ASSERT_TRUE(bob.Start(world.Profile("bob"), {"--download-to", got.string()}));
  std::vector<std::string> bobLines = bob.ReadUntil("alice shared \"Pictures\": 4 files, 3.2 MB");
  ASSERT_TRUE(Has(bobLines, "alice shared \"Pictures\": 4 files, 3.2 MB")) << bob.Trace();
  ASSERT_TRUE(bob.WaitForLog("Canceling download due to no-sources state", 120)) << bob.Trace();
  ASSERT_TRUE(alice.Start(world.Profile("alice"), {"--accept-contacts"}));
  const std::string done = "downloaded \"Pictures\" to " + (got / "Pictures").string();
  bobLines = bob.ReadUntil(done, 180);
  EXPECT_TRUE(Has(bobLines, done)) << bob.Trace() << "\nALICE\n" << alice.Trace();
  for (const std::string& line : bobLines) EXPECT_EQ(line.find("stopped: no source"), std::string::npos) << line;
  EXPECT_EQ(bob.Stop(), 0) << bob.Trace();
  EXPECT_EQ(alice.Stop(), 0) << alice.Trace();
  EXPECT_EQ(std::system(("diff -r '" + pictures.string() + "' '" + (got / "Pictures").string() + "'").c_str()), 0);
}

// More files than the sharer takes connections from one address at once
// (each download opens its own): every one arrives, none is dropped
// before it is recognised and given up for want of a source.
TEST(ShareHost, AFolderOfManyFilesIsDownloadedWhole) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::ConsoleWorld world;
  ASSERT_EQ(world.Open({"alice", "bob"}), "");
  const fs::path many = fs::path(world.Dir()) / "home" / "Many";
  const int kFiles = 60;
  for (int i = 0; i < kFiles; ++i) WriteBytes(many / ("f" + std::to_string(i) + ".bin"), 4096 + i, 300 + i);
  const fs::path got = fs::path(world.Dir()) / "got";
  ovtest::ConsoleHost alice(world.Extension()), bob(world.Extension());
  ASSERT_TRUE(bob.Start(world.Profile("bob"), {"--add-contact", "alice", "--download-to", got.string()}));
  ASSERT_TRUE(alice.Start(world.Profile("alice"), {"--accept-contacts", "--share", many.string(), "--with", "bob"}));
  const std::string done = "downloaded \"Many\" to " + (got / "Many").string();
  std::vector<std::string> bobLines = bob.ReadUntil(done, 180);
  ASSERT_TRUE(Has(bobLines, done)) << bob.Trace() << "\nALICE\n" << alice.Trace();
  for (const std::string& line : bobLines) {
    EXPECT_EQ(line.find("cancelled"), std::string::npos) << line;
    EXPECT_EQ(line.find("no source"), std::string::npos) << line;
  }
  EXPECT_EQ(std::system(("diff -r '" + many.string() + "' '" + (got / "Many").string() + "'").c_str()), 0);
  // Alice counts bob's confirmations up to the last file.
  EXPECT_TRUE(Has(alice.ReadUntil("bob downloaded \"Many\""), "bob downloaded \"Many\"")) << alice.Trace();
  EXPECT_EQ(bob.Stop(), 0) << bob.Trace();
  EXPECT_EQ(alice.Stop(), 0) << alice.Trace();
}

// Bob's host dies (SIGKILL) while alice's share packets are on their way;
// once both started again bob holds every item once and downloads every
// file whole. alice's restored job shares the Message again: bob's stored
// one keeps a single "Attachments", with its items. Bob's forty downloads
// start at once, so alice's host may close one of their connections before
// its request is read; that download finds no source and is tried again.
TEST(ShareHost, AReceiverKilledWhilePacketsFlyEndsUpWithEveryItemOnce) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::ConsoleWorld world;
  ASSERT_EQ(world.Open({"alice", "bob"}), "");
  const fs::path pictures = fs::path(world.Dir()) / "home" / "Pictures";
  const int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) WriteBytes(pictures / ("f" + std::to_string(i) + ".bin"), 4096 + i, 100 + i);
  const fs::path got = fs::path(world.Dir()) / "got";
  {
    ovtest::ConsoleHost alice(world.Extension()), bob(world.Extension());
    ASSERT_TRUE(alice.Start(world.Profile("alice"), {"--accept-contacts", "--share", pictures.string(), "--with", "bob"}));
    ASSERT_TRUE(bob.Start(world.Profile("bob"), {"--add-contact", "alice"}));
    ASSERT_TRUE(alice.WaitForLog("Sending share packet to peer bob", 120)) << alice.Trace() << "\nBOB\n" << bob.Trace();
    bob.Kill();
    EXPECT_EQ(alice.Stop(), 0) << alice.Trace();
  }
  const std::string bobDb = world.Profile("bob") + "/ovelandi/resources.db";
  const auto before = Query(bobDb, "SELECT count(*) FROM _Resource WHERE ResourceType='File'");
  ovtest::ConsoleHost alice(world.Extension()), bob(world.Extension());
  ASSERT_TRUE(alice.Start(world.Profile("alice"), {"--accept-contacts"}));
  ASSERT_TRUE(bob.Start(world.Profile("bob"), {"--download-to", got.string()}));
  const std::string done = "downloaded \"Pictures\" to " + (got / "Pictures").string();
  std::vector<std::string> bobLines = bob.ReadUntil(done, 180);
  EXPECT_TRUE(Has(bobLines, done)) << "files before the restart: " << (before.empty() ? "-" : before[0][0]) << "\n"
                                   << bob.Trace() << "\nALICE\n" << alice.Trace() << "\nBOB'S SHARING\n"
                                   << ModuleLines(bob.Log(), "resourceshare") << "\nALICE'S SHARING\n"
                                   << ModuleLines(alice.Log(), "resourceshare") << ModuleLines(alice.Log(), "urishare");
  EXPECT_EQ(alice.Stop(), 0) << alice.Trace();
  EXPECT_EQ(bob.Stop(), 0) << bob.Trace();
  if (!Has(bobLines, done)) {
    std::string rows;
    for (const std::string& line : ovtest::Dump(bobDb))
      if (line.find("Attach") != std::string::npos || line.find("Message") != std::string::npos ||
          line.find("'FileList'") != std::string::npos)
        rows += line.substr(0, 300) + "\n";
    ADD_FAILURE() << rows;
  }
  EXPECT_EQ(Query(bobDb, "SELECT count(*) - count(DISTINCT Id) FROM _Resource"),
            (std::vector<std::vector<std::string>>{{"0"}}));
  EXPECT_EQ(Query(bobDb, "SELECT count(*), count(DISTINCT ParentId) FROM _Attachments"),
            (std::vector<std::vector<std::string>>{{"1", "1"}}));
  // Its one item: the shared folder's FileList.
  EXPECT_EQ(Query(bobDb, "SELECT count(*) FROM _Attachments_Item i JOIN _Resource r ON r.Id = i.Value "
                         "WHERE r.ResourceType = 'FileList'"),
            (std::vector<std::vector<std::string>>{{"1"}}));
  EXPECT_EQ(std::system(("diff -r '" + pictures.string() + "' '" + (got / "Pictures").string() + "'").c_str()), 0);
}

// Files shared by themselves are saved under their names with their
// extensions, and the console names those paths: one with an extension
// and one without, beside each other in one share.
TEST(ShareHost, FilesSharedByThemselvesArriveUnderTheNamesTheConsolePrints) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::ConsoleWorld world;
  ASSERT_EQ(world.Open({"alice", "bob"}), "");
  const fs::path home = fs::path(world.Dir()) / "home";
  WriteBytes(home / "clip.bin", 5000, 7);
  std::ofstream(home / "README") << "read me first";
  const fs::path got = fs::path(world.Dir()) / "got";
  ovtest::ConsoleHost alice(world.Extension()), bob(world.Extension());
  ASSERT_TRUE(alice.Start(world.Profile("alice"), {"--accept-contacts", "--share", (home / "clip.bin").string(),
                                                   (home / "README").string(), "--with", "bob"}));
  ASSERT_TRUE(bob.Start(world.Profile("bob"), {"--add-contact", "alice", "--download-to", got.string()}));
  const std::vector<std::string> names = {"clip.bin", "README"};
  std::vector<std::string> bobLines = bob.ReadUntil("downloaded \"README\" to " + (got / "README").string(), 180);
  EXPECT_TRUE(Has(bobLines, "alice shared \"clip.bin, README\": 2 files, 4.9 KB")) << bob.Trace();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Has(bobLines, "downloaded \"" + name + "\" to " + (got / name).string())) << bob.Trace();
    EXPECT_EQ(std::system(("cmp '" + (home / name).string() + "' '" + (got / name).string() + "'").c_str()), 0);
  }
  EXPECT_EQ(bob.Stop(), 0) << bob.Trace();
  EXPECT_EQ(alice.Stop(), 0) << alice.Trace();
}
