// Runs the host on a fresh profile and reads its topic trace: the chain
// must report its start honestly (failure topic without banner, or banner
// with the three start-up topics) and the host must exit cleanly.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct TraceLine {
  std::string thread, topic, data;
  int depth = 0;
};

std::vector<TraceLine> ReadTrace(const std::string& aPath) {
  std::vector<TraceLine> lines;
  std::ifstream in(aPath);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream s(line);
    std::string field;
    while (std::getline(s, field, '\t')) fields.push_back(field);
    if (fields.size() < 5) continue;
    lines.push_back({fields[1], fields[2], fields[3], std::atoi(fields[4].c_str())});
  }
  return lines;
}

int IndexOf(const std::vector<TraceLine>& aLines, const std::string& aTopic) {
  for (size_t i = 0; i < aLines.size(); ++i)
    if (aLines[i].topic == aTopic) return int(i);
  return -1;
}

TEST(StartupInHost, ReportsTheStartHonestlyAndExitsCleanly) {
  std::string dir = (std::filesystem::temp_directory_path() / "ovstartup-host-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string profile = dir + "/profile", trace = dir + "/trace", out = dir + "/stdout";
  std::filesystem::create_directories(profile);
  const std::string command = std::string(OV_BINARY_DIR) + "/host/ovhost --profile " + profile + " --trace " + trace +
                              " --exit-after 1000 >" + out + " 2>" + dir + "/stderr";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::vector<TraceLine> lines = ReadTrace(trace);
  int profileAfterChange = IndexOf(lines, "profile-after-change");
  int loaded = IndexOf(lines, "ovelandi-loaded");
  ASSERT_GE(profileAfterChange, 0);
  ASSERT_EQ(loaded, profileAfterChange + 1);
  EXPECT_EQ(lines[loaded].depth, lines[profileAfterChange].depth + 1);
  EXPECT_EQ(lines[loaded].thread, "UI");

  std::ifstream stdoutFile(out, std::ios::binary);
  std::string printed((std::istreambuf_iterator<char>(stdoutFile)), std::istreambuf_iterator<char>());
  const std::string rule = std::string(62, '\'') + "\r\n";
  const std::string startBanner = rule + std::string(17, ' ') + "Ovelandi initiated successfully\r\n" + rule;
  int failure = IndexOf(lines, "ovelandi-startup-failure");
  if (failure >= 0) {
    // Until the network services exist the start fails: said so, no banner,
    // no start-up topics, and the teardown only unloads.
    EXPECT_EQ(failure, loaded + 1);
    EXPECT_EQ(printed.find(startBanner), std::string::npos);
    for (const char* topic : {"ovelandi-pre-startup", "ovelandi-startup", "ovelandi-pre-shutdown"})
      EXPECT_LT(IndexOf(lines, topic), 0) << topic;
  } else {
    EXPECT_NE(printed.find(startBanner), std::string::npos);
    int pre = IndexOf(lines, "ovelandi-pre-startup");
    ASSERT_GT(pre, loaded);
    EXPECT_EQ(lines[pre].depth, 1);  // in an event after the platform topic
    EXPECT_EQ(lines[pre + 1].topic, "ovelandi-startup");
    EXPECT_EQ(lines[pre + 2].topic, "ovelandi-post-startup");
  }
  int teardown = -1;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].topic == "profile-change-teardown" && lines[i].data == "shutdown-persist") teardown = int(i);
  ASSERT_GE(teardown, 0);
  int unloaded = IndexOf(lines, "ovelandi-unloaded");
  EXPECT_GT(unloaded, teardown);
  EXPECT_EQ(lines[unloaded].depth, lines[teardown].depth + 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
