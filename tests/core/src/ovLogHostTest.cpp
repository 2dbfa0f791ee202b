// The real ovhost on fresh profiles: the log it leaves behind, and how the
// logging flags of its command line change what is written.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "LogTestSupport.h"

namespace fs = std::filesystem;
using ovtest::LogLine;
using ovtest::LogName;

namespace {

// Runs the real host as a child process and reads the log file afterwards, so a test covers the
// way from the command line to the disk. Run must come before Text or Lines, which open the file
// by its number.
class LogHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mProfile = mRoot.File("profile");
    mLogDir = mProfile + "/ovelandi/log";
  }

  // Runs ovhost with aArgs for the handlers; its exit code.
  int Run(const std::string& aArgs) {
    // The shell started by popen splits aArgs at its spaces, so one string can hold several flags.
    // Error output is joined to standard output, which lets mOutput explain a failed run.
    std::string command = std::string(OV_BINARY_DIR) + "/host/ovhost --profile " + mProfile + " --extension " +
                          OV_EXTENSION_DIR + " --exit-after 200 " + aArgs + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    // The output is read to its end before pclose, because a child that fills the pipe would block
    // while it is being waited for.
    mOutput.clear();
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) mOutput.append(buf, n);
    int status = pclose(p);
    // An ordinary exit gives 0 to 255, so -1 stands apart and covers a host that was ended by a
    // signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // A file that does not exist gives an empty string and so shows up as missing lines, not as an
  // error of its own.
  std::string Text(unsigned aNumber = 1) const {
    std::ifstream in(mLogDir + "/" + LogName(aNumber), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<LogLine> Lines(unsigned aNumber = 1) const { return ovtest::LogLines(Text(aNumber)); }
  static bool Has(const std::vector<LogLine>& aLines, const std::string& aText) {
    for (const LogLine& l : aLines)
      if (l.text == aText) return true;
    return false;
  }

  ovtest::LogDir mRoot;
  std::string mProfile, mLogDir, mOutput;
};

}  // namespace

namespace {

TEST_F(LogHostTest, FreshProfileLogsFromTheStartupOnward) {
  ASSERT_EQ(Run(""), 0) << mOutput;
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(mLogDir)) files.push_back(entry.path().filename());
  ASSERT_EQ(files, std::vector<std::string>{LogName(1)});
  std::string text = Text();
  // The file begins with the three bytes of the UTF-8 byte order mark, which is why the header is
  // compared from position 3.
  ASSERT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(text.compare(3, 20, "OVELANDILOGGING/1.2/"), 0) << text.substr(0, 60);

  std::vector<LogLine> lines = Lines();
  // Two opening lines, the setup line and the closing line are certain; the platform may add
  // others in between, so the count is a lower bound.
  ASSERT_GE(lines.size(), 4u) << text;
  EXPECT_EQ(lines[0].text, "Logging initialized with severity 2 and disabled screen output");
  EXPECT_EQ(lines[1].text, "Logging directory is " + mLogDir);
  for (int i : {0, 1}) {
    EXPECT_EQ(lines[i].module, "logging");
    EXPECT_EQ(lines[i].thread, "UI");
    EXPECT_EQ(lines[i].severity, 'S');
  }
  EXPECT_TRUE(Has(lines, "Logging setup from command line with severity 2 and disabled screen output")) << text;
  EXPECT_EQ(lines.back().text, "Closed logging");
  for (const LogLine& l : lines)
    if (l.severity == 'M' || l.severity == 'B') {
      EXPECT_EQ(l.prefix, "@ERROR: ") << "only errors below flesh: " << l.text;
    }
}

TEST_F(LogHostTest, SeverityAndModuleFlagsChangeWhatIsWritten) {
  // The platform reports the unknown flag as a flesh warning of "cmdline".
  const std::string unknown = "Unknown command-line flag -zzz";
  struct Case {
    const char* args;
    int severity;
    bool unknownWritten;
  } cases[] = {
      {"-zzz", 2, true},
      {"-ovlogseverity bone -zzz", 1, true},
      {"-ovlogseverity SKIN -zzz", 3, false},
      {"-ovlogseverity skin -ovlogmodule cmdline -zzz", 3, true},
      {"-ovlogseverity skin -ovlogmodule other -ovlogmodule cmdline -zzz", 3, true},
  };
  for (const Case& c : cases) {
    // Without the old profile the next run numbers its file from 1 again, which is the file that
    // Lines reads by default.
    fs::remove_all(mProfile);
    ASSERT_EQ(Run(c.args), 0) << c.args << "\n" << mOutput;
    std::vector<LogLine> lines = Lines();
    char setup[128];
    snprintf(setup, sizeof(setup), "Logging setup from command line with severity %d and disabled screen output",
             c.severity);
    EXPECT_TRUE(Has(lines, setup)) << c.args;
    bool found = false;
    for (const LogLine& l : lines)
      if (l.text == unknown) {
        found = true;
        EXPECT_EQ(l.module, "cmdline");
        EXPECT_EQ(l.prefix, "@WARN: ");
      }
    EXPECT_EQ(found, c.unknownWritten) << c.args;
    const bool cmdlineScreened = std::string(c.args).find("-ovlogmodule cmdline") != std::string::npos;
    for (const LogLine& l : lines) {
      if (l.prefix == "@ERROR: " || (cmdlineScreened && l.module == "cmdline")) continue;
      // The position in "MBFS" is the severity, from M for 0 to S for 3. With a threshold of 3 an
      // F line gives 2 and fails, unless it was skipped above as an error or as a line of the
      // screened module.
      EXPECT_GE(std::string("MBFS").find(l.severity), size_t(c.severity)) << c.args << ": " << l.text;
    }
  }
}

TEST_F(LogHostTest, SuppressionAndTheDefaultFileLimit) {
  fs::create_directories(mLogDir);
  // Files 1 to 25 exist and the run opens 26, so a limit of 20 leaves 7 to 26. This is where the 7
  // below comes from.
  for (unsigned n = 1; n <= 25; ++n) {
    std::ofstream old(mLogDir + "/" + LogName(n));
    old << "old\n";
  }
  ASSERT_EQ(Run(""), 0) << mOutput;
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(mLogDir)) {
    ++count;
    unsigned number = 0;
    ASSERT_EQ(sscanf(entry.path().filename().c_str(), "ovelandi-%8u.log", &number), 1);
    EXPECT_GE(number, 7u) << "the oldest went";
  }
  EXPECT_EQ(count, 20u);

  ASSERT_EQ(Run("-ovlogsuppress"), 0) << mOutput;
  // The second run opens number 27 and writes two opening lines before the flag closes the log
  // with the third.
  std::vector<LogLine> lines = Lines(27);
  ASSERT_EQ(lines.size(), 3u) << Text(27);
  EXPECT_EQ(lines[2].text, "Logging suppressed from command line, closing all logging");
}

}  // namespace
