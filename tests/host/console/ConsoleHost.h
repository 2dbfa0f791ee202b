// An ovhost with the Ovelandi and console modules (and any others given)
// on a profile, its console lines read one by one. Used from one test
// thread; the process is ended by its pid.
#ifndef OV_TESTS_HOST_CONSOLE_CONSOLEHOST_H_
#define OV_TESTS_HOST_CONSOLE_CONSOLEHOST_H_

#include <string>
#include <vector>

#include "OperatorHosts.h"

namespace ovtest {

class ConsoleHost {
 public:
  explicit ConsoleHost(const std::string& aExtension) : mExtension(aExtension) {}

  // NAME=VALUE entries set for the next Start's process.
  void SetEnvironment(const std::vector<std::string>& aEntries) { mEnvironment = aEntries; }
  // aModules load after the two; downloads go under aProfile/documents.
  bool Start(const std::string& aProfile, const std::vector<std::string>& aArguments,
             const std::vector<std::string>& aModules = {});
  // The lines up to aLast; it is the last one when it came.
  std::vector<std::string> ReadUntil(const std::string& aLast, int aSeconds = 120);
  // The next Start reads standard input from a pipe that Type writes.
  void KeepInput() { mCommand.KeepInput(true); }
  // One line typed on the host's standard input.
  bool Type(const std::string& aLine) { return mCommand.WriteInput(aLine + "\n"); }
  // The lines up to the first that ends with aSuffix.
  std::vector<std::string> ReadUntilEnd(const std::string& aSuffix, int aSeconds = 120);
  // The lines up to the first that holds aText.
  std::vector<std::string> ReadUntilHolding(const std::string& aText, int aSeconds = 120);
  // The lines up to the first that starts with aPrefix.
  std::vector<std::string> ReadUntilStart(const std::string& aPrefix, int aSeconds = 120);
  // SIGTERM; the exit status, or -1.
  int Stop();
  // SIGKILL, as a crash or a pulled plug ends it; the exit status.
  int Kill();
  // <profile>/ovelandi/status.
  std::string Status() const;
  // What this run logged so far.
  std::string Log() const;
  // Waits until this run's log holds aText (it writes a moment after the
  // event); false at the deadline or once the host exited without it.
  bool WaitForLog(const std::string& aText, int aSeconds = 60);
  // The times this run's log holds aText, once aWanted or at the deadline.
  size_t WaitForLogCount(const std::string& aText, size_t aWanted, int aSeconds = 60);
  // The lines so far, the errors and the log's tail, for a failure's message.
  std::string Trace() const;

 private:
  std::string mExtension, mProfile;
  // The newest log file before this run: the run writes after it.
  std::string mEarlierLog;
  std::vector<std::string> mEnvironment;
  OperatorCommand mCommand;
  std::vector<std::string> mSeen;
};

// Writes "password<TAB>aPassword" as the answers file aDir/answers.
std::string WriteAnswers(const std::string& aDir, const std::string& aPassword);

// The operator's stand-in (./ov operator) in a directory of its own, and
// the peers' profiles beside it. Used from one test thread.
class ConsoleWorld {
 public:
  ConsoleWorld();
  // Empty when the directory and the extension were made.
  const std::string& Error() const { return mWorld.Error(); }
  const std::string& Dir() const { return mWorld.Dir(); }
  const std::string& Extension() const { return mWorld.Extension(); }
  const std::string& Peers() const { return mPeers; }
  OperatorCommand& Operator() { return mOperator; }
  // The whole stand-in (aMore: more of its options, e.g. --smtp HOST);
  // false when it did not report ready.
  bool StartOperator(const std::vector<std::string>& aMore = {});
  // SIGINT and the stand-in's exit status.
  int StopOperator();
  // Peers()/aName (made when missing) with its preferences replaced by
  // aPrefs and no router port mappings, whose search only slows going
  // online here.
  std::string Profile(const std::string& aName, const std::vector<std::string>& aPrefs = {});
  // Signs each of aNames up at once, NAME@example.test on a fresh profile
  // Profile(NAME), the password aPassword; "" once each said it signed up,
  // else what the hosts printed. The hosts have stopped on return.
  std::string SignUp(const std::vector<std::string>& aNames, const std::string& aPassword);
  // What most tests begin with: the stand-in started and each of aNames
  // signed up with the password "secret". "" when all of it went well,
  // else what failed.
  std::string Open(const std::vector<std::string>& aNames = {});

 private:
  OperatorWorld mWorld;
  OperatorCommand mOperator;
  std::string mPeers;
};

}  // namespace ovtest

#endif  // OV_TESTS_HOST_CONSOLE_CONSOLEHOST_H_
