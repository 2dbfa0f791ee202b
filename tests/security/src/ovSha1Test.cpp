/*
 * Checks ovSha1 against fixed digests along two paths: the one-call Digest, and Update calls in
 * chunks of several sizes closed by Finish. Both write raw bytes, which are turned into lowercase
 * hex before they are compared with the table. A second test takes several digests in a row from
 * one object.
 */
#include "security/src/ovSha1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

std::string Hex(const PRUint8* aDigest) {
  std::string out;
  // Room for two hex digits and the null that snprintf adds; the byte 0x0a becomes "0a", so 20
  // bytes give 40 characters.
  char two[3];
  for (PRUint32 i = 0; i < ovSha1::kDigestLength; ++i) {
    std::snprintf(two, sizeof two, "%02x", aDigest[i]);
    out += two;
  }
  return out;
}

const PRUint8* Bytes(const std::string& aText) { return reinterpret_cast<const PRUint8*>(aText.data()); }

struct Vector {
  std::string mInput;
  const char* mDigest;
};

// The standard's test vectors, and a length past one 64-byte block.
const Vector kVectors[] = {
    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

TEST(Sha1, DigestsInOneCallOrInAnySplitAgreeWithTheStandardVectors) {
  for (const Vector& vector : kVectors) {
    PRUint8 digest[ovSha1::kDigestLength];
    // The empty input goes in as a null pointer with length 0, a pair Digest has to accept.
    ASSERT_EQ(ovSha1::Digest(vector.mInput.empty() ? nullptr : Bytes(vector.mInput), PRUint32(vector.mInput.size()),
                             digest),
              NS_OK);
    EXPECT_EQ(Hex(digest), vector.mDigest) << vector.mInput.size() << " bytes at once";
    for (size_t step : {size_t(1), size_t(7), size_t(64), size_t(4096)}) {
      // A step longer than the input would only repeat the single-chunk case. Step 1 always stays,
      // so that the empty input also gets a run: Finish without any Update.
      if (step > vector.mInput.size() && step != 1) continue;
      ovSha1 hash;
      for (size_t at = 0; at < vector.mInput.size(); at += step) {
        // The last chunk may be shorter: 1000000 bytes in steps of 7 end with a chunk of 1.
        const size_t take = std::min(step, vector.mInput.size() - at);
        ASSERT_EQ(hash.Update(Bytes(vector.mInput) + at, PRUint32(take)), NS_OK);
      }
      ASSERT_EQ(hash.Finish(digest), NS_OK);
      EXPECT_EQ(Hex(digest), vector.mDigest) << vector.mInput.size() << " bytes in steps of " << step;
    }
  }
}

// A piece checker reuses one object: each Finish starts the next digest
// from nothing.
TEST(Sha1, FinishStartsTheNextDigestAfresh) {
  ovSha1 hash;
  PRUint8 digest[ovSha1::kDigestLength];
  ASSERT_EQ(hash.Update(Bytes("xyz"), 3), NS_OK);
  ASSERT_EQ(hash.Finish(digest), NS_OK);
  ASSERT_EQ(hash.Update(Bytes("abc"), 3), NS_OK);
  ASSERT_EQ(hash.Finish(digest), NS_OK);
  EXPECT_EQ(Hex(digest), kVectors[1].mDigest);
  // No Update since the last Finish, so anything left over from "abc" would change this digest.
  ASSERT_EQ(hash.Finish(digest), NS_OK);
  EXPECT_EQ(Hex(digest), kVectors[0].mDigest);
}

}  // namespace
