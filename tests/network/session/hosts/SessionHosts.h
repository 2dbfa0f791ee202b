// Two real ovhost processes, alice and bob, each on a temporary profile
// whose NSS database holds the TLS tests' PKI (make-test-pki) and its own
// user certificate, each loading the session lab module, which the test
// drives over a Unix socket (SessionLabModule.cpp lists the commands).
// Used from one test thread.
#ifndef OV_TESTS_NETWORK_SESSION_HOSTS_SESSIONHOSTS_H_
#define OV_TESTS_NETWORK_SESSION_HOSTS_SESSIONHOSTS_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ovtest {

// Runs a shell command; its exit status, with stdout and stderr in aOutput.
int RunShell(const std::string& aCommand, std::string* aOutput = nullptr);
// A file's bytes ("" when it cannot be read).
std::string ReadWholeFile(const std::filesystem::path& aPath);
// The newest log file of a host's profile (empty before it logged).
std::filesystem::path NewestLogPath(const std::string& aProfile);
// Every log file of the profile named after aAfter (a file name), oldest
// first: a run's log rotates, and a line looked for after a flood may sit
// in a file before the newest.
std::string LogsAfter(const std::string& aProfile, const std::string& aAfter);
// Waits until aLog() holds aText: a host writes its lines a moment after
// the event. *aPid is the host's; when it exits, it is reaped, set to -1
// and the log read once more. False at the deadline.
bool WaitForHostLog(const std::function<std::string()>& aLog, const std::string& aText, pid_t* aPid, int aSeconds);
// The times aText is in the log once it holds it aWanted times, or at the
// deadline.
size_t WaitForHostLogCount(const std::function<std::string()>& aLog, const std::string& aText, size_t aWanted,
                           int aSeconds);

// The PKI, the extension with its authorities and the profiles; made once
// per program, removed at exit.
class SessionWorld {
 public:
  static SessionWorld& Get();
  bool Ready() const { return mReady; }
  const std::string& Error() const { return mError; }
  const std::string& Pki() const { return mPki; }
  const std::string& Extension() const { return mExtension; }
  std::string Domain() const;
  std::string UserId(const std::string& aName) const { return aName + "@" + Domain(); }
  // A fresh profile for aName ("alice", "bob"): its user certificate under
  // "Ovelandi User Certificate" and, under their ids, the certificates of
  // aKnown.
  std::string MakeProfile(const std::string& aName, const std::vector<std::string>& aKnown);

 private:
  SessionWorld();
  std::string mDir, mPki, mExtension, mError;
  int mProfiles = 0;
  bool mReady = false;
};

class LabHost {
 public:
  LabHost() = default;
  ~LabHost();
  LabHost(const LabHost&) = delete;
  LabHost& operator=(const LabHost&) = delete;

  // Starts ovhost on aProfile and waits until it listens and the lab
  // answers "hello"; false with Error() set otherwise.
  // aArguments go to the host's command-line handlers.
  bool Start(const std::string& aName, const std::string& aProfile, const std::vector<std::string>& aArguments = {});
  // Descriptors the host may open (its RLIMIT_NOFILE) from the next Start;
  // 0 leaves the test's own limit.
  void SetDescriptorLimit(rlim_t aLimit) { mDescriptorLimit = aLimit; }
  // The extension of the next Start (empty: the session world's, with
  // the TLS tests' PKI), for hosts of another PKI such as the operator's.
  void SetExtension(const std::string& aExtension) { mExtension = aExtension; }
  // More address sanitizer options for the next Start (":name=value...").
  void SetSanitizerOptions(const std::string& aOptions) { mSanitizerOptions = aOptions; }
  // The answer's lines ("ok ..." first; list answers end before "end").
  std::vector<std::string> Call(const std::string& aCommand);
  // The first line only.
  std::string Ask(const std::string& aCommand) { return Call(aCommand).at(0); }
  void Kill(int aSignal);
  // SIGTERM, then SIGKILL after aSeconds; the exit status or -1.
  int Stop(int aSeconds = 60);
  int Port() const { return mPort; }
  const std::string& UserId() const { return mUser; }
  const std::string& Error() const { return mError; }
  // This run's log (every file it wrote, oldest first), then its output.
  std::string Log() const;
  // Waits for aText in the log: the host writes its lines a moment after
  // the event, so a peer may see the event first. False at the deadline or
  // when the host exited without writing it.
  bool WaitForLog(const std::string& aText, int aSeconds = 60);
  // Waits (aSeconds at most) until the log holds aWanted of aText or more;
  // how many it holds.
  size_t WaitForLogCount(const std::string& aText, size_t aWanted, int aSeconds = 60);
  pid_t Pid() const { return mPid; }

 private:
  bool ReadLine(std::string& aLine, int aSeconds);
  std::string mName, mProfile, mSocketPath, mOutput, mUser, mError, mPending, mExtension, mSanitizerOptions;
  // The newest log file before this run started: the run writes after it.
  std::string mEarlierLog;
  pid_t mPid = -1;
  int mFd = -1;
  int mPort = 0;
  rlim_t mDescriptorLimit = 0;
};

// A line of the lab's "statuses": "<seq> <status> <ack message>".
struct StatusLine {
  unsigned seq = 0;
  unsigned status = 0;
  std::string message;
};

// The lines after the first of a "statuses" answer.
std::vector<StatusLine> ParseStatuses(const std::vector<std::string>& aLines);

}  // namespace ovtest

#endif  // OV_TESTS_NETWORK_SESSION_HOSTS_SESSIONHOSTS_H_
