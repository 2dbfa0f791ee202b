/*
 * Chooses the next block to ask a peer for, feeds received blocks to the chunks in download and
 * reads stored blocks back out. Three bitmaps mirror the storage's validity map and are re-read by
 * OnValidityChanged; the fourth, the region, is flattened from per-chunk counts.
 * GetNextDataRequest combines them with the peer's own bitmap and enters new chunks in mChunks.
 * Chunks report back through OnRequestEvent and OnChunkEvent, which keep the request counts and
 * the table in step. A chunk that leaves is followed by a re-read of its state, and that may start
 * the next orphan check.
 */
#include "bittorrent/src/ovBTPieceSelector.h"

#include <algorithm>
#include <memory>
#include <new>

#include "bittorrent/src/ovBTBitmap.h"
#include "bittorrent/src/ovBTIntMap.h"
#include "core/src/ovStreamUtils.h"
#include "nsDebug.h"
#include "nsISeekableStream.h"
#include "ovBTErrors.h"
#include "ovLog.h"
#include "security/src/ovNSSUtils.h"

#define OV_LOG_MODULE "bittorrent"

namespace {

// A null bitmap or a failed lookup reads as not set, so callers pass over the chunk.
bool IsSet(ovIBTBitmap* aBitmap, PRUint32 aIndex) {
  PRBool valid = PR_FALSE;
  return aBitmap && NS_SUCCEEDED(aBitmap->IsChunkValid(aIndex, &valid)) && valid;
}

PRUint32 ValidCount(ovIBTBitmap* aBitmap) {
  PRUint32 count = 0;
  if (NS_FAILED(aBitmap->GetNumberOfValidChunks(&count))) return 0;
  return count;
}

}  // namespace

NS_IMETHODIMP_(nsrefcnt) ovBTPieceSelector::AddRef() { return ++mRefs; }

NS_IMETHODIMP_(nsrefcnt) ovBTPieceSelector::Release() {
  const nsrefcnt left = --mRefs;
  if (left == 0) delete this;
  return left;
}

// The local reference frees the selector if Init fails, and *aResult is written on success alone.
// The caller then owns that one reference.
nsresult ovBTPieceSelector::Create(ovBTSelectorHost* aHost, ovIDataValidity* aMap, PRUint32 aPieceLength,
                                   ovIBTSupermap* aSupermap, ovBTPieceSelector** aResult) {
  NS_ENSURE_NO_OBJECT;
  NS_ENSURE_TRUE(aHost && aMap && aSupermap && aResult, NS_ERROR_INVALID_ARG);
  // Init and ChunkRange divide by this length.
  NS_ENSURE_TRUE_LOGGED(aPieceLength > 0, "chunkSize > 0", NS_ERROR_FAILURE);
  nsRefPtr<ovBTPieceSelector> selector = new (std::nothrow) ovBTPieceSelector(aHost, aMap, aPieceLength, aSupermap);
  NS_ENSURE_TRUE(selector, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = selector->Init();
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = selector.forget().take();
  return NS_OK;
}

nsresult ovBTPieceSelector::Init() {
  nsresult rv = mMap->GetLength(&mTotal);
  NS_ENSURE_SUCCESS(rv, rv);
  // Rounds up so that a short last chunk counts: 100 bytes in chunks of 32 give 131 / 32 = 4, the
  // last holding 4 bytes.
  mChunkCount = PRUint32((mTotal + mPieceLength - 1) / mPieceLength);
  const PRUint32 states[] = {ovIDataValidity::STATE_VALIDATED, ovIDataValidity::STATE_FREE,
                             ovIDataValidity::STATE_DOWNLOADED};
  // Paired by position with the states above; both lists must keep the same order.
  nsCOMPtr<ovIBTBitmap>* bitmaps[] = {&mHaveBitmap, &mFreeBitmap, &mOrphanBitmap};
  for (size_t i = 0; i < 3; ++i) {
    nsRefPtr<ovBTBitmap> bitmap = new (std::nothrow) ovBTBitmap();
    NS_ENSURE_TRUE(bitmap, NS_ERROR_OUT_OF_MEMORY);
    rv = bitmap->Init(mTotal, mPieceLength);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = bitmap->InitFromValidity(mMap, states[i]);
    NS_ENSURE_SUCCESS(rv, rv);
    *bitmaps[i] = bitmap.get();
  }
  nsRefPtr<ovBTIntMap> refs = new (std::nothrow) ovBTIntMap();
  NS_ENSURE_TRUE(refs, NS_ERROR_OUT_OF_MEMORY);
  rv = refs->Init(mChunkCount);
  NS_ENSURE_SUCCESS(rv, rv);
  mChunkRefMap = refs.get();
  // GetNextDataRequest hands mRegionBitmap to And, so it must exist before the first region is
  // added.
  return RebuildRegion();
}

// Shorter for the last chunk and 0 past the end. With 100 bytes in chunks of 32, index 3 starts at
// 96 and gives 4, index 4 starts at 128 and gives 0.
PRUint32 ovBTPieceSelector::ChunkLength(PRUint32 aIndex) const {
  const PRUint64 start = PRUint64(aIndex) * mPieceLength;
  if (start >= mTotal) return 0;
  return PRUint32(std::min<PRUint64>(mPieceLength, mTotal - start));
}

// Turns a byte range into inclusive chunk numbers. Empty ranges, ranges whose end wraps in 64 bits
// and ranges that start past the last chunk give false; an end beyond the torrent is cut to the
// last chunk. A torrent of no chunks fails the start test, so mChunkCount - 1 cannot wrap.
bool ovBTPieceSelector::ChunkRange(PRUint64 aOffset, PRUint64 aLength, PRUint32* aFirst, PRUint32* aLast) const {
  if (aLength == 0) return false;
  const PRUint64 end = aOffset + aLength;
  if (end < aOffset) return false;
  const PRUint64 first = aOffset / mPieceLength;
  PRUint64 last = end / mPieceLength;
  // The end is exclusive, so on a boundary the next chunk holds none of the range. For chunks of
  // 32, offset 30 and length 34 end at 64: 64 / 32 = 2 goes down to 1, giving chunks 0 and 1.
  if (end % mPieceLength == 0) --last;
  if (first >= mChunkCount) return false;
  *aFirst = PRUint32(first);
  *aLast = PRUint32(std::min<PRUint64>(last, mChunkCount - 1));
  return true;
}

// The new bitmap is stored only on success; after a failure the former region stays in use.
nsresult ovBTPieceSelector::RebuildRegion() {
  nsCOMPtr<ovIBTBitmap> region;
  nsresult rv = mChunkRefMap->GetFlatBitmap(1, 0xFFFFFFFF, getter_AddRefs(region));
  NS_ENSURE_SUCCESS(rv, rv);
  mRegionBitmap = region;
  return NS_OK;
}

// Regions are counted, so a chunk shared by two of them stays of interest until both are removed.
// A length of 0 succeeds and changes nothing.
nsresult ovBTPieceSelector::AddRegionOfInterest(PRUint64 aOffset, PRUint64 aLength) {
  PRUint32 first = 0, last = 0;
  if (!ChunkRange(aOffset, aLength, &first, &last)) return aLength == 0 ? NS_OK : NS_ERROR_INVALID_ARG;
  nsresult rv = mChunkRefMap->IncrementRange(first, last);
  NS_ENSURE_SUCCESS(rv, rv);
  return RebuildRegion();
}

// Takes the same offset and length as the earlier add, or the counts no longer match the regions
// still wanted.
nsresult ovBTPieceSelector::RemoveRegionOfInterest(PRUint64 aOffset, PRUint64 aLength) {
  PRUint32 first = 0, last = 0;
  if (!ChunkRange(aOffset, aLength, &first, &last)) return aLength == 0 ? NS_OK : NS_ERROR_INVALID_ARG;
  nsresult rv = mChunkRefMap->DecrementRange(first, last);
  if (NS_FAILED(rv)) return rv;
  return RebuildRegion();
}

nsresult ovBTPieceSelector::OnValidityChanged(PRUint64 aOffset, PRUint64 aLength) {
  PRUint32 first = 0, last = 0;
  if (ChunkRange(aOffset, aLength, &first, &last)) {
    for (PRUint32 i = first; i <= last; ++i) {
      PRUint32 state = 0;
      nsresult rv = mMap->GetPieceState(mPieceLength, i, &state);
      NS_ENSURE_SUCCESS(rv, rv);
      // One state sets all three bits, so a chunk is in at most one of these bitmaps, and a state
      // that none of them stands for clears it from all.
      mHaveBitmap->SetChunkValid(i, state == ovIDataValidity::STATE_VALIDATED);
      mFreeBitmap->SetChunkValid(i, state == ovIDataValidity::STATE_FREE);
      mOrphanBitmap->SetChunkValid(i, state == ovIDataValidity::STATE_DOWNLOADED);
    }
  }
  // Runs even when the range was empty or out of bounds, since OnChunkEvent relies on this call to
  // move on to the next orphan.
  StartOrphanCheck();
  return NS_OK;
}

// Does nothing while one orphan is being checked or after Close. Failures are not reported; the
// next validity change tries again.
void ovBTPieceSelector::StartOrphanCheck() {
  if (mOrphanBeingChecked != -1 || mDownloadError == OV_ERROR_BT_CLOSING) return;
  nsCOMPtr<ovIBTBitmap> orphans;
  if (NS_FAILED(mOrphanBitmap->Clone(getter_AddRefs(orphans)))) return;
  // A chunk in download waits for its own check.
  for (const auto& entry : mChunks) orphans->SetChunkValid(entry.first, PR_FALSE);
  if (ValidCount(orphans) == 0) return;
  PRUint32 pick = 0;
  if (NS_FAILED(orphans->GetRandomValidChunk(&pick))) return;
  mOrphanBeingChecked = pick;
  nsRefPtr<ovBTChunk> chunk = new (std::nothrow) ovBTChunk();
  if (!chunk || NS_FAILED(chunk->Init(pick, true, this))) {
    // Without this the failed pick would block all later orphan checks.
    mOrphanBeingChecked = -1;
    return;
  }
  mOrphanChunk = chunk;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Orphaned chunk number %u started checking", unsigned(pick));
}

nsresult ovBTPieceSelector::GetNextDataRequest(const std::string& aPeerID, ovBTBlock* aBlock) {
  NS_ENSURE_TRUE_LOGGED(aBlock, "aDataRequest", NS_ERROR_INVALID_ARG);
  // Set by a storage failure or by Close; from then on no peer is given a block.
  if (NS_FAILED(mDownloadError)) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<ovIBTBitmap> peerBitmap;
  nsresult rv = mHost->GetPeerBitmap(aPeerID, getter_AddRefs(peerBitmap));
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Can't get connection of peer %s !!!", aPeerID.c_str());
    return NS_ERROR_FAILURE;
  }
  // A copy, because And changes the bitmap it is called on and mFreeBitmap must keep its free
  // chunks.
  nsCOMPtr<ovIBTBitmap> candidates;
  rv = mFreeBitmap->Clone(getter_AddRefs(candidates));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = candidates->And(mRegionBitmap);
  NS_ENSURE_SUCCESS(rv, rv);
  const PRUint32 freeInRegion = ValidCount(candidates);
  // Counts free chunks of the whole region, not just those this peer has: a single free chunk that
  // the peer lacks still holds this at one pass. The pass is the outer loop below, so all the
  // peer's chunks are tried at pass 1 before one is tried at pass 2.
  const PRUint32 passes = freeInRegion > 0 ? 1 : 3;
  const nsCString peer(aPeerID.c_str());
  // The table may change under a report: walk a copy of its numbers.
  const std::vector<PRUint32> numbers = ChunkNumbers();
  for (PRUint32 pass = 1; pass <= passes; ++pass) {
    for (PRUint32 n : numbers) {
      if (!IsSet(peerBitmap, n)) continue;
      // Holds the chunk through the call even if a report takes it out of the table.
      nsRefPtr<ovBTChunk> chunk = ChunkAt(n);
      if (!chunk) continue;
      if (NS_SUCCEEDED(chunk->GetRequest(peer, pass, aBlock))) return NS_OK;
    }
  }
  if (freeInRegion == 0) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "No free chunk in ROI available");
    return NS_ERROR_NOT_AVAILABLE;
  }
  // Narrowed to the peer only now, as the count above had to cover the region as a whole.
  rv = candidates->And(peerBitmap);
  NS_ENSURE_SUCCESS(rv, rv);
  if (ValidCount(candidates) == 0) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "No futher chunk in ROI available by this peer");
    return NS_ERROR_NOT_AVAILABLE;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Creating new chunk");
  PRUint32 n = 0;
  rv = mSupermap->GetRarestChunk(candidates, &n);
  NS_ENSURE_SUCCESS(rv, rv);
  nsRefPtr<ovBTChunk> chunk = new (std::nothrow) ovBTChunk();
  NS_ENSURE_TRUE_LOGGED(chunk, "newChunk", NS_ERROR_OUT_OF_MEMORY);
  // The chunk enters mChunks only after Init succeeds, so a failure leaves the table and the free
  // bitmap as they were.
  rv = chunk->Init(n, false, this);
  if (rv == NS_ERROR_NOT_AVAILABLE) return rv;
  NS_ENSURE_SUCCESS(rv, rv);
  mChunks[n] = chunk;
  // Hooked now: no longer free.
  mFreeBitmap->SetChunkValid(n, PR_FALSE);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Added chunk number %u", unsigned(n));
  return chunk->GetRequest(peer, 1, aBlock);
}

// Looks in mChunks alone: a block for an orphan under check, or for a chunk already removed, is
// turned down as an invalid piece.
nsresult ovBTPieceSelector::SetData(const std::string& aPeerID, const ovBTBlock& aBlock, nsIInputStream* aInput) {
  NS_ENSURE_TRUE_LOGGED(aInput, "aInput", NS_ERROR_INVALID_ARG);
  nsRefPtr<ovBTChunk> chunk = ChunkAt(aBlock.mIndex);
  if (!chunk) return OV_ERROR_BT_INVALID_PIECE;
  nsresult rv = chunk->SetData(nsCString(aPeerID.c_str()), aBlock, aInput);
  if (NS_SUCCEEDED(rv)) return NS_OK;
  // Both codes mean the chunk did not take this block, so the download goes on; other errors are
  // laid to the storage.
  if (rv == OV_ERROR_BT_INVALID_PIECE || rv == NS_ERROR_NOT_AVAILABLE) return OV_ERROR_BT_INVALID_PIECE;
  // The storage refused the bytes: asking for more would only repeat it.
  if (NS_SUCCEEDED(mDownloadError)) {
    // The first error stays, which is why the host is told once. It is set before that call, so a
    // request made from inside it is already refused.
    mDownloadError = rv;
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Storage refused a block (0x%08x); download stopped", unsigned(rv));
    mHost->OnDownloadFailed(rv);
  }
  return rv;
}

nsresult ovBTPieceSelector::GetData(nsIOutputStream* aOutput, const ovBTBlock& aBlock) {
  NS_ENSURE_TRUE_LOGGED(aOutput, "aOutput", NS_ERROR_INVALID_ARG);
  // Only checked data of a chunk we have, inside that chunk.
  if (aBlock.mIndex >= mChunkCount || !IsSet(mHaveBitmap, aBlock.mIndex) || aBlock.mLength == 0 ||
      PRUint64(aBlock.mOffset) + aBlock.mLength > ChunkLength(aBlock.mIndex)) {
    return NS_ERROR_NOT_AVAILABLE;
  }
  nsCOMPtr<nsIInputStream> input;
  nsresult rv = mHost->GetInputStream(getter_AddRefs(input));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(input);
  NS_ENSURE_TRUE_LOGGED(seekable, "seekable", NS_ERROR_NO_INTERFACE);
  // The index is widened before multiplying: chunk 5000 of 1048576 bytes starts at 5242880000,
  // beyond 32 bits.
  rv = seekable->Seek(nsISeekableStream::NS_SEEK_SET, PRInt64(PRUint64(aBlock.mIndex) * mPieceLength + aBlock.mOffset));
  NS_ENSURE_SUCCESS(rv, rv);
  // The check above bounds this size by the chunk length. The block is read in full before
  // writing, so a failed read puts nothing into aOutput.
  std::unique_ptr<PRUint8[]> bytes(new (std::nothrow) PRUint8[aBlock.mLength]);
  NS_ENSURE_TRUE_LOGGED(bytes, "bytes", NS_ERROR_OUT_OF_MEMORY);
  PRUint32 read = 0;
  rv = OV_ReadExactly(input, bytes.get(), aBlock.mLength, &read);
  NS_ENSURE_SUCCESS(rv, rv);
  // The buffer starts uninitialised, so a short read must not reach the peer.
  NS_ENSURE_TRUE_LOGGED(read == aBlock.mLength, "length == w", NS_ERROR_FAILURE);
  rv = OV_WriteAll(aOutput, bytes.get(), aBlock.mLength);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

void ovBTPieceSelector::OnPeerStopped(const std::string& aPeerID) {
  const nsCString peer(aPeerID.c_str());
  for (PRUint32 n : ChunkNumbers()) {
    nsRefPtr<ovBTChunk> chunk = ChunkAt(n);
    if (chunk) chunk->RemovePeer(peer);
  }
}

// Expires old requests and makes sure each chunk is labelled with a peer that can supply it. The
// present label is kept while its peer is connected and usable; otherwise the first usable peer
// that has the chunk takes over, and a chunk without one is dropped.
nsresult ovBTPieceSelector::ChunkMaintenance() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Chunk maintanance started (%d chunks active)", int(mChunks.size()));
  const std::vector<PRUint32> numbers = ChunkNumbers();
  for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) {
    nsRefPtr<ovBTChunk> chunk = ChunkAt(*it);
    if (!chunk) return NS_ERROR_FAILURE;
    PRUint32 status = 0;
    nsresult rv = chunk->GetStatus(&status);
    NS_ENSURE_SUCCESS(rv, rv);
    // The hash check needs no peer, so the chunk must not be dropped for want of one.
    if (status == ovBTChunk::STATUS_WAITING_FOR_CHECK) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Skipping chunk number %u because it's waiting for hash check",
                  unsigned(*it));
      continue;
    }
    rv = chunk->ExpireRequests();
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString label;
    chunk->GetLabel(label);
    const std::vector<std::string> peers = mHost->ConnectedPeers();
    const std::string current(label.get());
    if (!current.empty() && std::find(peers.begin(), peers.end(), current) != peers.end() &&
        mHost->CanDownloadFrom(current)) {
      continue;
    }
    bool kept = false;
    for (const std::string& peer : peers) {
      if (!mHost->CanDownloadFrom(peer)) continue;
      nsCOMPtr<ovIBTBitmap> bitmap;
      if (NS_FAILED(mHost->GetPeerBitmap(peer, getter_AddRefs(bitmap)))) {
        OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Can't get connection of peer %s !!!", peer.c_str());
        continue;
      }
      if (!IsSet(bitmap, *it)) continue;
      chunk->SetLabel(nsCString(peer.c_str()));
      kept = true;
      break;
    }
    if (!kept) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Removing chunk number %u because no active peer have it", unsigned(*it));
      // The order matters: the chunk leaves the table and is released first, so that the state
      // read afterwards is the one its blocks are left in and the orphan check no longer skips it.
      mChunks.erase(*it);
      chunk = nullptr;  // releasing it frees its blocks in the storage
      OnValidityChanged(PRUint64(*it) * mPieceLength, ChunkLength(*it));
    }
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Chunk maintanance finished (%d chunks active)", int(mChunks.size()));
  return NS_OK;
}

// The chunks move into locals that die at the return, when the members are already empty and the
// closing error is set. A call back from a dying chunk thus finds an empty table and cannot start
// an orphan check.
void ovBTPieceSelector::Close() {
  std::map<PRUint32, nsRefPtr<ovBTChunk>> chunks;
  chunks.swap(mChunks);
  nsRefPtr<ovBTChunk> orphan = mOrphanChunk.forget();
  mOrphanBeingChecked = -1;
  mDownloadError = OV_ERROR_BT_CLOSING;
}

// Ascending, as the map is ordered; this gives GetNextDataRequest its chunk order.
std::vector<PRUint32> ovBTPieceSelector::ChunkNumbers() const {
  std::vector<PRUint32> numbers;
  for (const auto& entry : mChunks) numbers.push_back(entry.first);
  return numbers;
}

// The pointer is borrowed: callers that go on to call the chunk put it in an nsRefPtr first.
ovBTChunk* ovBTPieceSelector::ChunkAt(PRUint32 aIndex) const {
  auto it = mChunks.find(aIndex);
  return it == mChunks.end() ? nullptr : it->second.get();
}

bool ovBTPieceSelector::Has(PRUint32 aIndex) const { return IsSet(mHaveBitmap, aIndex); }
bool ovBTPieceSelector::InRegion(PRUint32 aIndex) const { return IsSet(mRegionBitmap, aIndex); }

nsresult ovBTPieceSelector::GetWriteMap(ovIDataValidity** aMap) {
  NS_ADDREF(*aMap = mMap);
  return NS_OK;
}
nsresult ovBTPieceSelector::GetInputStream(nsIInputStream** aStream) { return mHost->GetInputStream(aStream); }
nsresult ovBTPieceSelector::GetOutputStream(nsIOutputStream** aStream) { return mHost->GetOutputStream(aStream); }
nsresult ovBTPieceSelector::PlanFlush() { return mHost->PlanFlush(); }
nsresult ovBTPieceSelector::GetPieceLength(PRUint32* aLength) {
  *aLength = mPieceLength;
  return NS_OK;
}
nsresult ovBTPieceSelector::GetPieceHash(PRUint32 aIndex, ovIBTBinaryData** aHash) {
  return mHost->GetPieceHash(aIndex, aHash);
}
nsresult ovBTPieceSelector::GetEventQueue(nsIEventQueue** aQueue) { return mHost->GetEventQueue(aQueue); }

// Keeps the host's count of outstanding requests: from 3, a block given makes 4, while one
// expired, delivered or lost with its peer makes 2.
nsresult ovBTPieceSelector::OnRequestEvent(const nsACString& aPeerID, PRUint32 aEvent, const ovBTBlock* aBlock) {
  const std::string peer(nsCString(aPeerID).get());
  PRUint32 count = 0;
  if (NS_FAILED(mHost->GetRequestsCount(peer, &count))) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH,
                   "Can't get connection of peer %s. RequestEvent failed!!! Requests counts will be false!!!",
                   peer.c_str());
    return NS_ERROR_FAILURE;
  }
  switch (aEvent) {
    case EVENT_GIVEN:
      ++count;
      break;
    case EVENT_EXPIRED:
    case EVENT_PEER_GONE:
    case EVENT_DELIVERED:
      // The count is unsigned, and a step down from 0 would wrap to 4294967295.
      if (count == 0) {
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Requests count of peer %s is already 0 !!!", peer.c_str());
        return NS_ERROR_FAILURE;
      }
      --count;
      break;
    default:
      break;
  }
  nsresult rv = mHost->SetRequestsCount(peer, count);
  NS_ENSURE_SUCCESS(rv, rv);
  // In both cases the peer may still be about to send a block that is no longer wanted from it.
  if (aBlock && (aEvent == EVENT_DELIVERED_BY_OTHER || aEvent == EVENT_EXPIRED)) mHost->SendCancel(peer, *aBlock);
  return NS_OK;
}

nsresult ovBTPieceSelector::OnChunkEvent(PRUint32 aIndex, PRUint32 aEvent) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Removing chunk number %u because of event %u", unsigned(aIndex),
              unsigned(aEvent));
  // Keep the chunk alive until its own call returns.
  nsRefPtr<ovBTChunk> chunk = ChunkAt(aIndex);
  nsRefPtr<ovBTChunk> orphan;
  mChunks.erase(aIndex);
  // Compared in 64 bits, where no index can equal the -1 that stands for no orphan.
  const bool wasOrphan = mOrphanBeingChecked == PRInt64(aIndex);
  if (wasOrphan) {
    orphan = mOrphanChunk.forget();
    mOrphanBeingChecked = -1;
  }
  // Must follow the reset above, or StartOrphanCheck would see a check still running and pick no
  // further orphan.
  OnValidityChanged(PRUint64(aIndex) * mPieceLength, ChunkLength(aIndex));
  return NS_OK;
}

void ovBTPieceSelector::OnChunkFailedBy(PRUint32 aIndex, const std::vector<std::string>& aDeliverers) {
  // Deliverers are not refused directly, only the peers the judge names.
  for (const std::string& peer : mJudge.OnChunkFailed(aDeliverers)) mHost->RefusePeer(peer);
}
