/*
 * Opens TCP sockets on the loopback address through one helper that creates, binds and reads back
 * the port. The class goes on to listen and keeps the descriptor, while UnusedLoopbackPort closes
 * it and keeps only the number. Failing steps end in Fail, which throws.
 */
#include "ListeningSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace ovtest {

namespace {

sockaddr_in Loopback(uint16_t aPort) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(aPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

[[noreturn]] void Fail(int aFd, const char* aStep, uint16_t aPort) {
  // Saved first, since close may overwrite errno.
  const int error = errno;
  if (aFd >= 0) close(aFd);
  throw std::system_error(error, std::generic_category(),
                          std::string(aStep) + " on 127.0.0.1:" + std::to_string(aPort));
}

// A TCP socket bound to 127.0.0.1:aPort and the port it got.
int BoundSocket(uint16_t aPort, uint16_t* aBound) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail(fd, "socket", aPort);
  sockaddr_in address = Loopback(aPort);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) Fail(fd, "bind", aPort);
  socklen_t length = sizeof(address);
  // With port 0 the system chooses at bind, so the real number has to be asked for.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) Fail(fd, "getsockname", aPort);
  *aBound = ntohs(address.sin_port);
  return fd;
}

}  // namespace

ListeningSocket::ListeningSocket(int aBacklog, uint16_t aPort) {
  mFd = BoundSocket(aPort, &mPort);
  // The destructor does not run when a constructor throws, so Fail closes mFd.
  if (listen(mFd, aBacklog) != 0) Fail(mFd, "listen", mPort);
}

ListeningSocket::~ListeningSocket() { Close(); }

sockaddr_in ListeningSocket::Address() const { return Loopback(mPort); }

void ListeningSocket::Shutdown() { shutdown(mFd, SHUT_RDWR); }

void ListeningSocket::Close() {
  if (mFd >= 0) close(mFd);
  // Lets the destructor follow an explicit Close without closing a reused number.
  mFd = -1;
}

uint16_t UnusedLoopbackPort() {
  uint16_t port = 0;
  close(BoundSocket(0, &port));
  return port;
}

}  // namespace ovtest
