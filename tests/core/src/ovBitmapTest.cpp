// The bitmap: bit order, counts, combination, resizing and random picks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "BagsTestSupport.h"
#include "nsMemory.h"
#include "ovIBitmap.h"

using namespace bagstest;

namespace {

// Tests the bitmap against readable pictures of its content. BitmapOf builds one from a text of
// zeros and ones, BitsOf turns it back into such a text, and Bytes gives the raw storage, which
// also shows the spare bits of the last byte that BitsOf can't see. The set count is checked next
// to the content, because operations that change many bits at once must keep the two in step.
// Bitmaps have to be initialised once, with their size in bits, before use, which NewBitmap does.
nsCOMPtr<ovIBitmap> NewBitmap(PRUint32 aSize) {
  nsCOMPtr<ovIBitmap> bitmap = Create<ovIBitmap>(OV_BITMAP_CONTRACTID);
  EXPECT_EQ(bitmap->Init(aSize), NS_OK);
  return bitmap;
}

// GetBytes hands over a buffer that the caller must release with nsMemory::Free, so the bytes are
// copied into a vector before that.
std::vector<PRUint8> Bytes(ovIBitmap* aBitmap) {
  PRUint8* bytes = nullptr;
  PRUint32 length = 0;
  EXPECT_EQ(aBitmap->GetBytes(&bytes, &length), NS_OK);
  std::vector<PRUint8> copy(bytes, bytes + length);
  nsMemory::Free(bytes);
  return copy;
}

PRUint32 SetCount(ovIBitmap* aBitmap) {
  PRUint32 count = 0;
  EXPECT_EQ(aBitmap->GetSetCount(&count), NS_OK);
  return count;
}

// Bits given as a text of '0' and '1', bit 0 first.
nsCOMPtr<ovIBitmap> BitmapOf(const std::string& aBits) {
  nsCOMPtr<ovIBitmap> bitmap = NewBitmap(PRUint32(aBits.size()));
  for (size_t i = 0; i < aBits.size(); ++i) {
    // Zeros are written too, rather than relying on the state after Init.
    EXPECT_EQ(bitmap->SetBit(PRUint32(i), aBits[i] == '1'), NS_OK);
  }
  return bitmap;
}

// Reads bit by bit up to the size, so two bitmaps that differ only in their spare bits give the
// same text.
std::string BitsOf(ovIBitmap* aBitmap) {
  PRUint32 size = 0;
  EXPECT_EQ(aBitmap->GetSize(&size), NS_OK);
  std::string bits;
  for (PRUint32 i = 0; i < size; ++i) {
    PRBool bit = PR_FALSE;
    EXPECT_EQ(aBitmap->GetBit(i, &bit), NS_OK);
    bits.push_back(bit ? '1' : '0');
  }
  return bits;
}

TEST(BitmapTest, BitOrderIsABitfields) {
  // Bit 0 is the highest bit of the first byte. Bit 9 is in byte 9 / 8 = 1 at position 1, so its
  // mask is 0x80 >> 1 = 0x40. The byte count is rounded up: 17 bits take three bytes, and size 0
  // takes none.
  const struct {
    PRUint32 size;
    std::vector<PRUint32> set;
    std::vector<PRUint8> bytes;
  } cases[] = {
      {0, {}, {}},
      {1, {0}, {0x80}},
      {8, {7}, {0x01}},
      {10, {0}, {0x80, 0x00}},
      {10, {9}, {0x00, 0x40}},
      {10, {0, 1, 8, 9}, {0xC0, 0xC0}},
      {17, {16}, {0x00, 0x00, 0x80}},
  };
  for (const auto& c : cases) {
    nsCOMPtr<ovIBitmap> bitmap = NewBitmap(c.size);
    for (PRUint32 bit : c.set) {
      ASSERT_EQ(bitmap->SetBit(bit, PR_TRUE), NS_OK);
    }
    EXPECT_EQ(Bytes(bitmap), c.bytes) << c.size;
    EXPECT_EQ(SetCount(bitmap), c.set.size()) << c.size;
  }
}

TEST(BitmapTest, RefusalsLeaveItUnchanged) {
  // Created without Init, so that the calls below meet a bitmap that has no size yet.
  nsCOMPtr<ovIBitmap> fresh = Create<ovIBitmap>(OV_BITMAP_CONTRACTID);
  PRUint32 size = 0;
  EXPECT_EQ(fresh->GetSize(&size), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(fresh->SetBit(0, PR_TRUE), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(fresh->Invert(), NS_ERROR_NOT_INITIALIZED);
  PRUint32 index = 0;
  EXPECT_EQ(fresh->GetRandomSetBit(&index), NS_ERROR_NOT_INITIALIZED);

  // Ten bits with both ends set, so that a change by one of the refused calls shows in the
  // comparison after them.
  nsCOMPtr<ovIBitmap> bitmap = BitmapOf("1000000001");
  EXPECT_EQ(bitmap->Init(5), NS_ERROR_ALREADY_INITIALIZED);
  PRBool bit = PR_FALSE;
  // The valid indexes are 0 to 9; 10 equals the size and is the first one refused.
  EXPECT_EQ(bitmap->GetBit(10, &bit), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(bitmap->SetBit(10, PR_TRUE), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(bitmap->GetBit(0, nullptr), NS_ERROR_INVALID_ARG);
  // Ten bits need two bytes, so a single byte is the wrong length.
  const PRUint8 one[1] = {0xFF};
  EXPECT_EQ(bitmap->SetBytes(one, 1), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(bitmap->SetBytes(nullptr, 2), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(bitmap->And(nullptr), NS_ERROR_INVALID_ARG);
  // Sizes 9, 10 and 11 all take two bytes, so these two refusals show that sizes are compared in
  // bits, not in bytes.
  EXPECT_EQ(bitmap->And(NewBitmap(11)), NS_ERROR_FAILURE);
  EXPECT_EQ(bitmap->Or(NewBitmap(9)), NS_ERROR_FAILURE);
  EXPECT_EQ(BitsOf(bitmap), "1000000001");
  EXPECT_EQ(SetCount(bitmap), 2u);
  // Setting a bit to what it is changes no count.
  ASSERT_EQ(bitmap->SetBit(0, PR_TRUE), NS_OK);
  ASSERT_EQ(bitmap->SetBit(1, PR_FALSE), NS_OK);
  EXPECT_EQ(SetCount(bitmap), 2u);
}

TEST(BitmapTest, InvertClearsTheSpareBits) {
  nsCOMPtr<ovIBitmap> bitmap = BitmapOf("1000000000");
  ASSERT_EQ(bitmap->Invert(), NS_OK);
  EXPECT_EQ(SetCount(bitmap), 9u);
  // Inverting 0x80 0x00 gives 0x7F 0xFF; the six spare bits are then cleared, leaving 0xC0 in the
  // second byte.
  EXPECT_EQ(Bytes(bitmap), (std::vector<PRUint8>{0x7F, 0xC0}));
  PRBool complete = PR_TRUE;
  ASSERT_EQ(bitmap->IsComplete(&complete), NS_OK);
  EXPECT_FALSE(complete);
  // Bit 0 is the only one missing after the inversion, so setting it makes the bitmap complete.
  ASSERT_EQ(bitmap->SetBit(0, PR_TRUE), NS_OK);
  ASSERT_EQ(bitmap->IsComplete(&complete), NS_OK);
  EXPECT_TRUE(complete);
  ASSERT_EQ(bitmap->Clear(), NS_OK);
  EXPECT_EQ(SetCount(bitmap), 0u);
  EXPECT_EQ(Bytes(bitmap), (std::vector<PRUint8>{0, 0}));
  nsCOMPtr<ovIBitmap> empty = NewBitmap(0);
  ASSERT_EQ(empty->IsComplete(&complete), NS_OK);
  EXPECT_TRUE(complete) << "an empty bitmap is complete";
}

TEST(BitmapTest, SetBytesCountsOnlyBitsInside) {
  nsCOMPtr<ovIBitmap> bitmap = NewBitmap(10);
  const PRUint8 bytes[2] = {0xFF, 0xFF};
  ASSERT_EQ(bitmap->SetBytes(bytes, 2), NS_OK);
  // Sixteen ones were passed, but only the ten inside the size are counted.
  EXPECT_EQ(SetCount(bitmap), 10u);
  EXPECT_EQ(Bytes(bitmap), (std::vector<PRUint8>{0xFF, 0xFF})) << "spare bits are kept as given";
  // Equality compares the spare bits too.
  nsCOMPtr<ovIBitmap> clean = BitmapOf("1111111111");
  PRBool equal = PR_TRUE;
  ASSERT_EQ(bitmap->Equals(clean, &equal), NS_OK);
  // The ten bits agree, but the second byte is 0xFF here and 0xC0 in the bitmap built bit by bit.
  EXPECT_FALSE(equal);
  nsCOMPtr<ovIBitmap> clone;
  ASSERT_EQ(bitmap->Clone(getter_AddRefs(clone)), NS_OK);
  ASSERT_EQ(bitmap->Equals(clone, &equal), NS_OK);
  EXPECT_TRUE(equal);
  EXPECT_NE(clone.get(), bitmap.get());
  ASSERT_EQ(clone->SetBit(3, PR_FALSE), NS_OK);
  EXPECT_EQ(SetCount(bitmap), 10u) << "the clone has storage of its own";
}

TEST(BitmapTest, AndOrCombineBytewise) {
  // The inputs, with the results expected for And and for Or, bit 0 first. The one-bit row covers
  // a size with seven spare bits.
  const struct {
    const char* a;
    const char* b;
    const char* andBits;
    const char* orBits;
  } cases[] = {
      {"1100110011", "1010101010", "1000100010", "1110111011"},
      {"0000000000", "1111111111", "0000000000", "1111111111"},
      {"1", "0", "0", "1"},
  };
  for (const auto& c : cases) {
    nsCOMPtr<ovIBitmap> a = BitmapOf(c.a), b = BitmapOf(c.b);
    ASSERT_EQ(a->And(b), NS_OK);
    EXPECT_EQ(BitsOf(a), c.andBits);
    EXPECT_EQ(SetCount(a), PRUint32(std::count(c.andBits, c.andBits + strlen(c.andBits), '1')));
    // And stored its result in a, so a is rebuilt before Or; b is only an operand and is used
    // again.
    a = BitmapOf(c.a);
    ASSERT_EQ(a->Or(b), NS_OK);
    EXPECT_EQ(BitsOf(a), c.orBits);
    EXPECT_EQ(SetCount(a), PRUint32(std::count(c.orBits, c.orBits + strlen(c.orBits), '1')));
  }
}

TEST(BitmapTest, ResizeFillsAndForgets) {
  nsCOMPtr<ovIBitmap> bitmap = BitmapOf("1000000001");
  ASSERT_EQ(bitmap->Resize(20, PR_TRUE), NS_OK);
  // The fill starts at bit 10, in the middle of the second byte, and leaves the old bits alone: 2
  // + 10 new ones = 12 set.
  EXPECT_EQ(BitsOf(bitmap), "10000000011111111111");
  EXPECT_EQ(SetCount(bitmap), 12u);
  // Shrink, then grow without fill: the dropped bits do not come back.
  ASSERT_EQ(bitmap->Resize(5, PR_FALSE), NS_OK);
  // Bit 9 and the filled bits are beyond the new size of 5 and leave the count; only bit 0
  // remains.
  EXPECT_EQ(SetCount(bitmap), 1u);
  ASSERT_EQ(bitmap->Resize(20, PR_FALSE), NS_OK);
  EXPECT_EQ(BitsOf(bitmap), "10000000000000000000");
  // Past the first storage block (32 bytes) the storage grows.
  ASSERT_EQ(bitmap->Resize(1000, PR_TRUE), NS_OK);
  // One bit was set among 20, and the 980 new ones are filled: 1 + 980 = 981. The 1000 bits take
  // 125 bytes.
  EXPECT_EQ(SetCount(bitmap), 981u);
  PRBool bit = PR_FALSE;
  ASSERT_EQ(bitmap->GetBit(999, &bit), NS_OK);
  EXPECT_TRUE(bit);
  EXPECT_EQ(Bytes(bitmap).size(), 125u);
  ASSERT_EQ(bitmap->Resize(0, PR_FALSE), NS_OK);
  EXPECT_TRUE(Bytes(bitmap).empty());
}

TEST(BitmapTest, RandomSetBit) {
  nsCOMPtr<ovIBitmap> none = NewBitmap(64);
  PRUint32 index = 0;
  EXPECT_EQ(none->GetRandomSetBit(&index), NS_ERROR_NOT_AVAILABLE);
  // The null pointer is reported even though this bitmap has no set bit to offer either.
  EXPECT_EQ(none->GetRandomSetBit(nullptr), NS_ERROR_INVALID_ARG);

  nsCOMPtr<ovIBitmap> one = NewBitmap(300);
  // With a single set bit, each draw has just one right answer, however the search begins.
  ASSERT_EQ(one->SetBit(217, PR_TRUE), NS_OK);
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(one->GetRandomSetBit(&index), NS_OK);
    EXPECT_EQ(index, 217u);
  }
  nsCOMPtr<ovIBitmap> some = BitmapOf("0100100001");
  std::set<PRUint32> seen;
  // Enough draws to make a miss negligible: were the three bits picked equally often, a given one
  // would stay unseen with a chance of (2/3)^300, about 10^-53.
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(some->GetRandomSetBit(&index), NS_OK);
    seen.insert(index);
  }
  EXPECT_EQ(seen, (std::set<PRUint32>{1, 4, 9})) << "every set bit, and only those, is picked";
}

}  // namespace
