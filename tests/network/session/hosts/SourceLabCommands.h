// The session lab's commands for the source exchange (see
// SessionLabModule.cpp), on the lab's command thread:
//   srcfile                    a new stored File: "ok <id>"
//   srcadd <id> <name>         the source service's AddSource
//   srcnames <id>              "ok <count> <name>..." of the file's source cache
//   srcquery <id>              a provider of the file asks for a source; its
//                              answer is recorded
//   srcfound <n> <ms>          the answers: "<status hex> <name or ->"
#ifndef OV_TESTS_NETWORK_SESSION_HOSTS_SOURCELABCOMMANDS_H_
#define OV_TESTS_NETWORK_SESSION_HOSTS_SOURCELABCOMMANDS_H_

#include <sstream>
#include <string>

// False when aCommand is none of these.
bool OV_SourceLabCommand(const std::string& aCommand, std::istringstream& aIn, std::string& aAnswer);
// Before the module goes: drops the providers.
void OV_SourceLabShutdown();

#endif  // OV_TESTS_NETWORK_SESSION_HOSTS_SOURCELABCOMMANDS_H_
