// The session lab's commands for sessions over UDP (see SessionLabModule.cpp),
// on the lab's command thread; the network's topics run on the main thread,
// as the product sends them:
//   discovered                 this host's setup gets 127.0.0.1 at the
//                              context's UDP port as its local and global UDP
//                              address; "ovelandi-network-discovered" goes out
//                              with the mutable setup, then the setup (with
//                              the port the context holds afterwards) becomes
//                              the context's: "ok <UDP port>"
//   workonline <0|1>           the context's SetWorkOnline; online answers once
//                              the context runs again
//   netrestart                 the context's Close, then Init with the same
//                              user and port, then offline and online again;
//                              answers once the context runs
//   transports                 the live connections with statistics kept
//                              (ovelandi.enable_transport_stats): one line
//                              "<fashion> <level> <peer id> <own port> <peer port>"
//                              each, then "end"
#ifndef OV_TESTS_NETWORK_SESSION_HOSTS_MFPLABCOMMANDS_H_
#define OV_TESTS_NETWORK_SESSION_HOSTS_MFPLABCOMMANDS_H_

#include <sstream>
#include <string>

// False when aCommand is none of these.
bool OV_MfpLabCommand(const std::string& aCommand, std::istringstream& aIn, std::string& aAnswer);

#endif  // OV_TESTS_NETWORK_SESSION_HOSTS_MFPLABCOMMANDS_H_
