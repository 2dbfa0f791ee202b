/*
 * Checks the random generator that takes its bytes from NSS, along with the helpers and symmetric
 * keys that need random data. Tests make separate instances or fetch the shared service, open NSS,
 * call Init and then seed or draw; before a successful Init the generator refuses both. Randomness
 * is judged by comparing draws that must differ, and by showing that a repeated seed doesn't
 * repeat the output. The core generator serves as the contrast, since there the same seed must
 * give the same bytes.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SecurityTestSupport.h"
#include "core/static/ovRandomHelpers.h"
#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovIRandomGenerator.h"
#include "security/src/ovSymetricKey.h"

namespace ovtest {
namespace {

// The same id is used with do_CreateInstance for separate generators and with do_GetService for
// the one the process shares.
const char kSecuredRandom[] = "@ovelandi/security/random;1";

// The seed of the fault: a whole Mersenne Twister state of one byte value.
const std::vector<PRUint8> kFixedSeed(2496, 0x42);

class SecuredRandomTest : public NssProfileTest {
 protected:
  nsCOMPtr<ovIRandomGenerator> NewSecured() {
    nsresult rv;
    nsCOMPtr<ovIRandomGenerator> generator = do_CreateInstance(kSecuredRandom, &rv);
    EXPECT_EQ(rv, NS_OK);
    return generator;
  }
  std::vector<PRUint8> Draw(ovIRandomGenerator* aGenerator, PRUint32 aLength) {
    std::vector<PRUint8> out(aLength);
    // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
    // value.
    EXPECT_EQ(aGenerator->GetRandomSequence(out.data(), aLength), NS_OK);
    return out;
  }
  // A 256-bit key with its IV, as external storage makes one per file.
  std::pair<std::string, std::string> NewKeyAndIV() {
    nsCOMPtr<ovISymetricKey> key = new ovSymetricKey();
    EXPECT_EQ(key->Generate(256, PR_TRUE), NS_OK);
    nsCString keyText, ivText;
    EXPECT_EQ(key->ExportKey(keyText), NS_OK);
    EXPECT_EQ(key->ExportIV(ivText), NS_OK);
    return {std::string(keyText.View()), std::string(ivText.View())};
  }
};

class SecuredRandomLengths : public SecuredRandomTest, public testing::WithParamInterface<PRUint32> {};

// Exactly the bytes asked for, and fresh ones each time.
TEST_P(SecuredRandomLengths, FillsExactlyTheLengthAskedFor) {
  const PRUint32 length = GetParam();
  ASSERT_EQ(OpenNss(), NS_OK);
  nsCOMPtr<ovIRandomGenerator> secured = NewSecured();
  ASSERT_EQ(secured->Init(), NS_OK);
  // Eight guard bytes follow the requested length. If any of them is no longer 0xEE, the generator
  // wrote past the end.
  std::vector<PRUint8> out(length + 8, 0xEE);
  ASSERT_EQ(secured->GetRandomSequence(out.data(), length), NS_OK);
  EXPECT_EQ(std::vector<PRUint8>(out.begin() + length, out.end()), std::vector<PRUint8>(8, 0xEE));
  // Short draws can repeat by chance, a single byte once in 256 times, so only lengths of 16 and
  // more are required to differ.
  if (length >= 16) {
    EXPECT_NE(std::vector<PRUint8>(out.begin(), out.begin() + length), Draw(secured, length));
  }
}

// Length 0 must succeed and write nothing. The others include the steps around 20 bytes and a size
// past 64 KiB, 65536 + 100 = 65636.
INSTANTIATE_TEST_SUITE_P(Lengths, SecuredRandomLengths,
                         testing::Values(0u, 1u, 19u, 20u, 21u, 64u, 7200u, 65536u + 100u));

// The generator is shared by the process: a seed may only add to its
// state. Replaced, the same seed would give the same "random" IVs again.
TEST_F(SecuredRandomTest, ASeedMixesInAndNeverReplacesTheState) {
  ASSERT_EQ(OpenNss(), NS_OK);
  nsCOMPtr<ovIRandomGenerator> shared = do_GetService(kSecuredRandom);
  ASSERT_TRUE(shared);
  ASSERT_EQ(shared->Init(), NS_OK);

  // The seed is 2496 bytes, which is the 624 words of 4 bytes in a Mersenne Twister's state. It is
  // given again before the second key, so a generator that took it over whole would start both
  // keys from the same point.
  ASSERT_EQ(shared->SetSeed(kFixedSeed.data(), PRUint32(kFixedSeed.size())), NS_OK);
  auto first = NewKeyAndIV();
  ASSERT_EQ(shared->SetSeed(kFixedSeed.data(), PRUint32(kFixedSeed.size())), NS_OK);
  auto second = NewKeyAndIV();
  EXPECT_NE(first.second, second.second) << "two keys got the same IV";
  EXPECT_NE(first.first, second.first);

  // Two generators given one seed still draw apart.
  std::vector<std::vector<PRUint8>> drawn;
  // Each round adds two entries: the 32-byte draws land at 0 and 2, and the integers before and
  // after a second seeding at 1 and 3.
  for (int i = 0; i < 2; ++i) {
    nsCOMPtr<ovIRandomGenerator> secured = NewSecured();
    ASSERT_EQ(secured->Init(), NS_OK);
    ASSERT_EQ(secured->SetSeed(kFixedSeed.data(), PRUint32(kFixedSeed.size())), NS_OK);
    drawn.push_back(Draw(secured, 32));
    PRUint32 a = 0, b = 0;
    ASSERT_EQ(secured->GetRandomInt(&a), NS_OK);
    ASSERT_EQ(secured->SetSeed(kFixedSeed.data(), PRUint32(kFixedSeed.size())), NS_OK);
    ASSERT_EQ(secured->GetRandomInt(&b), NS_OK);
    // Splits both integers into bytes, lowest first, so 0x11223344 becomes 44 33 22 11. The first
    // four bytes are then a and the last four are b.
    drawn.push_back({PRUint8(a), PRUint8(a >> 8), PRUint8(a >> 16), PRUint8(a >> 24),
                     PRUint8(b), PRUint8(b >> 8), PRUint8(b >> 16), PRUint8(b >> 24)});
  }
  EXPECT_NE(drawn[0], drawn[2]);
  EXPECT_NE(std::vector<PRUint8>(drawn[1].begin(), drawn[1].begin() + 4),
            std::vector<PRUint8>(drawn[1].begin() + 4, drawn[1].end()));
  EXPECT_NE(drawn[1], drawn[3]);

  // The core generator keeps its reproducible seeding.
  std::vector<std::vector<PRUint8>> core;
  for (int i = 0; i < 2; ++i) {
    // Seeding the core generator does set its whole state, so two instances with one seed give the
    // same 32 bytes.
    nsCOMPtr<ovIRandomGenerator> plain = do_CreateInstance(OV_RANDOMGENERATOR_CONTRACTID);
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->Init(), NS_OK);
    ASSERT_EQ(plain->SetSeed(kFixedSeed.data(), PRUint32(kFixedSeed.size())), NS_OK);
    core.push_back(Draw(plain, 32));
  }
  EXPECT_EQ(core[0], core[1]);

  PRUint32 value = 0;
  // A null pointer gives NS_ERROR_INVALID_ARG here, while GetRandomSequence and SetSeed answer
  // NS_ERROR_NULL_POINTER.
  EXPECT_EQ(shared->GetRandomInt(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(shared->GetRandomInt(&value), NS_OK);
}

TEST_F(SecuredRandomTest, FreshGeneratorsDiffer) {
  ASSERT_EQ(OpenNss(), NS_OK);
  std::set<std::vector<PRUint8>> seen;
  for (int i = 0; i < 4; ++i) {
    nsCOMPtr<ovIRandomGenerator> secured = NewSecured();
    ASSERT_EQ(secured->Init(), NS_OK);
    std::vector<PRUint8> out(32);
    ASSERT_EQ(secured->GetRandomSequence(out.data(), PRUint32(out.size())), NS_OK);
    // insert reports false when the set already holds these bytes, so each generator is compared
    // with all the earlier ones.
    EXPECT_TRUE(seen.insert(out).second) << "two generators seeded from NSS gave the same bytes";
  }
}

// Without NSS there is no seed worth having: the generator refuses to
// draw instead of falling back to something predictable.
TEST_F(SecuredRandomTest, WithoutNssItRefusesToDraw) {
  // Pointing the profile at a directory that doesn't exist keeps NSS from opening, so Init has
  // nothing to seed from.
  SetProfileDirectory(mDir / "missing");
  nsCOMPtr<ovIRandomGenerator> secured = NewSecured();
  EXPECT_TRUE(NS_FAILED(secured->Init()));
  PRUint8 out[16] = {0};
  PRUint32 value = 0;
  EXPECT_EQ(secured->GetRandomSequence(out, sizeof(out)), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(secured->GetRandomInt(&value), NS_ERROR_NOT_INITIALIZED);
  // The refused draw must also leave the buffer as it was, all zero, so nothing half filled could
  // pass for random data.
  EXPECT_EQ(std::vector<PRUint8>(out, out + 16), std::vector<PRUint8>(16, 0));
  EXPECT_TRUE(NS_FAILED(OV_GenerateRandomBytes(out, sizeof(out))));
  // Once NSS is open the same generator seeds.
  SetProfileDirectory(mProfile);
  ASSERT_EQ(OpenNss(), NS_OK);
  // A failed Init isn't final: the same object can be initialized once NSS is available.
  EXPECT_EQ(secured->Init(), NS_OK);
  EXPECT_EQ(secured->GetRandomSequence(out, sizeof(out)), NS_OK);
}

TEST_F(SecuredRandomTest, RefusesNullBuffers) {
  ASSERT_EQ(OpenNss(), NS_OK);
  nsCOMPtr<ovIRandomGenerator> secured = NewSecured();
  ASSERT_EQ(secured->Init(), NS_OK);
  EXPECT_EQ(secured->GetRandomSequence(nullptr, 4), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(secured->SetSeed(nullptr, 4), NS_ERROR_NULL_POINTER);
}

TEST_F(SecuredRandomTest, HexHelperGivesTwoDigitsPerByte) {
  ASSERT_EQ(OpenNss(), NS_OK);
  std::set<std::string> seen;
  // The size 16 appears twice so that the set has two strings to compare. A count of 33 gives 66
  // digits and 0 gives an empty string.
  for (PRUint32 count : {16u, 16u, 1u, 0u, 33u}) {
    nsCString text;
    ASSERT_EQ(OV_GenerateRandomHexString(text, count), NS_OK);
    EXPECT_EQ(text.Length(), 2 * count);
    EXPECT_EQ(std::string(text.View()).find_first_not_of("0123456789abcdef"), std::string::npos) << text.get();
    // One byte or none could repeat by chance, so only the 16-byte strings must be unique.
    if (count == 16) {
      EXPECT_TRUE(seen.insert(std::string(text.View())).second);
    }
  }
}

class SecuredRandomWithoutCore : public SecuredRandomTest {
 protected:
  // Clears the core generator's bit from the set of components the fixture registers, so a hidden
  // dependence on it would show as a failure.
  unsigned Components() const override { return kAllComponents & ~kCoreRandom; }
};

// NSS alone makes the bytes: the core generator is not needed.
TEST_F(SecuredRandomWithoutCore, DrawsFromNssAlone) {
  ASSERT_EQ(OpenNss(), NS_OK);
  nsCOMPtr<ovIRandomGenerator> secured = NewSecured();
  PRUint8 byte = 0;
  PRUint32 value = 0;
  // Even a seed is refused before Init, so a caller's bytes can never be the only source of the
  // state.
  EXPECT_EQ(secured->SetSeed(&byte, 1), NS_ERROR_NOT_INITIALIZED);
  ASSERT_EQ(secured->Init(), NS_OK);
  // A second Init on a working generator succeeds, so callers that share it need not know who
  // initialized it first.
  EXPECT_EQ(secured->Init(), NS_OK);
  EXPECT_EQ(secured->SetSeed(&byte, 1), NS_OK);
  EXPECT_EQ(secured->GetRandomInt(&value), NS_OK);
  EXPECT_EQ(secured->GetRandomSequence(&byte, 1), NS_OK);
}

}  // namespace
}  // namespace ovtest
