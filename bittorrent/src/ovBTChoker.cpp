/*
 * Decides for one torrent which peers to show interest in, which to unchoke and which to close.
 * OnCheckRoleEvent compares the chunks held with the region wanted, switches between seeder and
 * leecher, announces completed chunks and withdraws interest that has lost its reason.
 * LeecherChoker and SeederChoker each sort the connections into a drop list and a ranked candidate
 * list, and ApplyChoking turns both into messages. mLock guards the pending flag and the list of
 * completed chunks; the handler lets go of it before it works on the peers.
 */
#include "bittorrent/src/ovBTChoker.h"

#include <algorithm>

#include "bittorrent/src/ovBTClock.h"
#include "bittorrent/src/ovBTPeerConnection.h"
#include "bittorrent/src/ovBTStatistics.h"
#include "nsDebug.h"
#include "ovBTErrors.h"
#include "ovIBTBitmap.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

namespace {

bool Contains(const std::vector<ovBTPeerConnection*>& aList, const ovBTPeerConnection* aConnection) {
  return std::find(aList.begin(), aList.end(), aConnection) != aList.end();
}

// Payload bytes per second over the last 10 s, up to now. A rate that
// cannot be read counts as 0: the sort needs a consistent order.
PRUint32 RateOf(ovBTPeerConnection* aConnection, bool aDownload) {
  nsRefPtr<ovBTStatistics> stats;
  nsresult rv = aDownload ? aConnection->GetPeersDownloadStatistics(getter_AddRefs(stats))
                          : aConnection->GetPeersUploadStatistics(getter_AddRefs(stats));
  // Missing statistics rank the peer last instead of failing the whole round.
  if (NS_FAILED(rv) || !stats) return 0;
  PRUint32 rate = 0;
  rv = stats->GetRate(ovBTChoker::kRateInterval, ovIBTStatistics::KIND_PAYLOAD, ovIBTStatistics::REFERENCE_NOW,
                      &rate);
  return NS_SUCCEEDED(rv) ? rate : 0;
}

// The aKeep fastest of aCandidates, highest rate first; equal rates keep
// connection order.
std::vector<ovBTPeerConnection*> Fastest(const std::vector<ovBTPeerConnection*>& aCandidates, bool aDownload,
                                         size_t aKeep) {
  // Each rate is read once, before sorting, so a value that changes meanwhile cannot upset the
  // comparison. With aKeep 2, the rates 5, 9, 5 leave the 9 and the first 5.
  std::vector<std::pair<PRUint32, ovBTPeerConnection*>> rated;
  rated.reserve(aCandidates.size());
  for (ovBTPeerConnection* connection : aCandidates) rated.emplace_back(RateOf(connection, aDownload), connection);
  std::stable_sort(rated.begin(), rated.end(), [](const auto& aLeft, const auto& aRight) {
    return aLeft.first > aRight.first;
  });
  if (rated.size() > aKeep) rated.resize(aKeep);
  std::vector<ovBTPeerConnection*> kept;
  kept.reserve(rated.size());
  for (const auto& entry : rated) kept.push_back(entry.second);
  return kept;
}

}  // namespace

ovBTChoker::ovBTChoker(ovBTChokerHost* aHost) : mHost(aHost) {}

void ovBTChoker::SetRole(PRUint32 aRole) {
  mRole = aRole;
  mHost->RoleChanged(aRole);
}

// Joins requests: while one event is waiting, further calls succeed without posting another. The
// lock is held over the post, so a handler on another thread cannot clear the flag before it is
// set here.
nsresult ovBTChoker::PostCheckRoleEvent() {
  ovMutexLock lock(mLock);
  if (mCheckRolePending) return NS_OK;
  nsresult rv = mHost->PostCheckRoleEvent();
  NS_ENSURE_SUCCESS(rv, rv);
  // Set only after a successful post; otherwise a failed post would block all later requests.
  mCheckRolePending = true;
  return NS_OK;
}

// Just queues the chunk. It is announced when OnCheckRoleEvent next runs, so that event has to be
// requested separately.
void ovBTChoker::ChunkValidated(PRUint32 aIndex) {
  ovMutexLock lock(mLock);
  mCompletedChunks.push_back(aIndex);
}

nsresult ovBTChoker::OnCheckRoleEvent() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Handling CheckRole event");
  {
    ovMutexLock lock(mLock);
    // Cleared before the work starts, so a request that arrives during the check posts a new event
    // instead of being lost.
    mCheckRolePending = false;
  }
  if (mHost->IsClosing()) return NS_OK;
  bool everyPeer = false;
  // Runs before the list is emptied: if it fails, the completed chunks stay queued for the next
  // event.
  nsresult rv = CheckRole(&everyPeer);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<PRUint32> completed;
  {
    ovMutexLock lock(mLock);
    // Taking the whole list at once lets the messages go out without the lock. Chunks added from
    // here on wait for the next event.
    completed.swap(mCompletedChunks);
  }
  for (PRUint32 index : completed) BroadcastHave(index);
  // A completed chunk can leave an interesting peer with nothing more to offer. The pass is
  // skipped when CheckRole has just gone over all the peers.
  if (!completed.empty() && !everyPeer) {
    rv = ReinvestigateInterestingPeers();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// The role follows from two counts: chunks in the region, and chunks in the region that are held.
// With 5 in the region and 4 of them held the role is leecher, whatever is held outside it. An
// empty region gives 0 on both sides and so counts as seeder.
nsresult ovBTChoker::CheckRole(bool* aEveryPeerInvestigated) {
  *aEveryPeerInvestigated = false;
  nsCOMPtr<ovIBTBitmap> region;
  nsresult rv = mHost->GetRegionBitmap(getter_AddRefs(region));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBTBitmap> have;
  rv = mHost->GetHaveBitmap(getter_AddRefs(have));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 regionChunks = 0;
  rv = region->GetNumberOfValidChunks(&regionChunks);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBTBitmap> held;
  // And changes the bitmap it is called on, so the host's region is cloned first.
  rv = region->Clone(getter_AddRefs(held));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = held->And(have);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 heldChunks = 0;
  rv = held->GetNumberOfValidChunks(&heldChunks);
  NS_ENSURE_SUCCESS(rv, rv);

  if (regionChunks == heldChunks) {
    // An unchanged role sends nothing and leaves the flag false, so the caller still looks at the
    // interesting peers.
    if (mRole == ROLE_SEEDER) return NS_OK;
    SetRole(ROLE_SEEDER);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Role switched to seeder, suspending every peer");
    rv = SuspendEveryPeer();
    NS_ENSURE_SUCCESS(rv, rv);
    // Every interest is withdrawn already; looking again would only send
    // a second not-interested while the first is still queued.
    *aEveryPeerInvestigated = true;
    return NS_OK;
  }
  if (mRole == ROLE_LEECHER) return NS_OK;
  // The role is set before the peers are visited, so the host hears of it ahead of the messages
  // that follow from it.
  SetRole(ROLE_LEECHER);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Role switched to leecher, reinvestigating every peer");
  rv = ReinvestigateEveryPeer();
  NS_ENSURE_SUCCESS(rv, rv);
  *aEveryPeerInvestigated = true;
  return NS_OK;
}

// Counts the chunks that are in the region, held by the peer and not held here. For have 1000,
// region 1110 and peer 1011, the inverted have is 0111; the region leaves 0110 and the peer 0010,
// so the count is 1.
nsresult ovBTChoker::WantedChunks(ovBTPeerConnection* aConnection, PRUint32* aCount) {
  *aCount = 0;
  nsCOMPtr<ovIBTBitmap> have;
  nsresult rv = mHost->GetHaveBitmap(getter_AddRefs(have));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBTBitmap> region;
  rv = mHost->GetRegionBitmap(getter_AddRefs(region));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBTBitmap> peer;
  rv = aConnection->GetBitmap(getter_AddRefs(peer));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBTBitmap> wanted;
  // Invert and And work in place, so they are run on a clone and the host's bitmap stays as it is.
  rv = have->Clone(getter_AddRefs(wanted));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = wanted->Invert();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = wanted->And(region);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = wanted->And(peer);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = wanted->GetNumberOfValidChunks(aCount);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Can only declare interest; withdrawing it is left to ReinvestigateInterestingPeers and
// SuspendEveryPeer. A peer without a connection is an error, while one with nothing to offer is a
// success.
nsresult ovBTChoker::InvestigatePeer(const nsACString& aPeerID) {
  const nsCString peerID(aPeerID);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Investigating peer %s", peerID.get());
  nsRefPtr<ovBTPeerConnection> connection;
  if (NS_FAILED(mHost->GetConnection(aPeerID, getter_AddRefs(connection))) || !connection) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Can't get connection of peer %s", peerID.get());
    return NS_ERROR_UNEXPECTED;
  }
  bool choked, interested, peerChoked, peerInterested;
  connection->GetChokeState(&choked, &interested, &peerChoked, &peerInterested);
  // Tested before the bitmaps are combined, which saves that work and avoids declaring interest
  // twice.
  if (interested) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "We are already interrested");
    return NS_OK;
  }
  PRUint32 wanted = 0;
  nsresult rv = WantedChunks(connection, &wanted);
  NS_ENSURE_SUCCESS(rv, rv);
  if (wanted == 0) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Peer has nothing interresting");
    return NS_OK;
  }
  rv = connection->Interested();
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Ending investigation of peer %s", peerID.get());
  return NS_OK;
}

nsresult ovBTChoker::ReinvestigatePeer(const nsACString& aPeerID) {
  if (mHost->IsClosing()) return OV_ERROR_BT_CLOSING;
  // With every chunk of the region held there is nothing to want, so outside the leecher role the
  // call succeeds without looking at the peer.
  if (mRole != ROLE_LEECHER) return NS_OK;
  nsresult rv = InvestigatePeer(aPeerID);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The counterpart of InvestigatePeer: visits the peers already marked interesting and withdraws
// interest where no wanted chunk is left. The first failing peer ends the pass.
nsresult ovBTChoker::ReinvestigateInterestingPeers() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Reinvestigating interesting peers");
  for (const auto& entry : mHost->ConnectionList()) {
    ovBTPeerConnection* connection = entry.second;
    if (!connection) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Can't get connection of peer %s", entry.first.c_str());
      continue;
    }
    if (connection->IsClosed()) continue;
    bool choked, interested, peerChoked, peerInterested;
    connection->GetChokeState(&choked, &interested, &peerChoked, &peerInterested);
    if (!interested) continue;
    PRUint32 wanted = 0;
    nsresult rv = WantedChunks(connection, &wanted);
    NS_ENSURE_SUCCESS(rv, rv);
    if (wanted > 0) continue;
    rv = connection->NotInterested();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Ending reinvestigation of peers");
  return NS_OK;
}

nsresult ovBTChoker::ReinvestigateEveryPeer() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Reinvestigating every peer");
  for (const auto& entry : mHost->ConnectionList()) {
    // Closed connections are left out here because InvestigatePeer does not test for them.
    if (entry.second && entry.second->IsClosed()) continue;
    // The length is passed along so that a peer id containing a zero byte is not cut short.
    nsresult rv = InvestigatePeer(nsDependentCString(entry.first.c_str(), PRUint32(entry.first.size())));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Reinvestigation of every peer ended");
  return NS_OK;
}

// Withdraws interest from the peers that have it and leaves their choke state alone; that is
// settled by the next choking round.
nsresult ovBTChoker::SuspendEveryPeer() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Suspending every peer");
  for (const auto& entry : mHost->ConnectionList()) {
    ovBTPeerConnection* connection = entry.second;
    if (!connection) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Can't get connection of peer %s", entry.first.c_str());
      continue;
    }
    if (connection->IsClosed()) continue;
    bool choked, interested, peerChoked, peerInterested;
    connection->GetChokeState(&choked, &interested, &peerChoked, &peerInterested);
    if (!interested) continue;
    nsresult rv = connection->NotInterested();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Suspension of every peer ended");
  return NS_OK;
}

nsresult ovBTChoker::BroadcastHave(PRUint32 aIndex) {
  for (const auto& entry : mHost->ConnectionList()) {
    ovBTPeerConnection* connection = entry.second;
    if (!connection) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Can't get connection of peer %s", entry.first.c_str());
      continue;
    }
    if (connection->IsClosed()) continue;
    // The result is not looked at, so one peer that cannot be told does not keep the news from the
    // others.
    connection->SendHave(aIndex);
  }
  return NS_OK;
}

// Walks the connections in list order. A peer in aDrop is closed even if it is also a candidate,
// candidates are unchoked, and the others share the optimistic slots until these run out and the
// rest are choked.
nsresult ovBTChoker::ApplyChoking(const ConnectionList& aConnections, const std::vector<ovBTPeerConnection*>& aDrop,
                                  const std::vector<ovBTPeerConnection*>& aCandidates) {
  PRUint32 optimistic = kOptimisticSlots;
  for (const auto& entry : aConnections) {
    ovBTPeerConnection* connection = entry.second;
    if (!connection) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Can't get connection of peer %s", entry.first.c_str());
      continue;
    }
    if (connection->IsClosed()) continue;
    nsresult rv = NS_OK;
    if (Contains(aDrop, connection)) {
      rv = connection->Close();
      NS_ENSURE_SUCCESS(rv, rv);
      continue;
    }
    bool choked, interested, peerChoked, peerInterested;
    connection->GetChokeState(&choked, &interested, &peerChoked, &peerInterested);
    // Messages are sent only where the state changes, so a peer that keeps its place hears
    // nothing.
    if (Contains(aCandidates, connection)) {
      if (choked) rv = connection->Unchoke();
    } else if (optimistic > 0) {
      if (choked) rv = connection->Unchoke();
      // A peer that wants nothing is unchoked without using up a slot. With one slot left and the
      // peers A not interested, B interested and C in that order, A and B are unchoked and C is
      // choked.
      if (peerInterested) --optimistic;
    } else if (!choked) {
      rv = connection->Choke();
    }
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ovBTChoker::LeecherChoker() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "LeecherChoker started");
  // A copy of the list, so that both passes and ApplyChoking work on the same connections even if
  // closing one changes the host's list.
  const ConnectionList connections = mHost->ConnectionList();
  std::vector<ovBTPeerConnection*> drop;
  std::vector<ovBTPeerConnection*> candidates;

  // Counts the rounds and lets the check run on every kRefusalCheckEvery-th one; a value of 3
  // would mean rounds 3, 6 and 9.
  if (++mRotationCounter >= kRefusalCheckEvery) {
    for (const auto& entry : connections) {
      ovBTPeerConnection* connection = entry.second;
      if (!connection || connection->IsClosed()) continue;
      bool choked, interested, peerChoked, peerInterested;
      connection->GetChokeState(&choked, &interested, &peerChoked, &peerInterested);
      // These peers want data from here but keep this side choked, so they are closed.
      if (peerChoked && peerInterested) drop.push_back(connection);
    }
    mRotationCounter = 0;
  }

  const PRTime now = ovBTClock::Get()->Now();
  // Both limits are strict: a piece exactly kRecentPiece old is no longer recent, while a packet
  // exactly kSilenceLimit old does not yet count as silence.
  const PRTime t30 = now - kRecentPiece;
  const PRTime t180 = now - kSilenceLimit;
  for (const auto& entry : connections) {
    ovBTPeerConnection* connection = entry.second;
    if (!connection) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Can't get connection of peer %s", entry.first.c_str());
      continue;
    }
    // Peers picked by the refusal check are passed over, so they are neither listed twice nor
    // ranked.
    if (connection->IsClosed() || Contains(drop, connection)) continue;
    bool choked, interested, peerChoked, peerInterested;
    connection->GetChokeState(&choked, &interested, &peerChoked, &peerInterested);
    // Silence is tested first, so a silent peer is dropped however interested it is.
    if (connection->GetLastPacketTime() < t180) {
      drop.push_back(connection);
    } else if (peerInterested && connection->GetLastPieceTime() > t30) {
      candidates.push_back(connection);
    }
  }
  // Ranks by download rate, so the regular slots go to the peers that deliver fastest. Interested
  // peers that miss out can still get an optimistic slot.
  candidates = Fastest(candidates, true, kLeecherSlots);

  nsresult rv = ApplyChoking(connections, drop, candidates);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "LeecherChoker ended");
  return NS_OK;
}

// Differs from LeecherChoker in that no pieces are expected: there is no refusal check and no test
// for a recent piece, and interest alone makes a candidate.
nsresult ovBTChoker::SeederChoker() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "SeederChoker started");
  const ConnectionList connections = mHost->ConnectionList();
  std::vector<ovBTPeerConnection*> drop;
  std::vector<ovBTPeerConnection*> candidates;
  const PRTime t180 = ovBTClock::Get()->Now() - kSilenceLimit;
  for (const auto& entry : connections) {
    ovBTPeerConnection* connection = entry.second;
    if (!connection) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Can't get connection of peer %s", entry.first.c_str());
      continue;
    }
    if (connection->IsClosed()) continue;
    bool choked, interested, peerChoked, peerInterested;
    connection->GetChokeState(&choked, &interested, &peerChoked, &peerInterested);
    if (connection->GetLastPacketTime() < t180) {
      drop.push_back(connection);
    } else if (peerInterested) {
      candidates.push_back(connection);
    }
  }
  // Ranks by upload rate, so the slots go to the peers that take data fastest. A newly interested
  // peer with a rate of 0 depends on a free place or an optimistic slot.
  candidates = Fastest(candidates, false, kSeederSlots);

  nsresult rv = ApplyChoking(connections, drop, candidates);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "SeederChoker ended");
  return NS_OK;
}
