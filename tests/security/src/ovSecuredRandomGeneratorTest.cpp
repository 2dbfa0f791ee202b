#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SecurityTestSupport.h"
#include "core/static/ovRandomHelpers.h"
#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovIHashUtil.h"
#include "ovIRandomGenerator.h"

namespace ovtest {
namespace {

const char kSecuredRandom[] = "@ovelandi/security/random;1";

std::vector<PRUint8> Seed(PRUint8 aSalt) {
  std::vector<PRUint8> seed(2496);
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = PRUint8(i * 7 + aSalt);
  return seed;
}

class SecuredRandomTest : public NssProfileTest {
 protected:
  nsCOMPtr<ovIRandomGenerator> NewSecured() {
    nsresult rv;
    nsCOMPtr<ovIRandomGenerator> generator = do_CreateInstance(kSecuredRandom, &rv);
    EXPECT_EQ(rv, NS_OK);
    return generator;
  }

  // The core generator on its own, seeded the same way: the reference for
  // what the secured one hashes.
  nsCOMPtr<ovIRandomGenerator> NewReference(const std::vector<PRUint8>& aSeed) {
    nsCOMPtr<ovIRandomGenerator> core = do_CreateInstance(OV_RANDOMGENERATOR_CONTRACTID);
    EXPECT_TRUE(core);
    EXPECT_EQ(core->Init(), NS_OK);
    EXPECT_EQ(core->SetSeed(aSeed.data(), PRUint32(aSeed.size())), NS_OK);
    return core;
  }

  // SHA-1 of the reference's next 80 bytes.
  std::vector<PRUint8> NextDigest(ovIRandomGenerator* aReference) {
    PRUint8 inner[80];
    EXPECT_EQ(aReference->GetRandomSequence(inner, sizeof(inner)), NS_OK);
    nsCOMPtr<ovIHashUtil> hash = do_CreateInstance(OV_HASHUTIL_CONTRACTID);
    PRUint32 length = 0;
    EXPECT_EQ(hash->Init(OV_HASH_SHA1, &length), NS_OK);
    EXPECT_EQ(hash->Update(inner, sizeof(inner)), NS_OK);
    std::vector<PRUint8> digest(length);
    EXPECT_EQ(hash->Finish(digest.data()), NS_OK);
    return digest;
  }
};

class SecuredRandomLengths : public SecuredRandomTest, public testing::WithParamInterface<PRUint32> {};

// Every 20 bytes out are the SHA-1 of the next 80 bytes of the Mersenne
// Twister; a short last block is the head of its digest.
TEST_P(SecuredRandomLengths, HandsOutDigestsOfTheInnerGenerator) {
  const PRUint32 length = GetParam();
  ASSERT_EQ(OpenNss(), NS_OK);
  nsCOMPtr<ovIRandomGenerator> secured = NewSecured();
  ASSERT_EQ(secured->Init(), NS_OK);
  std::vector<PRUint8> seed = Seed(3);
  ASSERT_EQ(secured->SetSeed(seed.data(), PRUint32(seed.size())), NS_OK);
  nsCOMPtr<ovIRandomGenerator> reference = NewReference(seed);

  std::vector<PRUint8> out(length + 8, 0xEE);
  ASSERT_EQ(secured->GetRandomSequence(out.data(), length), NS_OK);
  std::vector<PRUint8> expected;
  while (expected.size() < length) {
    std::vector<PRUint8> digest = NextDigest(reference);
    expected.insert(expected.end(), digest.begin(), digest.end());
  }
  expected.resize(length);
  EXPECT_EQ(std::vector<PRUint8>(out.begin(), out.begin() + length), expected);
  // Nothing past the requested length is touched.
  EXPECT_EQ(std::vector<PRUint8>(out.begin() + length, out.end()), std::vector<PRUint8>(8, 0xEE));
}

INSTANTIATE_TEST_SUITE_P(Lengths, SecuredRandomLengths, testing::Values(0u, 1u, 19u, 20u, 21u, 64u, 7200u));

TEST_F(SecuredRandomTest, RandomIntMixesTheInnerDrawWithADigest) {
  ASSERT_EQ(OpenNss(), NS_OK);
  nsCOMPtr<ovIRandomGenerator> secured = NewSecured();
  ASSERT_EQ(secured->Init(), NS_OK);
  std::vector<PRUint8> seed = Seed(9);
  ASSERT_EQ(secured->SetSeed(seed.data(), PRUint32(seed.size())), NS_OK);
  nsCOMPtr<ovIRandomGenerator> reference = NewReference(seed);

  PRUint32 value = 0, inner = 0;
  ASSERT_EQ(secured->GetRandomInt(&value), NS_OK);
  ASSERT_EQ(reference->GetRandomInt(&inner), NS_OK);
  std::vector<PRUint8> digest = NextDigest(reference);
  PRUint32 mask = PRUint32(digest[0]) | PRUint32(digest[1]) << 8 | PRUint32(digest[2]) << 16 | PRUint32(digest[3]) << 24;
  EXPECT_EQ(value, inner ^ mask);
  EXPECT_EQ(secured->GetRandomInt(nullptr), NS_ERROR_INVALID_ARG);
}

TEST_F(SecuredRandomTest, SeedsOnlyOnce) {
  ASSERT_EQ(OpenNss(), NS_OK);
  nsCOMPtr<ovIRandomGenerator> secured = NewSecured();
  ASSERT_EQ(secured->Init(), NS_OK);
  std::vector<PRUint8> seed = Seed(5);
  ASSERT_EQ(secured->SetSeed(seed.data(), PRUint32(seed.size())), NS_OK);
  // A second Init must not reseed over the state set since.
  ASSERT_EQ(secured->Init(), NS_OK);
  nsCOMPtr<ovIRandomGenerator> reference = NewReference(seed);
  std::vector<PRUint8> out(20);
  ASSERT_EQ(secured->GetRandomSequence(out.data(), 20), NS_OK);
  EXPECT_EQ(out, NextDigest(reference));
}

TEST_F(SecuredRandomTest, FreshGeneratorsDiffer) {
  ASSERT_EQ(OpenNss(), NS_OK);
  std::set<std::vector<PRUint8>> seen;
  for (int i = 0; i < 4; ++i) {
    nsCOMPtr<ovIRandomGenerator> secured = NewSecured();
    ASSERT_EQ(secured->Init(), NS_OK);
    std::vector<PRUint8> out(32);
    ASSERT_EQ(secured->GetRandomSequence(out.data(), PRUint32(out.size())), NS_OK);
    EXPECT_TRUE(seen.insert(out).second) << "two generators seeded from NSS gave the same bytes";
  }
}

// Without NSS there is no seed worth having: the generator refuses to
// draw instead of falling back to something predictable.
TEST_F(SecuredRandomTest, WithoutNssItRefusesToDraw) {
  SetProfileDirectory(mDir / "missing");
  nsCOMPtr<ovIRandomGenerator> secured = NewSecured();
  EXPECT_TRUE(NS_FAILED(secured->Init()));
  PRUint8 out[16] = {0};
  PRUint32 value = 0;
  EXPECT_EQ(secured->GetRandomSequence(out, sizeof(out)), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(secured->GetRandomInt(&value), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(std::vector<PRUint8>(out, out + 16), std::vector<PRUint8>(16, 0));
  EXPECT_TRUE(NS_FAILED(OV_GenerateRandomBytes(out, sizeof(out))));
  // Once NSS is open the same generator seeds.
  SetProfileDirectory(mProfile);
  ASSERT_EQ(OpenNss(), NS_OK);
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
  for (PRUint32 count : {16u, 16u, 1u, 0u, 33u}) {
    nsCString text;
    ASSERT_EQ(OV_GenerateRandomHexString(text, count), NS_OK);
    EXPECT_EQ(text.Length(), 2 * count);
    EXPECT_EQ(std::string(text.View()).find_first_not_of("0123456789abcdef"), std::string::npos) << text.get();
    if (count == 16) {
      EXPECT_TRUE(seen.insert(std::string(text.View())).second);
    }
  }
}

class SecuredRandomWithoutCore : public SecuredRandomTest {
 protected:
  unsigned Components() const override { return kAllComponents & ~kCoreRandom; }
};

TEST_F(SecuredRandomWithoutCore, AnswersFactoryNotRegistered) {
  ASSERT_EQ(OpenNss(), NS_OK);
  nsCOMPtr<ovIRandomGenerator> secured = NewSecured();
  PRUint8 byte = 0;
  PRUint32 value = 0;
  EXPECT_EQ(secured->Init(), NS_ERROR_FACTORY_NOT_REGISTERED);
  EXPECT_EQ(secured->SetSeed(&byte, 1), NS_ERROR_FACTORY_NOT_REGISTERED);
  EXPECT_EQ(secured->GetRandomInt(&value), NS_ERROR_FACTORY_NOT_REGISTERED);
  EXPECT_EQ(secured->GetRandomSequence(&byte, 1), NS_ERROR_FACTORY_NOT_REGISTERED);
}

}  // namespace
}  // namespace ovtest
