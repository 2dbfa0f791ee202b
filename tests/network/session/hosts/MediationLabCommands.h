// The session lab's commands for mediated MFP set-up (see
// SessionLabModule.cpp), on the lab's command thread:
//   mregister                  the mediating service joins the protocol server
//   rendezvous <hub>           this host's setup names <hub> as its
//                              rendezvous server
//   mediate <responder> <port> <version> <tag hex>  the mediating service's
//                              Mediate towards the cached responder, the hello's
//                              address 127.0.0.1:<port>; "ok <status hex>" once
//                              finished, or the failure Mediate returned
//   mraw <peer> <mechanism> <cmd> <port> <tag hex> [tagSize]  a conversation by
//                              hand: the identifier and {"cmd": <cmd>, the hello
//                              keys (tagSize as given)} on a connection to <peer>;
//                              "ok stat <res hex>" or "ok closed <status hex>"
#ifndef OV_TESTS_NETWORK_SESSION_HOSTS_MEDIATIONLABCOMMANDS_H_
#define OV_TESTS_NETWORK_SESSION_HOSTS_MEDIATIONLABCOMMANDS_H_

#include <sstream>
#include <string>

// False when aCommand is none of these.
bool OV_MediationLabCommand(const std::string& aCommand, std::istringstream& aIn, std::string& aAnswer);

#endif  // OV_TESTS_NETWORK_SESSION_HOSTS_MEDIATIONLABCOMMANDS_H_
