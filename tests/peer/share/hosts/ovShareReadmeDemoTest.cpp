// The README's folder-sharing demo, run as it is written: the stand-in,
// two answers files, alice sharing ~/Pictures with bob and bob downloading
// it into /tmp/got. The script (readme_demo.sh) checks the lines, the
// status files and the copy; this test gives it a network of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "PrivateNetwork.h"

namespace {

TEST(ShareReadmeDemo, RunsAsWritten) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  // ./ov run builds and runs the dev preset: another build would build it.
  if (std::string(OV_BINARY_DIR) != std::string(OV_SOURCE_DIR) + "/build/dev")
    GTEST_SKIP() << "the demo runs the dev build";
  const std::string command =
      "unshare -m bash '" OV_README_DEMO "' '" OV_SOURCE_DIR "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("demo ran as written"), std::string::npos) << output;
}

}  // namespace
