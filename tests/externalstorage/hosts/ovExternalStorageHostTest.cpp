// The road to a recipient known only by e-mail, end to end beside the
// operator's stand-in (./ov operator: hub, registrar, S3 manager, s3rver,
// mail server): alice shares a 10 MB file and a folder with bob and
// carol@example.test from the console. Each non-empty file gets one upload
// request that goes queued, started, finished and is removed; the
// manager's grant file holds what each UploadRequest announced and that
// its UploadNotification came; each object in s3rver is the file under
// AES-256-CBC with the key and IV alice's store keeps, cut to whole
// blocks; carol's ExternalSource packets wait in the hub's offline store.
// Carol then signs up under the number her invitation reserved, collects
// the share and the keys, and with alice away downloads every file from
// the object store through her console (its progress shown), byte for
// byte, each download reported to the manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ConsoleHost.h"
#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "RelationCertificateChecks.h"
#include "RuntimeTestSupport.h"
#include "SessionHosts.h"
#include "ShareHostSupport.h"
#include "ovDeploymentSettings.h"

namespace fs = std::filesystem;

using ovtest::Has;
using ovtest::ModuleLines;
using ovtest::Query;

namespace {

const std::string kDomain = OV_USERS_DOMAIN;
const std::string kCarolAddress = "carol@example.test";
using Rows = std::vector<std::vector<std::string>>;

struct SharedFile {
  std::string path;  // under home/
  size_t size;
};

// Distinct sizes: the store's rows are told apart by them. None but the
// empty one is a multiple of 16, so each object carries filler.
const std::vector<SharedFile> kFiles = {
    {"film.bin", 10 * 1024 * 1024 + 5},
    {"Notes/notes.txt", 19},
    {"Notes/days/plan.bin", 70001},
    {"Notes/empty.txt", 0},
};

std::string Shell(const std::string& aCommand, int* aStatus = nullptr) {
  std::string output;
  const int status = ovtest::RunShell(aCommand + " 2>&1", &output);
  if (aStatus) *aStatus = status;
  return output;
}

std::string HexOfBase64(const std::string& aText) {
  std::string hex = Shell("printf %s '" + aText + "' | base64 -d | od -An -v -tx1 | tr -d ' \\n'");
  return hex;
}

// aText matched literally inside a pattern.
std::string Escaped(const std::string& aText) {
  return std::regex_replace(aText, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&");
}

bool IsSourceUri(const std::string& aText) { return std::regex_match(aText, std::regex("[0-9a-f]{40}")); }

// The first group of aPattern in each log line that holds it, in order.
std::vector<std::string> Captured(const std::string& aLog, const std::string& aPattern) {
  std::vector<std::string> found;
  const std::regex pattern(aPattern);
  std::istringstream lines(aLog);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, pattern)) found.push_back(match[1].str());
  }
  return found;
}

size_t PositionOf(const std::string& aLog, const std::string& aText) { return aLog.find(aText); }

// The database's rows of external storage, for a failure's message.
std::string Tables(const std::string& aDatabase) {
  std::string text;
  for (const std::string& line : ovtest::Dump(aDatabase))
    if (line.find("INSERT INTO") != std::string::npos &&
        (line.find("External") != std::string::npos || line.find("s3_") != std::string::npos ||
         line.find("_File") != std::string::npos))
      text += line.substr(0, 300) + "\n";
  return text;
}

std::string OneValue(const Rows& aRows) { return aRows.size() == 1 && aRows[0].size() == 1 ? aRows[0][0] : "<none>"; }

}  // namespace

TEST(ExternalStorageHost, AnEmailOnlyRecipientGetsEveryFileFromTheObjectStoreOnceSignedUp) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::ConsoleWorld world;
  ASSERT_EQ(world.Open({"alice", "bob"}), "");
  const fs::path home = fs::path(world.Dir()) / "home";
  for (size_t i = 0; i < kFiles.size(); ++i) ovtest::WriteBytes((home / kFiles[i].path).string(), kFiles[i].size, 40 + i);
  std::map<std::string, std::string> pathOfSize;  // size -> the file alice shared
  for (const SharedFile& file : kFiles) pathOfSize[std::to_string(file.size)] = (home / file.path).string();

  // --- alice shares; bob is a contact, carol an address.
  ovtest::ConsoleHost alice(world.Extension()), bob(world.Extension());
  ASSERT_TRUE(alice.Start(world.Profile("alice"),
                          {"--accept-contacts", "--share", (home / "film.bin").string(), (home / "Notes").string(),
                           "--with", "bob", "--email", kCarolAddress}));
  ASSERT_TRUE(bob.Start(world.Profile("bob"), {"--add-contact", "alice"}));
  const std::string title = "film.bin, Notes";
  const std::string sent = "share \"" + title + "\" sent to bob, " + kCarolAddress;
  std::vector<std::string> aliceLines = alice.ReadUntilStart("share \"" + title + "\" ");
  ASSERT_TRUE(Has(aliceLines, sent)) << alice.Trace() << "\nBOB\n" << bob.Trace();
  EXPECT_TRUE(Has(aliceLines, "mailed " + kCarolAddress)) << alice.Trace();

  // One upload request per non-empty file, each through its states: made
  // queued (0), started (1), finished (2) with success, removed. The queue
  // takes the share at its end and makes them one after another; the
  // lines reach the log a moment later.
  const std::string createdUpload =
      "Created uploader resource (\\S+) for type s3, file resource ID \\S+, message resource ID";
  const std::string createdFile =
      "Created uploader resource \\S+ for type s3, file resource ID (\\S+), message resource ID";
  EXPECT_TRUE(ovtest::WaitFor([&] { return Captured(alice.Log(), createdUpload).size() >= 3; },
                              std::chrono::seconds(60)))
      << ModuleLines(alice.Log(), "extstorage");
  std::string log = alice.Log();
  const std::vector<std::string> uploads = Captured(log, createdUpload);
  const std::vector<std::string> uploadedFiles = Captured(log, createdFile);
  EXPECT_EQ(uploads.size(), 3u) << ModuleLines(log, "extstorage");
  for (size_t i = 0; i < uploads.size(); ++i) {
    SCOPED_TRACE(uploadedFiles[i]);
    EXPECT_TRUE(alice.WaitForLog("with resource " + uploads[i] + "|", 120)) << ModuleLines(alice.Log(), "extstorage");
  }
  log = alice.Log();
  // None more was made while they ran.
  EXPECT_EQ(Captured(log, createdUpload), uploads);
  for (size_t i = 0; i < uploads.size(); ++i) {
    SCOPED_TRACE(uploadedFiles[i]);
    const std::vector<std::string> started =
        Captured(log, "Started uploader (\\S+) for resource " + Escaped(uploadedFiles[i]) + "\\|");
    EXPECT_EQ(started.size(), 1u) << ModuleLines(log, "extstorage");
    if (started.size() != 1) continue;
    const std::string uploader = started[0];
    const size_t created = PositionOf(log, "Created uploader resource " + uploads[i] + " ");
    // A log line's message ends at "|".
    const size_t began = PositionOf(log, "Started uploader " + uploader + " for resource " + uploadedFiles[i] + "|");
    const size_t finished = PositionOf(log, "Uploader " + uploader + " finished with result 0x00000000|");
    const size_t removed = PositionOf(log, "Removing uploader " + uploader + " with resource " + uploads[i] + "|");
    EXPECT_NE(finished, std::string::npos) << ModuleLines(log, "extstorage");
    EXPECT_NE(removed, std::string::npos) << ModuleLines(log, "extstorage");
    EXPECT_LT(created, began);
    EXPECT_LT(began, finished);
    EXPECT_LT(finished, removed);
  }

  // The ExternalSource packets follow each upload to the hub, to wait
  // there for carol under the id her invitation reserved.
  const std::string aliceDb = world.Profile("alice") + "/ovelandi/resources.db";
  const std::string carolName =
      OneValue(Query(aliceDb, "SELECT CommonName FROM _Peer WHERE Email='" + kCarolAddress + "'"));
  ASSERT_EQ(carolName.substr(carolName.find('@') + 1), OV_UNREGISTERED_USERS_DOMAIN) << carolName;
  const std::string offline = world.Dir() + "/hub/offline.sqlite";
  const std::string waitingSources =
      "SELECT count(*) FROM envelopes WHERE recipient='" + carolName +
      "' AND instr(CAST(envelope AS TEXT), 'urn:Ovelandi:ExternalStorage.S3.Peer.Service') > 0 "
      "AND instr(CAST(envelope AS TEXT), 'ExternalSource') > 0";
  EXPECT_TRUE(ovtest::WaitFor([&] { return OneValue(Query(offline, waitingSources)) == "3"; },
                              std::chrono::seconds(60)))
      << OneValue(Query(offline, waitingSources)) << "\n" << ModuleLines(alice.Log(), "extstorage")
      << ModuleLines(alice.Log(), "local_packet_storage");
  EXPECT_EQ(alice.Stop(), 0) << alice.Trace();
  EXPECT_EQ(bob.Stop(), 0) << bob.Trace();

  // Alice's store: no upload request left; one source per uploaded file.
  EXPECT_EQ(Query(aliceDb, "SELECT count(*) FROM _ExternalStorageUpload"), (Rows{{"0"}}));
  const Rows sources = Query(aliceDb,
                             "SELECT e.ParentId, e.Type, e.Uri, e.SymKey, e.InitialVector, f.Size, r.ResourceType, "
                             "f.MimeType FROM _ExternalSource e JOIN _File f ON e.ParentId = f.Id || '#metadata' "
                             "JOIN _Resource r ON r.Id = f.Id ORDER BY f.Size");
  EXPECT_EQ(sources.size(), 3u) << Tables(aliceDb);
  std::set<std::string> sourceFiles;
  for (const auto& row : sources) sourceFiles.insert(row[0].substr(0, row[0].size() - std::string("#metadata").size()));
  EXPECT_EQ(sourceFiles, std::set<std::string>(uploadedFiles.begin(), uploadedFiles.end()));

  // The manager's record of each UploadRequest, and its notification.
  const std::string grants = world.Dir() + "/hub/s3grants.sqlite";
  const Rows granted = Query(grants,
                             "SELECT source_uri, owner, uploaded, size, resource_type, mime_type, recipients "
                             "FROM s3_grants ORDER BY size");
  EXPECT_EQ(granted.size(), 3u) << Tables(grants);
  const std::string objects = world.Dir() + "/s3/ovelandi/";
  for (size_t i = 0; i < std::min(sources.size(), granted.size()); ++i) {
    const auto& source = sources[i];
    const auto& grant = granted[i];
    ASSERT_EQ(source.size(), 8u);
    ASSERT_EQ(grant.size(), 7u);
    const std::string& uri = source[2];
    SCOPED_TRACE(uri + " " + source[5]);
    EXPECT_EQ(source[1], "s3");
    EXPECT_TRUE(IsSourceUri(uri));
    EXPECT_EQ(grant[0], uri);
    EXPECT_EQ(grant[1], "alice@" + kDomain);
    EXPECT_EQ(grant[2], "1");  // UploadNotification came
    EXPECT_EQ(grant[3], source[5]);
    EXPECT_EQ(grant[4], source[6]);
    EXPECT_EQ(grant[5], source[7]);
    EXPECT_EQ(grant[6], carolName);  // Recipient0, the only one

    // The object: whole cipher blocks, the file once decrypted and cut.
    const std::string object = objects + uri + "._S3rver_object";
    const size_t size = std::stoull(source[5]);
    std::error_code error;
    EXPECT_EQ(fs::file_size(object, error), (size + 15) / 16 * 16) << Shell("ls -lR " + objects);
    const std::string key = HexOfBase64(source[3]), iv = HexOfBase64(source[4]);
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(iv.size(), 32u);
    int status = -1;
    const std::string compared =
        Shell("openssl enc -d -aes-256-cbc -nopad -K " + key + " -iv " + iv + " -in '" + object + "' | head -c " +
                  source[5] + " | cmp - '" + pathOfSize[source[5]] + "'",
              &status);
    EXPECT_EQ(status, 0) << compared;
  }

  // --- carol signs up with her address and collects what waited for her.
  const std::string carolProfile = world.Profile("carol");
  {
    ovtest::ConsoleHost carol(world.Extension());
    ASSERT_TRUE(carol.Start(carolProfile, {"--answers", world.Peers() + "/answers", "--sign-up", "carol",
                                           kCarolAddress, "--accept-contacts"}));
    const std::string signedUp = "signed up as carol@" + kDomain;
    const std::vector<std::string> lines = carol.ReadUntil(signedUp);
    ASSERT_TRUE(Has(lines, signedUp)) << carol.Trace();
    const std::string everything = "SELECT count(*) FROM envelopes WHERE recipient='" + carolName + "'";
    EXPECT_TRUE(ovtest::WaitFor([&] { return OneValue(Query(offline, everything)) == "0"; }, std::chrono::seconds(120)))
        << OneValue(Query(offline, everything)) << "\n" << carol.Trace();
    EXPECT_EQ(carol.Stop(), 0) << carol.Trace();
  }
  // Her certificate names the number the invitation reserved.
  EXPECT_EQ(ovtest::PeerIdOf(carolProfile), carolName.substr(0, carolName.find('@')));
  const std::string carolDb = carolProfile + "/ovelandi/resources.db";
  const Rows received =
      Query(carolDb, "SELECT ParentId, Type, Uri, SymKey, InitialVector FROM _ExternalSource ORDER BY ParentId");
  Rows handed;
  for (const auto& row : sources) handed.push_back({row[0], row[1], row[2], row[3], row[4]});
  std::sort(handed.begin(), handed.end());
  EXPECT_EQ(received, handed);

  // --- alice away, carol downloads from the object store.
  const fs::path got = fs::path(world.Dir()) / "got";
  ovtest::ConsoleHost carol(world.Extension());
  ASSERT_TRUE(carol.Start(carolProfile, {"--accept-contacts", "--download-to", got.string()}));
  const std::vector<std::string> carolLines = carol.ReadUntil("downloaded \"Notes\" to " + (got / "Notes").string(), 300);
  EXPECT_TRUE(Has(carolLines, "alice shared \"" + title + "\": 4 files, 10.1 MB")) << carol.Trace();
  EXPECT_TRUE(Has(carolLines, "downloaded \"film.bin\" to " + (got / "film.bin").string())) << carol.Trace();
  ASSERT_TRUE(Has(carolLines, "downloaded \"Notes\" to " + (got / "Notes").string()))
      << carol.Trace() << "\nCAROL'S EXTERNAL STORAGE\n" << ModuleLines(carol.Log(), "extstorage");
  // The transfer views' text: sizes padded to their width.
  const std::regex progress(" *[0-9.]+ (B|KB|MB) of +10\\.1 MB, .*\\([0-9]+%\\).*");
  EXPECT_TRUE(std::any_of(carolLines.begin(), carolLines.end(),
                          [&](const std::string& aLine) { return std::regex_match(aLine, progress); }))
      << carol.Trace();
  // Every file came through the S3 downloader, told to the manager.
  EXPECT_TRUE(carol.WaitForLog("S3 downloader finished with 0x00000000", 60)) << ModuleLines(carol.Log(), "extstorage");
  const std::string downloads = "SELECT source_uri, count FROM s3_downloads WHERE peer='carol@" + kDomain + "' ORDER BY source_uri";
  Rows expectedDownloads;
  for (const auto& row : sources) expectedDownloads.push_back({row[2], "1"});
  std::sort(expectedDownloads.begin(), expectedDownloads.end());
  EXPECT_TRUE(ovtest::WaitFor([&] { return Query(grants, downloads) == expectedDownloads; }, std::chrono::seconds(60)))
      << Query(grants, downloads).size() << "\n" << ModuleLines(carol.Log(), "extstorage");
  EXPECT_EQ(carol.Stop(), 0) << carol.Trace();
  for (const SharedFile& file : kFiles) {
    int status = -1;
    const std::string compared = Shell("cmp '" + (home / file.path).string() + "' '" + (got / file.path).string() + "'", &status);
    EXPECT_EQ(status, 0) << file.path << ": " << compared;
  }
}
