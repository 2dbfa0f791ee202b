/*
 * Decides which peers to refuse after a chunk fails its hash check. Refusal covers the peer ID and
 * its known address, whichever of Refuse and SetAddress runs first, and IsRefused matches on
 * either.
 */
#include "bittorrent/src/ovBTBadPeerJudge.h"

#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

std::vector<std::string> ovBTBadPeerJudge::OnChunkFailed(const std::vector<std::string>& aDeliverers) {
  std::vector<std::string> refused;
  if (aDeliverers.empty()) return refused;
  // The set drops duplicates: A, A, B adds one failure each to A and B, while A, A makes A the
  // sole sender, refused at once.
  const std::set<std::string> involved(aDeliverers.begin(), aDeliverers.end());
  for (const std::string& peer : involved) {
    if (mRefusedIDs.count(peer)) continue;
    const bool soleSender = involved.size() == 1;
    const unsigned failures = ++mFailures[peer];
    if (soleSender || failures >= kFailingChunksToRefuse) {
      Refuse(peer);
      refused.push_back(peer);
    }
  }
  return refused;
}

void ovBTBadPeerJudge::SetAddress(const std::string& aPeerID, const std::string& aAddress) {
  if (aPeerID.empty() || aAddress.empty()) return;
  mAddresses[aPeerID] = aAddress;
  // A refused peer that turns up at a new address gets that one refused too.
  if (mRefusedIDs.count(aPeerID)) mRefusedAddresses.insert(aAddress);
}

void ovBTBadPeerJudge::Refuse(const std::string& aPeerID) {
  OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Refusing peer %s: it sent data that failed the hash check",
                 aPeerID.c_str());
  mRefusedIDs.insert(aPeerID);
  auto address = mAddresses.find(aPeerID);
  if (address != mAddresses.end()) mRefusedAddresses.insert(address->second);
}

bool ovBTBadPeerJudge::IsRefused(const std::string& aPeerID, const std::string& aAddress) const {
  return (!aPeerID.empty() && mRefusedIDs.count(aPeerID)) || (!aAddress.empty() && mRefusedAddresses.count(aAddress));
}
