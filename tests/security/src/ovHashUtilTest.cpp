#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SecurityTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "ovIHashUtil.h"

namespace ovtest {
namespace {

std::vector<unsigned char> Pattern(size_t aLength) {
  std::vector<unsigned char> bytes(aLength);
  for (size_t i = 0; i < aLength; ++i) bytes[i] = static_cast<unsigned char>((i * 131 + i / 251) & 0xff);
  return bytes;
}

std::string Hex(const std::vector<unsigned char>& aBytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : aBytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

class HashUtilTest : public NssProfileTest {
 protected:
  nsCOMPtr<ovIHashUtil> NewHash() {
    nsresult rv;
    nsCOMPtr<ovIHashUtil> hash = do_CreateInstance(OV_HASHUTIL_CONTRACTID, &rv);
    EXPECT_EQ(rv, NS_OK);
    return hash;
  }

  // openssl's digest of the bytes, as the reference.
  std::string OpensslDigest(const char* aName, const std::vector<unsigned char>& aBytes) {
    fs::path file = mDir / "data";
    WriteFile(file, aBytes);
    CommandResult r = RunCommand(std::string("openssl dgst -") + aName + " -r " + file.string());
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output.substr(0, r.output.find(' '));
  }
};

struct DigestCase {
  const char* name;
  PRUint32 algorithm;
  const char* openssl;
  PRUint32 length;
  size_t inputLength;
  unsigned streamReads;  // 16384-byte chunks the stream is read in
};

class HashUtilDigests : public HashUtilTest, public testing::WithParamInterface<DigestCase> {};

TEST_P(HashUtilDigests, MatchOpensslOverBytesAndStreams) {
  const DigestCase& c = GetParam();
  ASSERT_EQ(OpenNss(), NS_OK);
  std::vector<unsigned char> input = Pattern(c.inputLength);
  std::string expected = OpensslDigest(c.openssl, input);

  nsCOMPtr<ovIHashUtil> hash = NewHash();
  PRUint32 length = 0;
  ASSERT_EQ(hash->Init(c.algorithm, &length), NS_OK);
  EXPECT_EQ(length, c.length);
  std::vector<unsigned char> digest(length);
  // Fed in uneven pieces: the digest must not depend on them.
  for (size_t done = 0; done < input.size();) {
    size_t piece = std::min<size_t>(input.size() - done, 1 + done % 7000);
    ASSERT_EQ(hash->Update(input.data() + done, PRUint32(piece)), NS_OK);
    done += piece;
  }
  ASSERT_EQ(hash->Finish(digest.data()), NS_OK);
  EXPECT_EQ(Hex(digest), expected) << "bytes";

  ASSERT_EQ(hash->Reset(), NS_OK);
  nsCOMPtr<CountingStream> stream = new CountingStream(input);
  ASSERT_EQ(hash->UpdateFromStream(stream), NS_OK);
  ASSERT_EQ(hash->Finish(digest.data()), NS_OK);
  EXPECT_EQ(Hex(digest), expected) << "stream";
  EXPECT_EQ(stream->mReads, c.streamReads);
}

INSTANTIATE_TEST_SUITE_P(
    Algorithms, HashUtilDigests,
    testing::Values(DigestCase{"Sha1Empty", 3, "sha1", 20, 0, 0}, DigestCase{"Sha1FiveThousand", 3, "sha1", 20, 5000, 1},
                    DigestCase{"Sha1OneChunk", 3, "sha1", 20, 16384, 1},
                    DigestCase{"Sha1ChunkAndOne", 3, "sha1", 20, 16385, 2},
                    DigestCase{"Sha1Large", 3, "sha1", 20, 100000, 7}, DigestCase{"Md5", 2, "md5", 16, 777, 1},
                    DigestCase{"Sha256", 4, "sha256", 32, 20000, 2}, DigestCase{"Sha384", 5, "sha384", 48, 99, 1},
                    DigestCase{"Sha512", 6, "sha512", 64, 40000, 3}),
    [](const testing::TestParamInfo<DigestCase>& aInfo) { return std::string(aInfo.param.name); });

// The standard's own test vector, through both ways in.
TEST_F(HashUtilTest, Sha1OfAbcIsTheStandardDigest) {
  ASSERT_EQ(OpenNss(), NS_OK);
  const std::vector<unsigned char> abc = {'a', 'b', 'c'};
  nsCOMPtr<ovIHashUtil> hash = NewHash();
  PRUint32 length = 0;
  ASSERT_EQ(hash->Init(OV_HASH_SHA1, &length), NS_OK);
  ASSERT_EQ(length, OV_SHA1_LENGTH);
  std::vector<unsigned char> digest(length);
  ASSERT_EQ(hash->Update(abc.data(), 3), NS_OK);
  ASSERT_EQ(hash->Finish(digest.data()), NS_OK);
  EXPECT_EQ(Hex(digest), "a9993e364706816aba3e25717850c26c9cd0d89d");

  nsCOMPtr<ovIHashUtil> streamed = NewHash();
  ASSERT_EQ(streamed->Init(OV_HASH_SHA1, &length), NS_OK);
  nsCOMPtr<nsIInputStream> stream;
  ASSERT_EQ(NewByteStream(abc, getter_AddRefs(stream)), NS_OK);
  ASSERT_EQ(streamed->UpdateFromStream(stream), NS_OK);
  std::vector<unsigned char> fromStream(length);
  ASSERT_EQ(streamed->Finish(fromStream.data()), NS_OK);
  EXPECT_EQ(fromStream, digest);
}

TEST_F(HashUtilTest, ResetStartsOverAfterFinish) {
  ASSERT_EQ(OpenNss(), NS_OK);
  nsCOMPtr<ovIHashUtil> hash = NewHash();
  PRUint32 length = 0;
  ASSERT_EQ(hash->Init(OV_HASH_SHA1, &length), NS_OK);
  std::vector<unsigned char> first = Pattern(300), second = Pattern(301);
  std::vector<unsigned char> digest(length);
  ASSERT_EQ(hash->Update(first.data(), PRUint32(first.size())), NS_OK);
  ASSERT_EQ(hash->Finish(digest.data()), NS_OK);
  ASSERT_EQ(hash->Reset(), NS_OK);
  ASSERT_EQ(hash->Update(second.data(), PRUint32(second.size())), NS_OK);
  ASSERT_EQ(hash->Finish(digest.data()), NS_OK);
  EXPECT_EQ(Hex(digest), OpensslDigest("sha1", second));
}

TEST_F(HashUtilTest, RefusesCallsOutOfOrderAndBadArguments) {
  ASSERT_EQ(OpenNss(), NS_OK);
  nsCOMPtr<ovIHashUtil> hash = NewHash();
  PRUint8 byte = 1, digest[20];
  PRUint32 length = 0;
  EXPECT_EQ(hash->Reset(), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(hash->Update(&byte, 1), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(hash->Finish(digest), NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<nsIInputStream> stream;
  ASSERT_EQ(NewByteStream({1, 2, 3}, getter_AddRefs(stream)), NS_OK);
  EXPECT_EQ(hash->UpdateFromStream(stream), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(hash->Init(OV_HASH_SHA1, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(hash->Init(99, &length), NS_ERROR_FAILURE);

  ASSERT_EQ(hash->Init(OV_HASH_SHA1, &length), NS_OK);
  EXPECT_EQ(hash->Init(OV_HASH_SHA1, &length), NS_ERROR_ALREADY_INITIALIZED);
  EXPECT_EQ(hash->Update(nullptr, 1), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(hash->Finish(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(hash->UpdateFromStream(nullptr), NS_ERROR_INVALID_ARG);
}

// A stream that reports more than it gives must not yield a digest that
// passes for one of the whole content.
TEST_F(HashUtilTest, StreamEndingEarlyFails) {
  ASSERT_EQ(OpenNss(), NS_OK);
  nsCOMPtr<ovIHashUtil> hash = NewHash();
  PRUint32 length = 0;
  ASSERT_EQ(hash->Init(OV_HASH_SHA1, &length), NS_OK);
  nsCOMPtr<CountingStream> stream = new CountingStream(Pattern(20000), 17000);
  EXPECT_TRUE(NS_FAILED(hash->UpdateFromStream(stream)));
  EXPECT_EQ(stream->mPosition, 17000u);
}

TEST_F(HashUtilTest, WithoutNssNothingHashes) {
  nsCOMPtr<ovIHashUtil> hash = NewHash();
  PRUint32 length = 0;
  EXPECT_EQ(hash->Init(OV_HASH_SHA1, &length), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(hash->Reset(), NS_ERROR_NOT_INITIALIZED);
}

}  // namespace
}  // namespace ovtest
