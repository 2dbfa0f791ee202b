// The "xudp" socket type: a platform socket transport of that type gets an
// IPv4 UDP socket. Stateless; any thread.
#ifndef OV_P2P_TCP_DIRECT_OVUDPSOCKETPROVIDER_H_
#define OV_P2P_TCP_DIRECT_OVUDPSOCKETPROVIDER_H_

#include "nsISocketProvider.h"

class ovUdpSocketProvider final : public nsISocketProvider {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSISOCKETPROVIDER
  ovUdpSocketProvider() = default;

 private:
  ~ovUdpSocketProvider() = default;
};

#endif  // OV_P2P_TCP_DIRECT_OVUDPSOCKETPROVIDER_H_
