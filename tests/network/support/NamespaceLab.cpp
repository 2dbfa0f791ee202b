/*
 * Runs external commands and programs and switches the calling thread between network namespaces.
 * Shell goes through popen and blocks until the command ends; NamespaceRefusal uses it to create
 * and delete a throwaway namespace. Child forks and execs its program directly, without a shell,
 * and InNamespace works through setns on namespace descriptors.
 */
#include "NamespaceLab.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace ovtest {

std::string Shell(const std::string& aCommand, int* aStatus) {
  std::string out;
  FILE* pipe = popen((aCommand + " 2>&1").c_str(), "r");
  if (!pipe) return "popen failed";
  char buf[256];
  while (fgets(buf, sizeof(buf), pipe)) out += buf;
  int status = pclose(pipe);
  if (aStatus) *aStatus = status;
  return out;
}

std::string NamespaceRefusal() {
  std::string name = "ovprobe" + std::to_string(getpid());
  int status = 0;
  std::string out = Shell("ip netns add " + name, &status);
  if (status != 0) return out.empty() ? "ip netns add failed" : out;
  Shell("ip netns del " + name);
  return "";
}

InNamespace::InNamespace(const std::string& aName) {
  mOld = open("/proc/thread-self/ns/net", O_RDONLY);
  int fd = open(("/var/run/netns/" + aName).c_str(), O_RDONLY);
  // setns moves only the calling thread, so the object must be destroyed on the thread that made
  // it.
  mEntered = mOld >= 0 && fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
  if (fd >= 0) close(fd);
}

InNamespace::~InNamespace() {
  if (mEntered) setns(mOld, CLONE_NEWNET);
  if (mOld >= 0) close(mOld);
}

Child::Child(std::vector<std::string> aArgs, const std::string& aLog) {
  mPid = fork();
  if (mPid == 0) {
    std::vector<char*> argv;
    for (auto& a : aArgs) argv.push_back(a.data());
    argv.push_back(nullptr);
    const char* out = aLog.empty() ? "/dev/null" : aLog.c_str();
    freopen(out, "w", stdout);
    freopen(out, "w", stderr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails; _exit skips the exit handlers and stdio flushing inherited
    // from the parent.
    _exit(127);
  }
}

Child::~Child() {
  if (mPid > 0) {
    kill(mPid, SIGTERM);
    waitpid(mPid, nullptr, 0);
  }
}

bool Child::Running() const { return mPid > 0 && waitpid(mPid, nullptr, WNOHANG) == 0; }

}  // namespace ovtest
