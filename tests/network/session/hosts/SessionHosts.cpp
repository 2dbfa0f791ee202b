/*
 * Runs ovhost processes for tests and talks to the lab module inside each one. SessionWorld
 * prepares a temporary directory with the PKI, an extension copy and NSS profiles, and a LabHost
 * then forks a host on one of those profiles. Start waits for the listening line in the log,
 * connects to the lab's Unix socket and sends "hello"; after that, commands and answers travel as
 * text lines over that socket. The log helpers reread the files on each poll, and mPid and mFd go
 * back to -1 once the process is reaped or the connection closed.
 */
#include "SessionHosts.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "ovDeploymentSettings.h"

namespace fs = std::filesystem;

namespace ovtest {

int RunShell(const std::string& aCommand, std::string* aOutput) {
  // The braces make both redirections cover the whole of aCommand: without them "a; b" would
  // redirect only b. A command that reads its input gets end of file instead of the test's
  // terminal.
  FILE* pipe = popen(("{ " + aCommand + "; } 2>&1 < /dev/null").c_str(), "r");
  if (!pipe) return -1;
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  int status = pclose(pipe);
  if (aOutput) *aOutput = output;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadWholeFile(const fs::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Newest by file name, not by time, so it relies on names that sort in the order they were
// written. A missing log directory only sets ec and gives an empty path.
fs::path NewestLogPath(const std::string& aProfile) {
  fs::path newest;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(aProfile) / "ovelandi" / "log", ec))
    if (newest.empty() || entry.path().filename() > newest.filename()) newest = entry.path();
  return newest;
}

// The comparison is strict, so the file named aAfter is itself left out. An empty aAfter, as on a
// profile's first run, takes in every file.
std::string LogsAfter(const std::string& aProfile, const std::string& aAfter) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(aProfile) / "ovelandi" / "log", ec))
    if (entry.path().filename().string() > aAfter) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::string text;
  for (const fs::path& file : files) text += ReadWholeFile(file);
  return text;
}

SessionWorld& SessionWorld::Get() {
  // Never deleted; the directory is removed by the exit handler the constructor installs.
  static SessionWorld* world = new SessionWorld();
  return *world;
}

std::string SessionWorld::Domain() const { return OV_USERS_DOMAIN; }

// Every early return leaves mReady false and the reason in mError, so callers check Ready() before
// they use the paths.
SessionWorld::SessionWorld() {
  std::string dir = (fs::temp_directory_path() / "ov-sessions-XXXXXX").string();
  if (!mkdtemp(dir.data())) {
    mError = "mkdtemp";
    return;
  }
  mDir = dir;
  // atexit takes a plain function pointer, so the lambda can capture nothing and finds the path
  // through this static.
  static std::string sRemove;
  sRemove = mDir;
  atexit([] {
    std::error_code ec;
    fs::remove_all(sRemove, ec);
  });
  mPki = mDir + "/pki";
  std::string out;
  if (RunShell(std::string(OV_SOURCE_DIR) + "/tests/p2p/tcp/ssl/make-test-pki " + mPki + " " + Domain(), &out) != 0) {
    mError = "make-test-pki: " + out;
    return;
  }
  // The shipped extension with the PKI's authorities.
  mExtension = mDir + "/extension";
  std::error_code ec;
  fs::copy(fs::path(OV_SOURCE_DIR) / "extension", mExtension, fs::copy_options::recursive, ec);
  // Removed before the copy below, since fs::copy reports an error for files that already exist,
  // and shipped authorities would otherwise stay beside the PKI's.
  fs::remove_all(fs::path(mExtension) / "certificates", ec);
  fs::copy(fs::path(mPki) / "ext" / "certificates", fs::path(mExtension) / "certificates",
           fs::copy_options::recursive, ec);
  if (ec) {
    mError = "extension: " + ec.message();
    return;
  }
  mReady = true;
}

std::string SessionWorld::MakeProfile(const std::string& aName, const std::vector<std::string>& aKnown) {
  // One counter serves all names, so each call gets a new directory: "alice1", then "bob2", then
  // "alice3".
  const std::string profile = mDir + "/" + aName + std::to_string(++mProfiles);
  fs::create_directories(profile);
  const std::string db = "sql:" + profile;
  // The order matters: certutil -N creates the database that the later commands import into.
  std::vector<std::string> commands = {
      "certutil -N -d " + db + " --empty-password",
      "pk12util -i " + mPki + "/" + aName + ".p12 -d " + db + " -W ''",
  };
  for (const std::string& known : aKnown)
    commands.push_back("certutil -A -d " + db + " -n " + UserId(known) + " -t ,, -i " + mPki + "/" + known + ".pem");
  for (const std::string& command : commands) {
    std::string out;
    if (RunShell(command, &out) != 0) {
      mError = command + ": " + out;
      return "";
    }
  }
  return profile;
}

// Stop leaves mFd open when it had to kill the host, so the descriptor is closed here as well.
LabHost::~LabHost() {
  if (mPid > 0) Stop(10);
  if (mFd >= 0) close(mFd);
}

// Call it only when no earlier host of this object is running: fork overwrites mPid, the one
// handle to that process.
bool LabHost::Start(const std::string& aName, const std::string& aProfile, const std::vector<std::string>& aArguments) {
  // A restart on the same profile: the earlier run's log and lab
  // connection are not this run's.
  const fs::path earlierLog = NewestLogPath(aProfile);
  mEarlierLog = earlierLog.filename().string();
  if (mFd >= 0) close(mFd);
  mFd = -1;
  mPending.clear();
  mName = aName;
  mProfile = aProfile;
  mSocketPath = aProfile + "/lab.sock";
  mOutput = aProfile + "/host.out";
  const std::string host = std::string(OV_BINARY_DIR) + "/host/ovhost";
  const std::string extension = mExtension.empty() ? SessionWorld::Get().Extension() : mExtension;
  mPid = fork();
  if (mPid == 0) {
    // A process group of its own lets kill(-mPid) in Kill and Stop reach processes the host
    // started too.
    setpgid(0, 0);
    // A test or benchmark that dies takes its hosts along.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int out = open(mOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    // Done after the dup2 calls, so 0 to 2 survive while the test's own files and sockets do not
    // leak into the host.
    close_range(3, ~0u, 0);
    if (mDescriptorLimit) {
      const rlimit limit = {mDescriptorLimit, mDescriptorLimit};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    setenv("OV_SESSION_LAB_SOCKET", mSocketPath.c_str(), 1);
    // Downloads and shared data stay inside the profile, gone with it.
    setenv("XDG_DOCUMENTS_DIR", (aProfile + "/documents").c_str(), 1);
    // The leak checker cannot read the thread-local storage of a second
    // loaded module.
    setenv("ASAN_OPTIONS", ("detect_leaks=0" + mSanitizerOptions).c_str(), 1);
    std::vector<const char*> argv = {host.c_str(), "--profile", aProfile.c_str(), "--extension", extension.c_str(),
                                     "--module", OV_MODULE_FILE, "--module", OV_SESSION_LAB_MODULE};
    for (const std::string& argument : aArguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    execv(host.c_str(), const_cast<char* const*>(argv.data()));
    // _exit skips the exit handlers inherited through fork; plain exit would run the one that
    // deletes the session world's directory under the running test.
    _exit(127);
  }
  if (mPid < 0) {
    mError = "fork";
    return false;
  }
  // Listening first: the port the lab reports is the one it bound.
  const std::regex listening("Listening to new TCP connections on port (\\d+)");
  // One deadline covers both the wait for the log line and the wait for the socket.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::smatch match;
  for (;;) {
    // Until a new file appears, the newest log is the earlier run's, whose listening line would
    // end the wait too soon.
    const fs::path current = NewestLogPath(aProfile);
    std::string log = current.empty() || current == earlierLog ? "" : ReadWholeFile(current);
    if (std::regex_search(log, match, listening)) break;
    int status = 0;
    if (waitpid(mPid, &status, WNOHANG) == mPid) {
      // The child is reaped here, so its number may be reused; -1 keeps Kill and Stop from
      // signalling a stranger.
      mPid = -1;
      mError = aName + "'s host exited: " + ReadWholeFile(mOutput);
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      mError = aName + "'s host does not listen: " + ReadWholeFile(mOutput) + "\n" + log;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  while (mFd < 0) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, mSocketPath.c_str(), sizeof(address.sun_path) - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      mFd = fd;
      break;
    }
    close(fd);
    if (std::chrono::steady_clock::now() > deadline) {
      mError = aName + "'s lab does not answer: " + ReadWholeFile(mOutput);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // An answer "ok alice@d 4001" gives mUser "alice@d" and mPort 4001. The lab registers its
  // namespaces while handling "hello", so this comes before any other command.
  std::istringstream hello(Ask("hello"));
  std::string ok;
  hello >> ok >> mUser >> mPort;
  if (ok != "ok" || mPort <= 0) {
    mError = aName + "'s lab: " + hello.str();
    return false;
  }
  return true;
}

// Bytes past the first newline stay in mPending: after reading "ok 2\n0 0\n1", the calls return
// "ok 2" and "0 0", and "1" waits for its newline. Complete lines are handed out before the time
// or the connection is checked.
bool LabHost::ReadLine(std::string& aLine, int aSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(aSeconds);
  for (;;) {
    size_t end = mPending.find('\n');
    if (end != std::string::npos) {
      aLine = mPending.substr(0, end);
      mPending.erase(0, end + 1);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || mFd < 0) return false;
    pollfd p{mFd, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the check above decides whether time
    // is left.
    if (poll(&p, 1, int(left.count())) <= 0) continue;
    char buffer[65536];
    ssize_t n = read(mFd, buffer, sizeof(buffer));
    if (n <= 0) return false;
    mPending.append(buffer, size_t(n));
  }
}

std::vector<std::string> LabHost::Call(const std::string& aCommand) {
  std::vector<std::string> lines;
  std::string line = aCommand + "\n";
  if (mFd < 0 || write(mFd, line.data(), line.size()) != ssize_t(line.size())) return {"error no lab connection"};
  // A new command that answers with a list must be named here; otherwise its remaining lines stay
  // in mPending and are taken for the next command's answer. The added space keeps "store <hex>"
  // apart from "stored <n> <ms>".
  bool list = false;
  for (const char* command : {"statuses", "received", "verified", "senders", "creceived", "tapped", "stored",
                              "xanswers", "completions", "restored", "srcfound"})
    list = list || aCommand.rfind(std::string(command) + " ", 0) == 0;
  list = list || aCommand == "transports";
  // Commands wait at most 60 s inside the lab; a minute more is a hang.
  if (!ReadLine(line, 180)) return {"error no answer to " + aCommand};
  lines.push_back(line);
  // Error answers carry no "end" line, so reading on would wait out the full minute.
  if (!list || line.rfind("ok", 0) != 0) return lines;
  while (ReadLine(line, 60) && line != "end") lines.push_back(line);
  return lines;
}

// Signals the whole group. Only SIGKILL is waited for; after any other signal mPid stays valid, so
// the host can be signalled or stopped later.
void LabHost::Kill(int aSignal) {
  if (mPid <= 0) return;
  kill(-mPid, aSignal);
  if (aSignal != SIGKILL) return;
  int status = 0;
  waitpid(mPid, &status, 0);
  mPid = -1;
}

// SIGTERM goes to the host alone, SIGKILL to its group. The result is -1 when no host runs, when
// it had to be killed and when a signal ended it.
int LabHost::Stop(int aSeconds) {
  if (mPid <= 0) return -1;
  kill(mPid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(aSeconds);
  int status = 0;
  while (waitpid(mPid, &status, WNOHANG) != mPid) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-mPid, SIGKILL);
      waitpid(mPid, &status, 0);
      mPid = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  mPid = -1;
  if (mFd >= 0) close(mFd);
  mFd = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<StatusLine> ParseStatuses(const std::vector<std::string>& aLines) {
  std::vector<StatusLine> statuses;
  for (size_t i = 1; i < aLines.size(); ++i) {
    std::istringstream in(aLines[i]);
    StatusLine s;
    std::string hex;
    in >> s.seq >> hex;
    s.status = unsigned(strtoul(hex.c_str(), nullptr, 16));
    std::getline(in >> std::ws, s.message);
    statuses.push_back(s);
  }
  return statuses;
}

bool WaitForHostLog(const std::function<std::string()>& aLog, const std::string& aText, pid_t* aPid, int aSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(aSeconds);
  for (;;) {
    if (aLog().find(aText) != std::string::npos) return true;
    if (*aPid <= 0 || waitpid(*aPid, nullptr, WNOHANG) == *aPid) {
      *aPid = -1;
      // The host may have written the text between the read above and its exit.
      return aLog().find(aText) != std::string::npos;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Passes mPid itself, so if the host exits during the wait, a later Stop returns -1 instead of the
// exit status.
bool LabHost::WaitForLog(const std::string& aText, int aSeconds) {
  return WaitForHostLog([this] { return Log(); }, aText, &mPid, aSeconds);
}

// Does not watch the process: if the host exits short of aWanted, the wait still runs to the
// deadline.
size_t WaitForHostLogCount(const std::function<std::string()>& aLog, const std::string& aText, size_t aWanted,
                           int aSeconds) {
  auto count = [&] {
    const std::string log = aLog();
    size_t found = 0;
    // Moving on by one character counts overlapping matches: "aa" is found twice in "aaa".
    for (size_t at = log.find(aText); at != std::string::npos; at = log.find(aText, at + 1)) ++found;
    return found;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(aSeconds);
  size_t found = count();
  while (found < aWanted && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    found = count();
  }
  return found;
}

size_t LabHost::WaitForLogCount(const std::string& aText, size_t aWanted, int aSeconds) {
  return WaitForHostLogCount([this] { return Log(); }, aText, aWanted, aSeconds);
}

// Since the output is appended, the waits above also match text the host printed to stdout or
// stderr.
std::string LabHost::Log() const { return LogsAfter(mProfile, mEarlierLog) + "\n--- output ---\n" + ReadWholeFile(mOutput); }

}  // namespace ovtest
