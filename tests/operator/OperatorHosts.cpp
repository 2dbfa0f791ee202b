#include "OperatorHosts.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace ovtest {

OperatorWorld::OperatorWorld() {
  std::string root = (fs::temp_directory_path() / "ov-operator-XXXXXX").string();
  // mkdtemp() fills in the X characters of root itself. mRoot is set only after it succeeded, so
  // on failure the destructor has nothing to remove.
  if (!mkdtemp(root.data())) {
    mError = "mkdtemp";
    return;
  }
  mRoot = root;
  mDir = mRoot + "/operator";
  mExtension = mRoot + "/extension";
  std::error_code ec;
  fs::copy(fs::path(OV_SOURCE_DIR) / "extension", mExtension, fs::copy_options::recursive, ec);
  fs::remove_all(fs::path(mExtension) / "certificates", ec);
  std::string out;
  if (RunShell(std::string(OV_SOURCE_DIR) + "/tools/operator-certificates " + mDir + " " + mExtension, &out) != 0)
    mError = "operator-certificates: " + out;
}

OperatorWorld::~OperatorWorld() {
  std::error_code ec;
  if (!mRoot.empty()) fs::remove_all(mRoot, ec);
}

void OperatorWorld::WritePrefs(const std::string& aProfile, const std::vector<std::string>& aLines) {
  std::ofstream out(fs::path(aProfile) / "prefs.js", std::ios::trunc);
  for (const std::string& line : aLines) out << line << "\n";
}

OperatorHost::~OperatorHost() {
  if (mPid > 0) Stop(10);
}

std::string OperatorDirOfSessionWorld(SessionWorld& aWorld, std::string& aError) {
  const std::string dir = fs::path(aWorld.Pki()).parent_path() / "operator";
  std::error_code ec;
  fs::create_directories(fs::path(dir) / "keys");
  // A second call for the same world finds its keys in place: copying without an overwrite option
  // leaves them and puts the error in ec, which is ignored.
  for (const auto& entry : fs::directory_iterator(fs::path(aWorld.Pki()) / "keys"))
    if (entry.path().extension() == ".key") fs::copy(entry.path(), fs::path(dir) / "keys", ec);
  const std::string make = std::string(OV_SOURCE_DIR) + "/tools/operator-certificates " + dir + " " + aWorld.Extension();
  if (RunShell(make, &aError) != 0) return "";
  return dir;
}

std::string OperatorControl(const std::string& aSocket, const std::string& aLine) {
  std::string out;
  // The script adds the line feed to the request, strips the answer and prints it with one line
  // feed, so callers compare with text such as "ok dispersion 90\n".
  RunShell("/usr/bin/python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); "
           "s.sendall(sys.argv[2].encode() + b\"\\n\"); print(s.makefile().readline().strip())' '" +
               aSocket + "' '" + aLine + "'",
           &out);
  return out;
}

bool OperatorHost::Start(const std::string& aProfile, const std::string& aExtension,
                         const std::vector<std::string>& aArguments) {
  mProfile = aProfile;
  mOutput = aProfile + "/host.out";
  std::error_code ec;
  // Logs of an earlier run on this profile go first; otherwise WaitForLog() could find its text
  // there before the new host has written it.
  fs::remove_all(fs::path(aProfile) / "ovelandi" / "log", ec);
  const std::string host = std::string(OV_BINARY_DIR) + "/host/ovhost";
  mPid = fork();
  if (mPid == 0) {
    // A process group of its own keeps signals for the test's group, such as Ctrl+C at the
    // terminal, from the host.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int out = open(mOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    // Comes after the dup2() calls, as it closes in and out along with what was inherited from the
    // test.
    close_range(3, ~0u, 0);
    // The leak checker cannot read the thread-local storage of a second
    // loaded module.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    std::vector<const char*> argv = {host.c_str(), "--profile", aProfile.c_str(), "--extension", aExtension.c_str(),
                                     "--module", OV_MODULE_FILE, "--module", OV_OPERATOR_MODULE};
    for (const std::string& argument : aArguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    execv(host.c_str(), const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  return mPid > 0;
}

bool OperatorHost::WaitForLog(const std::string& aText, int aSeconds) {
  return WaitForHostLog([this] { return Log(); }, aText, &mPid, aSeconds);
}

// Polls every 10 ms so that the deadline can be checked. A host that a signal ended gives -1, even
// when the signal was the SIGTERM sent here. mPid is -1 afterwards, so Start() can be called again
// and the destructor does nothing.
int OperatorHost::Stop(int aSeconds) {
  if (mPid <= 0) return -1;
  kill(mPid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(aSeconds);
  int status = 0;
  while (waitpid(mPid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(mPid, SIGKILL);
      waitpid(mPid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  mPid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string OperatorHost::Log() const {
  fs::path newest = NewestLogPath(mProfile);
  return newest.empty() ? "" : ReadWholeFile(newest);
}

std::string OperatorHost::Output() const { return ReadWholeFile(mOutput); }

OperatorCommand::~OperatorCommand() {
  if (mPid > 0) {
    Signal(SIGTERM);
    Wait(30);
  }
  if (mFd >= 0) close(mFd);
  if (mInput >= 0) close(mInput);
  if (!mErrors.empty()) unlink(mErrors.c_str());
}

bool OperatorCommand::WriteInput(const std::string& aText) {
  if (mInput < 0) return false;
  size_t done = 0;
  while (done < aText.size()) {
    const ssize_t n = write(mInput, aText.data() + done, aText.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool OperatorCommand::Start(const std::vector<std::string>& aArguments, const std::string& aScript) {
  return StartProgram(aScript.empty() ? std::string(OV_SOURCE_DIR) + "/tools/ov-operator" : aScript, aArguments,
                      {std::string("OV_BUILD_DIR=") + OV_BINARY_DIR});
}

bool OperatorCommand::StartProgram(const std::string& aProgram, const std::vector<std::string>& aArguments,
                                   const std::vector<std::string>& aEnvironment) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  int input[2] = {-1, -1};
  if (mKeepInput && pipe2(input, O_CLOEXEC) != 0) return false;
  char errors[] = "/tmp/ov-operator-errors-XXXXXX";
  int errorFd = mkstemp(errors);
  if (errorFd < 0) return false;
  mErrors = errors;
  const std::string& script = aProgram;
  mPid = fork();
  if (mPid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int in = input[0] >= 0 ? input[0] : open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(errorFd, 2);
    close_range(3, ~0u, 0);
    for (const std::string& entry : aEnvironment) {
      const size_t equals = entry.find('=');
      if (equals != std::string::npos) setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    std::vector<const char*> argv = {script.c_str()};
    for (const std::string& argument : aArguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    execv(script.c_str(), const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  close(out[1]);
  close(errorFd);
  mFd = out[0];
  if (input[0] >= 0) {
    close(input[0]);
    if (mInput >= 0) close(mInput);
    mInput = input[1];
  }
  return mPid > 0;
}

std::vector<std::string> OperatorCommand::ReadUntil(const std::string& aLast, int aSeconds) {
  return ReadUntilMatch([&](const std::string& aLine) { return aLine == aLast; }, aSeconds);
}

// Takes whole lines from mPending before it reads more, and what follows the match stays there for
// the next call. If one read brings "a\nb\nc" and the match is a, the next call begins with b,
// while c waits for its line feed; an unfinished line at the end of the output is not returned.
std::vector<std::string> OperatorCommand::ReadUntilMatch(const std::function<bool(const std::string&)>& aLast,
                                                         int aSeconds) {
  std::vector<std::string> lines;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(aSeconds);
  for (;;) {
    size_t end;
    while ((end = mPending.find('\n')) != std::string::npos) {
      lines.push_back(mPending.substr(0, end));
      mPending.erase(0, end + 1);
      if (aLast(lines.back())) return lines;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || mFd < 0) return lines;
    pollfd p = {mFd, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(mFd, buffer, sizeof(buffer));
    if (n <= 0) return lines;
    mPending.append(buffer, size_t(n));
  }
}

void OperatorCommand::Signal(int aSignal) {
  if (mPid > 0) kill(mPid, aSignal);
}

// Sends no signal at first, unlike OperatorHost::Stop(): the child has to end by itself or after
// Signal(). A child that a signal ended gives -1 as well.
int OperatorCommand::Wait(int aSeconds) {
  if (mPid <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(aSeconds);
  int status = 0;
  while (waitpid(mPid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(mPid, SIGKILL);
      waitpid(mPid, &status, 0);
      mPid = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  mPid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string OperatorCommand::Errors() const { return ReadWholeFile(mErrors); }

}  // namespace ovtest
