// Which peers a torrent context refuses for its life because they sent
// data that failed its hash check: a peer that delivered every block of a
// failing chunk, or blocks of three failing chunks. Refused peers are known
// by peer id and by address, so a new connection under either is refused.
//
// Context thread only; no lock.
#ifndef OV_BITTORRENT_SRC_OVBTBADPEERJUDGE_H_
#define OV_BITTORRENT_SRC_OVBTBADPEERJUDGE_H_

#include <map>
#include <set>
#include <string>
#include <vector>

class ovBTBadPeerJudge {
 public:
  static constexpr unsigned kFailingChunksToRefuse = 3;

  // One failing chunk, with the peer that delivered each of its blocks.
  // Answers the peers refused by it (each at most once in its life).
  std::vector<std::string> OnChunkFailed(const std::vector<std::string>& aDeliverers);
  // Remembers the address of a peer id (from its connection) so that a
  // refusal covers both.
  void SetAddress(const std::string& aPeerID, const std::string& aAddress);
  bool IsRefused(const std::string& aPeerID, const std::string& aAddress) const;

 private:
  void Refuse(const std::string& aPeerID);

  std::map<std::string, unsigned> mFailures;
  std::map<std::string, std::string> mAddresses;
  std::set<std::string> mRefusedIDs;
  std::set<std::string> mRefusedAddresses;
};

#endif  // OV_BITTORRENT_SRC_OVBTBADPEERJUDGE_H_
