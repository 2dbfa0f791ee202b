// The session lab's commands for the BitTorrent engine (see
// SessionLabModule.cpp), on the lab's command thread:
//   btwant <info hash hex> <size> <piece length> <piece hashes hex> [product]
//          a stored File of that torrent (one file whose own hash is the
//          info hash, a public tracker named, or none for "product": a
//          product torrent), its torrent context made and the whole file
//          its region of interest: "ok <path of its data>"
//   btpeer <contact id>    the context's AddAnonymousPeer (connect now), on
//                          the context's queue: "ok" or "error <code>"
//   btwait <ms>            waits until no byte is left to download:
//                          "ok <have chunks> <total chunks>" or
//                          "timeout <bytes left>"
//   btstatus               "ok left=<n> have=<n> known=<n> connected=<n>
//                          role=<TC status> status=<download status>"
//   btpath                 "ok <path>" of the file holding the data now
//   btnamed <peer id hex> <contact id>
//                          the context's AddPeer (a named peer, connect
//                          now), on the context's queue: "ok" or "error"
//   btproduct              the last btwant's torrent stored as a product
//                          torrent's (no tracker): a context made after
//                          the next start is product tracked
//   btopen <info hash hex> <size>
//                          the context of a stored torrent, the whole
//                          file its region: "ok"
//   btpeerid               "ok <hex>": the client's own peer id
//   btparticle <info hash hex> <size> <piece length> <piece hashes hex>
//          the File of btwant, and the BitTorrent instance the protocol
//          registrar gives for it bound and resumed as a downloader does
//          (its context is then the one btpeer, btwait, btpath use): "ok"
//   btparticlewait <ms>    waits for the instance's DOWNLOAD_IDLE: "ok
//                          idle=<n> status=<code> states=<code,...>" or
//                          "timeout states=<code,...>"
//   btcancel               the instance's Cancel: "ok <result>"
//   btdownload <.torrent path> <info hash hex>
//          a user's download: the torrent imported from its file: URI,
//          each File of it from the download manager (GetDownloader,
//          Resume); the context the downloads made is the one btpeer,
//          btwait, btpath use: "ok <files started>"
//   btreceive <status> <ms>
//          waits until every File the download started has
//          "ReceiveStatus" <status>: "ok <status>" or "timeout <last>"
//   btpaths                "ok<TAB><path><TAB>..." of the data of every File the
//                          download started, in the torrent's order
//   btdrop                 lets go of the context and its storage
#ifndef OV_TESTS_NETWORK_SESSION_HOSTS_TORRENTLABCOMMANDS_H_
#define OV_TESTS_NETWORK_SESSION_HOSTS_TORRENTLABCOMMANDS_H_

#include <sstream>
#include <string>

// False when aCommand is none of these.
bool OV_TorrentLabCommand(const std::string& aCommand, std::istringstream& aIn, std::string& aAnswer);
void OV_TorrentLabShutdown();

#endif  // OV_TESTS_NETWORK_SESSION_HOSTS_TORRENTLABCOMMANDS_H_
