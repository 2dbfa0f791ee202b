/*
 * Runs danted as a child process on a loopback port, with its configuration, log and pid file in a
 * scratch directory. Start tries up to five ports and returns true once a TCP connection succeeds.
 * Stop ends and reaps the child, then removes the directory, which a failed Start may leave behind
 * for it. mPid is positive only while there is a child to reap.
 */
#include "DanteServer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ListeningSocket.h"

// After the platform's own headers, which fix PRUnichar first.
#include "nsPRUnichar.h"
#include <prio.h>
#include <prnetdb.h>

namespace ovtest {

bool DanteServer::Start() {
  char pattern[] = "/tmp/ov-dante-XXXXXX";
  if (!mkdtemp(pattern)) {
    mError = "no scratch directory";
    return false;
  }
  mDir = pattern;
  for (int attempt = 0; attempt < 5; ++attempt) {
    // The port is merely unused at this moment and can be taken before danted binds it, hence the
    // retries.
    mPort = UnusedLoopbackPort();
    std::string conf = mDir + "/danted.conf";
    {
      // The inner block closes the stream, so the whole file is written out before the child reads
      // it.
      std::ofstream out(conf);
      out << "logoutput: " << mDir << "/danted.log\n"
          << "internal: 127.0.0.1 port = " << mPort << "\n"
          << "external: 127.0.0.1\n"
          << "clientmethod: none\nsocksmethod: none\n"
          << "user.privileged: root\nuser.unprivileged: nobody\n"
          << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
          << "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect }\n"
          << "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n";
    }
    mPid = fork();
    if (mPid == 0) {
      execlp("danted", "danted", "-f", conf.c_str(), "-N", "1", "-p", (mDir + "/danted.pid").c_str(),
             static_cast<char*>(nullptr));
      // Reached only if execlp fails; _exit skips the exit handlers and stdio buffers copied from
      // the parent.
      _exit(127);
    }
    if (mPid < 0) {
      mError = "fork failed";
      return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(mPid, &status, WNOHANG) == mPid) {
        // The child is reaped and its pid may be reused, so it must not be signalled later.
        mPid = -1;
        break;  // died, most likely the port was taken: try another
      }
      PRFileDesc* probe = PR_OpenTCPSocket(PR_AF_INET);
      PRNetAddr addr;
      PR_InitializeNetAddr(PR_IpAddrLoopback, PRUint16(mPort), &addr);
      bool up = probe && PR_Connect(probe, &addr, PR_MillisecondsToInterval(500)) == PR_SUCCESS;
      if (probe) PR_Close(probe);
      if (up) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still running after ten seconds without accepting: end it before the next attempt overwrites
    // mPid.
    if (mPid > 0) {
      kill(mPid, SIGTERM);
      int status = 0;
      waitpid(mPid, &status, 0);
      mPid = -1;
    }
  }
  mError = "danted did not come up (is dante-server installed?)";
  return false;
}

void DanteServer::Stop() {
  // The test also keeps -1 away from kill, which would signal every process it may reach.
  if (mPid > 0) {
    kill(mPid, SIGTERM);
    int status = 0;
    waitpid(mPid, &status, 0);
    mPid = -1;
  }
  if (!mDir.empty()) {
    // With an error_code, file errors do not throw, which matters because the destructor calls
    // Stop.
    std::error_code ignored;
    std::filesystem::remove_all(mDir, ignored);
    mDir.clear();
  }
}

}  // namespace ovtest
