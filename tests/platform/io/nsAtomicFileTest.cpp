// Replacing a file atomically while other writers replace it too: every
// reader and every writer sees one writer's whole bytes, and no temporary
// file stays behind.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IoTestSupport.h"
#include "nsAtomicFile.h"

namespace {

std::string ReadWhole(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> Leftovers(const std::string& aDir, const std::string& aKeep) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(aDir))
    if (entry.path().filename() != aKeep) names.push_back(entry.path().filename().string());
  return names;
}

TEST(AtomicFile, WritersOfOnePathPublishOnlyTheirOwnBytes) {
  iotest::TempDir dir;
  const std::string path = dir / "shared.dat";
  // Large enough that a truncation or a second write lands inside another
  // writer's window between opening and renaming.
  const std::string contents[2] = {std::string(256 * 1024, 'A'), std::string(200 * 1024, 'B')};
  ASSERT_EQ(NS_WriteFileAtomically(path, contents[0]), NS_OK);
  constexpr int kRounds = 150;
  std::atomic<int> writersLeft{2};
  std::atomic<int> failures{0}, torn{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w)
    writers.emplace_back([&, w] {
      for (int k = 0; k < kRounds; ++k) {
        if (NS_FAILED(NS_WriteFileAtomically(path, contents[w]))) failures.fetch_add(1);
        std::string now = ReadWhole(path);
        if (now != contents[0] && now != contents[1]) torn.fetch_add(1);
      }
      writersLeft.fetch_sub(1);
    });
  int reads = 0;
  while (writersLeft.load() > 0) {
    std::string now = ReadWhole(path);
    if (now != contents[0] && now != contents[1]) torn.fetch_add(1);
    ++reads;
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn.load(), 0) << "reads " << reads;
  std::string last = ReadWhole(path);
  EXPECT_TRUE(last == contents[0] || last == contents[1]);
  EXPECT_EQ(Leftovers(dir.Path(), "shared.dat"), std::vector<std::string>{});
}

TEST(AtomicFile, AFailureKeepsTheOldFileAndLeavesNoTemporaryFile) {
  iotest::TempDir dir;
  const std::string path = dir / "kept";
  ASSERT_EQ(NS_WriteFileAtomically(path, "old"), NS_OK);
  // A path whose folder is missing cannot get a temporary file.
  EXPECT_TRUE(NS_FAILED(NS_WriteFileAtomically(dir / "none/file", "new")));
  // Renaming onto a directory fails after the data was written: the
  // temporary file goes and the directory stays.
  std::filesystem::create_directory(dir / "adir");
  std::filesystem::create_directory(dir / "adir/inside");
  EXPECT_TRUE(NS_FAILED(NS_WriteFileAtomically(dir / "adir", "new")));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "adir"));
  EXPECT_EQ(ReadWhole(path), "old");
  std::vector<std::string> left = Leftovers(dir.Path(), "kept");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"adir"}));
}

}  // namespace
