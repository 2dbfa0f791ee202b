#include "ConsoleHost.h"

#include <signal.h>

#include <filesystem>
#include <fstream>

#include "SessionHosts.h"

namespace ovtest {

namespace fs = std::filesystem;

bool ConsoleHost::Start(const std::string& aProfile, const std::vector<std::string>& aArguments,
                        const std::vector<std::string>& aModules) {
  mProfile = aProfile;
  std::vector<std::string> arguments = {"--profile", aProfile,       "--extension", mExtension,
                                        "--module",  OV_MODULE_FILE, "--module",    OV_CONSOLE_MODULE};
  for (const std::string& module : aModules) {
    arguments.push_back("--module");
    arguments.push_back(module);
  }
  arguments.insert(arguments.end(), aArguments.begin(), aArguments.end());
  // The leak checker cannot read the thread-local storage of a second
  // loaded module.
  return mCommand.StartProgram(std::string(OV_BINARY_DIR) + "/host/ovhost", arguments,
                               {"ASAN_OPTIONS=detect_leaks=0"});
}

std::vector<std::string> ConsoleHost::ReadUntil(const std::string& aLast, int aSeconds) {
  std::vector<std::string> lines = mCommand.ReadUntil(aLast, aSeconds);
  mSeen.insert(mSeen.end(), lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> ConsoleHost::ReadUntilStart(const std::string& aPrefix, int aSeconds) {
  std::vector<std::string> lines =
      mCommand.ReadUntilMatch([&](const std::string& aLine) { return aLine.rfind(aPrefix, 0) == 0; }, aSeconds);
  mSeen.insert(mSeen.end(), lines.begin(), lines.end());
  return lines;
}

int ConsoleHost::Stop() {
  mCommand.Signal(SIGTERM);
  return mCommand.Wait(60);
}

std::string ConsoleHost::Status() const { return ReadWholeFile(fs::path(mProfile) / "ovelandi" / "status"); }

std::string ConsoleHost::Trace() const {
  std::string log;
  fs::path newest = NewestLogPath(mProfile);
  if (!newest.empty()) log = ReadWholeFile(newest);
  std::string seen;
  for (const std::string& line : mSeen) seen += line + "\n";
  return "OUTPUT\n" + seen + "ERRORS\n" + mCommand.Errors() + "LOG (tail)\n" +
         log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
}

std::string WriteAnswers(const std::string& aDir, const std::string& aPassword) {
  const std::string file = aDir + "/answers";
  std::ofstream(file) << "password\t" << aPassword << "\n";
  return file;
}

}  // namespace ovtest
