// Real ovhost processes with the Ovelandi and operator modules on profiles
// of one operator directory that tools/operator-certificates fills (its
// authorities, keys and the hub's and registrar's certificate databases).
// Used from one test thread; every process is ended by its pid.
#ifndef OV_TESTS_OPERATOR_OPERATORHOSTS_H_
#define OV_TESTS_OPERATOR_OPERATORHOSTS_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "SessionHosts.h"

namespace ovtest {

// A temporary operator directory DIR and extension EXT, removed at exit.
class OperatorWorld {
 public:
  OperatorWorld();
  ~OperatorWorld();
  // Empty when DIR and EXT were made.
  const std::string& Error() const { return mError; }
  const std::string& Dir() const { return mDir; }
  const std::string& Extension() const { return mExtension; }
  // DIR/<aRole>'s preferences, replaced by these lines.
  static void WritePrefs(const std::string& aProfile, const std::vector<std::string>& aLines);

 private:
  std::string mRoot, mDir, mExtension, mError;
};

class OperatorHost {
 public:
  OperatorHost() = default;
  ~OperatorHost();
  OperatorHost(const OperatorHost&) = delete;
  OperatorHost& operator=(const OperatorHost&) = delete;

  // Starts ovhost on aProfile with both modules, and aArguments after them.
  bool Start(const std::string& aProfile, const std::string& aExtension,
             const std::vector<std::string>& aArguments = {});
  // Waits until the newest log of the profile holds aText or the host has
  // exited; true when it holds it.
  bool WaitForLog(const std::string& aText, int aSeconds = 60);
  // SIGTERM, then SIGKILL after aSeconds; the exit status or -1.
  int Stop(int aSeconds = 60);
  std::string Log() const;
  std::string Output() const;

 private:
  std::string mProfile, mOutput;
  pid_t mPid = -1;
};

// The operator directory beside the session world's PKI, its hub's
// certificates issued from the PKI's kept keys (so the lab hosts of that
// PKI trust the hub); empty when that failed (aError says why).
std::string OperatorDirOfSessionWorld(SessionWorld& aWorld, std::string& aError);

// The answer line (with its line feed) of the stand-in's control socket at
// aSocket to aLine (which holds no single quote).
std::string OperatorControl(const std::string& aSocket, const std::string& aLine);

// tools/ov-operator as a child of the test with the build's hosts and
// modules (or another program); its standard output is read line by line.
class OperatorCommand {
 public:
  OperatorCommand() = default;
  ~OperatorCommand();
  OperatorCommand(const OperatorCommand&) = delete;
  OperatorCommand& operator=(const OperatorCommand&) = delete;

  // Runs aScript (empty: the source tree's tools/ov-operator, on this
  // build's hosts and modules).
  bool Start(const std::vector<std::string>& aArguments, const std::string& aScript = "");
  // Another program the same way (an ovhost with the console front end),
  // with aEnvironment's NAME=VALUE entries set for it.
  bool StartProgram(const std::string& aProgram, const std::vector<std::string>& aArguments,
                    const std::vector<std::string>& aEnvironment = {});
  pid_t Pid() const { return mPid; }
  // The next Start gives the program a pipe as standard input (else
  // /dev/null), written with WriteInput.
  void KeepInput(bool aKeep) { mKeepInput = aKeep; }
  // False without such a pipe or when it broke.
  bool WriteInput(const std::string& aText);
  // The lines printed until one equals aLast (included) or the output
  // ends or aSeconds pass.
  std::vector<std::string> ReadUntil(const std::string& aLast, int aSeconds = 120);
  // The same up to the first line aLast accepts.
  std::vector<std::string> ReadUntilMatch(const std::function<bool(const std::string&)>& aLast, int aSeconds = 120);
  void Signal(int aSignal);
  // Waits for the exit; the exit status, or -1 after aSeconds (then killed).
  int Wait(int aSeconds = 60);
  // What it printed on standard error.
  std::string Errors() const;

 private:
  pid_t mPid = -1;
  int mFd = -1;
  int mInput = -1;
  bool mKeepInput = false;
  std::string mPending, mErrors;
};

}  // namespace ovtest

#endif  // OV_TESTS_OPERATOR_OPERATORHOSTS_H_
