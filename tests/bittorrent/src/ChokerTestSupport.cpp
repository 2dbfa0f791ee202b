/*
 * Test doubles and probes that let a choker run over real connections on fake streams. RunEvent
 * stands in for the event loop: it takes one posted event off the host's count and calls the
 * choker, which asks the host for connections and bitmaps. What the choker then sends lands in
 * each rig's output, and Written turns those bytes into words a test can compare. Tests steer a
 * run through the host's public fields, set before the event runs.
 */
#include "ChokerTestSupport.h"

namespace bttest {

nsCOMPtr<ovIBTBitmap> NewBitmap(std::initializer_list<PRUint32> aChunks) {
  nsRefPtr<ovBTBitmap> bitmap = new ovBTBitmap();
  bitmap->Init(PRUint64(kChunks) * kChunkSize, kChunkSize);
  for (PRUint32 chunk : aChunks) bitmap->SetChunkValid(chunk, PR_TRUE);
  nsCOMPtr<ovIBTBitmap> result = bitmap.get();
  return result;
}

void SetChunks(ovIBTBitmap* aBitmap, std::initializer_list<PRUint32> aChunks) {
  aBitmap->Clear();
  for (PRUint32 chunk : aChunks) aBitmap->SetChunkValid(chunk, PR_TRUE);
}

// Walks frames of a four-byte big-endian length followed by an id and payload. For example 00 00
// 00 05 04 00 00 00 03 has length 5 and id 4, and reads "have 3". Ids from 9 up print as "id" and
// the number.
std::string Describe(const std::string& aBytes) {
  static const char* const kNames[] = {"choke", "unchoke", "interested", "not-interested", "have",
                                       "bitfield", "request", "piece", "cancel"};
  std::string out;
  size_t pos = 0;
  while (pos + 4 <= aBytes.size()) {
    const auto byte = [&](size_t aAt) { return PRUint32(PRUint8(aBytes[aAt])); };
    const PRUint32 length = byte(pos) << 24 | byte(pos + 1) << 16 | byte(pos + 2) << 8 | byte(pos + 3);
    pos += 4;
    if (!out.empty()) out += ' ';
    if (length == 0) {
      out += "keep-alive";
      continue;
    }
    const PRUint32 id = byte(pos);
    out += id < 9 ? kNames[id] : "id" + std::to_string(id);
    if (id == 4 && pos + 5 <= aBytes.size()) {
      out += ' ' + std::to_string(byte(pos + 1) << 24 | byte(pos + 2) << 16 | byte(pos + 3) << 8 | byte(pos + 4));
    }
    pos += length;
  }
  // The position misses the end when fewer than four bytes remain or when the last length reaches
  // past the data.
  if (pos != aBytes.size()) out += " <torn>";
  return out;
}

ChokerHost::ChokerHost() : have(NewBitmap({})), region(NewBitmap({})) {}

std::vector<std::pair<std::string, nsRefPtr<ovBTPeerConnection>>> ChokerHost::ConnectionList() { return connections; }

nsresult ChokerHost::GetConnection(const nsACString& aPeerID, ovBTPeerConnection** aConnection) {
  const std::string key(nsCString(aPeerID).get());
  for (const auto& entry : connections) {
    // An entry whose connection is null counts as absent, even when its key matches.
    if (entry.first != key || !entry.second) continue;
    NS_ADDREF(*aConnection = entry.second);
    return NS_OK;
  }
  return NS_ERROR_NOT_AVAILABLE;
}

nsresult ChokerHost::GetHaveBitmap(ovIBTBitmap** aBitmap) {
  if (NS_FAILED(bitmapResult)) return bitmapResult;
  NS_ADDREF(*aBitmap = have);
  return NS_OK;
}

nsresult ChokerHost::GetRegionBitmap(ovIBTBitmap** aBitmap) {
  if (NS_FAILED(bitmapResult)) return bitmapResult;
  NS_ADDREF(*aBitmap = region);
  return NS_OK;
}

nsresult ChokerHost::PostCheckRoleEvent() {
  // The count is raised before the result is known, so a refused post takes it back below and the
  // next post is not taken for a double. posts counts refused ones too.
  if (outstanding.fetch_add(1) != 0) doublePosts.fetch_add(1);
  posts.fetch_add(1);
  if (NS_FAILED(postResult)) outstanding.fetch_sub(1);
  return postResult;
}

void ChokerHost::RoleChanged(PRUint32 aRole) { roles.push_back(aRole); }

WireRig& ChokerSwarm::Add(const std::string& aPeerID) {
  // The rigs are held by pointer, so the returned reference stays valid when later calls grow the
  // vector.
  rigs.push_back(std::make_unique<WireRig>());
  host.connections.emplace_back(aPeerID, rigs.back()->mConnection);
  return *rigs.back();
}

std::string ChokerSwarm::Written(size_t aPeer) {
  rigs[aPeer]->Pump();
  return Describe(rigs[aPeer]->mOut->Take());
}

nsresult ChokerSwarm::RunEvent() {
  // Taken off before the choker runs, so a post made during the run is not counted as double. At
  // zero it stays, and a test may run an event nobody posted.
  if (host.outstanding.load() > 0) host.outstanding.fetch_sub(1);
  return choker.OnCheckRoleEvent();
}

bool ChokerSwarm::MakeLeecher(std::initializer_list<PRUint32> aRegion) {
  SetChunks(host.region, aRegion);
  return NS_SUCCEEDED(RunEvent()) && choker.Role() == ovBTChoker::ROLE_LEECHER;
}

bool Interested(WireRig& aRig) {
  bool choked, interested, peerChoked, peerInterested;
  aRig.mConnection->GetChokeState(&choked, &interested, &peerChoked, &peerInterested);
  return interested;
}

bool Choked(WireRig& aRig) {
  bool choked, interested, peerChoked, peerInterested;
  aRig.mConnection->GetChokeState(&choked, &interested, &peerChoked, &peerInterested);
  return choked;
}

std::string Have(PRUint32 aChunk) { return Message(4, Word(aChunk)); }

}  // namespace bttest
