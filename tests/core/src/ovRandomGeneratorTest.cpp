// The random generator's seeding and draw layout, checked against the C++
// library's own MT19937 loaded with the same state.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BagsTestSupport.h"
#include "ovIRandomGenerator.h"

using namespace bagstest;

namespace {

// The product is cut to a byte, so with salt 5 the bytes run 5, 42, 79 and so on, and index 7
// gives 264 - 256 = 8. Values of 128 and more occur, which makes the sign extension in Reference
// matter.
std::vector<PRUint8> StateBytes(PRUint32 aLength, PRUint32 aSalt) {
  std::vector<PRUint8> bytes(aLength);
  for (PRUint32 i = 0; i < aLength; ++i) bytes[i] = PRUint8(i * 37 + aSalt);
  return bytes;
}

// An independent generator in the state SetSeed describes: each byte a
// word, sign-extended, and a full regeneration due before the first draw.
std::mt19937 Reference(const std::vector<PRUint8>& aBytes) {
  std::stringstream state;
  // Needs at least 624 bytes and ignores the rest. A byte of 0x80 becomes the word 0xFFFFFF80.
  for (size_t i = 0; i < 624; ++i) state << PRUint32(PRInt32(PRInt8(aBytes[i]))) << ' ';
  // The position after the words says that all 624 are used up, which forces the regeneration
  // before the first draw.
  state << 624;
  std::mt19937 reference;
  state >> reference;
  return reference;
}

nsCOMPtr<ovIRandomGenerator> NewGenerator() { return Create<ovIRandomGenerator>(OV_RANDOMGENERATOR_CONTRACTID); }

TEST(RandomGeneratorTest, SeededDrawsFollowMT19937) {
  nsCOMPtr<ovIRandomGenerator> random = NewGenerator();
  ASSERT_EQ(random->Init(), NS_OK);
  // 2496 is 624 * 4, but the reference reads one byte for each word, so agreement also shows that
  // the bytes after the first 624 have no effect.
  std::vector<PRUint8> bytes = StateBytes(2496, 5);
  ASSERT_EQ(random->SetSeed(bytes.data(), PRUint32(bytes.size())), NS_OK);
  std::mt19937 reference = Reference(bytes);
  // 2000 draws pass through several regenerations, at draws 0, 624, 1248 and 1872.
  for (int i = 0; i < 2000; ++i) {
    PRUint32 draw = 0;
    ASSERT_EQ(random->GetRandomInt(&draw), NS_OK);
    ASSERT_EQ(draw, PRUint32(reference())) << "draw " << i;
  }
}

TEST(RandomGeneratorTest, SequenceLayout) {
  std::vector<PRUint8> bytes = StateBytes(624, 99);
  const PRUint32 lengths[] = {0, 1, 3, 4, 6, 9, 64};
  for (PRUint32 length : lengths) {
    nsCOMPtr<ovIRandomGenerator> random = NewGenerator();
    ASSERT_EQ(random->Init(), NS_OK);
    ASSERT_EQ(random->SetSeed(bytes.data(), 624), NS_OK);
    std::mt19937 reference = Reference(bytes);
    // The four extra bytes must keep their 0xAA, which shows that nothing is written past length.
    // They also keep the buffer non-empty for length 0.
    std::vector<PRUint8> buffer(length + 4, 0xAA);
    ASSERT_EQ(random->GetRandomSequence(buffer.data(), length), NS_OK);
    std::vector<PRUint8> expected(length + 4, 0xAA);
    for (PRUint32 offset = 0; offset < length; offset += 4) {
      PRUint32 draw = PRUint32(reference());
      // Each draw is laid out low byte first, and the last one is cut to what is left. Length 6
      // takes four bytes of the first draw and the two low bytes of the second; the other two are
      // lost.
      for (PRUint32 k = 0; k < 4 && offset + k < length; ++k) expected[offset + k] = PRUint8(draw >> (8 * k));
    }
    EXPECT_EQ(buffer, expected) << "length " << length;
    // The next draw shows how many the sequence used: 6 bytes use two.
    PRUint32 next = 0;
    ASSERT_EQ(random->GetRandomInt(&next), NS_OK);
    EXPECT_EQ(next, PRUint32(reference())) << "length " << length;
  }
}

TEST(RandomGeneratorTest, SeedingRules) {
  std::vector<PRUint8> bytes = StateBytes(624, 1);
  nsCOMPtr<ovIRandomGenerator> random = NewGenerator();
  EXPECT_EQ(random->SetSeed(nullptr, 624), NS_ERROR_NULL_POINTER);
  // One byte short of the 624 needed.
  EXPECT_EQ(random->SetSeed(bytes.data(), 623), NS_ERROR_FAILURE);
  EXPECT_EQ(random->GetRandomInt(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(random->GetRandomSequence(nullptr, 4), NS_ERROR_NULL_POINTER);

  // Two generators seeded alike after Init draw alike.
  nsCOMPtr<ovIRandomGenerator> other = NewGenerator();
  // Raw pointers suffice for the loop, as random and other keep their references.
  for (auto* g : {random.get(), other.get()}) {
    ASSERT_EQ(g->Init(), NS_OK);
    ASSERT_EQ(g->SetSeed(bytes.data(), 624), NS_OK);
  }
  for (int i = 0; i < 10; ++i) {
    PRUint32 a = 0, b = 0;
    ASSERT_EQ(random->GetRandomInt(&a), NS_OK);
    ASSERT_EQ(other->GetRandomInt(&b), NS_OK);
    EXPECT_EQ(a, b);
  }
  // A second Init changes nothing.
  std::mt19937 reference = Reference(bytes);
  // Skips the ten draws already taken above, so the next reference value is the eleventh.
  for (int i = 0; i < 10; ++i) reference();
  ASSERT_EQ(random->Init(), NS_OK);
  PRUint32 draw = 0;
  ASSERT_EQ(random->GetRandomInt(&draw), NS_OK);
  EXPECT_EQ(draw, PRUint32(reference()));

  // Without Init the first draw seeds from noise and replaces a given seed.
  nsCOMPtr<ovIRandomGenerator> unseeded = NewGenerator();
  // SetSeed succeeds even without Init, yet its state does not survive the first draw.
  ASSERT_EQ(unseeded->SetSeed(bytes.data(), 624), NS_OK);
  std::vector<PRUint8> drawn(64);
  ASSERT_EQ(unseeded->GetRandomSequence(drawn.data(), 64), NS_OK);
  std::vector<PRUint8> seeded(64);
  std::mt19937 fromSeed = Reference(bytes);
  // Builds what the given seed would have produced, in the layout SequenceLayout checks, so that
  // the two buffers are comparable.
  for (size_t i = 0; i < 64; i += 4) {
    PRUint32 d = PRUint32(fromSeed());
    for (int k = 0; k < 4; ++k) seeded[i + k] = PRUint8(d >> (8 * k));
  }
  EXPECT_NE(drawn, seeded);
}

// No Init and no SetSeed: the first draw of each generator has to seed itself.
TEST(RandomGeneratorTest, NoiseSeedsDiffer) {
  std::vector<PRUint32> firsts;
  for (int i = 0; i < 4; ++i) {
    nsCOMPtr<ovIRandomGenerator> random = NewGenerator();
    PRUint32 draw = 0;
    ASSERT_EQ(random->GetRandomInt(&draw), NS_OK);
    firsts.push_back(draw);
  }
  std::sort(firsts.begin(), firsts.end());
  // After sorting, unique returns the end of the distinct values. That is begin + 1 just when all
  // four draws are equal, so a chance match between two of them does not fail the test.
  EXPECT_NE(std::unique(firsts.begin(), firsts.end()), firsts.begin() + 1) << "four noise seeds gave one sequence";
}

}  // namespace
