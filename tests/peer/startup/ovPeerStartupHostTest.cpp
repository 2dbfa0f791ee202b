// Runs the host with the real module on a profile of its own and reads
// what it leaves: the topic trace, the log and the NSS database. The chain
// must report its start honestly, install the certificate authorities once,
// ask for a master password only when one is set, and exit cleanly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "NetworkStartCalls.h"
#include "PrivateNetwork.h"
#include "ovDeploymentSettings.h"

namespace {

namespace fs = std::filesystem;

// The authorities in the order the workbench level installs them.
const char* const kAuthorities[] = {"root.ovelandi.org", "users.ovelandi.org", "groups.ovelandi.org",
                                    "registrators.ovelandi.org", "hubs.ovelandi.org"};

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

std::string ReadAll(const fs::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string RunCommand(const std::string& aCommand, int* aStatus = nullptr) {
  std::string output;
  FILE* pipe = popen((aCommand + " 2>&1").c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  int status = pclose(pipe);
  if (aStatus) *aStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

size_t Count(const std::string& aText, const std::string& aPiece) {
  size_t count = 0;
  for (size_t at = aText.find(aPiece); at != std::string::npos; at = aText.find(aPiece, at + 1)) ++count;
  return count;
}

// Whether the log holds an error line of a module.
bool HasErrorFrom(const std::string& aLog, const std::string& aModule) {
  std::istringstream lines(aLog);
  std::string line;
  while (std::getline(lines, line))
    if (line.find(" " + aModule + ":") != std::string::npos && line.find("|@ERROR:") != std::string::npos) return true;
  return false;
}

// One start and stop of the host.
struct HostRun {
  int status = -1;
  std::vector<TraceLine> trace;
  std::string stdoutText, log;
  std::vector<std::string> calls;  // what the network doubles were asked
};

class HostProfile : public testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "ovstartup-host-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    mDir = dir;
    mProfile = mDir / "profile";
    mExtension = mDir / "extension";
    fs::create_directories(mProfile);
    // The shipped extension with authorities of our own, whatever the
    // source tree holds.
    fs::copy(fs::path(OV_SOURCE_DIR) / "extension", mExtension, fs::copy_options::recursive);
    fs::remove_all(mExtension / "certificates");
    ASSERT_FALSE(sCertificates.empty());
    fs::copy(sCertificates, mExtension / "certificates", fs::copy_options::recursive);
  }
  // RSA keys take their time: one set of authorities for all the tests.
  static void SetUpTestSuite() {
    if (!sCertificates.empty()) return;
    std::string dir = (fs::temp_directory_path() / "ovstartup-cas-XXXXXX").string();
    if (!mkdtemp(dir.data())) return;
    int status = -1;
    std::string made = RunCommand(std::string(OV_SOURCE_DIR) + "/tools/make-certificates " + dir, &status);
    if (status == 0) sCertificates = dir;
    else fprintf(stderr, "make-certificates failed: %s\n", made.c_str());
  }
  static void TearDownTestSuite() {
    if (!sCertificates.empty()) fs::remove_all(sCertificates);
    sCertificates.clear();
  }
  void TearDown() override { fs::remove_all(mDir); }

  struct Options {
    std::string answers;          // the answers file's text; none when empty
    bool networkDoubles = false;  // load the network doubles after the module
    std::string failing;          // double calls that fail, comma-separated
  };

  HostRun Start(const std::string& aAnswers = "") { return Start(Options{aAnswers}); }

  HostRun Start(const Options& aOptions) {
    ++mRuns;
    const std::string tag = std::to_string(mRuns);
    const fs::path trace = mDir / ("trace" + tag), out = mDir / ("stdout" + tag), record = mDir / ("record" + tag);
    std::string command;
    if (aOptions.networkDoubles) {
      // This compiler's leak checker crashes reading the thread-local
      // storage of a second loaded module; the runs without the doubles
      // keep checking the host for leaks.
      command = "ASAN_OPTIONS=detect_leaks=0 OV_DOUBLES_RECORD=" + record.string() + " OV_DOUBLES_FAIL='" +
                aOptions.failing + "' ";
    }
    command += std::string(OV_BINARY_DIR) + "/host/ovhost --profile " + mProfile.string() + " --extension " +
               mExtension.string() + " --trace " + trace.string() + " --exit-after 300";
    if (aOptions.networkDoubles)
      command += std::string(" --module ") + OV_MODULE_FILE + " --module " + OV_NETWORK_DOUBLES;
    if (!aOptions.answers.empty()) {
      const fs::path answers = mDir / ("answers" + tag);
      std::ofstream(answers) << aOptions.answers;
      command += " --answers " + answers.string();
    }
    command += " >" + out.string() + " 2>" + (mDir / ("stderr" + tag)).string() + " </dev/null";
    HostRun run;
    int status = std::system(command.c_str());
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.trace = ReadTrace(trace.string());
    run.stdoutText = ReadAll(out);
    run.log = NewestLog();
    std::istringstream recorded(ReadAll(record));
    for (std::string line; std::getline(recorded, line);) run.calls.push_back(line);
    return run;
  }

  // Each start writes a log file of its own, numbered upwards.
  std::string NewestLog() {
    fs::path newest;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(mProfile / "ovelandi" / "log", ec))
      if (newest.empty() || entry.path().filename() > newest.filename()) newest = entry.path();
    return newest.empty() ? "" : ReadAll(newest);
  }

  std::string Database() const { return "sql:" + mProfile.string(); }

  // The trust certutil shows for a nickname, or "" when absent.
  std::string TrustOf(const std::string& aNickname) {
    std::istringstream listed(RunCommand("certutil -L -d " + Database()));
    std::string line;
    while (std::getline(listed, line)) {
      if (line.compare(0, aNickname.size(), aNickname) != 0 || line.size() <= aNickname.size() ||
          line[aNickname.size()] != ' ')
        continue;
      size_t trust = line.find_first_not_of(' ', aNickname.size());
      return trust == std::string::npos ? "" : line.substr(trust, line.find_last_not_of(' ') + 1 - trust);
    }
    return "";
  }

  void SetMasterPassword(const std::string& aPassword) {
    std::ofstream(mDir / "old.pw") << "\n";
    std::ofstream(mDir / "new.pw") << aPassword;
    int status = -1;
    std::string output =
        RunCommand("modutil -changepw 'NSS Certificate DB' -dbdir " + Database() + " -pwfile " +
                       (mDir / "old.pw").string() + " -newpwfile " + (mDir / "new.pw").string() + " -force",
                   &status);
    ASSERT_EQ(status, 0) << output;
  }

  fs::path mDir, mProfile, mExtension;
  int mRuns = 0;
  static fs::path sCertificates;
};

fs::path HostProfile::sCertificates;

const std::string kRule = std::string(62, '\'') + "\r\n";
const std::string kStartBanner = kRule + std::string(17, ' ') + "Ovelandi initiated successfully\r\n" + kRule;
const std::string kStopBanner = kRule + std::string(14, ' ') + "Ovelandi shutdown successfully\r\n" + kRule;


// The product's topics from a trace, in order.
std::vector<std::string> ProductTopics(const std::vector<TraceLine>& aLines) {
  std::vector<std::string> topics;
  for (const TraceLine& line : aLines)
    if (line.topic.rfind("ovelandi-", 0) == 0) topics.push_back(line.topic);
  return topics;
}

int TeardownIndex(const std::vector<TraceLine>& aLines) {
  for (size_t i = 0; i < aLines.size(); ++i)
    if (aLines[i].topic == "profile-change-teardown" && aLines[i].data == "shutdown-persist") return int(i);
  return -1;
}

// "ovelandi-loaded" is sent inside "profile-after-change"; its index, or -1.
int LoadedInsideProfileAfterChange(const std::vector<TraceLine>& aLines) {
  int profileAfterChange = IndexOf(aLines, "profile-after-change");
  int loaded = IndexOf(aLines, "ovelandi-loaded");
  EXPECT_GE(profileAfterChange, 0);
  EXPECT_EQ(loaded, profileAfterChange + 1);
  if (profileAfterChange < 0 || loaded != profileAfterChange + 1) return -1;
  EXPECT_EQ(aLines[loaded].depth, aLines[profileAfterChange].depth + 1);
  EXPECT_EQ(aLines[loaded].thread, "UI");
  return loaded;
}

TEST_F(HostProfile, ReportsTheStartHonestlyAndExitsCleanly) {
  HostRun run = Start();
  EXPECT_EQ(run.status, 0);
  const std::vector<TraceLine>& lines = run.trace;
  int loaded = LoadedInsideProfileAfterChange(lines);
  ASSERT_GE(loaded, 0);

  int failure = IndexOf(lines, "ovelandi-startup-failure");
  if (failure >= 0) {
    // Until the network services exist the start fails: said so, no banner,
    // no start-up topics, and the teardown only unloads.
    EXPECT_EQ(failure, loaded + 1);
    EXPECT_EQ(run.stdoutText.find(kStartBanner), std::string::npos);
    EXPECT_NE(run.stdoutText.find("ovhost: the engine did not start"), std::string::npos) << run.stdoutText;
    for (const char* topic : {"ovelandi-pre-startup", "ovelandi-startup", "ovelandi-pre-shutdown"})
      EXPECT_LT(IndexOf(lines, topic), 0) << topic;
  } else {
    EXPECT_NE(run.stdoutText.find(kStartBanner), std::string::npos);
    EXPECT_EQ(run.stdoutText.find("did not start"), std::string::npos) << run.stdoutText;
    int pre = IndexOf(lines, "ovelandi-pre-startup");
    ASSERT_GT(pre, loaded);
    EXPECT_EQ(lines[pre].depth, 1);  // in an event after the platform topic
    EXPECT_EQ(lines[pre + 1].topic, "ovelandi-startup");
    EXPECT_EQ(lines[pre + 2].topic, "ovelandi-post-startup");
  }
  int teardown = TeardownIndex(lines);
  ASSERT_GE(teardown, 0);
  int unloaded = IndexOf(lines, "ovelandi-unloaded");
  if (failure < 0 && unloaded < 0) {
    // Until the host information service exists its shutdown fails and so
    // does the stop; the network still closes on the way down.
    EXPECT_GT(IndexOf(lines, "ovelandi-network-post-close"), teardown);
    return;
  }
  EXPECT_GT(unloaded, teardown);
  EXPECT_EQ(lines[unloaded].depth, lines[teardown].depth + 1);
}

// Runs aCommand (ovhost) in the background and reports which ports matching
// aPorts (an extended regular expression) listen while it runs: polled
// until one does or aSeconds pass; then aWhileRunning runs (its output
// follows on the next line) and the host is interrupted.
// With aOwnOnly only sockets of the started process count: another test may
// listen on these ports meanwhile.
std::string ListeningPorts(const std::string& aCommand, const std::string& aPorts, int aSeconds,
                           const std::string& aWhileRunning = "true", bool aOwnOnly = false) {
  const std::string own = aOwnOnly ? " | grep \"pid=$pid,\"" : "";
  std::string script =
      "(exec " + aCommand + ") >/dev/null 2>&1 </dev/null & pid=$!; found=''; "
      "for i in $(seq 1 " + std::to_string(aSeconds * 10) + "); do "
      "found=$(ss -ltnpH" + own + " | awk '{print $4}' | grep -oE ':(" + aPorts + ")$' | sort -u | paste -sd' ' -); "
      "[ -n \"$found\" ] && break; sleep 0.1; done; "
      "echo \"$found\"; " + aWhileRunning + "; kill -INT $pid 2>/dev/null; wait $pid";
  std::string out = RunCommand(script);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The shared port: 36000 while online (logged as such), the next one down
// when 36000 is taken, none when the profile works offline.
TEST_F(HostProfile, SharedPortListensWhileOnline) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  const std::string host = std::string(OV_BINARY_DIR) + "/host/ovhost --profile " + mProfile.string() +
                           " --extension " + mExtension.string() + " --exit-after 30000";
  const std::string kShared = "3599[0-9]|36000";
  // It answers HTTP there: an unknown request gets 400 and a log line.
  EXPECT_EQ(ListeningPorts(host, kShared, 20,
                           "curl -s --http1.1 -o /dev/null -w '%{http_code}' 'http://127.0.0.1:36000/?nobody=1'"),
            ":36000\n400");
  const std::string log = NewestLog();
  EXPECT_NE(log.find("Listening to new TCP connections on port 36000"), std::string::npos);
  EXPECT_NE(log.find("There were HTTP request received that was not recognized, /?nobody=1"), std::string::npos);
  // Started again at once, with the connection it closed still in
  // TIME_WAIT on 36000: the port is its own again.
  EXPECT_EQ(ListeningPorts(host, kShared, 20), ":36000");

  // 36000 held in both families by another program while the host runs.
  const fs::path holder = mDir / "hold36000.py";
  std::ofstream(holder) << "import socket, subprocess, sys\n"
                           "s4 = socket.socket(socket.AF_INET)\n"
                           "s4.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                           "s4.bind(('0.0.0.0', 36000)); s4.listen()\n"
                           "s6 = socket.socket(socket.AF_INET6)\n"
                           "s6.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                           "s6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)\n"
                           "s6.bind(('::', 36000)); s6.listen()\n"
                           "sys.exit(subprocess.call(sys.argv[1:]))\n";
  EXPECT_EQ(ListeningPorts("/usr/bin/python3 " + holder.string() + " " + host, "3599[0-9]", 20), ":35999");

  // Offline: nothing listens once it runs.
  std::ofstream(mProfile / "prefs.js", std::ios::app) << "user_pref(\"ovelandi.work_online\", false);\n";
  EXPECT_EQ(ListeningPorts(host, kShared, 8, "true", true), "");
  EXPECT_EQ(NewestLog().find("Listening to new TCP connections"), std::string::npos);
}

// A second peer on the same machine: the first holds 36000 (and 443 when
// it may bind it), the second listens on 35999 and warns that it could not
// take the HTTPS tunnelling port.
TEST_F(HostProfile, ASecondPeerOnTheMachineTakesTheNextPort) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  const fs::path firstProfile = mDir / "first-profile";
  fs::create_directories(firstProfile);
  const std::string host = std::string(OV_BINARY_DIR) + "/host/ovhost";
  pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execl(host.c_str(), host.c_str(), "--profile", firstProfile.c_str(), "--extension", mExtension.c_str(),
          "--exit-after", "60000", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The first one's own sockets, until it holds 36000.
  const std::string firstPorts =
      "for i in $(seq 1 600); do ss -ltnpH | grep \"pid=" + std::to_string(first) +
      ",\" | grep -q ':36000 ' && echo held && break; sleep 0.1; done";
  const bool held = RunCommand(firstPorts).find("held") != std::string::npos;
  if (held) {
    const std::string second = host + " --profile " + mProfile.string() + " --extension " + mExtension.string() +
                               " --exit-after 30000";
    EXPECT_EQ(ListeningPorts(second, "3599[0-9]", 60, "true", true), ":35999");
  }
  kill(first, SIGINT);
  int status = -1;
  waitpid(first, &status, 0);
  ASSERT_TRUE(held) << "the first peer never listened on 36000";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string log = NewestLog();
  EXPECT_NE(log.find("Listening to new TCP connections on port 35999"), std::string::npos) << log;
  EXPECT_NE(log.find("Cannot start listen socket on port 443"), std::string::npos) << log;
}

TEST_F(HostProfile, InstallsTheCertificateAuthoritiesOnce) {
  HostRun first = Start();
  EXPECT_EQ(first.status, 0);
  size_t previous = 0;
  for (const char* nickname : kAuthorities) {
    const std::string line = std::string("Adding ") + nickname + " certificate authority";
    size_t at = first.log.find(line);
    ASSERT_NE(at, std::string::npos) << line << "\n" << first.log;
    EXPECT_GT(at, previous) << "out of order: " << nickname;
    previous = at;
    EXPECT_EQ(TrustOf(nickname), "CT,C,C") << nickname;
  }
  EXPECT_EQ(Count(first.log, " certificate authority|"), 5u);

  HostRun second = Start();
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(Count(second.log, "Adding "), 0u) << second.log;
  for (const char* nickname : kAuthorities) EXPECT_EQ(TrustOf(nickname), "CT,C,C") << nickname;
}

TEST_F(HostProfile, StartsAndStopsOverTheNetworkDoubles) {
  HostRun run = Start(Options{"", true, ""});
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> calls = ovtest::kDefaultNetworkStartCalls;
  calls.push_back("context.SetWorkOnline(true)");
  calls.insert(calls.end(), ovtest::kDefaultHostInfoStartCalls.begin(), ovtest::kDefaultHostInfoStartCalls.end());
  calls.insert(calls.end(), ovtest::kDefaultPeerServiceStartCalls.begin(),
               ovtest::kDefaultPeerServiceStartCalls.end());
  // The packet storage leaves the registry at "ovelandi-post-shutdown",
  // before the peer level stops.
  calls.push_back("context.UnregisterInterface");
  calls.push_back("online.Shutdown");
  calls.push_back("service.Stop(" + ovtest::kS3ManagerClient + ")");
  calls.push_back("service.Shutdown(" + ovtest::kS3ManagerClient + ")");
  for (const std::string& call : ovtest::PeerServiceStopCalls(ovtest::kPeerServices.size())) calls.push_back(call);
  calls.insert(calls.end(), {"hostinfo.Shutdown", "context.Close"});
  EXPECT_EQ(run.calls, calls);

  size_t start = run.stdoutText.find(kStartBanner);
  ASSERT_NE(start, std::string::npos) << run.stdoutText;
  EXPECT_NE(run.stdoutText.find(kStopBanner, start), std::string::npos) << run.stdoutText;
  EXPECT_EQ(run.stdoutText.find("did not start"), std::string::npos);

  const std::vector<TraceLine>& lines = run.trace;
  EXPECT_EQ(ProductTopics(lines),
            (std::vector<std::string>{"ovelandi-loaded", "ovelandi-pre-startup", "ovelandi-startup",
                                      "ovelandi-post-startup", "ovelandi-pre-shutdown", "ovelandi-shutdown",
                                      "ovelandi-post-shutdown", "ovelandi-unloaded"}));
  int loaded = LoadedInsideProfileAfterChange(lines);
  ASSERT_GE(loaded, 0);
  // The three start-up topics come from one UI event of their own, after
  // the platform's topic has returned.
  int pre = IndexOf(lines, "ovelandi-pre-startup");
  ASSERT_GT(pre, loaded);
  for (int i = pre; i < pre + 3; ++i) {
    EXPECT_EQ(lines[i].depth, 1) << lines[i].topic;
    EXPECT_EQ(lines[i].thread, "UI") << lines[i].topic;
  }
  int teardown = TeardownIndex(lines);
  ASSERT_GE(teardown, 0);
  ASSERT_LT(size_t(teardown + 4), lines.size());
  for (int i = teardown + 1; i <= teardown + 4; ++i) EXPECT_EQ(lines[i].depth, lines[teardown].depth + 1);
  EXPECT_EQ(lines[teardown + 1].topic, "ovelandi-pre-shutdown");
  EXPECT_EQ(lines[teardown + 4].topic, "ovelandi-unloaded");
}

TEST_F(HostProfile, AFailedStepOrAnotherInstanceStartsNothing) {
  struct Case {
    const char* name;
    std::string failing;
    std::string instance;
    std::vector<std::string> calls;
    bool loaded;
  };
  const std::vector<Case> cases = {
      {"context Init fails", "context.Init(credentials,36000)", "", ovtest::kDefaultNetworkStartCalls, true},
      {"registry fails", "registry.Init", "", {"registry.Init"}, true},
      {"a hub's profile", "", "hub", {}, false},
  };
  for (const Case& c : cases) {
    std::ofstream(mProfile / "prefs.js")
        << (c.instance.empty() ? "" : "user_pref(\"ovelandi.instance\", \"" + c.instance + "\");\n");
    HostRun run = Start(Options{"", true, c.failing});
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.calls, c.calls) << c.name;
    EXPECT_EQ(run.stdoutText.find(kRule), std::string::npos) << c.name << ": " << run.stdoutText;
    std::vector<std::string> topics = {"ovelandi-loaded", "ovelandi-startup-failure", "ovelandi-unloaded"};
    if (!c.loaded) topics = {"ovelandi-unloaded"};
    EXPECT_EQ(ProductTopics(run.trace), topics) << c.name;
    EXPECT_EQ(run.stdoutText.find("did not start") != std::string::npos, c.loaded) << c.name;
  }
}

// Ctrl-C typed at the terminal while the master-password question waits
// (inside "profile-after-change", before the host's loop runs) cancels the
// question, and the host quits and shuts down in order.
TEST_F(HostProfile, CtrlCAtTheMasterPasswordPromptQuitsCleanly) {
  ASSERT_EQ(Start().status, 0);  // the authorities are in; no password yet
  SetMasterPassword("secret-9");
  const fs::path trace = mDir / "trace-pty";
  const std::string host = std::string(OV_BINARY_DIR) + "/host/ovhost";
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(host.c_str(), host.c_str(), "--profile", mProfile.c_str(), "--extension", mExtension.c_str(), "--trace",
          trace.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Reads what the host prints until aDone; false on time-out or once the
  // host has closed the terminal.
  std::string printed;
  auto readUntil = [&](const std::function<bool()>& aDone, int aSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(aSeconds);
    while (!aDone()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, int(left.count())) <= 0) continue;
      char buffer[512];
      ssize_t n = read(master, buffer, sizeof(buffer));
      if (n <= 0) return false;
      printed.append(buffer, size_t(n));
    }
    return true;
  };
  bool asked = readUntil([&] { return printed.find("Password: ") != std::string::npos; }, 60);
  if (asked) {
    const char interrupt = 0x03;  // the terminal makes it SIGINT
    EXPECT_EQ(write(master, &interrupt, 1), 1);
  }
  bool done = readUntil([&] { return printed.find("ovhost: done") != std::string::npos; }, 60);
  readUntil([] { return false; }, 2);  // the rest, until the terminal closes
  if (!done) kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(master);
  ASSERT_TRUE(asked) << printed;
  ASSERT_TRUE(done) << "the host kept waiting:\n" << printed;
  ASSERT_TRUE(WIFEXITED(status)) << printed;
  EXPECT_EQ(WEXITSTATUS(status), 0) << printed;
  EXPECT_EQ(printed.find("secret-9"), std::string::npos);
  std::vector<TraceLine> lines = ReadTrace(trace.string());
  EXPECT_GE(IndexOf(lines, "ovelandi-startup-failure"), 0) << "the key slot stayed shut";
  EXPECT_GE(IndexOf(lines, "quit-application-requested"), 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().topic, "xpcom-shutdown");
}

// The resource database of the profile through sqlite3: its output.
std::string Sql(const fs::path& aProfile, const std::string& aStatements) {
  return RunCommand("sqlite3 " + (aProfile / "ovelandi" / "resources.db").string() + " \"" + aStatements + "\"");
}

// A profile of an older schema version (a fresh one set back): the update
// runs its steps on the background thread before the chain starts, and the
// start then goes on as after a fresh one, to the banner.
TEST_F(HostProfile, StartsAfterADatabaseUpdate) {
  for (const char* version : {"605", "651"}) {
    SCOPED_TRACE(version);
    fs::remove_all(mProfile);
    fs::create_directories(mProfile);
    HostRun fresh = Start(Options{"", true, ""});
    ASSERT_NE(fresh.stdoutText.find(kStartBanner), std::string::npos) << fresh.stdoutText;
    Sql(mProfile, std::string("PRAGMA user_version=") + version + ";");
    ASSERT_EQ(Sql(mProfile, "PRAGMA user_version;"), std::string(version) + "\n");

    HostRun updated = Start(Options{"", true, ""});
    EXPECT_EQ(updated.status, 0);
    EXPECT_EQ(Sql(mProfile, "PRAGMA user_version;"), "655\n");
    EXPECT_EQ(updated.log.find("DB update failed"), std::string::npos) << updated.log;
    size_t start = updated.stdoutText.find(kStartBanner);
    EXPECT_NE(start, std::string::npos) << updated.stdoutText;
    EXPECT_EQ(updated.stdoutText.find("did not start"), std::string::npos) << updated.stdoutText;
    EXPECT_NE(updated.stdoutText.find(kStopBanner, start), std::string::npos) << updated.stdoutText;
    EXPECT_GE(IndexOf(updated.trace, "ovelandi-post-startup"), 0);
  }
}

// A grammar an extension brings in its schema directory, on a fresh profile
// and on an older one holding a File and a list item, whose update brings
// the tables in line with the descriptions: a File grammar without Hash, a
// grammar with a tag the loader does not know, a type "List_Item" whose
// table is List's side table. Each is refused with lines of the log naming
// it; the store opens with every built-in table, column and value.
TEST_F(HostProfile, RefusedExtensionGrammarsAreLoggedAndChangeNoTable) {
  const std::string grammar = "<grammar xmlns=\"http://relaxng.org/ns/structure/1.0\" xmlns:d=\"http://" OV_SCHEMA_HOST
                              "/schemas/resourceDesc\" ns=\"http://" OV_SCHEMA_HOST "/schemas/resource\">";
  const std::string text = "<data type=\"string\"/>";
  struct GrammarCase {
    const char* file;
    std::string body;
    std::vector<std::string> lines;  // in this order in the log; @URI@ is the grammar's
  };
  const std::vector<GrammarCase> cases = {
      {"File.rng",
       grammar + "<d:Title>File</d:Title><start><element name=\"File\"><element name=\"Other\">" + text +
           "</element></element></start></grammar>",
       {"Resource type \"File\" is described already, \"@URI@\" skipped"}},
      {"Bad.rng",
       grammar + "<d:Title>Bad</d:Title><start><element name=\"Bad\"><value>x</value></element></start></grammar>",
       {"Unknown tag \"value\" in RELAX NG schema", "Couldn't load resource description file \"@URI@\""}},
      {"List_Item.rng",
       grammar + "<d:Title>List_Item</d:Title><start><element name=\"List_Item\"><element name=\"Note\">" + text +
           "</element></element></start></grammar>",
       {"Resource type \"List_Item\" of \"@URI@\" needs the table \"_List_Item\", which is taken, skipped"}},
  };
  const fs::path schemas = mExtension / "ovelandi" / "schemas";
  for (const GrammarCase& c : cases) {
    for (bool existing : {false, true}) {
      SCOPED_TRACE(std::string(c.file) + (existing ? " on an older profile" : " on a fresh profile"));
      fs::remove_all(mProfile);
      fs::create_directories(mProfile);
      fs::remove_all(mExtension / "ovelandi");
      if (existing) {
        HostRun first = Start(Options{"", true, ""});
        ASSERT_NE(first.stdoutText.find(kStartBanner), std::string::npos) << first.stdoutText;
        Sql(mProfile, "INSERT INTO _File (Id, Hash, Size) VALUES ('kept', X'0A0B0C', 3);"
                      "INSERT INTO _List_Item (ResourceId, Value) VALUES ('list', 'kept');"
                      "PRAGMA user_version=651;");
      }
      fs::create_directories(schemas);
      std::ofstream(schemas / c.file) << c.body;

      HostRun run = Start(Options{"", true, ""});
      EXPECT_EQ(run.status, 0);
      EXPECT_NE(run.stdoutText.find(kStartBanner), std::string::npos) << run.stdoutText;
      EXPECT_EQ(run.log.find("DB update failed"), std::string::npos) << run.log;
      const std::string uri = "file://" + fs::canonical(schemas / c.file).string();
      size_t at = 0;
      for (std::string line : c.lines) {
        const size_t mark = line.find("@URI@");
        if (mark != std::string::npos) line.replace(mark, 5, uri);
        size_t found = run.log.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\n" << run.log;
        if (found != std::string::npos) at = found;
      }
      EXPECT_EQ(Sql(mProfile, "PRAGMA user_version;"), "655\n");
      EXPECT_EQ(Sql(mProfile, "SELECT name FROM pragma_table_info('_File') ORDER BY cid;"),
                "Id\nHash\nSize\nMimeType\nOriginalExtension\nOriginMimeType\nOriginURI\n");
      EXPECT_EQ(Sql(mProfile, "SELECT name FROM pragma_table_info('_List_Item') ORDER BY cid;"),
                "ResourceId\nValue\n");
      if (existing) {
        EXPECT_EQ(Sql(mProfile, "SELECT hex(Hash), Size FROM _File WHERE Id='kept';"), "0A0B0C|3\n");
        EXPECT_EQ(Sql(mProfile, "SELECT Value FROM _List_Item WHERE ResourceId='list';"), "kept\n");
      }
    }
  }
}

struct PasswordCase {
  const char* name;
  std::string answers;
  bool loggedIn;  // the security level got past the key slot
};

void PrintTo(const PasswordCase& aCase, std::ostream* aOut) { *aOut << aCase.name; }

class HostMasterPassword : public HostProfile, public testing::WithParamInterface<PasswordCase> {};

TEST_P(HostMasterPassword, AsksOnlyWhenOneIsSet) {
  // A profile that has been started once has no master password: no
  // question is asked.
  HostRun plain = Start("cancel\n");
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.log.find("prompting for password"), std::string::npos) << plain.log;
  EXPECT_EQ(plain.log.find("security_startup"), std::string::npos) << plain.log;

  SetMasterPassword("K\xC3\xB6nig-7");
  HostRun run = Start(GetParam().answers);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.log.find("Default key slot has already been initialized, prompting for password"), std::string::npos)
      << run.log;
  // The security level logs a failure only when the key slot stayed shut.
  EXPECT_EQ(HasErrorFrom(run.log, "security_startup"), !GetParam().loggedIn) << run.log;
  if (!GetParam().loggedIn) {
    EXPECT_GE(IndexOf(run.trace, "ovelandi-startup-failure"), 0);
    EXPECT_LT(IndexOf(run.trace, "ovelandi-startup"), 0);
    EXPECT_GE(IndexOf(run.trace, "ovelandi-unloaded"), 0);
  } else {
    // Started: until the host information service exists the stop ends
    // early, after the network has closed.
    EXPECT_GE(IndexOf(run.trace, "ovelandi-network-post-close"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HostMasterPassword,
    testing::Values(PasswordCase{"Right", "password\tK\xC3\xB6nig-7\n", true},
                    PasswordCase{"Cancelled", "cancel\n", false},
                    PasswordCase{"Wrong", "password\tkoenig\n", false},
                    PasswordCase{"NoAnswer", "", false}),
    [](const testing::TestParamInfo<PasswordCase>& aInfo) { return std::string(aInfo.param.name); });

}  // namespace
