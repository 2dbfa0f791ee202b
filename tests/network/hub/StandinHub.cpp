/*
 * Runs the python3 hub as a child process and talks to it through files and one pipe. The
 * constructor writes the script, forks, and reads the port from the child's standard output. After
 * that, Script replaces the answers and Log reads back the child's entries, both in a temporary
 * directory that the destructor removes once the child has ended.
 */
#include "StandinHub.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "RuntimeTestSupport.h"
#include "ovModuleTestSupport.h"

namespace ovtest {

StandinHub::StandinHub(const std::string& aScript, const std::vector<std::string>& aArguments) {
  mDir = MakeTempDir("ov-standin-hub");
  Script(aScript);
  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "pipe";
    return;
  }
  std::string program = std::string(OV_SOURCE_DIR) + "/tests/network/hub/standin_hub.py";
  std::string script = mDir + "/script.json";
  std::string log = mDir + "/log.jsonl";
  mPid = fork();
  if (mPid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<const char*> argv = {"python3", program.c_str(), script.c_str(), log.c_str()};
    for (const std::string& argument : aArguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    execv("/usr/bin/python3", const_cast<char* const*>(argv.data()));
    // Reached only if execv fails. _exit skips the exit handlers and buffered output copied from
    // the parent.
    _exit(127);
  }
  // With the parent's write end still open, fgets would wait for ever on a child that died without
  // printing its port.
  close(out[1]);
  FILE* reader = fdopen(out[0], "r");
  char line[64] = {0};
  if (reader && fgets(line, sizeof(line), reader)) sscanf(line, "port %d", &mPort);
  if (reader) fclose(reader);
  if (mPort == 0) ADD_FAILURE() << "the stand-in hub did not start";
}

StandinHub::~StandinHub() {
  // mPid is -1 if the pipe or the fork failed, and kill(-1) would signal every process this user
  // may signal.
  if (mPid > 0) {
    kill(mPid, SIGTERM);
    int status = 0;
    waitpid(mPid, &status, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(mDir, ignored);
}

void StandinHub::Script(const std::string& aJson) {
  // Written aside and renamed: the hub never reads half a script.
  std::string path = mDir + "/script.json";
  WriteFile(path + ".new", aJson);
  std::filesystem::rename(path + ".new", path);
}

std::vector<std::string> StandinHub::Log() const {
  std::vector<std::string> lines;
  std::ifstream in(mDir + "/log.jsonl");
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> StandinHub::Logged(const std::string& aNeedle) const {
  std::vector<std::string> found;
  for (const std::string& line : Log())
    if (line.find(aNeedle) != std::string::npos) found.push_back(line);
  return found;
}

bool StandinHub::WaitLogged(const std::string& aNeedle, size_t aCount, int aSeconds) const {
  return WaitFor([&] { return Logged(aNeedle).size() >= aCount; }, std::chrono::seconds(aSeconds));
}

}  // namespace ovtest
