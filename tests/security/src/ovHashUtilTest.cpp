/*
 * Checks the digests of the ovIHashUtil component against the openssl and coreutils command-line
 * tools and against fixed known answers. The tests that hash first open NSS, then call Init, which
 * picks the algorithm and reports the digest length that sizes the output buffer. Data goes in
 * through Update or UpdateFromStream, Finish writes the digest, and Reset readies the same object
 * for another message without a second Init. The remaining tests pin down the error codes for
 * calls out of order, bad arguments, a stream that ends early and NSS not being open.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SecurityTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "ovIHashUtil.h"

namespace ovtest {
namespace {

// Deterministic test data that depends only on the index, so a shorter pattern is a prefix of a
// longer one. The i / 251 term stops the bytes from repeating every 256: index 0 gives 0, but
// index 256 gives 1. Data hashed twice or in the wrong order therefore changes the digest.
std::vector<unsigned char> Pattern(size_t aLength) {
  std::vector<unsigned char> bytes(aLength);
  for (size_t i = 0; i < aLength; ++i) bytes[i] = static_cast<unsigned char>((i * 131 + i / 251) & 0xff);
  return bytes;
}

// Lower-case, two digits a byte with the high half first, because the result is compared as text
// with what the tools print.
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
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions that return
    // void.
    EXPECT_EQ(rv, NS_OK);
    return hash;
  }

  // openssl's digest of the bytes, as the reference.
  std::string OpensslDigest(const char* aName, const std::vector<unsigned char>& aBytes) {
    fs::path file = mDir / "data";
    WriteFile(file, aBytes);
    // With -r openssl prints the digest first, then a space and the file name, so the text up to
    // the first space is the digest.
    CommandResult r = RunCommand(std::string("openssl dgst -") + aName + " -r " + file.string());
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output.substr(0, r.output.find(' '));
  }
};

// One row of the parameter table: name becomes the suffix of the test's name, algorithm goes to
// Init, openssl is the tool's option for the same digest, and length is the digest size in bytes
// that Init must report.
struct DigestCase {
  const char* name;
  PRUint32 algorithm;
  const char* openssl;
  PRUint32 length;
  size_t inputLength;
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
  // Finish takes no buffer size, so the buffer has to hold the length that Init reported.
  std::vector<unsigned char> digest(length);
  // Fed in uneven pieces: the digest must not depend on them.
  for (size_t done = 0; done < input.size();) {
    // The 1 + keeps each piece non-empty, so the loop always advances. Sizes run 1, 2, 4 and so on
    // up to 4096, then 1192 at offset 8191, where the modulus wraps. Empty input skips the loop,
    // so Finish is then called with no Update before it.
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
  // Matching digests alone would not show where the stream was left; it must have been consumed to
  // its last byte.
  EXPECT_EQ(stream->mPosition, input.size());

  // A stream that reports only part of its content as available (a pipe
  // still being filled) is hashed to its end all the same.
  ASSERT_EQ(hash->Reset(), NS_OK);
  nsCOMPtr<CountingStream> trickle = new CountingStream(input, size_t(-1), 100);
  ASSERT_EQ(hash->UpdateFromStream(trickle), NS_OK);
  ASSERT_EQ(hash->Finish(digest.data()), NS_OK);
  EXPECT_EQ(Hex(digest), expected) << "trickle";
}

// Sizes 16384 and 16385 sit on and one past a 16 KiB boundary, to catch mistakes in reading a
// stream chunk by chunk. Row names must be unique and alphanumeric, as gtest builds the test names
// from them.
INSTANTIATE_TEST_SUITE_P(
    Algorithms, HashUtilDigests,
    testing::Values(DigestCase{"Sha1Empty", 3, "sha1", 20, 0}, DigestCase{"Sha1FiveThousand", 3, "sha1", 20, 5000},
                    DigestCase{"Sha1OneChunk", 3, "sha1", 20, 16384},
                    DigestCase{"Sha1ChunkAndOne", 3, "sha1", 20, 16385},
                    DigestCase{"Sha1Large", 3, "sha1", 20, 100000}, DigestCase{"Md5", 2, "md5", 16, 777},
                    DigestCase{"Sha256", 4, "sha256", 32, 20000}, DigestCase{"Sha384", 5, "sha384", 48, 99},
                    DigestCase{"Sha512", 6, "sha512", 64, 40000}),
    [](const testing::TestParamInfo<DigestCase>& aInfo) { return std::string(aInfo.param.name); });

// Every algorithm fed in the same uneven splits of small pieces (pieces
// that end inside a block, then cross one) gives coreutils' digest.
TEST_F(HashUtilTest, UnevenPiecesGiveTheToolsDigestForEveryAlgorithm) {
  ASSERT_EQ(OpenNss(), NS_OK);
  struct Tool {
    PRUint32 algorithm;
    const char* command;
  };
  const Tool tools[] = {{2, "md5sum"}, {3, "sha1sum"}, {4, "sha256sum"}, {5, "sha384sum"}, {6, "sha512sum"}};
  // Chosen around the 64-byte blocks of MD5, SHA-1 and SHA-256 and the 128-byte blocks of SHA-384
  // and SHA-512. In {63, 65, 2} the first piece stops one byte short of a 64-byte block and the
  // second ends exactly at 128. In {129, 0, 127} the empty piece must succeed and change nothing.
  const std::vector<std::vector<size_t>> splits = {{15, 17}, {1, 1, 30}, {7, 9, 16, 3}, {63, 65, 2}, {129, 0, 127}};
  for (const Tool& tool : tools) {
    for (const std::vector<size_t>& split : splits) {
      size_t total = 0;
      for (size_t piece : split) total += piece;
      std::vector<unsigned char> input = Pattern(total);
      fs::path file = mDir / "data";
      WriteFile(file, input);
      CommandResult r = RunCommand(std::string(tool.command) + " " + file.string());
      ASSERT_EQ(r.status, 0) << r.output;
      nsCOMPtr<ovIHashUtil> hash = NewHash();
      PRUint32 length = 0;
      ASSERT_EQ(hash->Init(tool.algorithm, &length), NS_OK);
      size_t done = 0;
      for (size_t piece : split) {
        ASSERT_EQ(hash->Update(input.data() + done, PRUint32(piece)), NS_OK);
        done += piece;
      }
      std::vector<unsigned char> digest(length);
      ASSERT_EQ(hash->Finish(digest.data()), NS_OK);
      EXPECT_EQ(Hex(digest), r.output.substr(0, r.output.find(' '))) << tool.command << " split of " << total;
    }
  }
}

// openssl 3 has no MD2 at all (not even with the legacy provider): the
// known answers of RFC 1319, fed whole, byte by byte and in pieces that
// end inside a block.
TEST_F(HashUtilTest, Md2GivesTheKnownAnswersWhateverThePieces) {
  ASSERT_EQ(OpenNss(), NS_OK);
  const std::pair<std::string, const char*> vectors[] = {
      {"", "8350e5a3e24c153df2275c9f80692773"},
      {"a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
      {"abc", "da853b0d3f88d99b30283a69e6ded6bb"},
      {"message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
      {"abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "da33def2a42df13975352846c30338cd"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "d5976f79d83d3a0dc9806c3c66f3efd8"},
  };
  for (const auto& [text, expected] : vectors) {
    // 0 stands for the whole text in one call. MD2 works on 16-byte blocks, so 15 stops one byte
    // short of a block and 17 runs one past it.
    for (size_t piece : {size_t(0), size_t(1), size_t(15), size_t(17), size_t(5)}) {
      nsCOMPtr<ovIHashUtil> hash = NewHash();
      PRUint32 length = 0;
      ASSERT_EQ(hash->Init(1, &length), NS_OK);
      ASSERT_EQ(length, 16u);
      const PRUint8* bytes = reinterpret_cast<const PRUint8*>(text.data());
      for (size_t done = 0; done < text.size();) {
        size_t n = piece == 0 ? text.size() : std::min(piece, text.size() - done);
        ASSERT_EQ(hash->Update(bytes + done, PRUint32(n)), NS_OK);
        done += n;
      }
      std::vector<unsigned char> digest(length);
      ASSERT_EQ(hash->Finish(digest.data()), NS_OK);
      EXPECT_EQ(Hex(digest), expected) << '"' << text << "\" in pieces of " << piece;
    }
  }
  // Reset drops what was held back.
  nsCOMPtr<ovIHashUtil> hash = NewHash();
  PRUint32 length = 0;
  ASSERT_EQ(hash->Init(1, &length), NS_OK);
  // Three bytes do not fill a 16-byte block, so they are still pending when Reset is called. The
  // digest expected below is the one the table gives for the empty text.
  ASSERT_EQ(hash->Update(reinterpret_cast<const PRUint8*>("abc"), 3), NS_OK);
  ASSERT_EQ(hash->Reset(), NS_OK);
  std::vector<unsigned char> digest(length);
  ASSERT_EQ(hash->Finish(digest.data()), NS_OK);
  EXPECT_EQ(Hex(digest), "8350e5a3e24c153df2275c9f80692773");
}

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

  // A fresh object, so the stream is the first input after Init and not input that follows a
  // Reset.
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
  // The second pattern is the first plus one byte. If Reset kept the earlier state, the digest
  // would cover 601 bytes instead of 301.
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
  // Both refused Init calls must leave the object uninitialized, because the valid Init after them
  // has to succeed.
  EXPECT_EQ(hash->Init(OV_HASH_SHA1, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(hash->Init(99, &length), NS_ERROR_FAILURE);

  ASSERT_EQ(hash->Init(OV_HASH_SHA1, &length), NS_OK);
  EXPECT_EQ(hash->Init(OV_HASH_SHA1, &length), NS_ERROR_ALREADY_INITIALIZED);
  // Made after a successful Init, so the codes reflect the bad argument and not the missing state.
  // A null stream gives a different code from a null buffer.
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
  // Holds 20000 bytes but gives only 17000, so the shortfall shows up after a good part has
  // already been hashed. Any failure code will do, and the position shows that everything on offer
  // was read first.
  nsCOMPtr<CountingStream> stream = new CountingStream(Pattern(20000), 17000);
  EXPECT_TRUE(NS_FAILED(hash->UpdateFromStream(stream)));
  EXPECT_EQ(stream->mPosition, 17000u);
}

// OpenNss is deliberately not called. Creating the object still works, but Init fails even with
// valid arguments, and Reset then finds nothing initialized.
TEST_F(HashUtilTest, WithoutNssNothingHashes) {
  nsCOMPtr<ovIHashUtil> hash = NewHash();
  PRUint32 length = 0;
  EXPECT_EQ(hash->Init(OV_HASH_SHA1, &length), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(hash->Reset(), NS_ERROR_NOT_INITIALIZED);
}

}  // namespace
}  // namespace ovtest
