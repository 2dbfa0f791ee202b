// MObjSockaddr: a socket address block (IPv4 sockaddr_in of 16 bytes, or
// IPv6 sockaddr_in6 of 28 bytes) and its length. Equal and hashed by
// family, port and address only (the IPv6 flow information and scope do
// not count).
// Threads: not locked; its users lock it.
#ifndef OV_P2P_MFP_OBJECTS_MOBJSOCKADDR_H_
#define OV_P2P_MFP_OBJECTS_MOBJSOCKADDR_H_

#include <netinet/in.h>
#include <sys/socket.h>

#include "p2p/mfp/objects/MObjBase.h"

extern MObjType MObjSockaddrType;
extern MObjType MObjSockaddrAutoType;

#define MOBJ_SOCKADDR_MAX ((socklen_t)sizeof(struct sockaddr_in6))

struct MObjSockaddr {
  MObjBase base;
  socklen_t length;
  union {
    struct sockaddr sa;
    struct sockaddr_in in4;
    struct sockaddr_in6 in6;
    uint8_t bytes[MOBJ_SOCKADDR_MAX];
  } address;
};
struct MObjSockaddrAuto {
  MObjSockaddr sockaddr;
};

// Length 0 takes it from the family (16 for AF_INET, 28 for AF_INET6).
// Null for a null address, a length over 28 bytes, or one shorter than its
// family's block.
MObjSockaddr* MObjSockaddr_new(const struct sockaddr* address, socklen_t length);
MObjSockaddr* MObjSockaddrAuto_init(MObjSockaddrAuto* memory, const struct sockaddr* address, socklen_t length);
// The block's length for a family (0 for other families).
socklen_t MObjSockaddr_lengthForFamily(int family);

const struct sockaddr* MObjSockaddr_address(const MObjSockaddr* sockaddr);
socklen_t MObjSockaddr_length(const MObjSockaddr* sockaddr);

#endif  // OV_P2P_MFP_OBJECTS_MOBJSOCKADDR_H_
