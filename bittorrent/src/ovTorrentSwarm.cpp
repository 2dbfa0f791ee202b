#include "bittorrent/src/ovTorrentSwarm.h"

#include <new>

namespace {

// Jobs with nothing to do succeed, so a tick or a close goes through; packets and regions are
// refused, which tells the caller that nothing was taken on.
class EmptySwarm final : public ovTorrentSwarm {
 public:
  // Leaves the Transfer as it came: a freshly constructed one stays all zero with no data flowing.
  nsresult CollectTransfers(PRTime, Transfer&) override { return NS_OK; }
  PRUint32 KnownPeers() override { return 0; }
  PRUint32 Connections() override { return 0; }
  nsresult HasInterestedPeers(PRBool* aResult) override {
    *aResult = PR_FALSE;
    return NS_OK;
  }
  void StartOrphanCheck() override {}
  void PeersMaintenance() override {}
  void LeecherChoker() override {}
  void SeederChoker() override {}
  void ChunkMaintenance() override {}
  void RequestMoreData() override {}
  nsresult AddToTracker(bool) override { return NS_OK; }
  nsresult RemoveFromTracker() override { return NS_OK; }
  void DisconnectEveryPeer() override {}
  void ClearTables() override {}
  nsresult OnProductPacket(const nsACString&, ovIBencodedDictionary*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult AddRegionOfInterest(PRUint64, PRUint64) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult RemoveRegionOfInterest(PRUint64, PRUint64) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsresult OnValidityChanged(ovIDataValidity*, PRUint64, PRUint64, PRUint32) override { return NS_OK; }
};

}  // namespace

// Gives a null pointer when memory runs out, so the caller must test the result.
std::unique_ptr<ovTorrentSwarm> ovTorrentSwarm::CreateEmpty() {
  return std::unique_ptr<ovTorrentSwarm>(new (std::nothrow) EmptySwarm());
}
