/*
 * Checks that the asymmetric encryption and decryption streams undo each other, with an RSA pair
 * made in the profile's token for each test. Plain bytes go through Encrypt into a storage stream;
 * the cipher bytes, with the padding count that is known only after Close, go back through
 * Decryptor and ReadAll. That count is not part of the cipher text, so each decryption has to be
 * told it. The openssl tool serves as an outside check of the block format, and the other tests
 * cover damaged input, a foreign key and calls in the wrong state.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIInputStream.h"
#include "nsIStorageStream.h"
#include "ovIAsymetricDecryptionStream.h"
#include "ovIAsymetricEncryptionStream.h"

namespace ovtest {
namespace {

class AsymetricStreamsTest : public CryptoProfileTest {
 protected:
  void SetUp() override {
    CryptoProfileTest::SetUp();
    // An ASSERT that fails in the base SetUp ends just that function, so the failure has to be
    // asked for here.
    if (HasFatalFailure()) return;
    ASSERT_EQ(OpenNss(), NS_OK);
    mKey = MakeKey(1024, &mPublic);
    ASSERT_TRUE(mKey && mPublic);
  }
  void TearDown() override {
    // Both keys are released before the base class shuts NSS down and checks that no NSS object is
    // left.
    mKey = nullptr;
    mPublic = nullptr;
    CryptoProfileTest::TearDown();
  }

  // Encrypts aPlain written in pieces of aPiece bytes; aPadding gets P.
  std::vector<unsigned char> Encrypt(const std::vector<unsigned char>& aPlain, PRInt32* aPadding,
                                     size_t aPiece = 1 << 20) {
    nsCOMPtr<nsIStorageStream> storage;
    EXPECT_EQ(NS_NewStorageStream(1024, PR_UINT32_MAX, getter_AddRefs(storage)), NS_OK);
    nsCOMPtr<nsIOutputStream> sink;
    EXPECT_EQ(storage->GetOutputStream(0, getter_AddRefs(sink)), NS_OK);
    nsresult rv;
    nsCOMPtr<ovIAsymetricEncryptionStream> stream = do_CreateInstance(OV_ASYMETRICENCRYPTIONSTREAM_CONTRACTID, &rv);
    EXPECT_EQ(rv, NS_OK);
    EXPECT_EQ(stream->Init(sink, mPublic), NS_OK);
    PRInt32 early = 0;
    // The filler is not known until the last block is made.
    EXPECT_EQ(stream->GetPadding(&early), NS_ERROR_NOT_AVAILABLE);
    // Empty input skips the loop, so Close alone must then give an empty cipher text. With 127
    // bytes and aPiece 50 the writes are 50, 50 and 27 bytes.
    for (size_t offset = 0; offset < aPlain.size(); offset += aPiece) {
      PRUint32 n = PRUint32(std::min(aPiece, aPlain.size() - offset)), written = 0;
      EXPECT_EQ(stream->Write(reinterpret_cast<const char*>(aPlain.data()) + offset, n, &written), NS_OK);
      EXPECT_EQ(written, n);
    }
    EXPECT_EQ(stream->Close(), NS_OK);
    EXPECT_EQ(stream->GetPadding(aPadding), NS_OK);
    return StorageBytes(storage);
  }

  nsCOMPtr<ovIAsymetricDecryptionStream> Decryptor(const std::vector<unsigned char>& aCipher, PRInt32 aPadding,
                                                    ovIPrivateKey* aKey = nullptr) {
    nsCOMPtr<nsIInputStream> source;
    EXPECT_EQ(NewByteStream(aCipher, getter_AddRefs(source)), NS_OK);
    nsresult rv;
    nsCOMPtr<ovIAsymetricDecryptionStream> stream = do_CreateInstance(OV_ASYMETRICDECRYPTIONSTREAM_CONTRACTID, &rv);
    EXPECT_EQ(rv, NS_OK);
    EXPECT_EQ(stream->Init(source, aKey ? aKey : mKey.get(), aPadding), NS_OK);
    return stream;
  }

  // Reads to the end in reads of aChunk bytes; the result of the last read
  // in aResult.
  std::vector<unsigned char> ReadAll(nsIInputStream* aStream, PRUint32 aChunk, nsresult* aResult = nullptr) {
    std::vector<unsigned char> out;
    std::vector<char> buffer(aChunk);
    for (;;) {
      PRUint32 read = 0;
      nsresult rv = aStream->Read(buffer.data(), aChunk, &read);
      if (aResult) *aResult = rv;
      // A failed read ends the loop too, and what came before it is still returned; callers tell
      // the two endings apart by aResult.
      if (NS_FAILED(rv) || read == 0) break;
      out.insert(out.end(), buffer.begin(), buffer.begin() + read);
    }
    return out;
  }

  nsCOMPtr<ovIPrivateKey> mKey;
  nsCOMPtr<ovIPublicKey> mPublic;
};

// One plain length with the sizes it must give. The blocks are the length divided by 127 and
// rounded up, the padding is the unused rest: 300 bytes need 3 blocks, so 3 * 128 = 384 cipher
// bytes and 3 * 127 - 300 = 81 bytes of padding.
struct BlockCase {
  const char* name;
  size_t plainLength;
  unsigned char fill;  // 0: a pattern
  size_t cipherLength;
  PRInt32 padding;
};

class AsymetricBlocks : public AsymetricStreamsTest, public testing::WithParamInterface<BlockCase> {};

// With a 1024-bit key a block is 128 cipher bytes carrying 127 data bytes.
TEST_P(AsymetricBlocks, RoundTripInOneReadAndInSingleBytes) {
  const BlockCase& c = GetParam();
  std::vector<unsigned char> plain = c.fill ? std::vector<unsigned char>(c.plainLength, c.fill)
                                            : Pattern(c.plainLength, unsigned(c.plainLength));
  // The piece size must not show in the result: all at once, byte by byte, and 50, which does not
  // divide 127 and so makes writes straddle block borders.
  for (size_t piece : {size_t(1) << 20, size_t(1), size_t(50)}) {
    PRInt32 padding = -1;
    std::vector<unsigned char> cipher = Encrypt(plain, &padding, piece);
    EXPECT_EQ(cipher.size(), c.cipherLength);
    EXPECT_EQ(padding, c.padding);

    nsCOMPtr<ovIAsymetricDecryptionStream> whole = Decryptor(cipher, padding);
    PRUint32 available = 0;
    EXPECT_EQ(whole->Available(&available), NS_OK);
    // The filler is already taken off: for 384 cipher bytes with padding 81 this must be 300.
    EXPECT_EQ(available, c.plainLength);
    nsresult rv = NS_ERROR_UNEXPECTED;
    EXPECT_EQ(ReadAll(whole, 4096, &rv), plain);
    EXPECT_EQ(rv, NS_OK);
    nsCOMPtr<ovIAsymetricDecryptionStream> bytewise = Decryptor(cipher, padding);
    EXPECT_EQ(ReadAll(bytewise, 1, &rv), plain);
    EXPECT_EQ(rv, NS_OK);
    char extra = 0;
    // Starts at 7 so that the 0 expected below must have been written by Read itself.
    PRUint32 read = 7;
    EXPECT_EQ(bytewise->Read(&extra, 1, &read), NS_OK);
    EXPECT_EQ(read, 0u);
  }
}

// An exact multiple of 127 gets no extra block, while 128 bytes need a second one with 1 byte of
// data and 126 of filler. 1000 bytes take 8 blocks: 8 * 127 - 1000 = 16.
INSTANTIATE_TEST_SUITE_P(
    Lengths, AsymetricBlocks,
    testing::Values(BlockCase{"ThreeHundred", 300, 0, 384, 81}, BlockCase{"TwoFullBlocks", 254, 0, 256, 0},
                    BlockCase{"Nothing", 0, 0, 0, 0}, BlockCase{"OneByte", 1, 0, 128, 126},
                    BlockCase{"OneFullBlock", 127, 0, 128, 0}, BlockCase{"OneMore", 128, 0, 256, 126},
                    // Data whose value is above any modulus of its length.
                    BlockCase{"AllOnes", 1000, 0xFF, 1024, 16}, BlockCase{"AllOnesWhole", 381, 0xFF, 384, 0}),
    [](const testing::TestParamInfo<BlockCase>& aInfo) { return std::string(aInfo.param.name); });

TEST_F(AsymetricStreamsTest, DecryptsABlockThatOpensslEncryptedRaw) {
  std::vector<unsigned char> data = Pattern(127, 5);
  // With the zero byte put before it, the block stays below the 1024-bit modulus even though its
  // data begins with 0xFF, so raw RSA can take it.
  data[0] = 0xFF;
  std::vector<unsigned char> block(1, 0);
  block.insert(block.end(), data.begin(), data.end());
  WriteFile(mDir / "block", block);
  fs::path pem = PublicKeyPem(mPublic, "pub.pem");
  CommandResult r = RunCommand("openssl pkeyutl -encrypt -pubin -inkey " + pem.string() +
                               " -pkeyopt rsa_padding_mode:none -in " + (mDir / "block").string() + " -out " +
                               (mDir / "cipher").string());
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<unsigned char> cipher = ReadFile(mDir / "cipher");
  ASSERT_EQ(cipher.size(), 128u);
  nsCOMPtr<ovIAsymetricDecryptionStream> stream = Decryptor(cipher, 0);
  EXPECT_EQ(ReadAll(stream, 4096), data);
  // Told that 27 of those bytes are filler, it hands out the first 100.
  nsCOMPtr<ovIAsymetricDecryptionStream> shorter = Decryptor(cipher, 27);
  EXPECT_EQ(ReadAll(shorter, 4096), std::vector<unsigned char>(data.begin(), data.begin() + 100));
}

TEST_F(AsymetricStreamsTest, DamagedOrForeignCipherTextFails) {
  std::vector<unsigned char> plain = Pattern(300, 8);
  PRInt32 padding = -1;
  std::vector<unsigned char> cipher = Encrypt(plain, &padding);
  ASSERT_EQ(cipher.size(), 384u);

  // Cut within the last block: the first two blocks still come out.
  std::vector<unsigned char> cut(cipher.begin(), cipher.end() - 10);
  nsCOMPtr<ovIAsymetricDecryptionStream> truncated = Decryptor(cut, padding);
  nsresult rv = NS_OK;
  std::vector<unsigned char> got = ReadAll(truncated, 4096, &rv);
  // The 374 bytes are two whole blocks and 118 bytes of a third, so 2 * 127 = 254 plain bytes come
  // out before the failure.
  EXPECT_EQ(got, std::vector<unsigned char>(plain.begin(), plain.begin() + 254));
  EXPECT_EQ(rv, NS_ERROR_FAILURE);

  // Another key decrypts to blocks that do not start with zero.
  nsCOMPtr<ovIPrivateKey> other = MakeKey(1024);
  nsCOMPtr<ovIAsymetricDecryptionStream> foreign = Decryptor(cipher, padding, other);
  ReadAll(foreign, 4096, &rv);
  EXPECT_EQ(rv, NS_ERROR_FAILURE);
}

TEST_F(AsymetricStreamsTest, ArgumentsAndStates) {
  nsresult rv;
  nsCOMPtr<ovIAsymetricEncryptionStream> encryptor = do_CreateInstance(OV_ASYMETRICENCRYPTIONSTREAM_CONTRACTID, &rv);
  nsCOMPtr<ovIAsymetricDecryptionStream> decryptor = do_CreateInstance(OV_ASYMETRICDECRYPTIONSTREAM_CONTRACTID, &rv);
  ASSERT_TRUE(encryptor && decryptor);
  char buffer[4] = {};
  PRUint32 count = 0;
  EXPECT_EQ(encryptor->Write(buffer, 4, &count), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(encryptor->Close(), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(decryptor->Read(buffer, 4, &count), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(decryptor->Available(&count), NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<nsIInputStream> source;
  ASSERT_EQ(NewByteStream({}, getter_AddRefs(source)), NS_OK);
  EXPECT_EQ(encryptor->Init(nullptr, mPublic), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(decryptor->Init(nullptr, mKey, 0), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(decryptor->Init(source, nullptr, 0), NS_ERROR_NULL_POINTER);
  // At most 126 filler bytes: the last block carries at least one byte.
  EXPECT_EQ(decryptor->Init(source, mKey, 127), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(decryptor->Init(source, mKey, -1), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(decryptor->Init(source, mKey, 126), NS_OK);
  EXPECT_EQ(decryptor->ReadSegments(nullptr, nullptr, 4, &count), NS_ERROR_NOT_IMPLEMENTED);
  // An empty source is a plain end even with 126 given as padding: there is no last block to take
  // the filler from.
  EXPECT_EQ(decryptor->Read(buffer, 4, &count), NS_OK);
  EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace ovtest
