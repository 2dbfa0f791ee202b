// The scripted SMTP server (smtp_sink.py) as a child process of one test,
// on 127.0.0.25:25 of the test's own network.
#ifndef OV_TESTS_MAIL_SRC_SMTPSINK_H_
#define OV_TESTS_MAIL_SRC_SMTPSINK_H_

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "ovModuleTestSupport.h"

namespace mailtest {

inline const char kSinkHost[] = "127.0.0.25";

inline bool Exists(const std::string& aPath) {
  struct stat info;
  return stat(aPath.c_str(), &info) == 0;
}

// Waits (60 s at most) for a file the sink writes.
inline bool WaitForFile(const std::string& aPath) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!Exists(aPath)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The scripted server, a child process, for one test.
class Sink {
 public:
  // With aHold the server greets only after Go(), so that a client can
  // queue its recipients first.
  bool Start(const std::string& aScenario, bool aHold = false) {
    mDir = ovtest::MakeTempDir("ovsmtp");
    ovtest::WriteFile(mDir + "/scenario.json", aScenario);
    if (!aHold) Go();
    mPid = fork();
    if (mPid == 0) {
      execl("/usr/bin/python3", "python3", OV_SOURCE_DIR "/tests/mail/src/smtp_sink.py", kSinkHost, "25",
            (mDir + "/scenario.json").c_str(), mDir.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return mPid > 0 && WaitForFile(mDir + "/ready");
  }
  ~Sink() {
    if (mPid > 0) {
      kill(mPid, SIGKILL);
      waitpid(mPid, nullptr, 0);
    }
    if (!mDir.empty()) std::system(("rm -rf " + mDir).c_str());
  }
  void Go() { ovtest::WriteFile(mDir + "/go", ""); }
  // Once the client hung up: what it sent.
  std::string Commands() { return WaitForFile(mDir + "/done") ? ovtest::ReadFile(mDir + "/commands") : "<open>"; }
  // Waits (60 s at most) until the commands received so far hold aText.
  bool WaitForCommand(const std::string& aText) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Exists(mDir + "/commands") || ovtest::ReadFile(mDir + "/commands").find(aText) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  std::string Message(int aIndex) { return ovtest::ReadFile(mDir + "/message-" + std::to_string(aIndex) + ".eml"); }
  const std::string& Dir() const { return mDir; }

 private:
  pid_t mPid = -1;
  std::string mDir;
};

}  // namespace mailtest

#endif  // OV_TESTS_MAIL_SRC_SMTPSINK_H_
