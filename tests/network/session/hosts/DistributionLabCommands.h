// The session lab's commands for remote resource queries (see
// SessionLabModule.cpp), on the lab's command thread:
//   dcontact <common name> <relation|->  a stored Peer of that contact with
//                          that "RelationStatus": "ok <peer id>"
//   dmake <type> <name> <share with peer id|->
//                          a stored resource of that type and "Name" (the
//                          "ChatBody" of a ChatEvent; a File's extension
//                          is what follows the last "."), shared with that
//                          contact:
//                          "ok <id>"
//   dmany <n> <share with peer id>
//                          n stored Files "many-<i>.bin" shared with that
//                          contact: "ok"
//   dserve <0|1>           the service's SetServing: "ok"
//   dcap <n>               the answer cap setting: "ok"
//   dquery <identity> <type> <property|-> <operator> <value|-> <limit>
//                          QueryResources of that type with one condition
//                          (none for "-") and limit: "ok" or "error <code>"
//   dwait <seconds>        the last query's end: "ok <status> <count>
//                          <name,...|->" (names in arrival order) or
//                          "timeout <count>"
//   dhostile <peer id> <file id> <good name>
//                          this host answers queries itself from now on:
//                          one QueryResult of a Peer with the given id, a
//                          File with the given id, a ChatEvent and a new
//                          File named <good name>, one of an unknown query
//                          id, then QueryCompleted twice: "ok"
#ifndef OV_TESTS_NETWORK_SESSION_HOSTS_DISTRIBUTIONLABCOMMANDS_H_
#define OV_TESTS_NETWORK_SESSION_HOSTS_DISTRIBUTIONLABCOMMANDS_H_

#include <sstream>
#include <string>

// False when aCommand is none of these.
bool OV_DistributionLabCommand(const std::string& aCommand, std::istringstream& aIn, std::string& aAnswer);
void OV_DistributionLabShutdown();

#endif  // OV_TESTS_NETWORK_SESSION_HOSTS_DISTRIBUTIONLABCOMMANDS_H_
