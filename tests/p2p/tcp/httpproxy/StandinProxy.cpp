#include "StandinProxy.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ovModuleTestSupport.h"

namespace ovtest {

StandinProxy::StandinProxy(const std::string& aMode, bool aForward) {
  static std::atomic<int> sCount{0};
  mRealm = "standin proxy " + std::to_string(++sCount);
  mDir = MakeTempDir("ov-standin-proxy");
  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "pipe";
    return;
  }
  std::string program = std::string(OV_SOURCE_DIR) + "/tests/p2p/tcp/httpproxy/standin_proxy.py";
  std::string log = mDir + "/log";
  mPid = fork();
  if (mPid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl("/usr/bin/python3", "python3", program.c_str(), aMode.c_str(), log.c_str(), mRealm.c_str(),
          aForward ? "forward" : (char*)nullptr, (char*)nullptr);
    _exit(127);
  }
  // With the parent's write end closed, a child that dies before printing gives fgets an end of
  // file instead of blocking it; mPort then stays 0.
  close(out[1]);
  FILE* reader = fdopen(out[0], "r");
  char line[64] = {0};
  if (reader && fgets(line, sizeof(line), reader)) sscanf(line, "PORT %d", &mPort);
  if (reader) fclose(reader);
  if (mPort == 0) ADD_FAILURE() << "the stand-in proxy did not start";
}

StandinProxy::~StandinProxy() {
  if (mPid > 0) {
    kill(mPid, SIGTERM);
    int status = 0;
    waitpid(mPid, &status, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(mDir, ignored);
}

std::vector<std::string> StandinProxy::Lines() const {
  std::vector<std::string> lines;
  std::ifstream in(mDir + "/log");
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<StandinProxy::Request> StandinProxy::Requests() const {
  std::vector<Request> requests;
  for (const std::string& line : Lines()) {
    std::istringstream in(line);
    std::string word, hex;
    Request request;
    if (!(in >> word) || word != "REQ" || !(in >> request.mConnection >> request.mTime >> hex)) continue;
    // Two hex digits make one byte, so "434F" becomes "CO" and CR LF survive the line-based log.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) request.mHead += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    requests.push_back(request);
  }
  return requests;
}

bool StandinProxy::WaitClosed(int aConnection, int aSeconds) const {
  // Whole lines are compared, so waiting for connection 1 is not satisfied by "CLOSED 12".
  const std::string wanted = "CLOSED " + std::to_string(aConnection);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(aSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const std::string& line : Lines())
      if (line == wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace ovtest
