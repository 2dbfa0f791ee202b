#include "PrivateNetwork.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ovtest {
namespace {

// A new namespace has loopback down.
std::string BringLoopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + strerror(errno);
  struct ifreq request;
  memset(&request, 0, sizeof(request));
  strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string refusal;
  if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    refusal = std::string("SIOCGIFFLAGS lo: ") + strerror(errno);
  } else {
    request.ifr_flags |= IFF_UP;
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) refusal = std::string("SIOCSIFFLAGS lo: ") + strerror(errno);
  }
  close(fd);
  return refusal;
}

std::string EnterPrivateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
  return BringLoopbackUp();
}

// Before main: the process has one thread, so the threads started later
// (the module environment's among them) inherit the namespace.
const std::string gRefusal = EnterPrivateNetwork();

}  // namespace

const std::string& PrivateNetworkRefusal() { return gRefusal; }

}  // namespace ovtest
