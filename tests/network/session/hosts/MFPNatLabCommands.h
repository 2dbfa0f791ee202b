// The session lab's commands for MFP behind NAT routers (see
// SessionLabModule.cpp), on the lab's command thread:
//   natdiscover <stun server> <local address>  this host's local UDP address
//                              <local address>:<the context's UDP port>, a
//                              STUN discovery against <stun server> (plain
//                              message types), then "ovelandi-network-discovered"
//                              with this host's setup, which becomes the
//                              context's: "ok <status hex>"
//   udpsetup                   the context's setup: "ok <global UDP host:port>
//                              <accessible 0/1> <NAT type> <local UDP host:port>"
//   primeudp <peer> <global UDP host:port> <accessible 0/1> <NAT type> <local UDP host:port>
//                              the cached peer gets those UDP addresses and NAT type
#ifndef OV_TESTS_NETWORK_SESSION_HOSTS_MFPNATLABCOMMANDS_H_
#define OV_TESTS_NETWORK_SESSION_HOSTS_MFPNATLABCOMMANDS_H_

#include <sstream>
#include <string>

// False when aCommand is none of these.
bool OV_MFPNatLabCommand(const std::string& aCommand, std::istringstream& aIn, std::string& aAnswer);

#endif  // OV_TESTS_NETWORK_SESSION_HOSTS_MFPNATLABCOMMANDS_H_
