// Chunks over a real validity map and a byte store whose streams can move
// few bytes per call or refuse writes; checks on the real background
// thread, reported on the main queue. The checker's SHA-1 against the hash
// utility's; the refusal of peers that send bad data.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "BTTestSupport.h"
#include "ChunkTestSupport.h"
#include "RuntimeTestSupport.h"
#include "bittorrent/src/ovBTBadPeerJudge.h"
#include "bittorrent/src/ovBTBinaryData.h"
#include "bittorrent/src/ovBTChunk.h"
#include "bittorrent/src/ovBTChunkChecker.h"
#include "file/src/ovDataValidity.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsISeekableStream.h"
#include "nsServiceManagerUtils.h"
#include "ovBTErrors.h"
#include "ovIBackgroundThreadPool.h"
#include "ovIHashUtil.h"

namespace {

using chunktest::Bytes;
using chunktest::MainQueue;
using chunktest::Sha1Of;
using chunktest::Store;
using chunktest::StoreStream;

const char kAlice[] = "ALICE";
const char kBob[] = "BOB";
const char kCarol[] = "CAROL";

// One OnRequestEvent report. mHasBlock records only whether a block pointer came with it, so
// comparing events does not show which block was passed.
struct Event {
  std::string mPeer;
  PRUint32 mEvent;
  bool mHasBlock;
  bool operator==(const Event& aOther) const {
    return mPeer == aOther.mPeer && mEvent == aOther.mEvent && mHasBlock == aOther.mHasBlock;
  }
};
// Lets a failed comparison of event lists print peer, event number and block flag instead of raw
// bytes.
std::ostream& operator<<(std::ostream& aOut, const Event& aEvent) {
  return aOut << "{" << aEvent.mPeer << " " << aEvent.mEvent << (aEvent.mHasBlock ? " block}" : "}");
}

// The torrent context as the chunk sees it: a map over mTotal bytes, the
// store's streams, piece hashes of mContent (the right data), the main
// queue, and every report recorded.
class Owner final : public ovBTChunkOwner {
 public:
  // The map covers exactly the content's length and begins all free. The store begins as zeros of
  // the same length, so a later match with mContent shows that the bytes were really written.
  Owner(PRUint32 aPieceLength, const std::string& aContent) : mPieceLength(aPieceLength), mContent(aContent) {
    mMap = new ovDataValidity();
    EXPECT_EQ(mMap->Init(aContent.size(), ovIDataValidity::STATE_FREE), NS_OK);
    mStore.mBytes.assign(aContent.size(), '\0');
  }
  // The count starts at zero and the first nsRefPtr takes it to one. An Owner must therefore be
  // created with new and held by such a pointer.
  NS_IMETHOD_(nsrefcnt) AddRef() override { return ++mRefs; }
  NS_IMETHOD_(nsrefcnt) Release() override {
    // The count is copied before the delete because mRefs is gone afterwards.
    const nsrefcnt left = --mRefs;
    if (left == 0) delete this;
    return left;
  }
  // Like the other getters that return interfaces, this hands out a pointer with a reference
  // already added, which the caller has to release.
  nsresult GetWriteMap(ovIDataValidity** aMap) override {
    NS_ADDREF(*aMap = mMap);
    return NS_OK;
  }
  nsresult GetInputStream(nsIInputStream** aStream) override {
    // NS_OK in mInputFailure means no failure. Only reading is affected, so blocks can still be
    // written while a check finds no stream to read from.
    if (NS_FAILED(mInputFailure)) return mInputFailure;
    NS_ADDREF(*aStream = new StoreStream(&mStore));
    return NS_OK;
  }
  nsresult GetOutputStream(nsIOutputStream** aStream) override {
    NS_ADDREF(*aStream = new StoreStream(&mStore));
    return NS_OK;
  }
  nsresult PlanFlush() override {
    ++mFlushes;
    return NS_OK;
  }
  nsresult GetPieceLength(PRUint32* aLength) override {
    *aLength = mPieceLength;
    return NS_OK;
  }
  nsresult GetPieceHash(PRUint32 aIndex, ovIBTBinaryData** aHash) override {
    // The index is widened before the multiplication so that the product is not cut to 32 bits. A
    // start at or past the end has no piece, and returning here also keeps substr from throwing on
    // a start beyond the content.
    const size_t start = size_t(aIndex) * mPieceLength;
    if (start >= mContent.size()) return NS_ERROR_NOT_AVAILABLE;
    // substr stops at the end of the content, so a short last piece is hashed over its real
    // length. With pieces of 65536 and 85536 bytes in all, piece 1 is the digest of the final
    // 20000 bytes.
    const std::string digest = Sha1Of(mContent.substr(start, mPieceLength));
    return ovBTBinaryData::Create(reinterpret_cast<const PRUint8*>(digest.data()), PRUint32(digest.size()), aHash);
  }
  nsresult GetEventQueue(nsIEventQueue** aQueue) override {
    NS_ADDREF(*aQueue = MainQueue());
    return NS_OK;
  }
  const void* LogIdentity() override { return this; }
  nsresult OnRequestEvent(const nsACString& aPeerID, PRUint32 aEvent, const ovBTBlock* aBlock) override {
    // The event is recorded before the configured result is returned, so a report that is made to
    // fail still shows up in mEvents.
    mEvents.push_back(Event{nsCString(aPeerID).get(), aEvent, aBlock != nullptr});
    return mRequestEventResult;
  }
  nsresult OnChunkEvent(PRUint32 aIndex, PRUint32 aEvent) override {
    mChunkEvents.push_back({aIndex, aEvent});
    return NS_OK;
  }
  void OnChunkFailedBy(PRUint32 aIndex, const std::vector<std::string>& aDeliverers) override {
    // Each call replaces the list, so it holds the deliverers of the latest failed chunk and stays
    // empty while none has failed.
    mFailedBy = aDeliverers;
  }

  PRUint32 PieceState(PRUint32 aIndex) {
    PRUint32 state = 0;
    EXPECT_EQ(mMap->GetPieceState(mPieceLength, aIndex, &state), NS_OK);
    return state;
  }
  // Sums over the whole map, not over one piece.
  PRUint64 BytesIn(PRUint32 aState) {
    PRUint64 length = 0;
    EXPECT_EQ(mMap->GetStateLength(aState, &length), NS_OK);
    return length;
  }
  // A check's verdict arrives through the main queue, so the test has to pump that queue to see
  // it. The wait ends at once if an event is already recorded, so a test that waits repeatedly
  // must clear mChunkEvents in between.
  bool WaitForChunkEvent() {
    return ovtest::PumpQueueUntil(MainQueue(), [this] { return !mChunkEvents.empty(); },
                                  std::chrono::seconds(60));
  }

  PRUint32 mPieceLength;
  std::string mContent;
  nsCOMPtr<ovIDataValidity> mMap;
  Store mStore;
  nsresult mInputFailure = NS_OK;
  nsresult mRequestEventResult = NS_OK;
  int mFlushes = 0;
  std::vector<Event> mEvents;
  std::vector<std::pair<PRUint32, PRUint32>> mChunkEvents;
  std::vector<std::string> mFailedBy;

 private:
  ~Owner() override = default;
  nsrefcnt mRefs = 0;
};

// The result of Init is checked with EXPECT, so the chunk is returned even after a refused Init
// and the caller can still look at its blocks.
nsRefPtr<ovBTChunk> NewChunk(Owner* aOwner, PRUint32 aIndex, nsresult aExpected = NS_OK, bool aOnlyCheck = false) {
  nsRefPtr<ovBTChunk> chunk = new ovBTChunk();
  EXPECT_EQ(chunk->Init(aIndex, aOnlyCheck, aOwner), aExpected);
  return chunk;
}

// Delivers a block with the right bytes (or aBytes).
nsresult Deliver(Owner* aOwner, ovBTChunk* aChunk, const char* aPeer, const ovBTBlock& aBlock,
                 const std::string* aBytes = nullptr) {
  // The block's offset counts from the start of its piece, so the piece's start is added to find
  // the bytes. Passing aBytes sends other data, damaged or too short, while aBlock still names the
  // range that was asked for.
  const std::string bytes =
      aBytes ? *aBytes
             : aOwner->mContent.substr(size_t(aBlock.mIndex) * aOwner->mPieceLength + aBlock.mOffset, aBlock.mLength);
  return aChunk->SetData(nsCString(aPeer), aBlock, bttest::StreamOver(bytes));
}

// The ranges in validated and hooked are offset and length in the map; those in blocks are
// relative to the chunk, as the short last chunk shows with its first block at 0.
struct LayoutCase {
  const char* name;
  PRUint32 pieceLength;
  PRUint64 total;
  PRUint32 index;
  std::vector<std::pair<PRUint64, PRUint64>> validated;  // ranges present before
  std::vector<std::pair<PRUint64, PRUint64>> hooked;
  nsresult expected;
  std::vector<std::pair<PRUint32, PRUint32>> blocks;  // offset, length
};

// Blocks are at most 16384 bytes and are cut from the first free byte of a range, not from
// multiples of 16384. With 10000 bytes present, three full blocks reach 10000 + 3 * 16384 = 59152
// and 6384 remain. The hole from 100 to 20000 holds 19900 bytes, which gives 16384 and 3516. A
// single hooked byte refuses the whole chunk.
TEST(BTChunk, BlockLayouts) {
  const std::vector<LayoutCase> cases = {
      {"free 65536", 65536, 65536 * 2, 0, {}, {}, NS_OK, {{0, 16384}, {16384, 16384}, {32768, 16384}, {49152, 16384}}},
      {"bytes 0-9999 present", 65536, 65536, 0, {{0, 10000}}, {}, NS_OK,
       {{10000, 16384}, {26384, 16384}, {42768, 16384}, {59152, 6384}}},
      {"a hole in the middle", 65536, 65536, 0, {{0, 100}, {20000, 45536}}, {}, NS_OK, {{100, 16384}, {16484, 3516}}},
      {"short last chunk", 65536, 65536 + 20000, 1, {}, {}, NS_OK, {{0, 16384}, {16384, 3616}}},
      {"one hooked byte", 65536, 65536, 0, {}, {{500, 1}}, NS_ERROR_NOT_AVAILABLE, {}},
      {"all present", 65536, 65536, 0, {{0, 65536}}, {}, NS_ERROR_NOT_AVAILABLE, {}},
      {"past the end", 65536, 65536, 1, {}, {}, NS_ERROR_NOT_AVAILABLE, {}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    nsRefPtr<Owner> owner = new Owner(c.pieceLength, Bytes(c.total, 1));
    for (auto [offset, length] : c.validated)
      ASSERT_EQ(owner->mMap->SetState(0, 0, offset, length, ovIDataValidity::STATE_VALIDATED), NS_OK);
    for (auto [offset, length] : c.hooked)
      ASSERT_EQ(owner->mMap->SetState(0, 0, offset, length, ovIDataValidity::STATE_HOOKED), NS_OK);
    nsRefPtr<ovBTChunk> chunk = NewChunk(owner, c.index, c.expected);
    std::vector<std::pair<PRUint32, PRUint32>> blocks;
    // After a refused Init the list must be empty, which the cases with no expected blocks compare
    // against.
    for (const ovBTBlock& b : chunk->OutstandingBlocks()) {
      EXPECT_EQ(b.mIndex, c.index);
      blocks.push_back({b.mOffset, b.mLength});
    }
    EXPECT_EQ(blocks, c.blocks);
    // A successful Init hooks exactly the bytes of its blocks, and bytes already present keep
    // their state. The refused cases are left out because one of them has a byte hooked by the
    // test itself.
    if (c.expected == NS_OK) {
      PRUint64 sum = 0;
      for (auto [offset, length] : c.blocks) sum += length;
      EXPECT_EQ(owner->BytesIn(ovIDataValidity::STATE_HOOKED), sum);
    }
  }
}

TEST(BTChunk, RequestsGoToAtMostTheGivenNumberOfPeers) {
  nsRefPtr<Owner> owner = new Owner(65536, Bytes(65536, 2));
  nsRefPtr<ovBTChunk> chunk = NewChunk(owner, 0);
  ovBTBlock block;
  std::vector<PRUint32> offsets;
  // Maximum 1: each block to one peer; alice takes two, bob the other two.
  for (const char* peer : {kAlice, kBob, kAlice, kBob}) {
    ASSERT_EQ(chunk->GetRequest(nsCString(peer), 1, &block), NS_OK);
    offsets.push_back(block.mOffset);
  }
  EXPECT_EQ(offsets, (std::vector<PRUint32>{0, 16384, 32768, 49152}));
  // Each of the four blocks now has one holder, so a maximum of 1 leaves nothing for carol.
  EXPECT_EQ(chunk->GetRequest(nsCString(kCarol), 1, &block), NS_ERROR_NOT_AVAILABLE);
  // Maximum 3: carol gets the least-given blocks in order; alice never one
  // she holds.
  offsets.clear();
  // Every block has one holder at this point, so the tie is settled by offset. Each block carol
  // takes then has two holders and falls behind the ones she has yet to take.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(chunk->GetRequest(nsCString(kCarol), 3, &block), NS_OK);
    offsets.push_back(block.mOffset);
  }
  EXPECT_EQ(offsets, (std::vector<PRUint32>{0, 16384, 32768, 49152}));
  EXPECT_EQ(chunk->GetRequest(nsCString(kCarol), 3, &block), NS_ERROR_NOT_AVAILABLE);
  // All blocks have two holders now. Alice already has 0 and 32768, which leaves 16384 and then
  // 49152; after that she holds all four and is refused although the maximum of 3 would allow a
  // further peer elsewhere.
  ASSERT_EQ(chunk->GetRequest(nsCString(kAlice), 3, &block), NS_OK);
  EXPECT_EQ(block.mOffset, 16384u);  // bob's and carol's, not alice's
  ASSERT_EQ(chunk->GetRequest(nsCString(kAlice), 3, &block), NS_OK);
  EXPECT_EQ(block.mOffset, 49152u);
  EXPECT_EQ(chunk->GetRequest(nsCString(kAlice), 3, &block), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(std::count(owner->mEvents.begin(), owner->mEvents.end(), Event{kCarol, 0, false}), 4);
  // Four requests in the first round, four by carol and two by alice make ten. The refused
  // requests report nothing.
  EXPECT_EQ(owner->mEvents.size(), 10u);
}

TEST(BTChunk, DeliveryEventsAndDuplicates) {
  nsRefPtr<Owner> owner = new Owner(32768, Bytes(32768, 3));
  nsRefPtr<ovBTChunk> chunk = NewChunk(owner, 0);
  ovBTBlock first, second;
  ASSERT_EQ(chunk->GetRequest(nsCString(kAlice), 2, &first), NS_OK);
  ASSERT_EQ(chunk->GetRequest(nsCString(kBob), 2, &second), NS_OK);
  EXPECT_EQ(second.mOffset, 16384u);
  // Both blocks have one holder, and bob may not be given his own block twice, so he gets alice's.
  ASSERT_EQ(chunk->GetRequest(nsCString(kBob), 2, &second), NS_OK);  // now bob holds block 0 too
  EXPECT_EQ(second.mOffset, 0u);
  owner->mEvents.clear();
  // Bob delivers block 0, which alice held first.
  ASSERT_EQ(Deliver(owner, chunk, kBob, first), NS_OK);
  // Bob held the block he delivered and is reported first, with event 3. Alice, who held the same
  // block, follows with event 4.
  EXPECT_EQ(owner->mEvents, (std::vector<Event>{{kBob, 3, true}, {kAlice, 4, true}}));
  // Block 0 left the outstanding list with bob's delivery, so a second copy is refused. The next
  // delivery is refused because its offset matches no outstanding block, although its length is
  // right.
  EXPECT_EQ(Deliver(owner, chunk, kAlice, first), OV_ERROR_BT_INVALID_PIECE);
  EXPECT_EQ(Deliver(owner, chunk, kAlice, ovBTBlock{0, 1, 16384}), OV_ERROR_BT_INVALID_PIECE);
  PRUint32 status = 9;
  ASSERT_EQ(chunk->GetStatus(&status), NS_OK);
  EXPECT_EQ(status, ovBTChunk::STATUS_DOWNLOADING);
  // Carol delivers block 1 that only bob was given.
  owner->mEvents.clear();
  ASSERT_EQ(Deliver(owner, chunk, kCarol, ovBTBlock{0, 16384, 16384}), NS_OK);
  // Carol was not given this block, so her delivery is still accepted but reported as event 5 and
  // not 3. Here the holder's event 4 comes before the deliverer's, the reverse of the case above.
  EXPECT_EQ(owner->mEvents, (std::vector<Event>{{kBob, 4, true}, {kCarol, 5, true}}));
  // Two blocks have been written but only one flush was planned, so a flush does not follow every
  // block.
  EXPECT_EQ(owner->mFlushes, 1);
  ASSERT_TRUE(owner->WaitForChunkEvent());
  // The pair is the chunk's index and its event: 0 after a check that matched, 1 after one that
  // failed.
  EXPECT_EQ(owner->mChunkEvents, (std::vector<std::pair<PRUint32, PRUint32>>{{0, 0}}));
  EXPECT_EQ(owner->PieceState(0), ovIDataValidity::STATE_VALIDATED);
  EXPECT_EQ(owner->mStore.mBytes, owner->mContent);
}

TEST(BTChunk, ExpiryAtSixtySeconds) {
  // The clock is set by hand, so the ages of requests are exact and the test does not wait.
  bttest::ManualClock clock(0);
  nsRefPtr<Owner> owner = new Owner(32768, Bytes(32768, 4));
  nsRefPtr<ovBTChunk> chunk = NewChunk(owner, 0);
  ovBTBlock block;
  clock.SetSeconds(100);
  ASSERT_EQ(chunk->GetRequest(nsCString(kAlice), 1, &block), NS_OK);
  EXPECT_EQ(block.mOffset, 0u);
  clock.SetSeconds(102);
  ASSERT_EQ(chunk->GetRequest(nsCString(kBob), 1, &block), NS_OK);
  EXPECT_EQ(block.mOffset, 16384u);
  owner->mEvents.clear();
  // Requests are made at 100 s and 102 s, and one expires only when its age is greater than 60 s.
  // Each step checks just its own events, because the list is cleared after it.
  struct {
    PRInt64 now;
    std::vector<Event> events;
  } steps[] = {
      {159, {}},                   // alice's is 59 s old
      {160, {}},                   // exactly 60 s stays
      {161, {{kAlice, 1, true}}},  // 61 s: expired, the block passed along
      {162, {}},                   // bob's exactly 60 s
      {163, {{kBob, 1, true}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.now);
    clock.SetSeconds(step.now);
    ASSERT_EQ(chunk->ExpireRequests(), NS_OK);
    EXPECT_EQ(owner->mEvents, step.events);
    owner->mEvents.clear();
  }
  // The expired block goes to the same peer again.
  ASSERT_EQ(chunk->GetRequest(nsCString(kAlice), 1, &block), NS_OK);
  // With a maximum of 1 this block could not be given out if the expired entry still counted.
  // Having held it before does not bar alice either.
  EXPECT_EQ(block.mOffset, 0u);
}

TEST(BTChunk, AFailedReportEndsOnlyThatRequestsEntries) {
  bttest::ManualClock clock(0);
  nsRefPtr<Owner> owner = new Owner(32768, Bytes(32768, 5));
  nsRefPtr<ovBTChunk> chunk = NewChunk(owner, 0);
  ovBTBlock block;
  // Alice gets block 0 and bob 16384; then each gets the other's block, because neither may hold
  // the same one twice. Both blocks end up with two entries.
  for (const char* peer : {kAlice, kBob, kAlice, kBob}) ASSERT_EQ(chunk->GetRequest(nsCString(peer), 2, &block), NS_OK);
  owner->mEvents.clear();
  // Set only after the requests, because GetRequest reports through the same owner method.
  owner->mRequestEventResult = NS_ERROR_FAILURE;
  clock.SetSeconds(100);
  // All four entries are 100 s old, yet only two are reported: a failed report stops the walk
  // through that block's entries, while the other block is still visited. The failure does not
  // reach the caller.
  ASSERT_EQ(chunk->ExpireRequests(), NS_OK);
  // Last request first, one entry each before its report fails.
  EXPECT_EQ(owner->mEvents, (std::vector<Event>{{kAlice, 1, true}, {kBob, 1, true}}));
}

TEST(BTChunk, RemovePeerAndReleaseFreeWhatIsOutstanding) {
  nsRefPtr<Owner> owner = new Owner(65536, Bytes(65536, 6));
  {
    // The inner scope drops the last reference to the chunk while the owner is still alive to
    // receive the reports made on release.
    nsRefPtr<ovBTChunk> chunk = NewChunk(owner, 0);
    ovBTBlock block;
    // Alice holds 0 and 32768, bob 16384 and carol 49152. Bob delivers, alice is removed, and so
    // carol's is the only entry left at release.
    for (const char* peer : {kAlice, kBob, kAlice, kCarol}) {
      ASSERT_EQ(chunk->GetRequest(nsCString(peer), 1, &block), NS_OK);
    }
    ASSERT_EQ(Deliver(owner, chunk, kBob, ovBTBlock{0, 16384, 16384}), NS_OK);
    owner->mEvents.clear();
    ASSERT_EQ(chunk->RemovePeer(nsCString(kAlice)), NS_OK);
    // One event 2 for each block alice held, without the block.
    EXPECT_EQ(owner->mEvents, (std::vector<Event>{{kAlice, 2, false}, {kAlice, 2, false}}));
    owner->mEvents.clear();
  }
  // Released: carol's entry reported, every outstanding byte free again.
  EXPECT_EQ(owner->mEvents, (std::vector<Event>{{kCarol, 1, false}}));
  EXPECT_EQ(owner->BytesIn(ovIDataValidity::STATE_HOOKED), 0u);
  // Bob's block was stored, so release leaves it as downloaded and frees only the other 49152
  // bytes.
  EXPECT_EQ(owner->BytesIn(ovIDataValidity::STATE_DOWNLOADED), 16384u);
  EXPECT_EQ(owner->BytesIn(ovIDataValidity::STATE_FREE), 65536u - 16384u);
}

// Writes and reads that move few bytes per call still move every byte.
TEST(BTChunk, ShortReadsAndWritesMoveEveryByte) {
  // Seven does not divide the block size: 2340 calls move 16380 bytes and a last one must move 4.
  // With 4096 a block takes exactly four calls.
  for (PRUint32 perCall : {1u, 7u, 4096u}) {
    SCOPED_TRACE(perCall);
    // The second chunk has only 5000 bytes, so the check's reading must also stop at the true end
    // of the data.
    nsRefPtr<Owner> owner = new Owner(32768, Bytes(32768 + 5000, 7));
    owner->mStore.mMaxPerCall = perCall;
    for (PRUint32 index : {0u, 1u}) {
      nsRefPtr<ovBTChunk> chunk = NewChunk(owner, index);
      // Without this the wait for the second chunk would end at once on the first chunk's event.
      owner->mChunkEvents.clear();
      for (const ovBTBlock& b : chunk->OutstandingBlocks()) ASSERT_EQ(Deliver(owner, chunk, kAlice, b), NS_OK);
      ASSERT_TRUE(owner->WaitForChunkEvent());
      EXPECT_EQ(owner->mChunkEvents, (std::vector<std::pair<PRUint32, PRUint32>>{{index, 0}}));
    }
    EXPECT_EQ(owner->mStore.mBytes, owner->mContent);
    EXPECT_EQ(owner->BytesIn(ovIDataValidity::STATE_VALIDATED), 32768u + 5000u);
  }
}

TEST(BTChunk, AFailingCheckFreesTheWholeChunkAndNamesTheSenders) {
  nsRefPtr<Owner> owner = new Owner(65536, Bytes(65536, 8));
  // The chunk then starts with valid bytes that no peer delivered, so its first block begins at
  // 10000.
  ASSERT_EQ(owner->mMap->SetState(0, 0, 0, 10000, ovIDataValidity::STATE_VALIDATED), NS_OK);
  nsRefPtr<ovBTChunk> chunk = NewChunk(owner, 0);
  // The list is copied because delivered blocks leave the chunk's own list, while the indexes
  // below must keep their meaning.
  const std::vector<ovBTBlock> blocks = chunk->OutstandingBlocks();
  ASSERT_EQ(blocks.size(), 4u);
  const char* senders[] = {kBob, kAlice, kBob, kAlice};
  // Delivered out of order; alice's second block is wrong.
  for (size_t i : {3u, 0u, 2u, 1u}) {
    std::string bytes = owner->mContent.substr(blocks[i].mOffset, blocks[i].mLength);
    // One flipped bit is enough. The delivery is still accepted, since the data is only judged
    // once the chunk is complete.
    if (i == 1) bytes[100] ^= 1;
    ASSERT_EQ(Deliver(owner, chunk, senders[i], blocks[i], &bytes), NS_OK);
  }
  ASSERT_TRUE(owner->WaitForChunkEvent());
  EXPECT_EQ(owner->mChunkEvents, (std::vector<std::pair<PRUint32, PRUint32>>{{0, 1}}));
  // The senders are listed by block position, one entry per block, so names repeat. Arrival order
  // would have been alice, bob, bob, alice.
  EXPECT_EQ(owner->mFailedBy, (std::vector<std::string>{kBob, kAlice, kBob, kAlice}));
  // Also the bytes that were valid before are free again.
  EXPECT_EQ(owner->BytesIn(ovIDataValidity::STATE_FREE), 65536u);
  // With everything free again a new chunk can hook the whole piece, so its first block starts at
  // 0 and not at 10000.
  nsRefPtr<ovBTChunk> again = NewChunk(owner, 0);
  EXPECT_EQ(again->OutstandingBlocks().size(), 4u);
  EXPECT_EQ(again->OutstandingBlocks()[0].mOffset, 0u);
}

// storeLength limits how much can be read back; 32768 is the full chunk, so only the last case
// falls short.
struct CannotCheckCase {
  const char* name;
  bool seekFails;
  nsresult inputFailure;
  size_t storeLength;  // the storage ends early
};

TEST(BTChunk, ACheckThatCannotStartFreesTheChunk) {
  const std::vector<CannotCheckCase> cases = {
      {"seek refused", true, NS_OK, 32768},
      {"no input stream", false, NS_ERROR_FILE_NOT_FOUND, 32768},
      {"storage shorter than the chunk", false, NS_OK, 20000},
  };
  for (const CannotCheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    nsRefPtr<Owner> owner = new Owner(32768, Bytes(32768, 9));
    nsRefPtr<ovBTChunk> chunk = NewChunk(owner, 0);
    const std::vector<ovBTBlock> blocks = chunk->OutstandingBlocks();
    // One block is delivered before the faults are switched on, so that the next delivery
    // completes the chunk and starts the check.
    ASSERT_EQ(Deliver(owner, chunk, kAlice, blocks[0]), NS_OK);
    owner->mStore.mSeekFails = c.seekFails;
    owner->mInputFailure = c.inputFailure;
    if (c.seekFails) {
      // The block's own write needs its seek too: it must fail, not pass.
      EXPECT_EQ(Deliver(owner, chunk, kAlice, blocks[1]), NS_ERROR_FAILURE);
      EXPECT_TRUE(owner->mChunkEvents.empty());
      // The refused block stayed outstanding, so the same delivery can be repeated once seeking
      // works, and the chunk then passes its check.
      owner->mStore.mSeekFails = false;
      ASSERT_EQ(Deliver(owner, chunk, kAlice, blocks[1]), NS_OK);
      EXPECT_TRUE(owner->WaitForChunkEvent());
      EXPECT_EQ(owner->PieceState(0), ovIDataValidity::STATE_VALIDATED);
      continue;
    }
    owner->mStore.mReadable = c.storeLength;
    // Storing the block works, so SetData succeeds even though the check cannot start. That
    // failure is told only through the chunk event, which is already recorded here without pumping
    // the queue.
    ASSERT_EQ(Deliver(owner, chunk, kAlice, blocks[1]), NS_OK);
    // Reported at once, not after a check that never comes.
    EXPECT_EQ(owner->mChunkEvents, (std::vector<std::pair<PRUint32, PRUint32>>{{0, 1}}));
    EXPECT_EQ(owner->PieceState(0), ovIDataValidity::STATE_FREE);
    EXPECT_EQ(owner->BytesIn(ovIDataValidity::STATE_FREE), 32768u);
  }
}

TEST(BTChunk, AStorageThatRefusesABlockKeepsItOutstanding) {
  nsRefPtr<Owner> owner = new Owner(32768, Bytes(32768, 10));
  nsRefPtr<ovBTChunk> chunk = NewChunk(owner, 0);
  ovBTBlock block;
  ASSERT_EQ(chunk->GetRequest(nsCString(kAlice), 1, &block), NS_OK);
  owner->mStore.mWriteFailure = NS_ERROR_FILE_NO_DEVICE_SPACE;
  owner->mEvents.clear();
  // The storage's own error code reaches the caller unchanged, and no peer event is sent for a
  // block that was not stored.
  EXPECT_EQ(Deliver(owner, chunk, kAlice, block), NS_ERROR_FILE_NO_DEVICE_SPACE);
  EXPECT_TRUE(owner->mEvents.empty());
  EXPECT_EQ(chunk->OutstandingBlocks().size(), 2u);
  EXPECT_EQ(owner->BytesIn(ovIDataValidity::STATE_DOWNLOADED), 0u);
  // A block shorter than asked is refused as well.
  owner->mStore.mWriteFailure = NS_OK;
  const std::string shortBytes(100, 'x');
  // The stream ends after 100 of the 16384 bytes. The block is not counted as delivered, so it can
  // still come from a later delivery.
  EXPECT_EQ(Deliver(owner, chunk, kAlice, block, &shortBytes), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(chunk->OutstandingBlocks().size(), 2u);
}

TEST(BTChunk, OrphanChecks) {
  const std::string content = Bytes(32768 * 2, 11);
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged);
    nsRefPtr<Owner> owner = new Owner(32768, content);
    owner->mStore.mBytes = content;
    // Byte 32773 lies in chunk 1, the one being checked.
    if (damaged) owner->mStore.mBytes[32768 + 5] ^= 0x40;
    ASSERT_EQ(owner->mMap->SetState(0, 0, 0, 65536, ovIDataValidity::STATE_DOWNLOADED), NS_OK);
    // In this mode Init itself starts the check on bytes already in the store; no block is
    // delivered. The methods that deal with peers then return NS_ERROR_UNEXPECTED.
    nsRefPtr<ovBTChunk> chunk = NewChunk(owner, 1, NS_OK, true);
    ovBTBlock block;
    PRUint32 status = 0;
    EXPECT_EQ(chunk->GetRequest(nsCString(kAlice), 1, &block), NS_ERROR_UNEXPECTED);
    EXPECT_EQ(chunk->GetStatus(&status), NS_ERROR_UNEXPECTED);
    EXPECT_EQ(chunk->ExpireRequests(), NS_ERROR_UNEXPECTED);
    EXPECT_EQ(chunk->RemovePeer(nsCString(kAlice)), NS_ERROR_UNEXPECTED);
    EXPECT_EQ(Deliver(owner, chunk, kAlice, ovBTBlock{1, 0, 16384}), NS_ERROR_UNEXPECTED);
    ASSERT_TRUE(owner->WaitForChunkEvent());
    EXPECT_EQ(owner->mChunkEvents, (std::vector<std::pair<PRUint32, PRUint32>>{{1, damaged ? 1u : 0u}}));
    EXPECT_EQ(owner->PieceState(1), damaged ? ovIDataValidity::STATE_FREE : ovIDataValidity::STATE_VALIDATED);
    // Only the checked chunk changes state, although its neighbour was downloaded as well.
    EXPECT_EQ(owner->PieceState(0), ovIDataValidity::STATE_DOWNLOADED);
    EXPECT_TRUE(owner->mFailedBy.empty());  // nobody to blame for old data
  }
}

TEST(BTChunk, OrphanWhoseCheckCannotStartIsFreedAndRefused) {
  nsRefPtr<Owner> owner = new Owner(32768, Bytes(32768, 12));
  owner->mStore.mBytes = owner->mContent;
  ASSERT_EQ(owner->mMap->SetState(0, 0, 0, 32768, ovIDataValidity::STATE_DOWNLOADED), NS_OK);
  owner->mInputFailure = NS_ERROR_FILE_ACCESS_DENIED;
  // Here the error is the result of Init and no chunk event is sent, unlike a chunk completed by a
  // delivery, which reports event 1.
  NewChunk(owner, 0, NS_ERROR_FILE_ACCESS_DENIED, true);
  EXPECT_TRUE(owner->mChunkEvents.empty());
  EXPECT_EQ(owner->PieceState(0), ovIDataValidity::STATE_FREE);
}

TEST(BTChunk, ArgumentsAndState) {
  nsRefPtr<Owner> owner = new Owner(32768, Bytes(32768, 13));
  nsRefPtr<ovBTChunk> chunk = new ovBTChunk();
  ovBTBlock block;
  PRUint32 status = 0;
  EXPECT_EQ(chunk->GetRequest(nsCString(kAlice), 1, &block), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(chunk->GetStatus(&status), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(chunk->ExpireRequests(), NS_ERROR_NOT_INITIALIZED);
  // An Init refused for its null owner leaves the chunk uninitialized, so the following call can
  // still succeed. Only a second Init after that success is refused.
  EXPECT_EQ(chunk->Init(0, false, nullptr), NS_ERROR_INVALID_ARG);
  ASSERT_EQ(chunk->Init(0, false, owner), NS_OK);
  EXPECT_EQ(chunk->Init(0, false, owner), NS_ERROR_ALREADY_INITIALIZED);
  EXPECT_EQ(chunk->GetStatus(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(chunk->SetData(nsCString(kAlice), block, nullptr), NS_ERROR_INVALID_ARG);
  nsCString label;
  ASSERT_EQ(chunk->GetLabel(label), NS_OK);
  EXPECT_TRUE(label.IsEmpty());
  ASSERT_EQ(chunk->SetLabel(nsCString(kBob)), NS_OK);
  ASSERT_EQ(chunk->GetLabel(label), NS_OK);
  EXPECT_STREQ(label.get(), kBob);
}

// The checker's digests equal the hash utility's (NSS).
TEST(BTChunkChecker, Sha1EqualsTheHashUtility) {
  std::vector<size_t> lengths;
  // SHA-1 works on blocks of 64 bytes and needs at least 9 for padding, so 55 bytes fit one block
  // and 56 need two. Running through 0 to 300 crosses that edge several times, along with the
  // exact multiples of 64.
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  // The middle length leaves 17 bytes after its last whole 64-byte block, so a long input with a
  // partial end is covered too.
  for (size_t n : {size_t(1) << 20, (size_t(3) << 20) + 17, size_t(5) << 20}) lengths.push_back(n);
  const std::string all = Bytes(size_t(5) << 20, 14);
  for (size_t n : lengths) {
    SCOPED_TRACE(n);
    const std::string bytes = all.substr(0, n);
    nsresult rv;
    nsCOMPtr<ovIHashUtil> util = do_CreateInstance(OV_HASHUTIL_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    PRUint32 length = 0;
    ASSERT_EQ(util->Init(OV_HASH_SHA1, &length), NS_OK);
    // Checked before Finish writes into the fixed buffer of 20 bytes.
    ASSERT_EQ(length, ovBTChunkChecker::kDigestLength);
    ASSERT_EQ(util->Update(reinterpret_cast<const PRUint8*>(bytes.data()), PRUint32(n)), NS_OK);
    PRUint8 expected[20];
    ASSERT_EQ(util->Finish(expected), NS_OK);
    ASSERT_EQ(Sha1Of(bytes), std::string(reinterpret_cast<char*>(expected), 20));
  }
}

// Keeps every report in order, so a test can check how many came as well as what they said.
class RecordingCallback final : public ovIBTChunkCheckerCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnChunkChecked(PRUint32 aIndex, nsresult aStatus, PRBool aMatches) override {
    mCalls.push_back({aIndex, aStatus, bool(aMatches)});
    return NS_OK;
  }
  struct Call {
    PRUint32 index;
    nsresult status;
    bool matches;
  };
  std::vector<Call> mCalls;

 private:
  ~RecordingCallback() = default;
};
NS_IMPL_ISUPPORTS(RecordingCallback, ovIBTChunkCheckerCallback)

TEST(BTChunkChecker, CheckReportsOnceWithItsVerdict) {
  const std::string bytes = Bytes(1000, 15);
  const std::string digest = Sha1Of(bytes);
  std::string wrong = digest;
  wrong[0] ^= 1;
  auto hashOf = [](const std::string& aDigest) {
    nsCOMPtr<ovIBTBinaryData> hash;
    EXPECT_EQ(ovBTBinaryData::Create(reinterpret_cast<const PRUint8*>(aDigest.data()), PRUint32(aDigest.size()),
                                     getter_AddRefs(hash)),
              NS_OK);
    return hash;
  };
  auto dataOf = [](const std::string& aBytes) {
    nsRefPtr<ovBTChunkData> data = new ovBTChunkData();
    // The buffer comes from new[] and is handed to the ovBTChunkData; nothing here deletes it.
    PRUint8* buffer = new PRUint8[aBytes.size()];
    std::copy(aBytes.begin(), aBytes.end(), buffer);
    data->SetData(buffer, PRUint32(aBytes.size()));
    return data;
  };
  nsRefPtr<ovBTChunkChecker> checker = new ovBTChunkChecker();
  nsRefPtr<RecordingCallback> callback = new RecordingCallback();
  EXPECT_EQ(checker->Check(1, dataOf(bytes), hashOf(digest), callback), NS_OK);
  EXPECT_EQ(checker->Check(2, dataOf(bytes), hashOf(wrong), callback), NS_OK);
  // A hash of 19 bytes is reported as a mismatch with status NS_OK, not as an error.
  EXPECT_EQ(checker->Check(3, dataOf(bytes), hashOf(digest.substr(0, 19)), callback), NS_OK);
  // With null data or a null hash, Check still returns NS_OK and the error goes to the callback's
  // status. Only a missing callback, which leaves nobody to tell, makes Check itself fail.
  EXPECT_EQ(checker->Check(4, nullptr, hashOf(digest), callback), NS_OK);
  EXPECT_EQ(checker->Check(5, dataOf(bytes), nullptr, callback), NS_OK);
  EXPECT_EQ(checker->Check(6, dataOf(bytes), hashOf(digest), nullptr), NS_ERROR_INVALID_ARG);
  // Six calls give five reports. They are all present without pumping a queue, because Check
  // called directly reports before it returns.
  ASSERT_EQ(callback->mCalls.size(), 5u);
  const RecordingCallback::Call expected[] = {{1, NS_OK, true},
                                               {2, NS_OK, false},
                                               {3, NS_OK, false},
                                               {4, NS_ERROR_INVALID_ARG, false},
                                               {5, NS_ERROR_INVALID_ARG, false}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(callback->mCalls[i].index, expected[i].index);
    EXPECT_EQ(callback->mCalls[i].status, expected[i].status);
    EXPECT_EQ(callback->mCalls[i].matches, expected[i].matches);
  }
}

TEST(BTBadPeerJudge, RefusalTable) {
  // A peer is refused when it delivered every block of a failed chunk or took part in its third
  // failed chunk. Chunks are counted, not blocks: bob appears twice in the second step but goes
  // only from 1 to 2. The counts carry over from step to step, so the order of the rows matters.
  ovBTBadPeerJudge judge;
  judge.SetAddress(kAlice, "10.0.0.1:6881@internet");
  judge.SetAddress(kBob, "10.0.0.2:6881@internet");
  struct {
    std::vector<std::string> deliverers;
    std::vector<std::string> refused;
  } steps[] = {
      {{kAlice, kBob}, {}},                 // alice 1, bob 1
      {{kBob, kCarol, kBob}, {}},           // bob 2, carol 1
      {{kCarol, kCarol, kCarol}, {kCarol}}, // every block of a chunk
      {{kAlice, kBob, kAlice}, {kBob}},     // bob's third failing chunk; alice 2
      {{kBob, kBob}, {}},                   // refused once only
      {{kAlice, kCarol}, {kAlice}},         // alice's third
      {{}, {}},
  };
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(judge.OnChunkFailed(steps[i].deliverers), steps[i].refused);
  }
  EXPECT_TRUE(judge.IsRefused(kBob, ""));
  EXPECT_TRUE(judge.IsRefused("", "10.0.0.2:6881@internet"));   // by address alone
  // Alice is refused by now, so a peer with a new id at her address is refused as well.
  EXPECT_TRUE(judge.IsRefused("NEWID", "10.0.0.1:6881@internet"));
  EXPECT_FALSE(judge.IsRefused("DAVE", "10.0.0.9:6881@internet"));
  EXPECT_FALSE(judge.IsRefused("", ""));
  // An address learnt after the refusal is refused too.
  judge.SetAddress(kCarol, "10.0.0.3:1@internet");
  // Carol was refused in the third step, before any address was set for her.
  EXPECT_TRUE(judge.IsRefused("", "10.0.0.3:1@internet"));
}

}  // namespace
