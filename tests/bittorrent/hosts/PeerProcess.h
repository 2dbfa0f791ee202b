// A child process for the swarm's host tests and benchmarks: a
// /usr/bin/python3 peer (libtorrent, or a raw-socket one) or another
// program, its output in a file the caller reads while it runs. Test
// thread only.
#ifndef OV_TESTS_BITTORRENT_HOSTS_PEERPROCESS_H_
#define OV_TESTS_BITTORRENT_HOSTS_PEERPROCESS_H_

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "SessionHosts.h"

namespace ovtest {

// One child process, its output in a file: a python peer (libtorrent by
// default), or, with no script, aProgram itself.
class LtPeer {
 public:
  explicit LtPeer(const char* aScript = OV_LT_PEER, const char* aProgram = "/usr/bin/python3")
      : mScript(aScript), mProgram(aProgram) {}
  ~LtPeer() { Stop(); }
  bool Start(const std::string& aOutput, const std::vector<std::string>& aArguments) {
    mOutput = aOutput;
    mPid = fork();
    if (mPid == 0) {
      setpgid(0, 0);
      const int out = open(aOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      std::vector<char*> argv{const_cast<char*>(mProgram)};
      if (mScript) argv.push_back(const_cast<char*>(mScript));
      for (const std::string& argument : aArguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execv(mProgram, argv.data());
      _exit(127);
    }
    return mPid > 0;
  }
  // The value of the first "<aKey>=" line, waiting for it.
  std::string Value(const std::string& aKey, int aSeconds = 60) {
    std::string value;
    WaitFor([&](const std::string& aText) {
      const size_t at = aText.find(aKey + "=");
      const size_t end = at == std::string::npos ? at : aText.find('\n', at);
      if (end == std::string::npos) return false;
      value = aText.substr(at + aKey.size() + 1, end - at - aKey.size() - 1);
      return true;
    }, aSeconds);
    return value;
  }
  // Waits for a line starting with one of aPrefixes; the line, or "".
  std::string Line(const std::vector<std::string>& aPrefixes, int aSeconds) {
    std::string line;
    WaitFor([&](const std::string& aText) {
      for (const std::string& prefix : aPrefixes) {
        size_t at = aText.rfind("\n" + prefix);
        size_t start = at == std::string::npos ? (aText.rfind(prefix, 0) == 0 ? 0 : at) : at + 1;
        if (start == std::string::npos) continue;
        const size_t end = aText.find('\n', start);
        if (end == std::string::npos) continue;
        line = aText.substr(start, end - start);
        return true;
      }
      return false;
    }, aSeconds);
    return line;
  }
  std::string Output() const { return ReadWholeFile(mOutput); }
  // Sends aSignal to the process group and waits for the process to end
  // (a capture asked to stop closes its file); its wait status, or -1.
  int Finish(int aSignal) {
    if (mPid <= 0) return -1;
    kill(-mPid, aSignal);
    int status = 0;
    waitpid(mPid, &status, 0);
    mPid = -1;
    return status;
  }
  void Stop() {
    if (mPid > 0) {
      kill(-mPid, SIGKILL);
      waitpid(mPid, nullptr, 0);
    }
    mPid = -1;
  }

 private:
  template <class F>
  void WaitFor(F aFound, int aSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(aSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (aFound(Output())) return;
      int status = 0;
      if (mPid > 0 && waitpid(mPid, &status, WNOHANG) == mPid) {
        mPid = -1;
        aFound(Output());
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  const char* mScript;
  const char* mProgram;
  pid_t mPid = -1;
  std::string mOutput;
};

// The resident set of a process in bytes, or -1.
inline long long ResidentBytes(pid_t aPid) {
  const std::string status = ReadWholeFile("/proc/" + std::to_string(aPid) + "/status");
  const size_t at = status.find("VmRSS:");
  if (at == std::string::npos) return -1;
  return std::stoll(status.substr(at + 6)) * 1024;
}

}  // namespace ovtest

#endif  // OV_TESTS_BITTORRENT_HOSTS_PEERPROCESS_H_
