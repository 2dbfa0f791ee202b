// A choker over real connections on fake streams: a host recording what
// the choker asks of it (posts, role changes), the torrent's have and
// region bitmaps of 20 chunks of 262144 bytes, and helpers that read back
// what each peer was sent. Free of gtest, so the fuzzers use it too.
#ifndef OV_TESTS_BITTORRENT_SRC_CHOKERTESTSUPPORT_H_
#define OV_TESTS_BITTORRENT_SRC_CHOKERTESTSUPPORT_H_

#include <atomic>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "WireTestSupport.h"
#include "bittorrent/src/ovBTBitmap.h"
#include "bittorrent/src/ovBTChoker.h"
#include "bittorrent/src/ovBTPeerConnection.h"
#include "bittorrent/src/ovBTStatistics.h"

namespace bttest {

constexpr PRUint32 kChunks = 20;
constexpr PRUint32 kChunkSize = 262144;
// The moment the cases are seen from, in seconds.
constexpr PRInt64 kBase = 1000000;

nsCOMPtr<ovIBTBitmap> NewBitmap(std::initializer_list<PRUint32> aChunks);
void SetChunks(ovIBTBitmap* aBitmap, std::initializer_list<PRUint32> aChunks);
// The messages of a byte run, one word each ("have 3", "keep-alive").
std::string Describe(const std::string& aBytes);
std::string Have(PRUint32 aChunk);
bool Interested(WireRig& aRig);
bool Choked(WireRig& aRig);

class ChokerHost final : public ovBTChokerHost {
 public:
  ChokerHost();
  bool IsClosing() override { return closing; }
  std::vector<std::pair<std::string, nsRefPtr<ovBTPeerConnection>>> ConnectionList() override;
  nsresult GetConnection(const nsACString& aPeerID, ovBTPeerConnection** aConnection) override;
  nsresult GetHaveBitmap(ovIBTBitmap** aBitmap) override;
  nsresult GetRegionBitmap(ovIBTBitmap** aBitmap) override;
  // Counts the posts; a second one while an event is outstanding counts
  // in doublePosts.
  nsresult PostCheckRoleEvent() override;
  void RoleChanged(PRUint32 aRole) override;

  bool closing = false;
  nsresult postResult = NS_OK;
  // Answered by both bitmap getters when it is a failure.
  nsresult bitmapResult = NS_OK;
  std::atomic<int> posts{0};
  std::atomic<int> outstanding{0};
  std::atomic<int> doublePosts{0};
  std::vector<PRUint32> roles;
  nsCOMPtr<ovIBTBitmap> have;
  nsCOMPtr<ovIBTBitmap> region;
  std::vector<std::pair<std::string, nsRefPtr<ovBTPeerConnection>>> connections;
};

struct ChokerSwarm {
  ~ChokerSwarm() {
    host.connections.clear();
    rigs.clear();
  }
  // A started connection under aPeerID, last in the table.
  WireRig& Add(const std::string& aPeerID);
  // What the peer was sent since the last look.
  std::string Written(size_t aPeer);
  // The posted CheckRole event runs.
  nsresult RunEvent();
  // The region set to aRegion and the event run: true when leecher.
  bool MakeLeecher(std::initializer_list<PRUint32> aRegion);

  ChokerHost host;
  ovBTChoker choker{&host};
  std::vector<std::unique_ptr<WireRig>> rigs;
};

}  // namespace bttest

#endif  // OV_TESTS_BITTORRENT_SRC_CHOKERTESTSUPPORT_H_
