// Piece bitmaps in the peer wire's byte form, the supermap that counts
// them and picks the rarest chunk, and the int map of demand.
#include <gtest/gtest.h>
#include <prmem.h>

#include <map>
#include <string>
#include <vector>

#include "BTTestSupport.h"
#include "bittorrent/src/ovBTBitmap.h"
#include "bittorrent/src/ovBTIntMap.h"
#include "bittorrent/src/ovBTSupermap.h"
#include "file/src/ovDataValidity.h"
#include "ovBTErrors.h"

namespace {

// Makes the total an exact multiple of the chunk size, so the last chunk is full. One factor is
// widened first, otherwise the product could wrap in 32 bits.
nsRefPtr<ovBTBitmap> NewBitmap(PRUint32 aChunks, PRUint32 aChunkSize = 16384) {
  nsRefPtr<ovBTBitmap> bitmap = new ovBTBitmap();
  EXPECT_EQ(bitmap->Init(PRUint64(aChunks) * aChunkSize, aChunkSize), NS_OK);
  return bitmap;
}

nsRefPtr<ovBTBitmap> WithChunks(PRUint32 aChunks, const std::vector<PRUint32>& aSet) {
  nsRefPtr<ovBTBitmap> bitmap = NewBitmap(aChunks);
  for (PRUint32 i : aSet) EXPECT_EQ(bitmap->SetChunkValid(i, PR_TRUE), NS_OK);
  return bitmap;
}

// The byte form comes in a buffer the caller frees, so it is copied into a vector first. Spare
// bits at the end are included as they are, which lets tests see them.
std::vector<PRUint8> BytesOf(ovIBTBitmap* aBitmap) {
  PRUint8* data = nullptr;
  PRUint32 length = 0;
  EXPECT_EQ(aBitmap->GetBytes(&data, &length), NS_OK);
  std::vector<PRUint8> bytes(data, data + length);
  PR_Free(data);
  return bytes;
}

PRUint32 Valid(ovIBTBitmap* aBitmap) {
  PRUint32 valid = 0;
  EXPECT_EQ(aBitmap->GetNumberOfValidChunks(&valid), NS_OK);
  return valid;
}

// Reads the counts through the public getter and widens each 8-bit count to 32 bits, the element
// type WithCounts takes and the expected vectors use.
std::vector<PRUint32> Counts(ovIBTSupermap* aSupermap) {
  PRUint32 size = 0;
  EXPECT_EQ(aSupermap->GetSize(&size), NS_OK);
  std::vector<PRUint32> counts;
  for (PRUint32 i = 0; i < size; ++i) {
    PRUint8 c = 0;
    EXPECT_EQ(aSupermap->GetChunkCount(i, &c), NS_OK);
    counts.push_back(c);
  }
  return counts;
}

nsRefPtr<ovBTSupermap> NewSupermap(PRUint32 aSize) {
  nsRefPtr<ovBTSupermap> supermap = new ovBTSupermap();
  EXPECT_EQ(supermap->Init(aSize), NS_OK);
  return supermap;
}

// A supermap with the given counts, made by registering one bitmap per
// level (bitmap k has chunk i when counts[i] > k).
struct CountedSupermap {
  nsRefPtr<ovBTSupermap> mSupermap;
  // Keeps the bitmaps alive as long as the supermap is in use: a registered bitmap that goes away
  // takes its counts with it.
  std::vector<nsRefPtr<ovBTBitmap>> mBitmaps;
};
// For counts {3, 1, 0, 1} the highest is 3, so three bitmaps are registered: chunks {0, 1, 3} for
// k = 0, then {0} for k = 1 and again for k = 2. Added up, chunk 0 is held three times, chunks 1
// and 3 once, chunk 2 not at all. If all counts are 0, no bitmap is registered.
CountedSupermap WithCounts(const std::vector<PRUint32>& aCounts) {
  CountedSupermap made;
  made.mSupermap = NewSupermap(PRUint32(aCounts.size()));
  PRUint32 top = 0;
  for (PRUint32 c : aCounts) top = std::max(top, c);
  for (PRUint32 k = 0; k < top; ++k) {
    std::vector<PRUint32> set;
    for (PRUint32 i = 0; i < aCounts.size(); ++i)
      if (aCounts[i] > k) set.push_back(i);
    nsRefPtr<ovBTBitmap> bitmap = WithChunks(PRUint32(aCounts.size()), set);
    EXPECT_EQ(bitmap->RegisterSupermap(made.mSupermap), NS_OK);
    made.mBitmaps.push_back(bitmap);
  }
  return made;
}

TEST(BTBitmap, ChunkCountsFollowTotalAndChunkSize) {
  struct Case {
    PRUint64 total;
    PRUint32 chunkSize, chunks, bytes;
  };
  // Both divisions round up: 32769 bytes make a third chunk for the one byte left over, and 9
  // chunks need a second byte. The last case has a total of 2^32, which would become 0 if cut to
  // 32 bits; with chunks of 2^20 bytes it gives 4096 chunks in 512 bytes.
  for (Case c : {Case{1, 16384, 1, 1}, Case{32768, 16384, 2, 1}, Case{32769, 16384, 3, 1}, Case{8, 1, 8, 1},
                 Case{9, 1, 9, 2}, Case{PRUint64(1) << 32, 1u << 20, 4096, 512}}) {
    nsRefPtr<ovBTBitmap> bitmap = new ovBTBitmap();
    ASSERT_EQ(bitmap->Init(c.total, c.chunkSize), NS_OK) << c.total;
    PRUint32 chunks = 0;
    EXPECT_EQ(bitmap->GetNumberOfChunks(&chunks), NS_OK);
    EXPECT_EQ(chunks, c.chunks) << c.total;
    EXPECT_EQ(BytesOf(bitmap).size(), c.bytes) << c.total;
    EXPECT_EQ(Valid(bitmap), 0u);
  }
  nsRefPtr<ovBTBitmap> bitmap = new ovBTBitmap();
  // A total of zero is reported with another error than a zero chunk size.
  EXPECT_EQ(bitmap->Init(0, 16384), NS_ERROR_UNEXPECTED);
  // No chunk size, or more chunks than 32 bits count: refused, not divided
  // by zero or cut short.
  EXPECT_EQ(bitmap->Init(100, 0), NS_ERROR_INVALID_ARG);
  // With chunks of one byte, 2^33 bytes would need 2^33 chunks.
  EXPECT_EQ(bitmap->Init(PRUint64(1) << 33, 1), NS_ERROR_INVALID_ARG);
}

TEST(BTBitmap, ByteFormIsMostSignificantBitFirstWithSpareBitsClear) {
  nsRefPtr<ovBTBitmap> bitmap = WithChunks(10, {0, 9});
  // Chunk 0 is the top bit of the first byte, 0x80. Chunk 9 is the second bit from the top of the
  // second byte, 0x40.
  EXPECT_EQ(BytesOf(bitmap), (std::vector<PRUint8>{0x80, 0x40}));
  EXPECT_EQ(Valid(bitmap), 2u);
  ASSERT_EQ(bitmap->Invert(), NS_OK);
  // A plain complement of 0x40 would be 0xBF. Only its top two bits belong to chunks 8 and 9, so
  // the six spare bits are masked off and 0x80 remains.
  EXPECT_EQ(BytesOf(bitmap), (std::vector<PRUint8>{0x7F, 0x80}));
  EXPECT_EQ(Valid(bitmap), 8u);
  ASSERT_EQ(bitmap->Invert(), NS_OK);
  EXPECT_EQ(BytesOf(bitmap), (std::vector<PRUint8>{0x80, 0x40}));
  nsRefPtr<ovBTBitmap> all = WithChunks(10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  // Full means all ten chunks, not all sixteen bits: the last byte is 0xC0 and the bitmap still
  // counts as all valid.
  EXPECT_EQ(BytesOf(all), (std::vector<PRUint8>{0xFF, 0xC0}));
  PRBool allValid = PR_FALSE;
  EXPECT_EQ(all->GetIsAllValid(&allValid), NS_OK);
  EXPECT_TRUE(allValid);
  for (PRUint32 i = 0; i < 10; ++i) {
    PRBool valid = PR_FALSE;
    EXPECT_EQ(bitmap->IsChunkValid(i, &valid), NS_OK);
    EXPECT_EQ(bool(valid), i == 0 || i == 9) << i;
  }
}

TEST(BTBitmap, SetBytesKeepsSpareBitsButNeverCountsThem) {
  nsRefPtr<ovBTBitmap> bitmap = NewBitmap(10);
  // Ten chunks use two bits of the second byte, so 0xFF there also sets six spare bits.
  const PRUint8 bytes[] = {0xFF, 0xFF};
  ASSERT_EQ(bitmap->SetBytes(bytes, 2), NS_OK);
  EXPECT_EQ(Valid(bitmap), 10u);
  PRBool allValid = PR_FALSE;
  EXPECT_EQ(bitmap->GetIsAllValid(&allValid), NS_OK);
  EXPECT_TRUE(allValid);
  EXPECT_EQ(BytesOf(bitmap), (std::vector<PRUint8>{0xFF, 0xFF}));
  PRBool equal = PR_TRUE;
  // Equality looks at the stored bytes. Both bitmaps hold the same ten chunks, but 0xFF differs
  // from 0xC0 in the last byte, so they are unequal.
  EXPECT_EQ(bitmap->Equals(WithChunks(10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), &equal), NS_OK);
  EXPECT_FALSE(equal);
  // The random pick never lands on a spare bit.
  for (int i = 0; i < 200; ++i) {
    PRUint32 chunk = 99;
    ASSERT_EQ(bitmap->GetRandomValidChunk(&chunk), NS_OK);
    EXPECT_LT(chunk, 10u);
  }
  // Inverting clears them again.
  ASSERT_EQ(bitmap->Invert(), NS_OK);
  EXPECT_EQ(BytesOf(bitmap), (std::vector<PRUint8>{0x00, 0x00}));
  EXPECT_EQ(Valid(bitmap), 0u);
  const PRUint8 three[] = {1, 2, 3};
  // Ten chunks take exactly two bytes. A longer or a shorter array is refused, and the bits stay
  // as they were.
  EXPECT_EQ(bitmap->SetBytes(three, 3), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(bitmap->SetBytes(three, 1), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(BytesOf(bitmap), (std::vector<PRUint8>{0x00, 0x00}));
}

TEST(BTBitmap, IndicesAtOrPastTheChunkCountAreRefused) {
  nsRefPtr<ovBTBitmap> bitmap = NewBitmap(10);
  PRBool valid = PR_FALSE;
  // Index 10 would still fall inside the second stored byte, on a spare bit, so the limit has to
  // be the chunk count and not the storage.
  EXPECT_EQ(bitmap->IsChunkValid(10, &valid), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(bitmap->SetChunkValid(10, PR_TRUE), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(bitmap->SetChunkValid(0xFFFFFFFFu, PR_TRUE), NS_ERROR_INVALID_ARG);
  nsRefPtr<ovBTBitmap> fresh = new ovBTBitmap();
  // Without Init even index 0 fails, and the error names the missing Init, not the index.
  EXPECT_EQ(fresh->IsChunkValid(0, &valid), NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovIBTBitmap> clone;
  EXPECT_EQ(fresh->Clone(getter_AddRefs(clone)), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(fresh->And(bitmap), NS_ERROR_NOT_INITIALIZED);
}

TEST(BTBitmap, AndOrCombineAndRefuseAnotherLength) {
  nsRefPtr<ovBTBitmap> a = WithChunks(12, {0, 1, 5, 11});
  // {0, 1, 5, 11} and {1, 2, 11} share 1 and 11. The Or below then adds 3 and 4, making four
  // chunks.
  ASSERT_EQ(a->And(WithChunks(12, {1, 2, 11})), NS_OK);
  EXPECT_EQ(BytesOf(a), BytesOf(WithChunks(12, {1, 11})));
  EXPECT_EQ(Valid(a), 2u);
  ASSERT_EQ(a->Or(WithChunks(12, {3, 4})), NS_OK);
  EXPECT_EQ(BytesOf(a), BytesOf(WithChunks(12, {1, 3, 4, 11})));
  EXPECT_EQ(Valid(a), 4u);
  // Bitmaps of different length cannot be combined. The refusal comes before any bit changes, as
  // the count of 4 at the end shows.
  EXPECT_EQ(a->And(NewBitmap(20)), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(a->Or(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(Valid(a), 4u);
}

TEST(BTBitmap, RandomPickTakesEverySetChunkAndNothingElse) {
  // Chunk 63 is the last bit of the eighth byte, a place where an error of one in the bit position
  // would show.
  nsRefPtr<ovBTBitmap> one = WithChunks(100, {63});
  for (int i = 0; i < 50; ++i) {
    PRUint32 chunk = 0;
    ASSERT_EQ(one->GetRandomValidChunk(&chunk), NS_OK);
    EXPECT_EQ(chunk, 63u);
  }
  // The uneven gaps expose a biased pick. Taking a random position and moving up to the next set
  // bit would give chunk 41 one draw in 100 and chunk 99 58 of them.
  nsRefPtr<ovBTBitmap> some = WithChunks(100, {2, 40, 41, 99});
  std::map<PRUint32, int> seen;
  for (int i = 0; i < 4000; ++i) {
    PRUint32 chunk = 0;
    ASSERT_EQ(some->GetRandomValidChunk(&chunk), NS_OK);
    ++seen[chunk];
  }
  ASSERT_EQ(seen.size(), 4u);
  for (auto [chunk, n] : seen) {
    EXPECT_TRUE(chunk == 2 || chunk == 40 || chunk == 41 || chunk == 99) << chunk;
    // Each about a quarter of the draws; far outside that is a bias.
    EXPECT_GT(n, 700) << chunk;
    // An even pick expects 1000 of the 4000 draws with a standard deviation of about 27, so these
    // limits lie some eleven deviations away and chance alone practically never crosses them.
    EXPECT_LT(n, 1300) << chunk;
  }
  PRUint32 chunk = 0;
  // With no chunk set there is nothing to draw, and the call fails instead of searching on or
  // returning an index.
  EXPECT_EQ(NewBitmap(100)->GetRandomValidChunk(&chunk), NS_ERROR_NOT_AVAILABLE);
}

TEST(BTBitmap, CloneHasTheSameBitsAndNoSupermap) {
  nsRefPtr<ovBTSupermap> supermap = NewSupermap(20);
  nsRefPtr<ovBTBitmap> bitmap = WithChunks(20, {3, 19});
  ASSERT_EQ(bitmap->RegisterSupermap(supermap), NS_OK);
  nsCOMPtr<ovIBTBitmap> clone;
  ASSERT_EQ(bitmap->Clone(getter_AddRefs(clone)), NS_OK);
  PRBool equal = PR_FALSE;
  EXPECT_EQ(clone->Equals(bitmap, &equal), NS_OK);
  EXPECT_TRUE(equal);
  // Changing the clone moves no count.
  ASSERT_EQ(clone->SetChunkValid(5, PR_TRUE), NS_OK);
  // Clear would take one off the counts of chunks 3 and 19 if the clone had inherited the
  // registration.
  ASSERT_EQ(clone->Clear(), NS_OK);
  EXPECT_EQ(Counts(supermap)[3], 1u);
  EXPECT_EQ(Counts(supermap)[5], 0u);
  // The original is registered with this supermap, the clone is not, so the clone has nothing to
  // undo.
  EXPECT_EQ(clone->UnregisterSupermap(supermap), OV_ERROR_BT_NOT_REGISTERED);
}

TEST(BTBitmap, SupermapCountsFollowEveryChangeOfItsBitmaps) {
  // The supermap is created outside the block below, so it is still there to be read after the
  // bitmaps in the block are destroyed.
  nsRefPtr<ovBTSupermap> supermap = NewSupermap(6);
  {
    nsRefPtr<ovBTBitmap> bitmap = WithChunks(6, {1, 3});
    ASSERT_EQ(bitmap->RegisterSupermap(supermap), NS_OK);
    // Registering adds the chunks the bitmap already holds, not just later changes.
    EXPECT_EQ(Counts(supermap), (std::vector<PRUint32>{0, 1, 0, 1, 0, 0}));
    // Setting a bit to what it is moves nothing.
    ASSERT_EQ(bitmap->SetChunkValid(1, PR_TRUE), NS_OK);
    EXPECT_EQ(Counts(supermap), (std::vector<PRUint32>{0, 1, 0, 1, 0, 0}));
    nsRefPtr<ovBTBitmap> second = WithChunks(6, {3, 4});
    ASSERT_EQ(second->RegisterSupermap(supermap), NS_OK);
    EXPECT_EQ(Counts(supermap), (std::vector<PRUint32>{0, 1, 0, 2, 1, 0}));
    ASSERT_EQ(bitmap->Invert(), NS_OK);
    // The first bitmap turns from {1, 3} into {0, 2, 4, 5}, so its old chunks are counted down and
    // its new ones up. The second still holds {3, 4}, which makes chunk 4 the one counted twice.
    EXPECT_EQ(Counts(supermap), (std::vector<PRUint32>{1, 0, 1, 1, 2, 1}));
    ASSERT_EQ(bitmap->And(WithChunks(6, {0, 1})), NS_OK);
    // Of {0, 2, 4, 5} only chunk 0 survives the And; chunks 2, 4 and 5 each lose one count.
    EXPECT_EQ(Counts(supermap), (std::vector<PRUint32>{1, 0, 0, 1, 1, 0}));
    // Six chunks fill the top six bits, 0xFC, with both spare bits clear.
    const PRUint8 all[] = {0xFC};
    ASSERT_EQ(bitmap->SetBytes(all, 1), NS_OK);
    EXPECT_EQ(Counts(supermap), (std::vector<PRUint32>{1, 1, 1, 2, 2, 1}));
    ASSERT_EQ(second->UnregisterSupermap(supermap), NS_OK);
    EXPECT_EQ(Counts(supermap), (std::vector<PRUint32>{1, 1, 1, 1, 1, 1}));
    ASSERT_EQ(bitmap->Clear(), NS_OK);
    EXPECT_EQ(Counts(supermap), (std::vector<PRUint32>(6, 0)));
    // Sets one chunk again after the Clear, so the bitmap still has a count to take back when the
    // block ends.
    ASSERT_EQ(bitmap->SetChunkValid(2, PR_TRUE), NS_OK);
    PRUint8 registered = 0;
    EXPECT_EQ(supermap->GetNumOfRegisteredBitmaps(&registered), NS_OK);
    EXPECT_EQ(registered, 1u);
  }
  // The last bitmap went: its counts and its registration with it.
  EXPECT_EQ(Counts(supermap), (std::vector<PRUint32>(6, 0)));
  // Starts at 9 so that the 0 below must come from the call.
  PRUint8 registered = 9;
  EXPECT_EQ(supermap->GetNumOfRegisteredBitmaps(&registered), NS_OK);
  EXPECT_EQ(registered, 0u);
}

TEST(BTBitmap, RegistrationRefusesTwinsStrangersAndOtherSizes) {
  nsRefPtr<ovBTSupermap> supermap = NewSupermap(8);
  nsRefPtr<ovBTBitmap> bitmap = WithChunks(8, {0});
  ASSERT_EQ(bitmap->RegisterSupermap(supermap), NS_OK);
  EXPECT_EQ(bitmap->RegisterSupermap(supermap), OV_ERROR_BT_ALREADY_REGISTERED);
  // A supermap has to have as many chunks as the bitmap; here it is 9 against 8.
  EXPECT_EQ(bitmap->RegisterSupermap(NewSupermap(9)), NS_ERROR_NOT_AVAILABLE);
  // This supermap has the right size, so only the missing registration can cause the refusal.
  EXPECT_EQ(bitmap->UnregisterSupermap(NewSupermap(8)), OV_ERROR_BT_NOT_REGISTERED);
  EXPECT_EQ(bitmap->RegisterSupermap(nullptr), NS_ERROR_INVALID_ARG);
  // One bitmap can feed several supermaps at once, and UnregisterAllSupermaps takes its chunk out
  // of both counts.
  nsRefPtr<ovBTSupermap> other = NewSupermap(8);
  ASSERT_EQ(bitmap->RegisterSupermap(other), NS_OK);
  ASSERT_EQ(bitmap->UnregisterAllSupermaps(), NS_OK);
  EXPECT_EQ(Counts(supermap)[0], 0u);
  EXPECT_EQ(Counts(other)[0], 0u);
}

TEST(BTBitmap, FromValidityTakesTheChunksInTheGivenState) {
  nsRefPtr<ovDataValidity> validity = new ovDataValidity();
  // 5010 bytes in pieces of 1000 make six chunks, the last of only 10 bytes. The bitmaps below use
  // the same size of 1000, so piece and chunk numbers agree.
  ASSERT_EQ(validity->Init(5 * 1000 + 10, ovIDataValidity::STATE_FREE), NS_OK);
  ASSERT_EQ(validity->SetPieceState(1000, 1, ovIDataValidity::STATE_VALIDATED), NS_OK);
  ASSERT_EQ(validity->SetPieceState(1000, 5, ovIDataValidity::STATE_VALIDATED), NS_OK);
  ASSERT_EQ(validity->SetPieceState(1000, 3, ovIDataValidity::STATE_DOWNLOADED), NS_OK);
  nsRefPtr<ovBTBitmap> present = new ovBTBitmap();
  ASSERT_EQ(present->Init(5 * 1000 + 10, 1000), NS_OK);
  // Chunk 0 is set beforehand although it is not validated. It must be gone afterwards:
  // InitFromValidity replaces the bits and does not merge into them.
  ASSERT_EQ(present->SetChunkValid(0, PR_TRUE), NS_OK);
  ASSERT_EQ(present->InitFromValidity(validity, ovIDataValidity::STATE_VALIDATED), NS_OK);
  // The byte form depends only on the number of chunks, so a helper bitmap with another chunk size
  // can be compared here.
  EXPECT_EQ(BytesOf(present), BytesOf(WithChunks(6, {1, 5})));
  nsRefPtr<ovBTBitmap> free = new ovBTBitmap();
  ASSERT_EQ(free->Init(5 * 1000 + 10, 1000), NS_OK);
  ASSERT_EQ(free->InitFromValidity(validity, ovIDataValidity::STATE_FREE), NS_OK);
  // Chunk 3 is downloaded but not validated. It is neither free nor validated, so it shows up in
  // neither bitmap.
  EXPECT_EQ(BytesOf(free), BytesOf(WithChunks(6, {0, 2, 4})));
  EXPECT_EQ(free->InitFromValidity(nullptr, 1), NS_ERROR_INVALID_ARG);
}

TEST(BTSupermap, NeedsInitAndCountsAtMost255Bitmaps) {
  nsRefPtr<ovBTSupermap> supermap = new ovBTSupermap();
  PRUint32 size = 0;
  PRUint8 registered = 0, count = 0;
  PRUint32 availability = 0;
  EXPECT_EQ(supermap->GetSize(&size), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(supermap->GetNumOfRegisteredBitmaps(&registered), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(supermap->Increment(0), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(supermap->Decrement(0), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(supermap->GetAvailability(&availability), NS_ERROR_NOT_INITIALIZED);
  // Asking for a chunk's count before Init is answered as a bad argument, unlike the other calls
  // here.
  EXPECT_EQ(supermap->GetChunkCount(0, &count), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(supermap->Init(0), NS_ERROR_INVALID_ARG);
  ASSERT_EQ(supermap->Init(4), NS_OK);
  EXPECT_EQ(supermap->Init(4), NS_ERROR_ALREADY_INITIALIZED);
  // With nothing registered the 8-bit number must not step below 0, where it would wrap to 255.
  EXPECT_EQ(supermap->UnregisterBitmap(), NS_ERROR_UNEXPECTED);
  // RegisterBitmap only raises the number of bitmaps. It touches no chunk count, which is why
  // Decrement(3) further down still finds 0.
  for (int i = 0; i < 255; ++i) ASSERT_EQ(supermap->RegisterBitmap(), NS_OK);
  EXPECT_EQ(supermap->RegisterBitmap(), OV_ERROR_BT_TOO_MANY_BITMAPS);
  EXPECT_EQ(supermap->GetNumOfRegisteredBitmaps(&registered), NS_OK);
  EXPECT_EQ(registered, 255u);
  // The 8-bit count stops at 255 and stays there.
  for (int i = 0; i < 255; ++i) ASSERT_EQ(supermap->Increment(2), NS_OK);
  EXPECT_EQ(supermap->Increment(2), NS_ERROR_FAILURE);
  EXPECT_EQ(supermap->GetChunkCount(2, &count), NS_OK);
  EXPECT_EQ(count, 255u);
  EXPECT_EQ(supermap->Decrement(3), NS_ERROR_FAILURE);
  // Chunks are numbered 0 to 3, so 4 is the first index refused.
  EXPECT_EQ(supermap->Increment(4), NS_ERROR_INVALID_ARG);
}

TEST(BTSupermap, RarestChunkIsDrawnAmongTheEquallyRareOnly) {
  // Chunk 2 has the lowest count, 0, but nobody holds it, so it cannot be the answer. Chunks 1 and
  // 3 tie at 1 and share the draws; chunk 0 with 3 copies is never taken.
  CountedSupermap made = WithCounts({3, 1, 0, 1});
  nsRefPtr<ovBTBitmap> wanted = WithChunks(4, {0, 1, 2, 3});
  std::map<PRUint32, int> seen;
  for (int i = 0; i < 2000; ++i) {
    PRUint32 chunk = 99;
    ASSERT_EQ(made.mSupermap->GetRarestChunk(wanted, &chunk), NS_OK);
    ++seen[chunk];
  }
  EXPECT_EQ(seen.count(2), 0u);
  EXPECT_EQ(seen.count(0), 0u);
  EXPECT_EQ(seen[1] + seen[3], 2000);
  // Each of the two expects 1000 of the 2000 draws with a deviation of about 22, so falling to 800
  // means a bias and not bad luck.
  EXPECT_GT(seen[1], 800);
  EXPECT_GT(seen[3], 800);
  // Only chunks the candidate has, and only ones someone has.
  PRUint32 chunk = 99;
  ASSERT_EQ(made.mSupermap->GetRarestChunk(WithChunks(4, {0, 3}), &chunk), NS_OK);
  EXPECT_EQ(chunk, 3u);
  // The candidate has just the chunk that nobody holds, so nothing is left to choose.
  EXPECT_EQ(made.mSupermap->GetRarestChunk(WithChunks(4, {2}), &chunk), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(made.mSupermap->GetRarestChunk(NewBitmap(5), &chunk), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(made.mSupermap->GetRarestChunk(nullptr, &chunk), NS_ERROR_INVALID_ARG);
}

TEST(BTSupermap, AvailabilityIsCopiesInThousandsPlusTheShareAboveTheRarest) {
  struct Case {
    std::vector<PRUint32> counts;
    PRUint32 availability;
  };
  // For {1, 2, 2, 3} the rarest count is 1, giving 1000, and three of four chunks lie above it,
  // adding 750. When all counts are equal no chunk lies above the rarest, so {2, 2, 2, 2} gives a
  // plain 2000.
  for (const Case& c : {Case{{1, 2, 2, 3}, 1750}, Case{{0, 0, 1, 1}, 500}, Case{{2, 2, 2, 2}, 2000},
                        Case{{0, 0, 0, 0}, 0}, Case{{0, 1, 1, 1}, 750}, Case{{5}, 5000}}) {
    CountedSupermap made = WithCounts(c.counts);
    PRUint32 availability = 0;
    ASSERT_EQ(made.mSupermap->GetAvailability(&availability), NS_OK);
    EXPECT_EQ(availability, c.availability) << c.counts.size();
  }
}

std::vector<PRUint32> Values(ovIBTIntMap* aMap, PRUint32 aSize) {
  std::vector<PRUint32> values;
  for (PRUint32 i = 0; i < aSize; ++i) {
    PRUint32 v = 0;
    EXPECT_EQ(aMap->GetValue(i, &v), NS_OK);
    values.push_back(v);
  }
  return values;
}

TEST(BTIntMap, RangesCountDemandAndTheFlatBitmapShowsIt) {
  nsRefPtr<ovBTIntMap> map = new ovBTIntMap();
  ASSERT_EQ(map->Init(4), NS_OK);
  // Both ends of a range are included. Twice 1 to 2 and once 2 to 3 give 0, 2, 3, 1.
  ASSERT_EQ(map->IncrementRange(1, 2), NS_OK);
  ASSERT_EQ(map->IncrementRange(1, 2), NS_OK);
  ASSERT_EQ(map->IncrementRange(2, 3), NS_OK);
  EXPECT_EQ(Values(map, 4), (std::vector<PRUint32>{0, 2, 3, 1}));
  nsCOMPtr<ovIBTBitmap> flat;
  // The two limits are a lowest and a highest demand, both included. From 1 to the largest 32-bit
  // value selects each chunk with some demand, while 3 to 3 below selects only chunk 2.
  ASSERT_EQ(map->GetFlatBitmap(1, 0xFFFFFFFFu, getter_AddRefs(flat)), NS_OK);
  EXPECT_EQ(BytesOf(flat), BytesOf(WithChunks(4, {1, 2, 3})));
  PRUint32 chunkSize = 0;
  // The map knows counters and no byte sizes, so its bitmap has chunks of size 1.
  EXPECT_EQ(flat->GetChunkSize(&chunkSize), NS_OK);
  EXPECT_EQ(chunkSize, 1u);
  ASSERT_EQ(map->GetFlatBitmap(3, 3, getter_AddRefs(flat)), NS_OK);
  EXPECT_EQ(BytesOf(flat), BytesOf(WithChunks(4, {2})));
  // The walk stops at the first counter at 0, here the first one.
  EXPECT_EQ(map->DecrementRange(0, 1), NS_ERROR_FAILURE);
  EXPECT_EQ(Values(map, 4), (std::vector<PRUint32>{0, 2, 3, 1}));
  // Past the first: the counters before it stay changed.
  EXPECT_EQ(map->DecrementRange(2, 3), NS_OK);
  // The call before left 0, 2, 2, 0. This one lowers counters 1 and 2 to 1, then meets the 0 of
  // counter 3 and fails without putting the first two back.
  EXPECT_EQ(map->DecrementRange(1, 3), NS_ERROR_FAILURE);
  EXPECT_EQ(Values(map, 4), (std::vector<PRUint32>{0, 1, 1, 0}));
  // The end of the range is checked before counting starts: counter 3 would be valid by itself and
  // is still 0 afterwards.
  EXPECT_EQ(map->IncrementRange(3, 4), NS_ERROR_INVALID_ARG);
  // A range whose start lies behind its end is empty. It succeeds and changes nothing.
  EXPECT_EQ(map->IncrementRange(3, 1), NS_OK);
  EXPECT_EQ(Values(map, 4), (std::vector<PRUint32>{0, 1, 1, 0}));
  EXPECT_EQ(map->Decrement(0), NS_ERROR_FAILURE);
  EXPECT_EQ(map->Init(4), NS_ERROR_ALREADY_INITIALIZED);
  nsRefPtr<ovBTIntMap> fresh = new ovBTIntMap();
  EXPECT_EQ(fresh->Increment(0), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(fresh->GetFlatBitmap(1, 1, getter_AddRefs(flat)), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(fresh->Init(0), NS_ERROR_INVALID_ARG);
}

}  // namespace
