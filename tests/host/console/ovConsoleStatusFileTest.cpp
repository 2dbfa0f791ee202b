// The status file is replaced whole: a reader racing the writer sees the
// old text or the new one, never a mix or an empty file; a folder that
// cannot take the file leaves the old text alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/console/ovConsoleStatusFile.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class StatusFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "ov-status-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    mDir = dir;
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(mDir, fs::perms::owner_all, ec);
    fs::remove_all(mDir, ec);
  }
  std::string mDir;
};

TEST_F(StatusFile, ReadersSeeOneWholeVersionWhileItIsRewritten) {
  const std::string path = mDir + "/ovelandi/status";
  ovConsoleStatusFile file(path);
  // Two versions of different lengths: a write in place would show a mix.
  const std::vector<std::string> shortOne = {"user a@x", "online 0 -"};
  std::vector<std::string> longOne = {"user a@x", "online 2 127.0.0.1:36001"};
  for (int i = 0; i < 200; ++i) longOne.push_back("contact c" + std::to_string(i) + " c@x established 3");
  std::string shortText, longText;
  for (const std::string& line : shortOne) shortText += line + "\n";
  for (const std::string& line : longOne) longText += line + "\n";
  ASSERT_TRUE(file.Write(shortOne));
  ASSERT_EQ(Read(path), shortText);

  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread reader([&] {
    while (!done) {
      const std::string text = Read(path);
      ++reads;
      if (text != shortText && text != longText) ++torn;
    }
  });
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(file.Write(i % 2 ? shortOne : longOne));
  // The reader must have raced at least some of the writes.
  while (reads < 50) std::this_thread::yield();
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
  // Nothing is left beside it.
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST_F(StatusFile, AFolderThatRefusesTheFileKeepsTheOldText) {
  if (geteuid() == 0) {
    // Root writes through the permission bits: take the folder away instead.
    const std::string path = mDir + "/gone/status";
    ovConsoleStatusFile file(path);
    ASSERT_TRUE(file.Write({"user a@x"}));
    std::ofstream(mDir + "/blocker") << "x";
    ovConsoleStatusFile blocked(mDir + "/blocker/status");
    EXPECT_FALSE(blocked.Write({"user b@x"}));
    EXPECT_EQ(Read(mDir + "/blocker"), "x");
    EXPECT_EQ(Read(path), "user a@x\n");
    return;
  }
  const std::string path = mDir + "/status";
  ovConsoleStatusFile file(path);
  ASSERT_TRUE(file.Write({"user a@x"}));
  fs::permissions(mDir, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(file.Write({"user b@x"}));
  EXPECT_EQ(Read(path), "user a@x\n");
}

}  // namespace
