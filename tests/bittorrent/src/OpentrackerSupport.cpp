/*
 * Runs a real opentracker as a child process and talks to it with plain HTTP GETs over loopback.
 * The constructor writes the whitelist into a fresh temporary directory, settles the port and
 * forks; the destructor stops the child and removes the list and the directory. Construction does
 * not wait for the tracker, so WaitListening comes before the first announce. The readiness probe
 * and Scrape both go through Get, with the hash bytes percent-escaped.
 */
#include "OpentrackerSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "ListeningSocket.h"

namespace trackertest {

std::string Get(int aPort, const std::string& aTarget) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(uint16_t(aPort));
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    // HTTP/1.0 with no keep-alive: the tracker closing the connection marks the end of the answer
    // and ends the read loop.
    const std::string request = "GET " + aTarget + " HTTP/1.0\r\n\r\n";
    if (write(fd, request.data(), request.size()) == ssize_t(request.size())) {
      char buffer[4096];
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, size_t(n));
    }
  }
  close(fd);
  return answer;
}

std::string Escaped(const std::string& aBytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // Unsigned, so the shift gives 0 to 15 for bytes from 0x80 up too: 0x5a becomes %5A.
  for (unsigned char c : aBytes) {
    text += '%';
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

std::string Hex(const std::string& aBytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : aBytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

Opentracker::Opentracker(const std::vector<std::string>& aWhitelist, int aPort) : mWhitelist(aWhitelist) {
  char pattern[] = "/tmp/ovtracker-XXXXXX";
  mDir = mkdtemp(pattern);
  // It drops to "nobody" inside its chroot before it reads the list.
  chmod(mDir.c_str(), 0755);
  {
    // The enclosing block closes the stream, so the list is written out before the child starts.
    std::ofstream list(mDir + "/whitelist");
    for (const std::string& hash : aWhitelist) list << Hex(hash) << "\n";
  }
  chmod((mDir + "/whitelist").c_str(), 0644);
  mPort = aPort ? aPort : ovtest::UnusedLoopbackPort();
  const std::string port = std::to_string(mPort);
  mPid = fork();
  if (mPid == 0) {
    // The child leaves by _exit, which skips the exit handlers and stdio buffers it copied from
    // the test process.
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    // One port number serves both TCP and UDP; the list's path is the one seen from inside the
    // chroot at mDir.
    execl(kOpentracker, kOpentracker, "-i", "127.0.0.1", "-p", port.c_str(), "-P", port.c_str(), "-d", mDir.c_str(),
          "-w", "/whitelist", static_cast<char*>(nullptr));
    _exit(127);
  }
}

Opentracker::~Opentracker() {
  if (mPid > 0) {
    kill(mPid, SIGTERM);
    // Reaps the child, so the tracker is gone before its directory is removed.
    waitpid(mPid, nullptr, 0);
  }
  unlink((mDir + "/whitelist").c_str());
  rmdir(mDir.c_str());
}

bool Opentracker::WaitListening() {
  // It answers before it has read its whitelist: ready once a listed
  // torrent is accepted. The probing peer then leaves again.
  const std::string probe = mWhitelist.empty() ? std::string()
                                               : "/announce?info_hash=" + Escaped(mWhitelist.front()) +
                                                     "&peer_id=-XX0000-waitingready&port=1&uploaded=0&downloaded=0"
                                                     "&left=0&compact=1&event=";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (mWhitelist.empty()) {
      if (!Get(mPort, "/scrape").empty()) return true;
    } else if (Get(mPort, probe + "started").find("8:interval") != std::string::npos) {
      // Without this second announce the probing peer would still count in later scrapes.
      return Get(mPort, probe + "stopped").find("8:interval") != std::string::npos;
    }
    std::this_thread::yield();
  }
  return false;
}

std::string Opentracker::AnnounceURL() const { return "http://127.0.0.1:" + std::to_string(mPort) + "/announce"; }

std::string Opentracker::Scrape(const std::string& aInfoHash) const {
  return Get(mPort, "/scrape?info_hash=" + Escaped(aInfoHash));
}

}  // namespace trackertest
