/*
 * Runs a Python script as a child process and exchanges lines with it over two pipes. The
 * constructor forks, then blocks in Line until the first output line and takes the port from it.
 * Stop closes the child's input, ends and reaps it, and drains the remaining output through Line.
 */
#include "PythonServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <gtest/gtest.h>

namespace ovtest {

PythonServer::PythonServer(const std::string& aScript, const std::vector<std::string>& aArguments) {
  // Close-on-exec: other children the test starts must not hold these
  // ends open past this child's end.
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  // Built before the fork: the child only execs.
  // -B: no bytecode beside the scripts in the source tree.
  std::vector<const char*> argv = {"/usr/bin/python3", "-B", aScript.c_str()};
  for (const std::string& argument : aArguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  mPid = fork();
  if (mPid == 0) {
    // The copies made by dup2 are not close-on-exec, so the script keeps just these two pipe ends.
    dup2(in[0], 0);
    dup2(out[1], 1);
    execv(argv[0], const_cast<char* const*>(argv.data()));
    // Skips the exit handlers and buffered output copied from the parent.
    _exit(127);
  }
  close(in[0]);
  // While the parent held this write end, reading would never reach the end of output.
  close(out[1]);
  if (mPid < 0) {
    close(in[1]);
    close(out[0]);
    return;
  }
  mIn = in[1];
  mOut = out[0];
  const std::string first = Line();
  const size_t digits = first.find_first_of("0123456789");
  if (digits != std::string::npos) mPort = std::atoi(first.c_str() + digits);
}

PythonServer::~PythonServer() { Stop(); }

std::string PythonServer::Line() {
  constexpr int kSilenceMs = 120 * 1000;
  for (;;) {
    const size_t end = mRead.find('\n');
    if (end != std::string::npos) {
      std::string line = mRead.substr(0, end);
      mRead.erase(0, end + 1);
      return line;
    }
    if (mOut < 0) break;
    pollfd ready = {mOut, POLLIN, 0};
    const int polled = poll(&ready, 1, kSilenceMs);
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      ADD_FAILURE() << "the Python server said nothing for " << kSilenceMs / 1000 << " s";
      if (mPid > 0) kill(mPid, SIGKILL);
    }
    char buffer[4096];
    // A silent or failed poll counts as the end of output, so later calls return without another
    // wait.
    const ssize_t got = polled > 0 ? read(mOut, buffer, sizeof buffer) : 0;
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      close(mOut);
      mOut = -1;
      break;
    }
    // One read may bring "a\nb": "a" is returned now, "b" waits for its newline or the end.
    mRead.append(buffer, size_t(got));
  }
  // The output ended: what is left is its last line.
  std::string rest;
  rest.swap(mRead);
  return rest;
}

void PythonServer::Tell(const std::string& aLine) {
  const std::string text = aLine + "\n";
  if (mIn < 0 || write(mIn, text.data(), text.size()) < 0) ADD_FAILURE() << "the Python server is gone";
}

std::vector<std::string> PythonServer::Stop() {
  if (mIn >= 0) close(mIn);
  mIn = -1;
  if (mPid > 0) {
    kill(mPid, SIGTERM);
    waitpid(mPid, nullptr, 0);
    // Stop runs again from the destructor and must not signal a process id already reaped.
    mPid = -1;
  }
  std::vector<std::string> lines;
  for (std::string line = Line(); !line.empty(); line = Line()) lines.push_back(line);
  // Still open if an empty line ended the loop before the output did.
  if (mOut >= 0) close(mOut);
  mOut = -1;
  return lines;
}

}  // namespace ovtest
