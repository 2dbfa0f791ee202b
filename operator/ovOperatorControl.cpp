/*
 * Serves a local control socket that turns one-line requests into changes of the shared
 * ovOperatorModes. Start binds the socket, makes a wake-up pipe and starts the thread that runs
 * Serve. Serve takes one client at a time, collects its line, has Answer carry it out and writes
 * the reply back. Stop writes to the pipe, which both of Serve's waits watch, and frees the
 * descriptors only after the thread has ended. Stop must come between two calls of Start.
 */
#include "operator/ovOperatorControl.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "nsError.h"
#include "ovLog.h"

#define OV_LOG_MODULE "operator_control"

namespace {

constexpr size_t kMaxLine = 256;
// A client that sends nothing is dropped after this.
constexpr int kLineTimeoutMs = 5000;

// Accepts a whole decimal number from aLowest up to 366 days, which is 31622400 and so fits the
// PRInt32 the callers cast to. "60s" fails because strtol stops at the "s" and *end is not the
// terminator. aValue is written only on success.
bool ParseSeconds(const std::string& aText, long aLowest, long* aValue) {
  if (aText.empty() || aText.size() > 10) return false;
  char* end = nullptr;
  errno = 0;
  long value = strtol(aText.c_str(), &end, 10);
  if (errno || *end || value < aLowest || value > 366L * 86400) return false;
  *aValue = value;
  return true;
}

}  // namespace

ovOperatorControl::ovOperatorControl(std::shared_ptr<ovOperatorModes> aModes) : mModes(std::move(aModes)) {}

ovOperatorControl::~ovOperatorControl() { Stop(); }

nsresult ovOperatorControl::Start(const std::string& aPath) {
  sockaddr_un address{};
  // An equal length is refused too, as sun_path needs room for the terminating zero.
  if (aPath.empty() || aPath.size() >= sizeof(address.sun_path)) return NS_ERROR_INVALID_ARG;
  struct stat info {};
  // lstat does not follow a symbolic link, so a link counts as something other than a socket and
  // is left alone.
  if (lstat(aPath.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) return NS_ERROR_FILE_ALREADY_EXISTS;
    unlink(aPath.c_str());
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return NS_ERROR_FAILURE;
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, aPath.c_str(), aPath.size());
  // Only the stand-in's user may switch it.
  mode_t mask = umask(0177);
  int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  umask(mask);
  // The pipe comes last, so on any failure here only fd is left to close.
  if (bound != 0 || listen(fd, 8) != 0 || pipe2(mWake, O_CLOEXEC) != 0) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Cannot listen on the control socket %s: %s", aPath.c_str(),
                 strerror(errno));
    close(fd);
    return NS_ERROR_FAILURE;
  }
  mListen = fd;
  mPath = aPath;
  // Started last, because Serve reads mListen and mWake without a lock.
  mThread = std::thread([this] { Serve(); });
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Control socket %s", aPath.c_str());
  return NS_OK;
}

void ovOperatorControl::Stop() {
  // No running thread means Start never succeeded or Stop already ran.
  if (!mThread.joinable()) return;
  char byte = 0;
  while (write(mWake[1], &byte, 1) < 0 && errno == EINTR) {
  }
  // Joined before the descriptors are closed, so Serve cannot poll a closed number or one already
  // reused.
  mThread.join();
  close(mListen);
  close(mWake[0]);
  close(mWake[1]);
  mListen = mWake[0] = mWake[1] = -1;
  unlink(mPath.c_str());
}

std::string ovOperatorControl::Answer(const std::string& aLine) {
  std::istringstream in(aLine);
  std::string command, first, second, rest;
  in >> command >> first >> second;
  // A word that is not there stays empty, which the tests on first and second below rely on.
  // "maintenance 60" leaves second empty; a fourth word is refused here.
  if (in >> rest) return "error too many words";
  long seconds = 0;
  if (command == "maintenance" && second.empty() && ParseSeconds(first, 0, &seconds)) {
    mModes->SetMaintenance(PRInt32(seconds));
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Maintenance %s", seconds ? "on" : "off");
    return "ok maintenance " + std::to_string(seconds);
  }
  if (command == "dispersion" && second.empty() && ParseSeconds(first, -1, &seconds)) {
    mModes->SetReconnectDispersion(PRInt32(seconds));
    return "ok dispersion " + std::to_string(seconds);
  }
  if (command == "mode" && !second.empty()) {
    ovOperatorModes::Mode mode;
    if (second == "normal") {
      mode = ovOperatorModes::kNormal;
    } else if (second == "refuse") {
      mode = ovOperatorModes::kRefuse;
    } else if (second == "silent") {
      mode = ovOperatorModes::kSilent;
    } else {
      return "error unknown mode";
    }
    if (!mModes->SetMode(first, mode)) return "error unknown request kind";
    return "ok mode " + first + " " + second;
  }
  if (command == "status" && first.empty())
    return "ok maintenance " + std::to_string(mModes->Maintenance()) + " dispersion " +
           std::to_string(mModes->ReconnectDispersion());
  return "error unknown request";
}

void ovOperatorControl::Serve() {
  OV_LogNameThread("ovelandi.operator.control");
  for (;;) {
    pollfd waits[2] = {{mListen, POLLIN, 0}, {mWake[0], POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake-up byte is never read, so the pipe stays readable: a Stop that interrupts a client
    // below is seen again here and ends the loop.
    if (waits[1].revents) return;
    if (!(waits[0].revents & POLLIN)) continue;
    int client = accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string line;
    bool complete = false;
    while (!complete && line.size() <= kMaxLine) {
      pollfd one[2] = {{client, POLLIN, 0}, {mWake[0], POLLIN, 0}};
      // Timeout, error and Stop all leave the line incomplete, and the client is told so.
      if (poll(one, 2, kLineTimeoutMs) <= 0 || one[1].revents) break;
      char buffer[128];
      ssize_t n = read(client, buffer, sizeof(buffer));
      if (n <= 0) break;
      line.append(buffer, size_t(n));
      size_t end = line.find('\n');
      if (end != std::string::npos) {
        line.resize(end);
        complete = true;
      }
    }
    std::string answer;
    if (!complete) {
      answer = "error no request line";
    } else if (line.size() > kMaxLine || line.find('\0') != std::string::npos || line.find('\r') != std::string::npos) {
      answer = "error bad request line";
    } else {
      answer = Answer(line);
    }
    answer += "\n";
    ssize_t written = write(client, answer.data(), answer.size());
    (void)written;
    close(client);
  }
}
