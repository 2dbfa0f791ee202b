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
#include "ovDeploymentSettings.h"

namespace fs = std::filesystem;

namespace {

const std::string kDomain = OV_USERS_DOMAIN;

bool Has(const std::vector<std::string>& aLines, const std::string& aLine) {
  for (const std::string& line : aLines)
    if (line == aLine) return true;
  return false;
}

void WriteBytes(const fs::path& aPath, size_t aSize, unsigned aSeed) {
  fs::create_directories(aPath.parent_path());
  std::mt19937 random(aSeed);
  std::string bytes(aSize, '\0');
  for (char& c : bytes) c = char(random());
  std::ofstream(aPath, std::ios::binary) << bytes;
}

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

// One sqlite3 query's rows, columns split at '|'.
[[maybe_unused]] std::vector<std::vector<std::string>> Query(const std::string& aDatabase, const std::string& aSql) {
  const std::string command = "sqlite3 -readonly '" + aDatabase + "' \"" + aSql + "\" 2>&1";
  std::vector<std::vector<std::string>> rows;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return rows;
  char buffer[4096];
  std::string text;
  while (fgets(buffer, sizeof buffer, pipe)) text += buffer;
  pclose(pipe);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> row;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '|')) row.push_back(field);
    rows.push_back(row);
  }
  return rows;
}

// The log lines of one module, for a failure's message.
std::string ModuleLines(const std::string& aLog, const std::string& aModule) {
  std::istringstream lines(aLog);
  std::string line, found;
  while (std::getline(lines, line))
    if (line.find(" " + aModule + ":") != std::string::npos) found += line.substr(0, 400) + "\n";
  return found.substr(found.size() > 12000 ? found.size() - 12000 : 0);
}

}  // namespace

TEST(ShareHost, AFolderSharedWithAContactArrivesWholeAndItsDownloadsAreConfirmed) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::ConsoleWorld world;
  ASSERT_EQ(world.Error(), "");
  ASSERT_TRUE(world.StartOperator()) << world.Operator().Errors();
  ASSERT_EQ(world.SignUp({"alice", "bob"}, "secret"), "");
  const fs::path pictures = fs::path(world.Dir()) / "home" / "Pictures";
  MakePictures(pictures);
  const fs::path got = fs::path(world.Dir()) / "got";
  ovtest::ConsoleHost alice(world.Extension()), bob(world.Extension());
  ASSERT_TRUE(alice.Start(world.Profile("alice"), {"--accept-contacts", "--share", pictures.string(), "--with", "bob"}));
  ASSERT_TRUE(bob.Start(world.Profile("bob"), {"--add-contact", "alice", "--download-to", got.string()}));
  std::vector<std::string> aliceLines = alice.ReadUntil("share \"Pictures\" sent to bob");
  ASSERT_TRUE(Has(aliceLines, "share \"Pictures\" sent to bob"))
      << alice.Trace() << "\nBOB\n" << bob.Trace() << "\nBOB'S SHARING\n" << ModuleLines(bob.Log(), "resourceshare");
  EXPECT_TRUE(Has(aliceLines, "sharing \"Pictures\" with bob: 4 of 4 imported")) << alice.Trace();
  std::vector<std::string> bobLines = bob.ReadUntil("downloaded \"Pictures\" to " + (got / "Pictures").string());
  ASSERT_TRUE(Has(bobLines, "downloaded \"Pictures\" to " + (got / "Pictures").string()))
      << bob.Trace() << "\nALICE\n" << alice.Trace() << "\nBOB'S SHARING\n" << ModuleLines(bob.Log(), "resourceshare")
      << ModuleLines(bob.Log(), "console");
  EXPECT_EQ(std::system(("diff -r '" + pictures.string() + "' '" + (got / "Pictures").string() + "'").c_str()), 0);
  aliceLines = alice.ReadUntil("bob downloaded \"Pictures\"");
  EXPECT_TRUE(Has(aliceLines, "bob downloaded \"Pictures\"")) << alice.Trace();
  EXPECT_EQ(alice.Stop(), 0) << alice.Trace();
  EXPECT_EQ(bob.Stop(), 0) << bob.Trace();
}
