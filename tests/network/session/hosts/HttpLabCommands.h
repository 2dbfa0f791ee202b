// The session lab's commands for data transfer over HTTP (see
// SessionLabModule.cpp), on the lab's command thread:
//   httppublish <hash> <size>       a published, complete File of <size>
//                                   bytes (byte i is (131 i + 7) mod 251)
//                                   whose "Hash" is the text <hash>:
//                                   "ok <id> <path of its data>"
//   httpfile <hash> <size>          a File of that hash, not downloading:
//                                   "ok <id>"
//   httpget <id> <source>           <source> into its source cache and its
//                                   download enqueued
//   httpwant <hash> <size> <source> httpfile, then httpget: "ok <id>"
//   httpwait <id> <status> <ms>     waits for "ReceiveStatus" <status>:
//                                   "ok <status>" or "timeout <status>"
//   httprun <id> <ms>               waits for "ReceiveStatus" 1024, enqueuing
//                                   the download again whenever it stopped:
//                                   "ok 1024 resumes=<n>" or "timeout ..."
//   httpmark <id> <offset> <length> marks bytes present in the file's map
//   httpsave <id>                   saves the file's validity map now:
//                                   "ok <validated bytes it holds at least>"
//   httppath <id>                   "ok <path>" of the file's data
//   httpvalid <id>                  "ok <bytes> <offset>:<length>..." of the
//                                   file's present runs
//   httprestart                     the download manager's restart of the
//                                   stored downloads (as at network-up)
//   httpstate <id>                  "ok <status>" of the download itself
//   httpversion <peer> <version>    the version the peer announced, as its
//                                   host information holds it
//   httplisten                      records the upload manager's notices
//   httpuploads                     "ok start=<n> progress=<n> stop=<n>"
#ifndef OV_TESTS_NETWORK_SESSION_HOSTS_HTTPLABCOMMANDS_H_
#define OV_TESTS_NETWORK_SESSION_HOSTS_HTTPLABCOMMANDS_H_

#include <sstream>
#include <string>

// False when aCommand is none of these.
bool OV_HttpLabCommand(const std::string& aCommand, std::istringstream& aIn, std::string& aAnswer);
void OV_HttpLabShutdown();

#endif  // OV_TESTS_NETWORK_SESSION_HOSTS_HTTPLABCOMMANDS_H_
