// The session lab's commands for product torrents between hosts (see
// SessionLabModule.cpp), on the lab's command thread:
//   btappend <id> <ms>   the data appender run over the stored File <id>
//                        (every plug-in's information added, the
//                        BitTorrent generator among them), waited for:
//                        "ok <piece length> <piece hashes hex>" of the
//                        File's TorrentInfo, or "error ..."/"timeout"
//   btcopy <hash> <size> <piece length> <piece hashes hex> <source>
//                        a File of that "Hash" (text) and size with the
//                        TorrentInfo a sharer's appender gave it (no
//                        tracker), <source> in its source cache, then the
//                        download manager's GetDownloader and Resume:
//                        "ok <id>"; the torrent context the download made
//                        is the one btcopied reports on
//   btcopied             "ok downloaded=<bytes> known=<peers>": what that
//                        context received from BitTorrent peers
#ifndef OV_TESTS_NETWORK_SESSION_HOSTS_PRODUCTTORRENTLABCOMMANDS_H_
#define OV_TESTS_NETWORK_SESSION_HOSTS_PRODUCTTORRENTLABCOMMANDS_H_

#include <sstream>
#include <string>

// False when aCommand is none of these.
bool OV_ProductTorrentLabCommand(const std::string& aCommand, std::istringstream& aIn, std::string& aAnswer);
// Before the module goes: lets go of the context.
void OV_ProductTorrentLabShutdown();

#endif  // OV_TESTS_NETWORK_SESSION_HOSTS_PRODUCTTORRENTLABCOMMANDS_H_
