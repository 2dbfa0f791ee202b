/*
 * Takes one chunk from free bytes to validated ones, or only checks bytes already in storage,
 * recording each step in the owner's write map. Init cuts the free ranges into hooked blocks in
 * mRequests; GetRequest assigns them to peers, and SetData stores a block, marks it downloaded and
 * removes it from the list. Once the list is empty, StartCheck reads the chunk back and passes it
 * to a background checker, whose answer arrives at OnChunkChecked. That answer validates or frees
 * the chunk, and mReported keeps the outcome from being reported twice. In check-only mode Init
 * goes straight to StartCheck and the request methods refuse to run.
 */
#include "bittorrent/src/ovBTChunk.h"

#include <algorithm>
#include <new>

#include "bittorrent/src/ovBTChunkChecker.h"
#include "bittorrent/src/ovBTClock.h"
#include "core/src/ovStreamUtils.h"
#include "nsDebug.h"
#include "nsIProxyObjectManager.h"
#include "nsISeekableStream.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "ovBTErrors.h"
#include "ovIBackgroundThreadPool.h"
#include "ovLog.h"
#include "security/src/ovNSSUtils.h"

#define OV_LOG_MODULE "bittorrent"

NS_IMPL_THREADSAFE_ISUPPORTS1(ovBTChunk, ovIBTChunkCheckerCallback)

namespace {

// Takes nsISupports so that the same helper serves the write stream and the input stream. The
// position counts from the start of the torrent's data, and a stream that cannot seek gives
// NS_ERROR_NO_INTERFACE.
nsresult SeekTo(nsISupports* aStream, PRUint64 aPosition) {
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(aStream);
  NS_ENSURE_TRUE_LOGGED(seekable, "seekable", NS_ERROR_NO_INTERFACE);
  return seekable->Seek(nsISeekableStream::NS_SEEK_SET, PRInt64(aPosition));
}

}  // namespace

// Gives back the blocks that were never delivered. mMap is set only by CreateRequests, so a
// check-only chunk, or one whose Init failed earlier, has nothing to undo. Delivered blocks have
// already left mRequests, so their bytes keep the state the map holds for them.
ovBTChunk::~ovBTChunk() {
  if (!mMap) return;
  nsCOMPtr<nsISupports> lock;
  // Failing to get the lock does not stop the cleanup: blocks left hooked would stay out of reach
  // of a later CreateRequests, which takes free ranges only.
  if (NS_FAILED(mMap->GetLockWrapper(getter_AddRefs(lock)))) lock = nullptr;
  for (Request& request : mRequests) {
    for (const Requester& requester : request.mRequesters) {
      mOwner->OnRequestEvent(nsCString(requester.mPeerID.c_str()), ovBTChunkOwner::EVENT_EXPIRED, nullptr);
    }
    request.mRequesters.clear();
    if (NS_FAILED(mMap->SetState(mChunkSize, mIndex, request.mBlock.mOffset, request.mBlock.mLength,
                                 ovIDataValidity::STATE_FREE))) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH,
                     "(TC %p) Error in ovBTChunk::~ovBTChunk Cannot set data to STATE_FREE state. They may stay "
                     "HOOKED forever...",
                     mOwner->LogIdentity());
    }
  }
}

nsresult ovBTChunk::GetLabel(nsACString& aLabel) {
  aLabel = mLabel;
  return NS_OK;
}

nsresult ovBTChunk::SetLabel(const nsACString& aLabel) {
  mLabel = aLabel;
  return NS_OK;
}

// Length of this chunk in bytes, which is shorter than mChunkSize for a last chunk that is not
// full. With chunks of 262144 bytes and a total of 600000, chunk 2 starts at 524288 and has 75712
// bytes, while chunk 3 would start past the end and gives 0. The product is taken in 64 bits
// because it can exceed 32.
PRUint32 ovBTChunk::ChunkLength() const {
  const PRUint64 start = PRUint64(mIndex) * mChunkSize;
  if (start >= mTotalLength) return 0;
  return PRUint32(std::min<PRUint64>(mChunkSize, mTotalLength - start));
}

// Fetches the write map together with its lock object. Callers keep aLock in scope for as long as
// they work on the map, and declare it after the map so that it is released first.
nsresult ovBTChunk::HoldMap(nsCOMPtr<ovIDataValidity>& aMap, nsCOMPtr<nsISupports>& aLock) {
  nsresult rv = mOwner->GetWriteMap(getter_AddRefs(aMap));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(aMap, "map", NS_ERROR_FAILURE);
  rv = aMap->GetLockWrapper(getter_AddRefs(aLock));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Must succeed before the other calls, which test mInitialized. The chunk size, index and total
// length are stored first because ChunkLength, CreateRequests and StartCheck compute from them.
nsresult ovBTChunk::Init(PRUint32 aIndex, bool aDoOnlyCheck, ovBTChunkOwner* aOwner) {
  NS_ENSURE_ARG(aOwner);
  NS_ENSURE_TRUE_LOGGED(!mInitialized, "!mInitialized", NS_ERROR_ALREADY_INITIALIZED);
  mOwner = aOwner;
  nsresult rv = mOwner->GetOutputStream(getter_AddRefs(mWriteStream));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mOwner->GetPieceLength(&mChunkSize);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(mChunkSize > 0, "chunkSize > 0", NS_ERROR_FAILURE);
  rv = mOwner->GetPieceHash(aIndex, getter_AddRefs(mExpectedHash));
  NS_ENSURE_SUCCESS(rv, rv);
  mIndex = aIndex;
  mDoOnlyCheck = aDoOnlyCheck;
  {
    // The inner scope drops the lock before CreateRequests or FreeAfterFailedCheck takes its own
    // hold of the map.
    nsCOMPtr<ovIDataValidity> map;
    nsCOMPtr<nsISupports> lock;
    rv = HoldMap(map, lock);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = map->GetLength(&mTotalLength);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // ChunkLength is 0 for an index beyond the torrent's end, so this doubles as the range check and
  // also rejects an empty torrent.
  NS_ENSURE_TRUE_LOGGED(ChunkLength() > 0, "index < chunks", NS_ERROR_INVALID_ARG);
  if (mDoOnlyCheck) {
    mInitialized = true;
    rv = StartCheck();
    if (NS_FAILED(rv)) {
      // The owner learns of it from Init's result, not from an event.
      mReported = true;
      // With mReported already set, this frees the chunk's bytes in the map but raises no
      // CHUNK_FREED event.
      FreeAfterFailedCheck("StartCheck", rv);
      mInitialized = false;
      return rv;
    }
    return NS_OK;
  }
  rv = CreateRequests();
  if (rv == NS_ERROR_NOT_AVAILABLE) return rv;
  NS_ENSURE_SUCCESS(rv, rv);
  mInitialized = true;
  return NS_OK;
}

// Turns each free range of the chunk into blocks of at most kBlockSize and hooks them in the map,
// all under one hold of the lock so that the ranges cannot go stale between reading and hooking.
nsresult ovBTChunk::CreateRequests() {
  nsCOMPtr<ovIDataValidity> map;
  nsCOMPtr<nsISupports> lock;
  nsresult rv = HoldMap(map, lock);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 state = 0;
  rv = map->GetPieceState(mChunkSize, mIndex, &state);
  NS_ENSURE_SUCCESS(rv, rv);
  if (state != ovIDataValidity::STATE_FREE) return NS_ERROR_NOT_AVAILABLE;
  PRUint64* offsets = nullptr;
  PRUint64* lengths = nullptr;
  PRUint32 count = 0;
  rv = map->GetPieceRanges(mChunkSize, mIndex, ovIDataValidity::STATE_FREE, &offsets, &lengths, &count);
  NS_ENSURE_SUCCESS(rv, rv);
  // From here on the map is ours to free again: a later failure leaves the
  // hooked blocks to the destructor.
  mMap = map;
  // The loop condition also tests rv, because the break below leaves only the inner loop.
  for (PRUint32 i = 0; i < count && NS_SUCCEEDED(rv); ++i) {
    PRUint64 offset = offsets[i];
    PRUint64 left = lengths[i];
    while (left > 0) {
      // A free range of 40000 bytes at offset 100 becomes blocks 100+16384, 16484+16384 and
      // 32868+7232.
      const PRUint32 length = PRUint32(std::min<PRUint64>(kBlockSize, left));
      Request request;
      request.mBlock = ovBTBlock{mIndex, PRUint32(offset), length};
      // The block enters mRequests only after it is hooked, so the destructor never frees bytes
      // that this chunk failed to hook.
      rv = map->SetState(mChunkSize, mIndex, offset, length, ovIDataValidity::STATE_HOOKED);
      if (NS_FAILED(rv)) break;
      mRequests.push_back(std::move(request));
      offset += length;
      left -= length;
    }
  }
  // Both arrays are released before rv is tested, so a failed SetState does not leak them.
  if (offsets) nsMemory::Free(offsets);
  if (lengths) nsMemory::Free(lengths);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "(TC %p) Created %u requests in chunk %u", mOwner->LogIdentity(),
              unsigned(mRequests.size()), unsigned(mIndex));
  return NS_OK;
}

// Picks the block with the fewest requesters among those this peer does not hold yet and that are
// below aMaxRequesters. A limit of 0 therefore yields no block.
nsresult ovBTChunk::GetRequest(const nsACString& aPeerID, PRUint32 aMaxRequesters, ovBTBlock* aBlock) {
  NS_ENSURE_ARG(aBlock);
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(!mDoOnlyCheck, "!mDoOnlyCheck", NS_ERROR_UNEXPECTED);
  const PRTime now = ovBTClock::Get()->Now();
  const std::string peer(nsCString(aPeerID).get());
  Request* best = nullptr;
  for (Request& request : mRequests) {
    if (request.mRequesters.size() >= aMaxRequesters) continue;
    const bool mine = std::any_of(request.mRequesters.begin(), request.mRequesters.end(),
                                  [&](const Requester& r) { return r.mPeerID == peer; });
    if (mine) continue;
    // The strict comparison keeps the earliest block on a tie: with requester counts 1, 0, 0 and a
    // limit of 2, the second block is chosen.
    if (!best || request.mRequesters.size() < best->mRequesters.size()) best = &request;
  }
  if (!best) return NS_ERROR_NOT_AVAILABLE;
  best->mRequesters.push_back(Requester{now, peer});
  *aBlock = best->mBlock;
  mOwner->OnRequestEvent(aPeerID, ovBTChunkOwner::EVENT_GIVEN, nullptr);
  return NS_OK;
}

// Accepts a block only if index, offset and length all match an outstanding one. The request is
// removed only after the bytes are written and the map is updated, so a failure before that leaves
// the block available for another attempt.
nsresult ovBTChunk::SetData(const nsACString& aPeerID, const ovBTBlock& aBlock, nsIInputStream* aInput) {
  NS_ENSURE_ARG(aInput);
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(!mDoOnlyCheck, "!mDoOnlyCheck", NS_ERROR_UNEXPECTED);
  auto found = std::find_if(mRequests.begin(), mRequests.end(),
                            [&](const Request& r) { return r.mBlock == aBlock; });
  if (found == mRequests.end()) return OV_ERROR_BT_INVALID_PIECE;

  // A zero length still allocates one byte.
  std::unique_ptr<PRUint8[]> bytes(new (std::nothrow) PRUint8[aBlock.mLength ? aBlock.mLength : 1]);
  NS_ENSURE_TRUE_LOGGED(bytes, "bytes", NS_ERROR_OUT_OF_MEMORY);
  PRUint32 read = 0;
  // The whole block is read into memory before the seek and write, so input that ends early never
  // leaves part of a block in storage.
  nsresult rv = OV_ReadExactly(aInput, bytes.get(), aBlock.mLength, &read);
  NS_ENSURE_SUCCESS(rv, rv);
  if (read != aBlock.mLength) return NS_ERROR_NOT_AVAILABLE;
  rv = SeekTo(mWriteStream, PRUint64(mChunkSize) * aBlock.mIndex + aBlock.mOffset);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = OV_WriteAll(mWriteStream, bytes.get(), aBlock.mLength);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "(TC %p) Storage refused block %u+%u of chunk %u: 0x%08x",
                 mOwner->LogIdentity(), unsigned(aBlock.mOffset), unsigned(aBlock.mLength), unsigned(mIndex),
                 unsigned(rv));
    return rv;
  }
  {
    nsCOMPtr<ovIDataValidity> map;
    nsCOMPtr<nsISupports> lock;
    rv = HoldMap(map, lock);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = map->SetState(mChunkSize, mIndex, aBlock.mOffset, aBlock.mLength, ovIDataValidity::STATE_DOWNLOADED);
    NS_ENSURE_SUCCESS(rv, rv);
  }

  const std::string sender(nsCString(aPeerID).get());
  // Moved out before the erase because the events below still need the requesters and pass a
  // pointer to the block.
  Request request = std::move(*found);
  mRequests.erase(found);
  // Kept for OnChunkChecked, which names the deliverers if the hash does not match.
  mDeliveries.push_back(Delivery{aBlock.mOffset, sender});
  bool senderHadIt = false;
  // Every requester hears that the block is done, latest assignment first. The sender gets
  // EVENT_DELIVERED and the others EVENT_DELIVERED_BY_OTHER; a sender not found in the list gets
  // EVENT_DELIVERED_UNASKED afterwards.
  for (auto it = request.mRequesters.rbegin(); it != request.mRequesters.rend(); ++it) {
    const bool bySender = it->mPeerID == sender;
    senderHadIt = senderHadIt || bySender;
    mOwner->OnRequestEvent(nsCString(it->mPeerID.c_str()),
                           bySender ? ovBTChunkOwner::EVENT_DELIVERED : ovBTChunkOwner::EVENT_DELIVERED_BY_OTHER,
                           &request.mBlock);
  }
  if (!senderHadIt) mOwner->OnRequestEvent(aPeerID, ovBTChunkOwner::EVENT_DELIVERED_UNASKED, &request.mBlock);

  // That was the last block. If the flush or the check cannot start, the chunk is freed, yet the
  // result is still NS_OK because the block itself was taken; the owner learns of the failure
  // through CHUNK_FREED.
  if (mRequests.empty()) {
    rv = mOwner->PlanFlush();
    if (NS_FAILED(rv)) {
      FreeAfterFailedCheck("PlanFlush", rv);
      return NS_OK;
    }
    rv = StartCheck();
    if (NS_FAILED(rv)) FreeAfterFailedCheck("StartCheck", rv);
  }
  return NS_OK;
}

// Drops old assignments but keeps their blocks in mRequests, so GetRequest can hand them out
// again, even to the same peer.
nsresult ovBTChunk::ExpireRequests() {
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(!mDoOnlyCheck, "!mDoOnlyCheck", NS_ERROR_UNEXPECTED);
  const PRTime threshold = ovBTClock::Get()->Now() - kRequestLifetime;
  for (auto request = mRequests.rbegin(); request != mRequests.rend(); ++request) {
    auto& entries = request->mRequesters;
    for (size_t i = entries.size(); i-- > 0;) {
      // An assignment exactly kRequestLifetime old stays. At 100 s the threshold is 40 s: one made
      // at 39 s expires, one made at 40 s does not.
      if (entries[i].mAssigned >= threshold) continue;
      // Copied because the erase destroys the entry before the event is sent. Walking the index
      // downwards keeps the remaining positions valid.
      const std::string peer = entries[i].mPeerID;
      entries.erase(entries.begin() + ptrdiff_t(i));
      nsresult rv = mOwner->OnRequestEvent(nsCString(peer.c_str()), ovBTChunkOwner::EVENT_EXPIRED, &request->mBlock);
      if (NS_FAILED(rv)) {
        OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", unsigned(rv));
        // Ends the work on this block only; the outer loop goes on with the next one.
        break;
      }
    }
  }
  return NS_OK;
}

// Takes the peer off every block and sends one EVENT_PEER_GONE for each assignment removed. The
// blocks stay outstanding for other peers.
nsresult ovBTChunk::RemovePeer(const nsACString& aPeerID) {
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(!mDoOnlyCheck, "!mDoOnlyCheck", NS_ERROR_UNEXPECTED);
  const std::string peer(nsCString(aPeerID).get());
  for (auto request = mRequests.rbegin(); request != mRequests.rend(); ++request) {
    auto& entries = request->mRequesters;
    for (size_t i = entries.size(); i-- > 0;) {
      if (entries[i].mPeerID != peer) continue;
      entries.erase(entries.begin() + ptrdiff_t(i));
      mOwner->OnRequestEvent(aPeerID, ovBTChunkOwner::EVENT_PEER_GONE, nullptr);
    }
  }
  return NS_OK;
}

nsresult ovBTChunk::GetStatus(PRUint32* aStatus) {
  NS_ENSURE_ARG(aStatus);
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(!mDoOnlyCheck, "!mDoOnlyCheck", NS_ERROR_UNEXPECTED);
  if (!mRequests.empty()) {
    *aStatus = STATUS_DOWNLOADING;
    return NS_OK;
  }
  // With no block outstanding, the map decides. A chunk freed after a failed check is neither
  // downloaded nor validated, so it ends in the error branch.
  nsCOMPtr<ovIDataValidity> map;
  nsresult rv = mOwner->GetWriteMap(getter_AddRefs(map));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 state = 0;
  rv = map->GetPieceState(mChunkSize, mIndex, &state);
  NS_ENSURE_SUCCESS(rv, rv);
  if (state == ovIDataValidity::STATE_DOWNLOADED) {
    *aStatus = STATUS_WAITING_FOR_CHECK;
  } else if (state == ovIDataValidity::STATE_VALIDATED) {
    *aStatus = STATUS_VALIDATED;
  } else {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH,
                   "(TC %p) !!!! Something weird happend. ChunkState is %u, but should be either %u or %u !!!!",
                   mOwner->LogIdentity(), unsigned(state), 3u, 4u);
    return NS_ERROR_UNEXPECTED;
  }
  return NS_OK;
}

// Reads the chunk on the calling thread and queues the hashing on the background thread. NS_OK
// means only that the check was queued; callers answer an error with FreeAfterFailedCheck.
nsresult ovBTChunk::StartCheck() {
  const PRUint32 length = ChunkLength();
  nsCOMPtr<nsIInputStream> input;
  nsresult rv = mOwner->GetInputStream(getter_AddRefs(input));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = SeekTo(input, PRUint64(mIndex) * mChunkSize);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint8* buffer = new (std::nothrow) PRUint8[length];
  NS_ENSURE_TRUE_LOGGED(buffer, "buffer", NS_ERROR_OUT_OF_MEMORY);
  nsRefPtr<ovBTChunkData> data = new (std::nothrow) ovBTChunkData();
  if (!data) {
    delete[] buffer;
    NS_ENSURE_TRUE_LOGGED(false, "chunkData", NS_ERROR_OUT_OF_MEMORY);
  }
  // From here the data object holds the buffer, so the returns below must not delete it.
  data->SetData(buffer, length);
  PRUint32 read = 0;
  rv = OV_ReadExactly(input, buffer, length, &read);
  NS_ENSURE_SUCCESS(rv, rv);
  // A short read would hash the wrong bytes and fail every time.
  NS_ENSURE_TRUE_LOGGED(read == length, "read == chunkLength", NS_BASE_STREAM_CLOSED);

  nsCOMPtr<nsIEventQueue> queue;
  rv = mOwner->GetEventQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBTChunkCheckerCallback> callback;
  // Brings the answer back to the owner's thread. PROXY_ASYNC makes the checker's call return
  // without waiting, and PROXY_ALWAYS forces the queue to be used whichever thread calls.
  rv = NS_GetProxyForObject(queue, NS_GET_IID(ovIBTChunkCheckerCallback), static_cast<ovIBTChunkCheckerCallback*>(this),
                            PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(callback));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBackgroundThreadPool> pool = do_GetService(OV_BACKGROUNDTHREADPOOL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsRefPtr<ovBTChunkChecker> checker = new (std::nothrow) ovBTChunkChecker();
  NS_ENSURE_TRUE_LOGGED(checker, "checker", NS_ERROR_OUT_OF_MEMORY);
  nsCOMPtr<ovIBTChunkChecker> proxy;
  rv = pool->GetProxyForObject(static_cast<ovIBTChunkChecker*>(checker.get()), NS_GET_IID(ovIBTChunkChecker),
                               OV_BACKGROUND_THREAD_NAME, getter_AddRefs(proxy));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = proxy->Check(mIndex, data, mExpectedHash, callback);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Frees the whole chunk, including blocks already marked downloaded, so that it can be fetched
// again. The event is sent even if the map could not be updated, unless an outcome was reported
// before.
void ovBTChunk::FreeAfterFailedCheck(const char* aWhy, nsresult aStatus) {
  OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "(TC %p) Check of chunk %u could not start (%s, 0x%08x); chunk freed",
               mOwner->LogIdentity(), unsigned(mIndex), aWhy, unsigned(aStatus));
  {
    nsCOMPtr<ovIDataValidity> map;
    nsCOMPtr<nsISupports> lock;
    if (NS_SUCCEEDED(HoldMap(map, lock)) &&
        NS_FAILED(map->SetPieceState(mChunkSize, mIndex, ovIDataValidity::STATE_FREE))) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "(TC %p) SetChunkState FAILED!!! for chunk %u",
                     mOwner->LogIdentity(), unsigned(mIndex));
    }
  }
  // Tested after the lock's scope has closed, so the owner's handler runs without this method
  // holding the map.
  if (mReported) return;
  mReported = true;
  mOwner->OnChunkEvent(mIndex, ovBTChunkOwner::CHUNK_FREED);
}

// Runs on the owner's event queue when the checker answers. The chunk counts as passed only if the
// check could run and the hash matched.
NS_IMETHODIMP ovBTChunk::OnChunkChecked(PRUint32 aIndex, nsresult aStatus, PRBool aMatches) {
  if (mReported) return NS_OK;
  const bool passed = NS_SUCCEEDED(aStatus) && aMatches;
  PRUint32 event = ovBTChunkOwner::CHUNK_FREED;
  {
    nsCOMPtr<ovIDataValidity> map;
    nsCOMPtr<nsISupports> lock;
    nsresult rv = HoldMap(map, lock);
    if (NS_FAILED(rv)) {
      // FreeAfterFailedCheck takes its own hold of the map, so any lock obtained here is dropped
      // first.
      lock = nullptr;
      FreeAfterFailedCheck("map", rv);
      return rv;
    }
    if (passed) {
      rv = map->SetPieceState(mChunkSize, mIndex, ovIDataValidity::STATE_VALIDATED);
      if (NS_SUCCEEDED(rv)) {
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "(TC %p) SetChunkState(%u, %u, STATE_VALIDATED); check passed",
                    mOwner->LogIdentity(), unsigned(mChunkSize), unsigned(mIndex));
        event = ovBTChunkOwner::CHUNK_VALIDATED;
      }
    }
    // Also reached when the hash matched but the map refused STATE_VALIDATED: event is still
    // CHUNK_FREED then, and the bytes are freed.
    if (event != ovBTChunkOwner::CHUNK_VALIDATED) {
      rv = map->SetPieceState(mChunkSize, mIndex, ovIDataValidity::STATE_FREE);
      if (NS_SUCCEEDED(rv)) {
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "(TC %p) SetChunkState(%u, %u, STATE_FREE); because of check failure",
                       mOwner->LogIdentity(), unsigned(mChunkSize), unsigned(mIndex));
      } else {
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "(TC %p) SetChunkState FAILED!!! for chunk %u",
                       mOwner->LogIdentity(), unsigned(mIndex));
      }
    }
  }
  // Peers are named only for a real mismatch. A failed aStatus says nothing about their data, and
  // a check-only chunk has no deliveries.
  if (!passed && NS_SUCCEEDED(aStatus) && !mDoOnlyCheck) {
    std::vector<Delivery> deliveries = mDeliveries;
    // Blocks arrive in any order, so a copy is sorted by offset: deliveries at 16384 from B and 0
    // from A are reported as A, B. A peer appears once for each block it delivered.
    std::sort(deliveries.begin(), deliveries.end(),
              [](const Delivery& a, const Delivery& b) { return a.mOffset < b.mOffset; });
    std::vector<std::string> deliverers;
    for (const Delivery& d : deliveries) deliverers.push_back(d.mPeerID);
    mOwner->OnChunkFailedBy(mIndex, deliverers);
  }
  // Set before the event so that a call made from inside the owner's handler cannot report a
  // second outcome.
  mReported = true;
  mOwner->OnChunkEvent(mIndex, event);
  return NS_OK;
}

std::vector<ovBTBlock> ovBTChunk::OutstandingBlocks() const {
  std::vector<ovBTBlock> blocks;
  for (const Request& request : mRequests) blocks.push_back(request.mBlock);
  return blocks;
}
