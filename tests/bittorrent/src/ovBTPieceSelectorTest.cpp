// Piece selection over a real validity map, real bitmaps and supermap,
// the in-memory store and peers played by a host double.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "BTTestSupport.h"
#include "ChunkTestSupport.h"
#include "RuntimeTestSupport.h"
#include "bittorrent/src/ovBTBinaryData.h"
#include "bittorrent/src/ovBTBitmap.h"
#include "bittorrent/src/ovBTPieceSelector.h"
#include "bittorrent/src/ovBTSupermap.h"
#include "file/src/ovDataValidity.h"
#include "ovBTErrors.h"

namespace {

using chunktest::Bytes;
using chunktest::MainQueue;
using chunktest::Sha1Of;
using chunktest::Store;
using chunktest::StoreStream;

// What the host knows of one peer. The count is only stored here: the selector reads and writes it
// through GetRequestsCount and SetRequestsCount, so the tests can check its bookkeeping.
struct Peer {
  nsRefPtr<ovBTBitmap> bitmap;
  bool canDownload = true;
  PRUint32 count = 0;
};

// Stands on the other side of the selector and owns all it works with. mContent holds the true
// bytes, from which hashes and deliveries are cut, while mStore holds what has been written. A
// test adds peers, calls Start and registers a region; then Next asks for a block and Deliver
// brings it. Cancels, refusals and failures are collected in lists for checking.
class Host final : public ovBTSelectorHost {
 public:
  Host(PRUint32 aPieceLength, const std::string& aContent) : mPieceLength(aPieceLength), mContent(aContent) {
    // The store has its full size from the start but holds zeros, and the map marks it all free,
    // so no chunk counts as present until a test or a download changes that.
    mStore.mBytes.assign(aContent.size(), '\0');
    mMap = new ovDataValidity();
    EXPECT_EQ(mMap->Init(aContent.size(), ovIDataValidity::STATE_FREE), NS_OK);
    // Rounds up so that a short last chunk counts: 132072 bytes in pieces of 65536 give 3.
    mChunks = PRUint32((aContent.size() + aPieceLength - 1) / aPieceLength);
    mSupermap = new ovBTSupermap();
    EXPECT_EQ(mSupermap->Init(mChunks), NS_OK);
  }
  ~Host() override {
    // The selector was given a plain pointer to this host, so it is closed while the map, store
    // and peers still exist. It is null if Start never ran or failed.
    if (mSelector) mSelector->Close();
    for (auto& entry : mPeers) entry.second.bitmap->UnregisterAllSupermaps();
  }
  void Start() {
    ovBTPieceSelector* selector = nullptr;
    ASSERT_EQ(ovBTPieceSelector::Create(this, mMap, mPieceLength, mSupermap, &selector), NS_OK);
    mSelector = selector;
    selector->Release();  // Create's reference; mSelector holds its own
  }
  void AddPeer(const std::string& aID, const std::vector<PRUint32>& aChunks) {
    Peer peer;
    peer.bitmap = new ovBTBitmap();
    ASSERT_EQ(peer.bitmap->Init(mContent.size(), mPieceLength), NS_OK);
    ASSERT_EQ(peer.bitmap->RegisterSupermap(mSupermap), NS_OK);
    for (PRUint32 i : aChunks) ASSERT_EQ(peer.bitmap->SetChunkValid(i, PR_TRUE), NS_OK);
    // The copy shares the bitmap through its reference. mOrder is kept beside the map because
    // ConnectedPeers reports peers in the order they were added, while the map sorts them by id.
    mPeers[aID] = peer;
    mOrder.push_back(aID);
  }

  // Each call makes a new stream over the one mStore and hands its reference to the caller, so
  // what is written through an output stream can be read back later.
  nsresult GetInputStream(nsIInputStream** aStream) override {
    NS_ADDREF(*aStream = new StoreStream(&mStore));
    return NS_OK;
  }
  nsresult GetOutputStream(nsIOutputStream** aStream) override {
    NS_ADDREF(*aStream = new StoreStream(&mStore));
    return NS_OK;
  }
  nsresult PlanFlush() override { return NS_OK; }
  // The digest is worked out at the time of the call, so changing mContent changes the expected
  // hash. For the last piece substr stops at the end of the content, which gives the hash of the
  // short piece.
  nsresult GetPieceHash(PRUint32 aIndex, ovIBTBinaryData** aHash) override {
    const std::string digest = Sha1Of(mContent.substr(size_t(aIndex) * mPieceLength, mPieceLength));
    return ovBTBinaryData::Create(reinterpret_cast<const PRUint8*>(digest.data()), 20, aHash);
  }
  nsresult GetEventQueue(nsIEventQueue** aQueue) override {
    NS_ADDREF(*aQueue = MainQueue());
    return NS_OK;
  }
  std::vector<std::string> ConnectedPeers() override { return mOrder; }
  nsresult GetPeerBitmap(const std::string& aPeerID, ovIBTBitmap** aBitmap) override {
    auto it = mPeers.find(aPeerID);
    if (it == mPeers.end()) return NS_ERROR_NOT_AVAILABLE;
    NS_ADDREF(*aBitmap = it->second.bitmap);
    return NS_OK;
  }
  bool CanDownloadFrom(const std::string& aPeerID) override { return mPeers[aPeerID].canDownload; }
  nsresult GetRequestsCount(const std::string& aPeerID, PRUint32* aCount) override {
    auto it = mPeers.find(aPeerID);
    if (it == mPeers.end()) return NS_ERROR_NOT_AVAILABLE;
    *aCount = it->second.count;
    return NS_OK;
  }
  nsresult SetRequestsCount(const std::string& aPeerID, PRUint32 aCount) override {
    mPeers[aPeerID].count = aCount;
    return NS_OK;
  }
  nsresult SendCancel(const std::string& aPeerID, const ovBTBlock& aBlock) override {
    // Recorded as peer:index+offset, without the length.
    mCancels.push_back(aPeerID + ":" + std::to_string(aBlock.mIndex) + "+" + std::to_string(aBlock.mOffset));
    return NS_OK;
  }
  void RefusePeer(const std::string& aPeerID) override { mRefused.push_back(aPeerID); }
  void OnDownloadFailed(nsresult aError) override { mFailures.push_back(aError); }

  // Asks for a block; "" when none.
  std::string Next(const std::string& aPeer, ovBTBlock* aBlock = nullptr) {
    ovBTBlock block;
    nsresult rv = mSelector->GetNextDataRequest(aPeer, &block);
    // The block is copied out even when the request failed, so a caller should use it only if the
    // returned text names a block.
    if (aBlock) *aBlock = block;
    if (NS_FAILED(rv)) return rv == NS_ERROR_NOT_AVAILABLE ? "" : "error";
    return std::to_string(block.mIndex) + "+" + std::to_string(block.mOffset);
  }
  // Sends the true bytes of the block. With pieces of 65536, chunk 1 at offset 16384 is cut from
  // position 81920. The index is widened first so that the product does not wrap in 32 bits.
  nsresult Deliver(const std::string& aPeer, const ovBTBlock& aBlock) {
    const std::string bytes = mContent.substr(size_t(aBlock.mIndex) * mPieceLength + aBlock.mOffset, aBlock.mLength);
    return mSelector->SetData(aPeer, aBlock, bttest::StreamOver(bytes));
  }
  // The selector gets this same queue from GetEventQueue, so the result of a chunk check is seen
  // only after a test has pumped it here.
  bool WaitUntil(const std::function<bool()>& aDone) {
    return ovtest::PumpQueueUntil(MainQueue(), aDone, std::chrono::seconds(60));
  }

  PRUint32 mPieceLength;
  std::string mContent;
  Store mStore;
  nsCOMPtr<ovIDataValidity> mMap;
  PRUint32 mChunks = 0;
  nsCOMPtr<ovIBTSupermap> mSupermap;
  nsRefPtr<ovBTPieceSelector> mSelector;
  std::map<std::string, Peer> mPeers;
  std::vector<std::string> mOrder;
  std::vector<std::string> mCancels;
  std::vector<std::string> mRefused;
  std::vector<nsresult> mFailures;
};

std::vector<PRUint32> RegionOf(Host& aHost) {
  std::vector<PRUint32> region;
  for (PRUint32 i = 0; i < aHost.mChunks; ++i) {
    if (aHost.mSelector->InRegion(i)) region.push_back(i);
  }
  return region;
}

// A region takes in every chunk it touches, and registrations are counted. Offset 100 with length
// 262144 ends at 262244, inside chunk 1, so it covers chunks 0 and 1; after two registrations it
// takes two removals to drop them.
TEST(BTPieceSelector, RegionsOf262144ByteChunks) {
  Host host(262144, Bytes(262144 * 4, 1));
  host.Start();
  struct {
    bool add;
    PRUint64 offset, length;
    nsresult expected;
    // The whole region after the step, not just the change. The steps share one selector, so each
    // row depends on those before it.
    std::vector<PRUint32> region;
  } steps[] = {
      {true, 0, 262144, NS_OK, {0}},
      {false, 0, 262144, NS_OK, {}},
      {true, 262144, 1, NS_OK, {1}},
      {false, 262144, 1, NS_OK, {}},
      {true, 100, 262144, NS_OK, {0, 1}},
      {true, 0, 0, NS_OK, {0, 1}},             // length 0 changes nothing
      {true, 262144 * 3, 262144, NS_OK, {0, 1, 3}},
      {true, 100, 262144, NS_OK, {0, 1, 3}},    // registered twice
      {false, 100, 262144, NS_OK, {0, 1, 3}},   // one registration left
      {false, 100, 262144, NS_OK, {3}},
      {false, 100, 262144, NS_ERROR_FAILURE, {3}},  // nothing left to remove
  };
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    SCOPED_TRACE(i);
    const auto& s = steps[i];
    nsresult rv = s.add ? host.mSelector->AddRegionOfInterest(s.offset, s.length)
                        : host.mSelector->RemoveRegionOfInterest(s.offset, s.length);
    EXPECT_EQ(rv, s.expected);
    EXPECT_EQ(RegionOf(host), s.region);
  }
}

TEST(BTPieceSelector, InDownloadFirstThenTheRarestChunkThePeerHas) {
  Host host(65536, Bytes(65536 * 4, 2));
  host.AddPeer("A", {1, 2});
  host.AddPeer("B", {2});
  host.AddPeer("C", {0});
  host.AddPeer("D", {});
  host.Start();
  ASSERT_EQ(host.mSelector->AddRegionOfInterest(65536, 65536 * 3), NS_OK);  // chunks 1-3
  // A: chunk 1 is rarer than 2 (A alone has it).
  EXPECT_EQ(host.Next("A"), "1+0");
  // Chunk 1 is now in download, so A stays with it. Its four blocks of 16384 bytes go out in order
  // of offset.
  EXPECT_EQ(host.Next("A"), "1+16384");
  // B has no block of chunk 1: a new chunk, 2.
  EXPECT_EQ(host.Next("B"), "2+0");
  EXPECT_EQ(host.Next("A"), "1+32768");
  EXPECT_EQ(host.Next("A"), "1+49152");
  // Chunk 1 given out; A takes the next free block of chunk 2.
  EXPECT_EQ(host.Next("A"), "2+16384");
  // Chunks 1 and 2 only: chunk 3 is in the region, but no peer has it.
  EXPECT_EQ(host.mSelector->ChunksInDownload(), 2u);
  // C has chunk 0 only, outside the region; D nothing.
  EXPECT_EQ(host.Next("C"), "");
  EXPECT_EQ(host.Next("D"), "");
  // Four blocks of chunk 1 and one of chunk 2.
  EXPECT_EQ(host.mPeers["A"].count, 5u);
  EXPECT_EQ(host.mPeers["B"].count, 1u);
  EXPECT_EQ(host.Next("nobody"), "error");
}

TEST(BTPieceSelector, EndgameAsksUpToThreePeersPerBlock) {
  Host host(32768, Bytes(32768, 3));
  for (const char* p : {"A", "B", "C", "D"}) host.AddPeer(p, {0});
  host.Start();
  ASSERT_EQ(host.mSelector->AddRegionOfInterest(0, 32768), NS_OK);
  EXPECT_EQ(host.Next("A"), "0+0");
  // No free chunk left in the region: the same blocks to more peers, the
  // least-asked first.
  EXPECT_EQ(host.Next("B"), "0+16384");
  // Both blocks have been asked for once, but B already has 16384, so it gets block 0, which is
  // then with A and B.
  EXPECT_EQ(host.Next("B"), "0+0");
  // Block 16384 is with B alone and block 0 with two peers, so C gets 16384 first and then becomes
  // the third peer for block 0. D then fills the last place for 16384.
  EXPECT_EQ(host.Next("C"), "0+16384");
  EXPECT_EQ(host.Next("C"), "0+0");
  EXPECT_EQ(host.Next("D"), "0+16384");
  EXPECT_EQ(host.Next("D"), "");  // block 0 already with three peers
  EXPECT_EQ(host.Next("A"), "");  // block 16384 too
  // Block 0 from C: A and B are told it came from another; cancels sent.
  ASSERT_EQ(host.Deliver("C", ovBTBlock{0, 0, 16384}), NS_OK);
  // Sorted because the order of the cancels is not part of the rule. D gets none, since it never
  // had block 0.
  std::sort(host.mCancels.begin(), host.mCancels.end());
  EXPECT_EQ(host.mCancels, (std::vector<std::string>{"A:0+0", "B:0+0"}));
  // C had both blocks; the delivery closes one request and the one for 16384 stays open.
  EXPECT_EQ(host.mPeers["C"].count, 1u);
}

TEST(BTPieceSelector, DownloadValidatesAndServesOnlyWhatWeHave) {
  Host host(65536, Bytes(65536 * 2 + 1000, 4));
  host.AddPeer("A", {0, 1, 2});
  host.Start();
  ASSERT_EQ(host.mSelector->AddRegionOfInterest(0, 65536), NS_OK);
  ovBTBlock block;
  while (!host.Next("A", &block).empty()) ASSERT_EQ(host.Deliver("A", block), NS_OK);
  // The last delivery only completes the bytes. The chunk counts as ours once its check has
  // passed, which needs the queue.
  ASSERT_TRUE(host.WaitUntil([&] { return host.mSelector->Has(0); }));
  EXPECT_EQ(host.mSelector->ChunksInDownload(), 0u);
  EXPECT_EQ(host.mPeers["A"].count, 0u);
  EXPECT_EQ(host.mStore.mBytes.substr(0, 65536), host.mContent.substr(0, 65536));
  // Chunk 2 (1000 bytes) is present but never checked: not served either.
  host.mStore.mBytes = host.mContent;
  // The store now holds all the content, so the refusal of chunk 1 below comes from its state and
  // not from absent bytes. Chunk 2 is set to validated in the map and the selector is told, so its
  // 1000 bytes are expected to be served.
  ASSERT_EQ(host.mMap->SetState(0, 0, 131072, 1000, ovIDataValidity::STATE_VALIDATED), NS_OK);
  ASSERT_EQ(host.mSelector->OnValidityChanged(131072, 1000), NS_OK);
  struct {
    ovBTBlock block;
    nsresult expected;
  } cases[] = {
      {{0, 0, 16384}, NS_OK},
      {{0, 65536 - 100, 100}, NS_OK},
      {{0, 65536 - 100, 101}, NS_ERROR_NOT_AVAILABLE},  // past the chunk
      {{0, 0, 0}, NS_ERROR_NOT_AVAILABLE},
      {{1, 0, 16384}, NS_ERROR_NOT_AVAILABLE},          // not ours
      {{2, 0, 1000}, NS_OK},                            // the short last chunk
      {{2, 0, 1001}, NS_ERROR_NOT_AVAILABLE},
      {{3, 0, 1}, NS_ERROR_NOT_AVAILABLE},              // past the torrent
      {{0, 0xFFFFFFFF, 2}, NS_ERROR_NOT_AVAILABLE},     // offset + length wraps in 32 bits
  };
  // The wrapping case adds up to 1 in 32 bits, which would look like a range inside the chunk, so
  // the sum must be checked in a wider type or by subtraction.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.block.mIndex) + "+" + std::to_string(c.block.mOffset) + "/" +
                 std::to_string(c.block.mLength));
    Store out;
    out.mBytes.clear();
    nsCOMPtr<nsIOutputStream> stream = new StoreStream(&out);
    // A block of 16384 bytes needs 50 writes of at most 333, so GetData has to go on until all is
    // written.
    out.mMaxPerCall = 333;  // a short writer
    EXPECT_EQ(host.mSelector->GetData(stream, c.block), c.expected);
    if (c.expected == NS_OK) {
      EXPECT_EQ(out.mBytes, host.mContent.substr(size_t(c.block.mIndex) * 65536 + c.block.mOffset, c.block.mLength));
    } else {
      // A refused request must write nothing at all, not a part of the range.
      EXPECT_TRUE(out.mBytes.empty());
    }
  }
}

TEST(BTPieceSelector, AStorageThatRefusesABlockEndsTheDownload) {
  Host host(65536, Bytes(65536 * 2, 5));
  host.AddPeer("A", {0, 1});
  host.Start();
  ASSERT_EQ(host.mSelector->AddRegionOfInterest(0, 65536 * 2), NS_OK);
  ovBTBlock block;
  // Both chunks are held by A alone, so either may come first. The rest of the test works from
  // block.mIndex instead of assuming one.
  ASSERT_NE(host.Next("A", &block), "");
  host.mStore.mWriteFailure = NS_ERROR_FILE_NO_DEVICE_SPACE;
  EXPECT_EQ(host.Deliver("A", block), NS_ERROR_FILE_NO_DEVICE_SPACE);
  EXPECT_EQ(host.mFailures, (std::vector<nsresult>{NS_ERROR_FILE_NO_DEVICE_SPACE}));
  EXPECT_EQ(host.mSelector->DownloadError(), NS_ERROR_FILE_NO_DEVICE_SPACE);
  EXPECT_EQ(host.Next("A"), "");
  ovBTBlock other;
  ASSERT_TRUE(host.mSelector->ChunkAt(block.mIndex));
  // After the failure the selector gives out no more requests, so this one is taken from the chunk
  // itself. It is then a block A was really asked for, and its delivery must return the stored
  // error.
  EXPECT_EQ(host.mSelector->ChunkAt(block.mIndex)->GetRequest(nsCString("A"), 1, &other), NS_OK);
  EXPECT_EQ(host.Deliver("A", other), NS_ERROR_FILE_NO_DEVICE_SPACE);
  EXPECT_EQ(host.mFailures.size(), 1u);  // told once
  // A block nobody has in download is still just refused.
  EXPECT_EQ(host.Deliver("A", ovBTBlock{1 - block.mIndex, 0, 16384}), OV_ERROR_BT_INVALID_PIECE);
}

TEST(BTPieceSelector, AChokingPeersBlocksGoToOthersAtOnce) {
  Host host(32768, Bytes(32768 * 2, 6));
  host.AddPeer("A", {0});
  host.AddPeer("B", {0});
  host.Start();
  ASSERT_EQ(host.mSelector->AddRegionOfInterest(0, 65536), NS_OK);
  EXPECT_EQ(host.Next("A"), "0+0");
  EXPECT_EQ(host.Next("A"), "0+16384");
  // The free chunk 1 also keeps the endgame off, so B is not given a second copy of A's requests.
  EXPECT_EQ(host.Next("B"), "");  // chunk 1 free, but B lacks it; chunk 0 all given
  EXPECT_EQ(host.mPeers["A"].count, 2u);
  // Both of A's blocks become free again and its count drops from 2 to 0. B can then get them as
  // ordinary requests, without waiting for a timeout.
  host.mSelector->OnPeerStopped("A");
  EXPECT_EQ(host.mPeers["A"].count, 0u);
  EXPECT_EQ(host.Next("B"), "0+0");
  EXPECT_EQ(host.Next("B"), "0+16384");
}

TEST(BTPieceSelector, RequestCountsNeverGoBelowZero) {
  Host host(32768, Bytes(32768, 7));
  host.AddPeer("A", {0});
  host.Start();
  const ovBTBlock block{0, 0, 16384};
  struct {
    PRUint32 event;
    nsresult expected;
    PRUint32 count;
  } steps[] = {{3, NS_ERROR_FAILURE, 0}, {0, NS_OK, 1}, {4, NS_OK, 1}, {5, NS_OK, 1},
               {2, NS_OK, 0},            {1, NS_ERROR_FAILURE, 0}};
  // The count carries over from step to step. Event 0 raises it to 1, events 4 and 5 leave it, and
  // event 2 brings it back to 0. Events 3 and 1 arrive at zero and must fail without wrapping the
  // unsigned count.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.event);
    EXPECT_EQ(host.mSelector->OnRequestEvent(nsCString("A"), s.event, &block), s.expected);
    EXPECT_EQ(host.mPeers["A"].count, s.count);
  }
  // The host has no record of this peer, so there is no count to change, and the call fails even
  // for the event that raised A's count.
  EXPECT_EQ(host.mSelector->OnRequestEvent(nsCString("ghost"), 0, nullptr), NS_ERROR_FAILURE);
}

TEST(BTPieceSelector, ChunkMaintenanceRelabelsOrRemoves) {
  bttest::ManualClock clock(0);
  Host host(32768, Bytes(32768 * 3, 8));
  host.AddPeer("A", {0, 1, 2});
  host.AddPeer("B", {1});
  host.AddPeer("C", {0, 1});
  host.Start();
  ASSERT_EQ(host.mSelector->AddRegionOfInterest(0, 32768 * 3), NS_OK);
  ovBTBlock block;
  std::vector<ovBTBlock> given;
  // Three chunks of two blocks make six requests, and all of them go to A.
  for (int i = 0; i < 6; ++i) {
    ASSERT_NE(host.Next("A", &block), "");
    given.push_back(block);
  }
  ASSERT_EQ(host.mSelector->ChunksInDownload(), 3u);
  // Chunk of the last two blocks: all delivered, waiting for its check.
  const PRUint32 waiting = given[5].mIndex;
  ASSERT_EQ(host.Deliver("A", given[4]), NS_OK);
  ASSERT_EQ(host.Deliver("A", given[5]), NS_OK);
  // With A and C closed, B is the one peer left to download from, and it has only chunk 1. The
  // queue is not pumped before the maintenance call, so the delivered chunk is still waiting.
  host.mPeers["A"].canDownload = false;
  host.mPeers["C"].canDownload = false;
  ASSERT_EQ(host.mSelector->ChunkMaintenance(), NS_OK);
  for (PRUint32 n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    ovBTChunk* chunk = host.mSelector->ChunkAt(n);
    if (n == waiting) {
      ASSERT_TRUE(chunk);  // skipped
    } else if (n == 1) {
      ASSERT_TRUE(chunk);
      nsCString label;
      chunk->GetLabel(label);
      // When chunk 1 is not the waiting one, it is kept and passes to B, the only open peer that
      // has it.
      EXPECT_STREQ(label.get(), "B");
    } else {
      EXPECT_FALSE(chunk);  // nobody unchoking has it
    }
  }
  // Six requests less two deliveries leave four. If chunk 1 is waiting, both other chunks are
  // removed and the count falls to 0. Otherwise one chunk is removed and the two requests in the
  // relabelled chunk 1 remain.
  EXPECT_EQ(host.mPeers["A"].count, 2u - (waiting == 1 ? 2u : 0u));
  ASSERT_TRUE(host.WaitUntil([&] { return host.mSelector->Has(waiting); }));
}

TEST(BTPieceSelector, ASoleSenderOfBadDataIsRefused) {
  Host host(32768, Bytes(32768, 9));
  host.AddPeer("A", {0});
  host.Start();
  ASSERT_EQ(host.mSelector->AddRegionOfInterest(0, 32768), NS_OK);
  host.mContent[5] ^= 1;  // A sends these bytes; the hash is of the real ones
  ovBTBlock block;
  const std::string real = Bytes(32768, 9);
  std::string sent = host.mContent;
  // Put back before any request, because GetPieceHash reads mContent and must give the digest of
  // the real bytes.
  host.mContent = real;
  while (!host.Next("A", &block).empty()) {
    // Deliver would cut the block from the real content, so the changed bytes are handed over
    // directly. Each block comes from A, which leaves no other peer to blame when the check fails.
    ASSERT_EQ(host.mSelector->SetData("A", block, bttest::StreamOver(sent.substr(block.mOffset, block.mLength))),
              NS_OK);
  }
  ASSERT_TRUE(host.WaitUntil([&] { return !host.mRefused.empty(); }));
  EXPECT_EQ(host.mRefused, (std::vector<std::string>{"A"}));
  EXPECT_TRUE(host.mSelector->Judge().IsRefused("A", ""));
  EXPECT_FALSE(host.mSelector->Has(0));
}

TEST(BTPieceSelector, OrphansAreCheckedOneAtATime) {
  const std::string content = Bytes(32768 * 10, 10);
  Host host(32768, content);
  host.mStore.mBytes = content;
  host.mStore.mBytes[32768 * 9 + 1] ^= 1;  // chunk 9 is damaged
  // Chunks 5 and 9 are marked as downloaded but not validated before the selector exists, so no
  // peer or request belongs to them. The bytes of chunk 5 are right, while chunk 9 has one changed
  // bit.
  ASSERT_EQ(host.mMap->SetState(0, 0, 32768 * 5, 32768, ovIDataValidity::STATE_DOWNLOADED), NS_OK);
  ASSERT_EQ(host.mMap->SetState(0, 0, 32768 * 9, 32768, ovIDataValidity::STATE_DOWNLOADED), NS_OK);
  host.AddPeer("A", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  host.Start();
  ASSERT_EQ(host.mSelector->OnValidityChanged(0, 0), NS_OK);
  // Either chunk may be taken first, so the waits below are written in terms of the other one.
  const PRInt64 first = host.mSelector->OrphanBeingChecked();
  ASSERT_TRUE(first == 5 || first == 9);
  // Another change while it runs starts no second check.
  ASSERT_EQ(host.mSelector->OnValidityChanged(0, 32768), NS_OK);
  EXPECT_EQ(host.mSelector->OrphanBeingChecked(), first);
  ASSERT_TRUE(host.WaitUntil([&] { return host.mSelector->OrphanBeingChecked() == (first == 5 ? 9 : 5); }));
  // -1 means that no check is running, so both results are in.
  ASSERT_TRUE(host.WaitUntil([&] { return host.mSelector->OrphanBeingChecked() == -1; }));
  EXPECT_TRUE(host.mSelector->Has(5));
  EXPECT_FALSE(host.mSelector->Has(9));
  PRUint32 state = 0;
  ASSERT_EQ(host.mMap->GetPieceState(32768, 9, &state), NS_OK);
  // The failed check gives the damaged range back as free, which lets it be downloaded again.
  EXPECT_EQ(state, ovIDataValidity::STATE_FREE);
}

}  // namespace
