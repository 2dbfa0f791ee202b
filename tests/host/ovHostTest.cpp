// Runs the real ovhost on fresh profiles and reads what it leaves behind:
// the trace of observer notifications, the NSS databases, the exit code.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// An exitCode of -1 covers both a command that could not be started and one whose status is not a
// normal exit, so a check against 0 fails for either.
struct RunResult {
  int exitCode = -1;
  std::string output;
};

// The command's error output is folded into the same text so that a failing check can print it.
// Reading goes on to end of file before pclose, which then only has to collect the status.
RunResult RunCommand(const std::string& aCommand) {
  RunResult r;
  FILE* p = popen((aCommand + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.output.append(buf, n);
  int status = pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Splits each line at its tabs and takes the third field: "12\tUI\tquit-application\t-" gives
// "quit-application". Shorter lines are skipped, and a trace that cannot be opened gives an empty
// list, so callers check for that before they use back().
std::vector<std::string> TraceTopics(const fs::path& aTrace) {
  std::vector<std::string> topics;
  std::ifstream in(aTrace);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string f;
    while (std::getline(ss, f, '\t')) fields.push_back(f);
    if (fields.size() >= 3) topics.push_back(fields[2]);
  }
  return topics;
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/ovhost-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    mDir = tmpl;
    // Only the name is set here; the folder is not created, so the host starts on a profile that
    // does not exist yet.
    mProfile = mDir / "profile";
    mTrace = mDir / "trace.tsv";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(mDir, ec);
  }
  // The --exit-after 300 makes the host end by itself; without it RunCommand would wait for end of
  // file on a host that keeps running.
  std::string Host(const std::string& aExtra = "") const {
    return std::string(OV_BINARY_DIR) + "/host/ovhost --profile " + mProfile.string() + " --extension " +
           OV_EXTENSION_DIR + " --trace " + mTrace.string() + " --exit-after 300 " + aExtra;
  }

  fs::path mDir, mProfile, mTrace;
};

TEST_F(HostTest, FreshProfileRunsTheStartupAndShutdownTopicsInOrder) {
  RunResult r = RunCommand(Host());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::vector<std::string> topics = TraceTopics(mTrace);
  const std::vector<std::string> expected = {
      "profile-do-change", "profile-after-change", "quit-application-requested", "quit-application",
      "profile-change-net-teardown", "profile-change-teardown", "profile-before-change", "xpcom-shutdown"};
  // Matches the expected list as a subsequence. Other topics may come in between, but a wrong
  // order leaves the count short: for expected A, B the trace A, X, B reaches 2, while B, A stops
  // at 1.
  size_t at = 0;
  for (const std::string& t : topics)
    if (at < expected.size() && t == expected[at]) ++at;
  EXPECT_EQ(at, expected.size()) << "trace:\n" << r.output;
  ASSERT_FALSE(topics.empty());
  EXPECT_EQ(topics.back(), "xpcom-shutdown");

  for (const char* db : {"cert9.db", "key4.db"}) {
    struct stat st {};
    ASSERT_EQ(stat((mProfile / db).c_str(), &st), 0) << db;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << db;
  }
  // A separate NSS tool opens the databases, so they must be readable without the host. The sql:
  // prefix selects the cert9.db and key4.db format.
  RunResult list = RunCommand("certutil -L -d sql:" + mProfile.string());
  EXPECT_EQ(list.exitCode, 0) << list.output;
}

TEST_F(HostTest, TraceLinesCarryTimeThreadTopicDataAndDepth) {
  ASSERT_EQ(RunCommand(Host()).exitCode, 0);
  std::ifstream in(mTrace);
  std::string line;
  bool sawTeardown = false;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string f;
    while (std::getline(ss, f, '\t')) fields.push_back(f);
    ASSERT_GE(fields.size(), 4u) << line;
    EXPECT_FALSE(fields[0].empty());
    // all_of is true for an empty range, which is why emptiness is checked separately above.
    EXPECT_TRUE(std::all_of(fields[0].begin(), fields[0].end(), ::isdigit)) << line;
    if (fields[2] == "profile-change-teardown") {
      sawTeardown = true;
      EXPECT_EQ(fields[1], "UI");
      EXPECT_EQ(fields[3], "shutdown-persist");
      ASSERT_EQ(fields.size(), 5u);
      EXPECT_EQ(fields[4], "1");
    }
  }
  EXPECT_TRUE(sawTeardown);
}

TEST_F(HostTest, RefusesAMissingModuleWithAClearMessage) {
  RunResult r = RunCommand(Host("--module " + (mDir / "nothing.so").string()));
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.output.find("nothing.so"), std::string::npos) << r.output;
}

// Ctrl-C at the terminal: the host asks the components, quits and shuts
// down in order, logs no error on the way (stderr is read too) and exits 0.
TEST_F(HostTest, AnInterruptQuitsCleanly) {
  // Started with fork and exec because popen gives no process id to signal, and without
  // --exit-after so that only the interrupt ends the run.
  const std::string host = std::string(OV_BINARY_DIR) + "/host/ovhost";
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(pipeFds[1], STDERR_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    execl(host.c_str(), host.c_str(), "--profile", mProfile.c_str(), "--extension", OV_EXTENSION_DIR, "--trace",
          mTrace.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit leaves without running the exit handlers or flushing the
    // stdio buffers copied from the test process.
    _exit(127);
  }
  // While the parent holds a write end, the read loops below would never see end of file.
  close(pipeFds[1]);
  // Wait until it says it runs, then interrupt it once.
  std::string printed;
  char buffer[512];
  ssize_t n;
  // Searches the whole text so far, as the message may be split over two reads. End of file stops
  // the loop if the host dies early.
  while (printed.find("running; Ctrl-C to quit") == std::string::npos &&
         (n = read(pipeFds[0], buffer, sizeof(buffer))) > 0)
    printed.append(buffer, size_t(n));
  ASSERT_NE(printed.find("running; Ctrl-C to quit"), std::string::npos) << printed;
  ASSERT_EQ(kill(child, SIGINT), 0);
  while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0) printed.append(buffer, size_t(n));
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << printed;
  EXPECT_EQ(WEXITSTATUS(status), 0) << printed;
  EXPECT_NE(printed.find("ovhost: done"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("ovelandi error"), std::string::npos) << printed;
  std::vector<std::string> topics = TraceTopics(mTrace);
  ASSERT_FALSE(topics.empty());
  EXPECT_NE(std::find(topics.begin(), topics.end(), "quit-application-requested"), topics.end());
  EXPECT_EQ(topics.back(), "xpcom-shutdown");
}

// Values of --exit-after the steady clock cannot hold are refused with a
// message that says the limit, before anything starts.
TEST_F(HostTest, ExitAfterOutOfRangeIsRefused) {
  // Built by hand because Host() already carries an --exit-after of its own.
  const std::string host = std::string(OV_BINARY_DIR) + "/host/ovhost --profile " + mProfile.string() + " ";
  // The limit is 366 days of 86400000 ms, and 31622400001 is the first value past it. The two
  // longest numbers do not fit 64 bits: the positive one gets the limit message, the negative one
  // the same message as -1.
  struct Case {
    const char* value;
    const char* message;
  } cases[] = {
      {"9223372036854775807", "--exit-after is at most 31622400000 milliseconds"},
      {"99999999999999999999", "--exit-after is at most 31622400000 milliseconds"},
      {"31622400001", "--exit-after is at most 31622400000 milliseconds"},
      {"-99999999999999999999", "--exit-after needs a number of milliseconds"},
      {"-1", "--exit-after needs a number of milliseconds"},
      {"12x", "--exit-after needs a number of milliseconds"},
  };
  for (const Case& c : cases) {
    RunResult r = RunCommand(host + "--exit-after " + c.value);
    EXPECT_EQ(r.exitCode, 2) << c.value << "\n" << r.output;
    EXPECT_NE(r.output.find(std::string("ovhost: ") + c.message), std::string::npos) << c.value << "\n" << r.output;
    EXPECT_FALSE(fs::exists(mProfile / "cert9.db")) << c.value;
  }
}

}  // namespace
