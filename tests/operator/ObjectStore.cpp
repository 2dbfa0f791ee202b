/*
 * Runs s3rver as a child process whose two output streams share one pipe, and sends requests
 * through curl. The constructor returns without waiting, so WaitUntilListening() comes before the
 * first request; a failed start shows there as false. CurlCommand() works without a store object.
 */
#include "ObjectStore.h"

#include "OperatorHosts.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace ovtest {

ObjectStore::ObjectStore(const std::string& aData) {
  int out[2];
  if (pipe(out) != 0) return;
  mPid = fork();
  if (mPid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    execl(OV_S3RVER, OV_S3RVER, "-d", aData.c_str(), "-a", "127.0.0.1", "-p", "4568", "--configure-bucket",
          "ovelandi", static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's copy of the write end closed, read() returns 0 once the child has gone.
  close(out[1]);
  mOutput = out[0];
}

ObjectStore::~ObjectStore() {
  if (mPid > 0) {
    kill(mPid, SIGTERM);
    waitpid(mPid, nullptr, 0);
  }
  if (mOutput >= 0) close(mOutput);
}

bool ObjectStore::WaitUntilListening() {
  if (mOutput < 0) return false;
  // mSeen keeps what earlier reads brought, so a line split over two reads is still found.
  while (mSeen.find("S3rver listening on 127.0.0.1:4568") == std::string::npos) {
    pollfd p = {mOutput, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) return false;
    char buffer[512];
    ssize_t n = read(mOutput, buffer, sizeof(buffer));
    if (n <= 0) return false;
    mSeen.append(buffer, size_t(n));
  }
  return true;
}

std::string CurlCommand(const std::string& aMethod, const std::string& aUrl, const std::string& aHeaderArguments,
                        const std::string& aArguments) {
  char body[] = "/tmp/ov-curl-body-XXXXXX";
  int fd = mkstemp(body);
  if (fd < 0) return "mkstemp";
  close(fd);
  // The body goes to a file, which leaves just the code on standard output: code 200 and body "ok"
  // give "200 ok".
  const std::string command = "curl -s -o " + std::string(body) + " -w '%{http_code}' -X " + aMethod + " " +
                              aArguments + aHeaderArguments + " '" + aUrl + "'";
  std::string answer;
  RunShell(command, &answer);
  std::ifstream in(body);
  answer += " " + std::string(std::istreambuf_iterator<char>(in), {});
  std::filesystem::remove(body);
  return answer;
}

}  // namespace ovtest
