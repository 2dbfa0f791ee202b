/*
 * Runs an ovhost process on a profile, collects its console lines and log, and ends it by signal;
 * on top of that it signs up peers against an operator process. Start comes before the other calls
 * on a host, because it sets the profile and the log mark that the status and log reads use. Each
 * read hands its lines to the caller and also keeps them, so a failure message can show the whole
 * exchange. Setup steps report by string, where empty means success.
 */
#include "ConsoleHost.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "SessionHosts.h"
#include "ovDeploymentSettings.h"

namespace ovtest {

namespace fs = std::filesystem;

bool ConsoleHost::Start(const std::string& aProfile, const std::vector<std::string>& aArguments,
                        const std::vector<std::string>& aModules) {
  mProfile = aProfile;
  // Taken before the process starts: afterwards the newest file could be this run's own, and Log
  // would then leave it out.
  mEarlierLog = NewestLogPath(aProfile).filename().string();
  std::vector<std::string> arguments = {"--profile", aProfile,       "--extension", mExtension,
                                        "--module",  OV_MODULE_FILE, "--module",    OV_CONSOLE_MODULE};
  for (const std::string& module : aModules) {
    arguments.push_back("--module");
    arguments.push_back(module);
  }
  arguments.insert(arguments.end(), aArguments.begin(), aArguments.end());
  // The leak checker cannot read the thread-local storage of a second
  // loaded module.
  // Downloads go to the profile's own documents: hosts of runs side by
  // side would share the user's folder and its files named by their hash.
  std::vector<std::string> environment = {"ASAN_OPTIONS=detect_leaks=0",
                                          "XDG_DOCUMENTS_DIR=" + aProfile + "/documents"};
  // The caller's entries stay in mEnvironment, so a second Start on the same object passes them
  // again unless SetEnvironment replaces them.
  environment.insert(environment.end(), mEnvironment.begin(), mEnvironment.end());
  return mCommand.StartProgram(std::string(OV_BINARY_DIR) + "/host/ovhost", arguments, environment);
}

std::vector<std::string> ConsoleHost::ReadUntil(const std::string& aLast, int aSeconds) {
  std::vector<std::string> lines = mCommand.ReadUntil(aLast, aSeconds);
  // Kept even when aLast did not come, so that Trace shows how far the host got. Callers tell the
  // two cases apart by comparing the last line.
  mSeen.insert(mSeen.end(), lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> ConsoleHost::ReadUntilEnd(const std::string& aSuffix, int aSeconds) {
  std::vector<std::string> lines = mCommand.ReadUntilMatch(
      [&](const std::string& aLine) {
        // The size test must come first: for a line shorter than the suffix the subtraction would
        // wrap and compare would throw. With suffix "ready" (5) and line "operator ready" (14) the
        // comparison starts at 9.
        return aLine.size() >= aSuffix.size() && aLine.compare(aLine.size() - aSuffix.size(), aSuffix.size(), aSuffix) == 0;
      },
      aSeconds);
  mSeen.insert(mSeen.end(), lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> ConsoleHost::ReadUntilHolding(const std::string& aText, int aSeconds) {
  std::vector<std::string> lines =
      mCommand.ReadUntilMatch([&](const std::string& aLine) { return aLine.find(aText) != std::string::npos; }, aSeconds);
  mSeen.insert(mSeen.end(), lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> ConsoleHost::ReadUntilStart(const std::string& aPrefix, int aSeconds) {
  // Searching backwards from position 0 can match only at the line's start, so "restore " accepts
  // "restore waiting" but not "a restore ".
  std::vector<std::string> lines =
      mCommand.ReadUntilMatch([&](const std::string& aLine) { return aLine.rfind(aPrefix, 0) == 0; }, aSeconds);
  mSeen.insert(mSeen.end(), lines.begin(), lines.end());
  return lines;
}

int ConsoleHost::Stop() {
  mCommand.Signal(SIGTERM);
  return mCommand.Wait(60);
}

// SIGKILL cannot be caught, so the host runs no shutdown code and the profile stays as it was at
// that moment.
int ConsoleHost::Kill() {
  mCommand.Signal(SIGKILL);
  return mCommand.Wait(60);
}

std::string ConsoleHost::Status() const { return ReadWholeFile(fs::path(mProfile) / "ovelandi" / "status"); }

std::string ConsoleHost::Log() const { return LogsAfter(mProfile, mEarlierLog); }

bool ConsoleHost::WaitForLog(const std::string& aText, int aSeconds) {
  // A copy: the exit status stays for Stop unless the host already died.
  pid_t pid = mCommand.Pid();
  // The log goes in as a function, not as text, so the wait can read what the host writes in the
  // meantime.
  return WaitForHostLog([this] { return Log(); }, aText, &pid, aSeconds);
}

size_t ConsoleHost::WaitForLogCount(const std::string& aText, size_t aWanted, int aSeconds) {
  // Unlike WaitForLog this passes no pid, so the host's exit cannot be what ends the wait.
  return WaitForHostLogCount([this] { return Log(); }, aText, aWanted, aSeconds);
}

std::string ConsoleHost::Trace() const {
  const std::string log = Log();
  std::string seen;
  for (const std::string& line : mSeen) seen += line + "\n";
  // Keeps the last 6000 bytes: a log of 10000 is cut at offset 4000, a shorter one is shown whole.
  // Without the size test the subtraction would wrap.
  return "OUTPUT\n" + seen + "ERRORS\n" + mCommand.Errors() + "LOG (tail)\n" +
         log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
}

std::string WriteAnswers(const std::string& aDir, const std::string& aPassword) {
  const std::string file = aDir + "/answers";
  // The unnamed stream closes at the end of this statement, so the file is written out before its
  // path is returned. An earlier answers file is replaced.
  std::ofstream(file) << "password\t" << aPassword << "\n";
  return file;
}

// The path is built from mWorld, which therefore has to stay declared before mPeers.
ConsoleWorld::ConsoleWorld() : mPeers(mWorld.Dir() + "/../peers") { fs::create_directories(mPeers); }

bool ConsoleWorld::StartOperator(const std::vector<std::string>& aMore) {
  std::vector<std::string> arguments = {"--dir", mWorld.Dir(), "--extension", mWorld.Extension()};
  arguments.insert(arguments.end(), aMore.begin(), aMore.end());
  if (!mOperator.Start(arguments)) return false;
  std::vector<std::string> lines = mOperator.ReadUntil("operator ready");
  // Reading can also end without the ready line, so the last line is compared.
  return !lines.empty() && lines.back() == "operator ready";
}

std::string ConsoleWorld::Open(const std::vector<std::string>& aNames) {
  if (!Error().empty()) return Error();
  if (!StartOperator()) return "the stand-in did not start: " + mOperator.Errors();
  return aNames.empty() ? std::string() : SignUp(aNames, "secret");
}

int ConsoleWorld::StopOperator() {
  mOperator.Signal(SIGINT);
  return mOperator.Wait(60);
}

std::string ConsoleWorld::Profile(const std::string& aName, const std::vector<std::string>& aPrefs) {
  const std::string profile = mPeers + "/" + aName;
  fs::create_directories(profile);
  std::vector<std::string> prefs = {"user_pref(\"ovelandi.use_upnp\", false);"};
  prefs.insert(prefs.end(), aPrefs.begin(), aPrefs.end());
  OperatorWorld::WritePrefs(profile, prefs);
  return profile;
}

std::string ConsoleWorld::SignUp(const std::vector<std::string>& aNames, const std::string& aPassword) {
  const std::string answers = WriteAnswers(mPeers, aPassword);
  std::vector<std::unique_ptr<ConsoleHost>> hosts;
  // Starts every host before reading from one of them, so the sign-ups run side by side. The
  // pointers keep each host in place while the vector grows.
  for (const std::string& name : aNames) {
    hosts.push_back(std::make_unique<ConsoleHost>(mWorld.Extension()));
    if (!hosts.back()->Start(Profile(name), {"--answers", answers, "--sign-up", name, name + "@example.test"}))
      return "no host for " + name;
  }
  std::string failed;
  // Failures are gathered instead of returned at once, so that the loop below still stops every
  // host.
  for (size_t i = 0; i < aNames.size(); ++i) {
    // The address given to --sign-up ends in example.test, but the host reports the name at
    // OV_USERS_DOMAIN.
    const std::string line = "signed up as " + aNames[i] + "@" OV_USERS_DOMAIN;
    std::vector<std::string> lines = hosts[i]->ReadUntil(line);
    if (lines.empty() || lines.back() != line) failed += aNames[i] + "\n" + hosts[i]->Trace() + "\n";
  }
  for (size_t i = 0; i < aNames.size(); ++i)
    if (hosts[i]->Stop() != 0) failed += aNames[i] + " did not exit cleanly\n" + hosts[i]->Trace() + "\n";
  return failed;
}

}  // namespace ovtest
