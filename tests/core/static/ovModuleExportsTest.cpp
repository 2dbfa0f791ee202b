// The module library exports exactly its entry and the logging API.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

TEST(ovModuleExportsTest, OnlyTheEntryAndTheTwelveLoggingFunctions) {
  const std::string library = std::string(OV_BINARY_DIR) + "/module/libovelandi.so";
  // Standard error is folded into the output, so that a failed nm explains itself in the message
  // of the exit status check below.
  FILE* p = popen(("nm -D --defined-only " + library + " 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) output.append(buf, n);
  int status = pclose(p);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;

  std::set<std::string> exported;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, kind, name;
    // A line with fewer than three fields is passed over. A line such as "0000000000001a20 T
    // OV_LogInit" gives the name OV_LogInit.
    if (fields >> address >> kind >> name) exported.insert(name);
  }
  const std::set<std::string> expected = {
      "NSGetModule",       "OV_LogInit",          "OV_LogSetOutputSeverity", "OV_LogSetFileLimit",
      "OV_LogClose",       "OV_LogScreen",        "OV_LogScreenAll",         "OV_LogNameThread",
      "OV_LogMessage",     "OV_LogJoint",         "OV_LogSplit",             "OV_LogDisposeLink",
      "OV_LogIsRuntimeEnabled"};
  // Comparing whole sets fails on a missing name as well as on an additional one, so a new export
  // has to be added to the list above.
  EXPECT_EQ(exported, expected) << output;
}

}  // namespace
