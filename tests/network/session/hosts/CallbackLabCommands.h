// The session lab's commands for reaching a peer through its hub (see
// SessionLabModule.cpp), on the lab's command thread:
//   ownhub <hub>      this host's setup names <hub> as its rendezvous
//                     server (the hub whose "fwd" it takes); "ok"
//   primeat <peer> <host:port> <accessible 0/1> <hub or ->  the peer's
//                     cached structure at that address (local and global),
//                     no preferred mechanism, naming the hub when given
//   hostat <host:port> [accessible 0/1]  this host's setup at that
//                     address, accessible unless 0 is given
//   conntime <peer> <mechanism> <n>  n connections one after another, each
//                     timed from Connect until established at level 6 with
//                     the peer's certificate: "ok <µs>..."
// ("prefer" is the module's own, for every mechanism.)
// (A peer's tie to its hub is a tunnel kept open: "connections <hub> 1 mux".)
#ifndef OV_TESTS_NETWORK_SESSION_HOSTS_CALLBACKLABCOMMANDS_H_
#define OV_TESTS_NETWORK_SESSION_HOSTS_CALLBACKLABCOMMANDS_H_

#include <sstream>
#include <string>

// False when aCommand is none of these.
bool OV_CallbackLabCommand(const std::string& aCommand, std::istringstream& aIn, std::string& aAnswer);

#endif  // OV_TESTS_NETWORK_SESSION_HOSTS_CALLBACKLABCOMMANDS_H_
