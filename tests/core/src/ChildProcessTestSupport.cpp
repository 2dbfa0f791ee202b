/*
 * Starts the running test binary again as a child and follows it through a pipe until it ends or
 * is killed. Spawn puts the pipe's write end at a fixed descriptor and names that number in the
 * environment, where ReportFd finds it in the child. Reap collects the report text, applies the
 * optional kill deadline, takes the exit status and closes the pipe. Wait and Kill are Reap with
 * the reports thrown away.
 */
#include "ChildProcessTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace childtest {

namespace {

// High enough to be free in the child whatever the parent had open.
constexpr int kReportFd = 100;
const char kReportVariable[] = "OV_CHILD_REPORT_FD";

}  // namespace

Child Spawn(const std::string& aFilter, const std::vector<std::string>& aEnv, const std::vector<std::string>& aArgs) {
  int fds[2];
  Child child;
  // Close-on-exec keeps both original ends out of the child. Only the copy made by the dup2 action
  // below lacks the flag and survives the exec.
  if (pipe2(fds, O_CLOEXEC) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kReportFd);
  std::vector<std::string> env = aEnv;
  env.push_back(std::string(kReportVariable) + "=" + std::to_string(kReportFd));
  // The parent's variables come last because getenv returns the first match, so entries of aEnv
  // override inherited ones.
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  // Pointers are taken only once env is complete; another push_back could move the strings and
  // leave them dangling.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The link is resolved in the new process just before its exec, while that still runs this
  // binary.
  std::string self = "/proc/self/exe", filter = "--gtest_filter=" + aFilter;
  std::vector<std::string> args = aArgs;
  std::vector<char*> argv = {self.data(), filter.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&child.pid, self.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or the pipe would never report end of file after the child
  // exits.
  close(fds[1]);
  child.report = fds[0];
  return child;
}

int ReportFd() {
  const char* value = getenv(kReportVariable);
  return value && *value ? atoi(value) : -1;
}

int Reap(Child& aChild, std::optional<std::chrono::microseconds> aKillAfter, KillFrom aFrom,
         std::vector<std::string>& aLines, std::chrono::microseconds* aWorked) {
  using Clock = std::chrono::steady_clock;
  // Never kill(-1): that would reach every process of the user.
  if (aChild.pid <= 0) return -1;
  std::string buffer;
  char chunk[4096];
  // An empty deadline means no kill is due yet. Counting from the first report, it is set only
  // once a full line has arrived: a line seen at time t with a delay of 5000 microseconds gives t
  // + 5 ms.
  std::optional<Clock::time_point> deadline, first;
  if (aKillAfter && aFrom == KillFrom::Start) deadline = Clock::now() + *aKillAfter;
  int status = 0;
  bool reaped = false;
  for (;;) {
    const auto now = Clock::now();
    if (!first && buffer.find('\n') != std::string::npos) first = now;
    if (aKillAfter && first && !deadline) deadline = *first + *aKillAfter;
    if (deadline && now >= *deadline) {
      kill(aChild.pid, SIGKILL);
      break;
    }
    // Rounds down to whole milliseconds so that poll never sleeps past the deadline: with 1500
    // microseconds left it waits 1 ms, then polls with 0 until the time is reached. Without a
    // deadline it wakes every 100 ms to look for an ended child.
    const int wait = deadline ? int(std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count()) : 100;
    pollfd fd{aChild.report, POLLIN, 0};
    const int ready = poll(&fd, 1, wait);
    if (ready == 0) {
      // A process the child started may hold the pipe open after its end.
      if (waitpid(aChild.pid, &status, WNOHANG) == aChild.pid) {
        // The status can be collected only once; a second waitpid would fail and turn it into -1.
        reaped = true;
        break;
      }
      continue;
    }
    if (ready < 0) continue;
    const ssize_t n = read(aChild.report, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, size_t(n));
  }
  if (!reaped && waitpid(aChild.pid, &status, 0) != aChild.pid) status = -1;
  if (aWorked && first) *aWorked = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - *first);
  // What is left in the pipe, without waiting for writers that outlive it.
  for (pollfd fd{aChild.report, POLLIN, 0}; poll(&fd, 1, 0) > 0;) {
    const ssize_t n = read(aChild.report, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, size_t(n));
  }
  close(aChild.report);
  aChild.report = -1;
  // Splits at line feeds and drops an unfinished tail: "a\nb\nc" appends "a" and "b".
  for (size_t start = 0, end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1)
    aLines.push_back(buffer.substr(start, end - start));
  return status;
}

int Wait(Child& aChild) {
  std::vector<std::string> lines;
  return Reap(aChild, std::nullopt, KillFrom::Start, lines);
}

// With a delay of zero the deadline has already passed on the first turn of the loop, so the kill
// comes before any report is read.
int Kill(Child& aChild) {
  std::vector<std::string> lines;
  return Reap(aChild, std::chrono::microseconds(0), KillFrom::Start, lines);
}

}  // namespace childtest
