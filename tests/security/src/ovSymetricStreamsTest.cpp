/*
 * Runs AES-CBC encryption and decryption streams against each other and against the openssl
 * command. A key object carries key and IV. The encrypting stream pulls plain bytes from a source
 * and fills the last 16-byte block up; the decrypting stream pushes plain bytes into a sink and
 * stops at the plain length given to Init, so that length has to be known beside the cipher text.
 * Init must succeed before any read or write, Close tells whether decryption was complete, and a
 * key object encrypts one stream for each key and IV pair it holds.
 */
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsIFileInputStream.h"
#include "nsIFileOutputStream.h"
#include "nsILocalFile.h"
#include "nsIPipe.h"
#include "nsIStorageStream.h"
#include "nsIStringInputStream.h"
#include "ovISymetricDecryptionStream.h"
#include "ovISymetricEncryptionStream.h"
#include "ovISymetricKey.h"
#include "security/src/ovSymmetricStreamAbstract.h"

namespace ovtest {
namespace {

// Decodes with the system's base64 command, fed through its input, so the exported texts are
// checked by a decoder other than the component's.
std::vector<unsigned char> Base64Decode(const std::string& aText) {
  CommandResult r = RunCommand("base64 -d", &aText);
  EXPECT_EQ(r.status, 0) << r.output;
  return std::vector<unsigned char>(r.output.begin(), r.output.end());
}

// A sink the tests can read back.
struct Sink {
  nsCOMPtr<nsIStorageStream> storage;
  nsCOMPtr<nsIOutputStream> out;
  // A fatal assertion cannot be used in a constructor, so failures are only recorded, and the null
  // check keeps the second call off a storage that was not made. The storage grows in 4096-byte
  // segments up to the largest 32-bit size.
  Sink() {
    EXPECT_EQ(NS_NewStorageStream(4096, PR_UINT32_MAX, getter_AddRefs(storage)), NS_OK);
    if (storage) {
      EXPECT_EQ(storage->GetOutputStream(0, getter_AddRefs(out)), NS_OK);
    }
  }
  std::vector<unsigned char> Bytes() { return StorageBytes(storage); }
};

// Opens NSS for each test and supplies fresh keys and streams. The helpers return values, which
// rules out fatal assertions in them: a failed EXPECT is recorded and the helper runs on.
class SymetricStreamsTest : public CryptoProfileTest {
 protected:
  void SetUp() override {
    CryptoProfileTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(OpenNss(), NS_OK);
  }

  // The object holds neither key nor IV until Generate or Import is called.
  nsCOMPtr<ovISymetricKey> NewKey() {
    nsresult rv;
    nsCOMPtr<ovISymetricKey> key = do_CreateInstance(OV_SYMETRICKEY_CONTRACTID, &rv);
    EXPECT_EQ(rv, NS_OK);
    return key;
  }
  // PR_TRUE asks for an IV along with the 256-bit key; without one an encrypting stream refuses
  // the key.
  nsCOMPtr<ovISymetricKey> GeneratedKey() {
    nsCOMPtr<ovISymetricKey> key = NewKey();
    EXPECT_EQ(key->Generate(256, PR_TRUE), NS_OK);
    return key;
  }
  // Another object with the same key and IV, as the other side imports
  // them: the one way the same pair may encrypt again (on purpose).
  nsCOMPtr<ovISymetricKey> Twin(ovISymetricKey* aKey) {
    nsCString keyText, ivText;
    EXPECT_EQ(aKey->ExportKey(keyText), NS_OK);
    EXPECT_EQ(aKey->ExportIV(ivText), NS_OK);
    nsCOMPtr<ovISymetricKey> twin = NewKey();
    EXPECT_EQ(twin->Import(keyText, ivText), NS_OK);
    return twin;
  }
  nsCOMPtr<ovISymetricEncryptionStream> NewEncryptor() {
    nsresult rv;
    nsCOMPtr<ovISymetricEncryptionStream> stream = do_CreateInstance(OV_SYMETRICENCRYPTIONSTREAM_CONTRACTID, &rv);
    EXPECT_EQ(rv, NS_OK);
    return stream;
  }
  nsCOMPtr<ovISymetricDecryptionStream> NewDecryptor() {
    nsresult rv;
    nsCOMPtr<ovISymetricDecryptionStream> stream = do_CreateInstance(OV_SYMETRICDECRYPTIONSTREAM_CONTRACTID, &rv);
    EXPECT_EQ(rv, NS_OK);
    return stream;
  }

  // Everything the encrypting stream yields over aPlain, read aChunk bytes
  // at a time; aSize gets Init's size output.
  std::vector<unsigned char> Encrypt(ovISymetricKey* aKey, const std::vector<unsigned char>& aPlain,
                                     PRUint32* aSize = nullptr, PRUint32 aChunk = 65536) {
    nsCOMPtr<nsIInputStream> source;
    EXPECT_EQ(NewByteStream(aPlain, getter_AddRefs(source)), NS_OK);
    nsCOMPtr<ovISymetricEncryptionStream> stream = NewEncryptor();
    EXPECT_EQ(stream->Init(source, aKey, aSize), NS_OK);
    std::vector<unsigned char> cipher;
    std::vector<char> buffer(aChunk);
    for (;;) {
      PRUint32 read = 0;
      nsresult rv = stream->Read(buffer.data(), aChunk, &read);
      EXPECT_EQ(rv, NS_OK);
      // NS_OK with zero bytes is the end of the cipher text. The failure test is needed as well,
      // because EXPECT does not stop the loop.
      if (NS_FAILED(rv) || read == 0) break;
      EXPECT_LE(read, aChunk);
      cipher.insert(cipher.end(), buffer.begin(), buffer.begin() + read);
    }
    EXPECT_EQ(stream->Close(), NS_OK);
    return cipher;
  }

  // The plain bytes of aCipher, written in pieces of the given sizes (the
  // rest at once).
  std::vector<unsigned char> Decrypt(ovISymetricKey* aKey, const std::vector<unsigned char>& aCipher,
                                     PRInt64 aPlainLength, const std::vector<size_t>& aPieces = {}) {
    Sink sink;
    nsCOMPtr<ovISymetricDecryptionStream> stream = NewDecryptor();
    EXPECT_EQ(stream->Init(sink.out, aKey, aPlainLength), NS_OK);
    size_t offset = 0;
    std::vector<size_t> pieces = aPieces;
    // The whole size is enough as a last piece, since the loop cuts every piece down to what is
    // left.
    pieces.push_back(aCipher.size());
    for (size_t piece : pieces) {
      size_t n = std::min(piece, aCipher.size() - offset);
      // An empty cipher text, or one the pieces have already used up, leads to no further Write.
      if (n == 0) continue;
      PRUint32 written = 0;
      EXPECT_EQ(stream->Write(reinterpret_cast<const char*>(aCipher.data()) + offset, PRUint32(n), &written), NS_OK);
      EXPECT_EQ(written, n);
      offset += written;
    }
    EXPECT_EQ(stream->Close(), NS_OK);
    return sink.Bytes();
  }

  // The key is exported as Base64 but openssl takes it as hex, so it goes through the raw bytes.
  std::string HexKey(ovISymetricKey* aKey) {
    nsCString text;
    EXPECT_EQ(aKey->ExportKey(text), NS_OK);
    return Hex(Base64Decode(std::string(text.View())));
  }
  // The same for the IV, whose 16 bytes become 32 hex digits.
  std::string HexIV(ovISymetricKey* aKey) {
    nsCString text;
    EXPECT_EQ(aKey->ExportIV(text), NS_OK);
    return Hex(Base64Decode(std::string(text.View())));
  }
};

// The pair is the plain length and the cipher length expected for it.
class SymetricCipherLengths : public SymetricStreamsTest, public testing::WithParamInterface<std::pair<size_t, size_t>> {};

TEST_P(SymetricCipherLengths, AreThePlainLengthRoundedUpAndOpensslDecryptsThem) {
  auto [plainLength, cipherLength] = GetParam();
  nsCOMPtr<ovISymetricKey> key = GeneratedKey();
  std::vector<unsigned char> plain = Pattern(plainLength, unsigned(plainLength));
  // Matches none of the expected lengths, so an output that Init leaves alone is noticed.
  PRUint32 size = 12345;
  std::vector<unsigned char> cipher = Encrypt(key, plain, &size);
  EXPECT_EQ(cipher.size(), cipherLength);
  EXPECT_EQ(size, cipherLength);

  WriteFile(mDir / "cipher", cipher);
  // With -nopad openssl hands back the filler as well. Otherwise it would look for its own padding
  // in the last block, which these streams do not write.
  CommandResult r = RunCommand("openssl enc -d -aes-256-cbc -nopad -K " + HexKey(key) + " -iv " + HexIV(key) + " -in " +
                        (mDir / "cipher").string() + " -out " + (mDir / "plain").string());
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<unsigned char> recovered = ReadFile(mDir / "plain");
  ASSERT_EQ(recovered.size(), cipherLength);
  // Cuts off the filler; for 17 plain bytes, 15 of the 32 recovered ones go.
  recovered.resize(plainLength);
  EXPECT_EQ(recovered, plain);
  // And our own decryption, told the plain length, drops the filler.
  EXPECT_EQ(Decrypt(key, cipher, PRInt64(plainLength)), plain);
}

// Each side of a block boundary is covered: 16 stays 16, 17 becomes 32, and 12289 becomes 12304,
// which is 769 blocks. No bytes give no cipher text at all, and a full last block gets no extra
// one.
INSTANTIATE_TEST_SUITE_P(Lengths, SymetricCipherLengths,
                         testing::Values(std::pair<size_t, size_t>{0, 0}, std::pair<size_t, size_t>{1, 16},
                                         std::pair<size_t, size_t>{15, 16}, std::pair<size_t, size_t>{16, 16},
                                         std::pair<size_t, size_t>{17, 32}, std::pair<size_t, size_t>{12288, 12288},
                                         std::pair<size_t, size_t>{12289, 12304},
                                         std::pair<size_t, size_t>{100000, 100000}));

TEST_F(SymetricStreamsTest, DecryptsWhatOpensslEncrypted) {
  nsCOMPtr<ovISymetricKey> key = GeneratedKey();
  // 36912 bytes are 2307 whole blocks, which openssl requires when told not to pad.
  std::vector<unsigned char> plain = Pattern(3 * 12288 + 48, 7);
  WriteFile(mDir / "plain", plain);
  CommandResult r = RunCommand("openssl enc -e -aes-256-cbc -nopad -K " + HexKey(key) + " -iv " + HexIV(key) + " -in " +
                        (mDir / "plain").string() + " -out " + (mDir / "cipher").string());
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<unsigned char> cipher = ReadFile(mDir / "cipher");
  // The five pieces add up to 24032 bytes and the helper writes the other 12880 in one go. The
  // cuts at 1 and 8 fall inside a block.
  EXPECT_EQ(Decrypt(key, cipher, PRInt64(plain.size()), {1, 7, 4008, 16, 20000}), plain);
}

TEST_F(SymetricStreamsTest, PlainLengthDecidesHowMuchOfTheFillerReachesTheSink) {
  nsCOMPtr<ovISymetricKey> key = GeneratedKey();
  std::vector<unsigned char> plain = Pattern(17, 3);
  std::vector<unsigned char> cipher = Encrypt(key, plain);
  ASSERT_EQ(cipher.size(), 32u);
  EXPECT_EQ(Decrypt(key, cipher, 17), plain);
  // Told 32 instead of 17, the stream cannot know that the last 15 bytes are filler and passes
  // them on. Only the first 17 are compared, as the filler is not the test's to predict.
  std::vector<unsigned char> withFiller = Decrypt(key, cipher, 32);
  ASSERT_EQ(withFiller.size(), 32u);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), withFiller.begin()));
}

TEST_F(SymetricStreamsTest, PiecesThatSplitBlocksAreHeldUntilTheBlockIsWhole) {
  nsCOMPtr<ovISymetricKey> key = GeneratedKey();
  std::vector<unsigned char> plain = Pattern(4010, 11);
  std::vector<unsigned char> cipher = Encrypt(key, plain);
  ASSERT_EQ(cipher.size(), 4016u);

  Sink sink;
  nsCOMPtr<ovISymetricDecryptionStream> stream = NewDecryptor();
  ASSERT_EQ(stream->Init(sink.out, key, 4010), NS_OK);
  const char* bytes = reinterpret_cast<const char*>(cipher.data());
  // plainSoFar is the sink's total after the step. With 1 and then 8 bytes held nothing comes out;
  // 4008 more make 4016, or 251 blocks, of which 4010 bytes are delivered and the 6 of filler
  // dropped.
  struct Step {
    PRUint32 piece;
    size_t plainSoFar;
  };
  // Every byte offered is taken (it must not be offered again); nothing is
  // decrypted while the held bytes do not end on a block boundary.
  for (Step step : {Step{1, 0}, Step{7, 0}, Step{4008, 4010}}) {
    PRUint32 written = 0;
    ASSERT_EQ(stream->Write(bytes, step.piece, &written), NS_OK);
    EXPECT_EQ(written, step.piece);
    bytes += step.piece;
    EXPECT_EQ(sink.Bytes().size(), step.plainSoFar);
  }
  EXPECT_EQ(stream->Close(), NS_OK);
  EXPECT_EQ(sink.Bytes(), plain);
}

TEST_F(SymetricStreamsTest, TakesNoCipherBytesOnceThePlainLengthIsDelivered) {
  nsCOMPtr<ovISymetricKey> key = GeneratedKey();
  std::vector<unsigned char> plain = Pattern(40, 5);
  std::vector<unsigned char> cipher = Encrypt(key, plain);
  std::vector<unsigned char> more = cipher;
  // 40 plain bytes make 48 of cipher text, so the input holds 148 in all.
  more.insert(more.end(), 100, 0xAB);

  Sink sink;
  nsCOMPtr<ovISymetricDecryptionStream> stream = NewDecryptor();
  ASSERT_EQ(stream->Init(sink.out, key, 40), NS_OK);
  nsCOMPtr<nsIInputStream> input;
  ASSERT_EQ(NewByteStream(more, getter_AddRefs(input)), NS_OK);
  PRUint32 written = 0;
  ASSERT_EQ(stream->WriteFrom(input, PRUint32(more.size()), &written), NS_OK);
  // Only the 48 bytes needed are taken. The rest stays unread in the input, where the next reader
  // finds it.
  EXPECT_EQ(written, cipher.size());
  PRUint32 left = 0;
  ASSERT_EQ(input->Available(&left), NS_OK);
  EXPECT_EQ(left, 100u);
  // Zero bytes taken with NS_OK means the stream wants no more, which ends a copy loop that stops
  // at zero.
  ASSERT_EQ(stream->WriteFrom(input, left, &written), NS_OK);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(stream->Close(), NS_OK);
  EXPECT_EQ(sink.Bytes(), plain);
}

// The plain length is known, so a cipher text cut short is damaged, whether
// it ends inside a block or at a block boundary.
TEST_F(SymetricStreamsTest, CloseReportsACipherTextCutShort) {
  nsCOMPtr<ovISymetricKey> key = GeneratedKey();
  std::vector<unsigned char> plain = Pattern(100, 9);
  std::vector<unsigned char> cipher = Encrypt(key, plain);
  ASSERT_EQ(cipher.size(), 112u);
  // cipherBytes is how much of the 112 gets written and plainDelivered what the sink must then
  // hold. Of 70 bytes, 64 make four blocks and the other 6 wait for a block that never fills.
  struct Case {
    const char* name;
    size_t cipherBytes;
    PRInt64 plainLength;
    size_t plainDelivered;
    nsresult closed;
  };
  const Case cases[] = {
      {"whole", 112, 100, 100, NS_OK},
      {"empty plain text, no cipher", 0, 0, 0, NS_OK},
      {"cut at a block boundary", 64, 100, 64, NS_ERROR_FILE_CORRUPTED},
      {"cut inside a block", 70, 100, 64, NS_ERROR_FILE_CORRUPTED},
      {"only part of the first block", 5, 100, 0, NS_ERROR_FILE_CORRUPTED},
      {"nothing at all", 0, 100, 0, NS_ERROR_FILE_CORRUPTED},
  };
  for (const Case& c : cases) {
    Sink sink;
    nsCOMPtr<ovISymetricDecryptionStream> stream = NewDecryptor();
    ASSERT_EQ(stream->Init(sink.out, key, c.plainLength), NS_OK) << c.name;
    PRUint32 written = 0;
    // Without a Write, written keeps its zero and the count check below holds for the empty cases
    // too.
    if (c.cipherBytes) {
      ASSERT_EQ(stream->Write(reinterpret_cast<const char*>(cipher.data()), PRUint32(c.cipherBytes), &written), NS_OK)
          << c.name;
    }
    EXPECT_EQ(written, c.cipherBytes) << c.name;
    // Write accepts a short cipher text without complaint, since more could follow; only Close can
    // tell that plain bytes are missing.
    EXPECT_EQ(stream->Close(), c.closed) << c.name;
    std::vector<unsigned char> got = sink.Bytes();
    // Blocks decrypted before the cut have already reached the sink and stay there, even when
    // Close fails.
    EXPECT_EQ(got, std::vector<unsigned char>(plain.begin(), plain.begin() + c.plainDelivered)) << c.name;
    // Closed either way: the sink is let go.
    EXPECT_EQ(stream->Close(), NS_ERROR_NOT_INITIALIZED) << c.name;
  }
}

// Two streams on one key object would share key and IV: equal first plain
// blocks would give equal cipher blocks.
TEST_F(SymetricStreamsTest, AKeyAndIVPairEncryptsOneStreamOnly) {
  nsCOMPtr<ovISymetricKey> key = GeneratedKey();
  std::vector<unsigned char> plain = Pattern(48, 4);
  // The first stream uses up the pair; everything refused below follows from this call.
  std::vector<unsigned char> first = Encrypt(key, plain);
  nsCString ivBefore;
  ASSERT_EQ(key->ExportIV(ivBefore), NS_OK);

  nsCOMPtr<nsIInputStream> source;
  ASSERT_EQ(NewByteStream(plain, getter_AddRefs(source)), NS_OK);
  nsCOMPtr<ovISymetricEncryptionStream> again = NewEncryptor();
  EXPECT_EQ(again->Init(source, key, nullptr), NS_ERROR_NOT_AVAILABLE);
  char buffer[16];
  PRUint32 read = 0;
  // A refused Init leaves the stream uninitialized, so it yields no bytes under the used pair.
  EXPECT_EQ(again->Read(buffer, sizeof(buffer), &read), NS_ERROR_NOT_INITIALIZED);
  // Decrypting is not encrypting: the pair still opens what it made.
  EXPECT_EQ(Decrypt(key, first, 48), plain);

  // Each fresh IV or key allows one more stream, never the same cipher text.
  std::vector<std::vector<unsigned char>> ciphers = {first};
  // Each entry changes at least one half of the pair. Generate without an IV replaces the key and
  // still leaves one to encrypt with, since Init would fail on a key that has none.
  const std::pair<const char*, std::function<nsresult()>> renewals[] = {
      {"GenerateIV", [&] { return key->GenerateIV(); }},
      {"Generate without IV", [&] { return key->Generate(256, PR_FALSE); }},
      {"Generate with IV", [&] { return key->Generate(128, PR_TRUE); }},
  };
  for (const auto& [name, renew] : renewals) {
    ASSERT_EQ(renew(), NS_OK) << name;
    std::vector<unsigned char> cipher = Encrypt(key, plain);
    ASSERT_EQ(cipher.size(), 48u) << name;
    // The first block is enough: in CBC, the same plain bytes under the same key and IV always
    // start with the same cipher block. The comparison runs against all earlier cipher texts, not
    // just the latest.
    for (const auto& earlier : ciphers)
      EXPECT_FALSE(std::equal(cipher.begin(), cipher.begin() + 16, earlier.begin())) << name;
    ciphers.push_back(cipher);
    nsCOMPtr<ovISymetricEncryptionStream> twice = NewEncryptor();
    // The renewal allowed exactly one stream, which the Encrypt above has taken.
    EXPECT_EQ(twice->Init(source, key, nullptr), NS_ERROR_NOT_AVAILABLE) << name;
  }
  nsCString ivAfter;
  ASSERT_EQ(key->ExportIV(ivAfter), NS_OK);
  EXPECT_NE(std::string(ivAfter.View()), std::string(ivBefore.View()));
}

TEST_F(SymetricStreamsTest, ExportedKeyAndIVDecryptOnAnotherObject) {
  nsCOMPtr<ovISymetricKey> key = GeneratedKey();
  nsCString keyText, ivText;
  ASSERT_EQ(key->ExportKey(keyText), NS_OK);
  ASSERT_EQ(key->ExportIV(ivText), NS_OK);
  EXPECT_EQ(keyText.Length(), 44u);  // 32 bytes, padded Base64
  // 16 bytes take six groups of four characters, padding included.
  EXPECT_EQ(ivText.Length(), 24u);
  EXPECT_EQ(Base64Decode(std::string(keyText.View())).size(), 32u);

  std::vector<unsigned char> plain = Pattern(5000, 9);
  std::vector<unsigned char> cipher = Encrypt(key, plain);
  nsCOMPtr<ovISymetricKey> other = NewKey();
  ASSERT_EQ(other->Import(keyText, ivText), NS_OK);
  EXPECT_EQ(Decrypt(other, cipher, PRInt64(plain.size())), plain);
  // The same key with another IV gives another first block.
  nsCOMPtr<ovISymetricKey> shifted = NewKey();
  ASSERT_EQ(shifted->Import(keyText, nsCString("AAAAAAAAAAAAAAAAAAAAAA==")), NS_OK);
  // The stream cannot notice a wrong IV and reports success. CBC mixes the IV into the first block
  // only, and each later block depends on the cipher block before it, so the plain text is right
  // again from byte 16 on.
  std::vector<unsigned char> wrong = Decrypt(shifted, cipher, PRInt64(plain.size()));
  ASSERT_EQ(wrong.size(), plain.size());
  EXPECT_FALSE(std::equal(plain.begin(), plain.begin() + 16, wrong.begin()));
  EXPECT_TRUE(std::equal(plain.begin() + 16, plain.end(), wrong.begin() + 16));
}

TEST_F(SymetricStreamsTest, KeyTextsThatAreNoAESKeyAreRefused) {
  nsCOMPtr<ovISymetricKey> good = GeneratedKey();
  nsCString goodKey, goodIV;
  ASSERT_EQ(good->ExportKey(goodKey), NS_OK);
  ASSERT_EQ(good->ExportIV(goodIV), NS_OK);
  // A null key stands for the good one, which leaves the IV as the only thing wrong in that case.
  struct Case {
    const char* key;
    const char* iv;
  };
  const Case cases[] = {
      {"", ""},                                  // no key
      {"AAAAAAAAAAAAAA==", ""},                  // 10 bytes
      {"not base64 at all!", ""},                // not Base64
      {"AAAAAAAAAAAAAAAAAAAAAA", ""},            // unpadded
      {nullptr, "AAAAAAAA"},                     // a 6-byte IV
      {nullptr, "????????????????????????"},     // an IV that is not Base64
  };
  for (const Case& c : cases) {
    nsCOMPtr<ovISymetricKey> key = NewKey();
    // A good key goes in first, so a failed Import that clears or overwrites it would show.
    ASSERT_EQ(key->Import(goodKey, goodIV), NS_OK);
    nsCString keyText = c.key ? nsCString(c.key) : goodKey;
    EXPECT_EQ(key->Import(keyText, nsCString(c.iv)), NS_ERROR_FAILURE) << c.key << " / " << c.iv;
    // What was held stays.
    nsCString kept;
    EXPECT_EQ(key->ExportKey(kept), NS_OK);
    EXPECT_TRUE(kept.Equals(goodKey));
  }
  // 16-, 24- and 32-byte keys are AES keys; no IV is no IV.
  for (const char* text : {"AAAAAAAAAAAAAAAAAAAAAA==", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                           "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="}) {
    nsCOMPtr<ovISymetricKey> key = NewKey();
    // An empty IV text is accepted, but the object then has no IV to export.
    EXPECT_EQ(key->Import(nsCString(text), EmptyCString()), NS_OK) << text;
    nsCString iv;
    EXPECT_EQ(key->ExportIV(iv), NS_ERROR_NOT_AVAILABLE);
  }
  nsCOMPtr<ovISymetricKey> empty = NewKey();
  nsCString text;
  // A missing key and a missing IV have different codes, and the IV's is the same with or without
  // a key.
  EXPECT_EQ(empty->ExportKey(text), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(empty->ExportIV(text), NS_ERROR_NOT_AVAILABLE);
  // AES takes 128, 192 or 256 bits, so 100 is refused.
  EXPECT_EQ(empty->Generate(100, PR_TRUE), NS_ERROR_INVALID_ARG);
}

TEST_F(SymetricStreamsTest, StreamsRefuseASecondInitAndAKeyWithoutIV) {
  nsCOMPtr<ovISymetricKey> key = GeneratedKey();
  Sink sink;
  nsCOMPtr<nsIInputStream> source;
  ASSERT_EQ(NewByteStream(Pattern(10), getter_AddRefs(source)), NS_OK);

  nsCOMPtr<ovISymetricEncryptionStream> encryptor = NewEncryptor();
  // A null argument does not use the stream up: the valid Init further down still succeeds on the
  // same object.
  EXPECT_EQ(encryptor->Init(nullptr, key, nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(encryptor->Init(source, nullptr, nullptr), NS_ERROR_NULL_POINTER);
  char buffer[16];
  PRUint32 count = 0;
  EXPECT_EQ(encryptor->Read(buffer, sizeof(buffer), &count), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(encryptor->Init(source, key, nullptr), NS_OK);
  EXPECT_EQ(encryptor->Init(source, key, nullptr), NS_ERROR_ALREADY_INITIALIZED);

  nsCOMPtr<ovISymetricDecryptionStream> decryptor = NewDecryptor();
  EXPECT_EQ(decryptor->Write(buffer, 1, &count), NS_ERROR_NOT_INITIALIZED);
  // A negative plain length is refused in the same way and leaves the stream free for the next
  // Init.
  EXPECT_EQ(decryptor->Init(sink.out, key, -1), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(decryptor->Init(sink.out, key, 10), NS_OK);
  EXPECT_EQ(decryptor->Init(sink.out, key, 10), NS_ERROR_ALREADY_INITIALIZED);
  // Init has already succeeded here, so the code means that the call is not supported, not that it
  // came too early.
  EXPECT_EQ(decryptor->WriteSegments(nullptr, nullptr, 1, &count), NS_ERROR_NOT_IMPLEMENTED);

  nsCOMPtr<ovISymetricKey> noIV = NewKey();
  ASSERT_EQ(noIV->Generate(256, PR_FALSE), NS_OK);
  nsCOMPtr<ovISymetricEncryptionStream> withoutIV = NewEncryptor();
  // A key without an IV and an object without a key fail differently. The second gives the same
  // code as a pair that was already used.
  EXPECT_EQ(withoutIV->Init(source, noIV, nullptr), NS_ERROR_FAILURE);
  nsCOMPtr<ovISymetricKey> nothing = NewKey();
  nsCOMPtr<ovISymetricEncryptionStream> withoutKey = NewEncryptor();
  EXPECT_EQ(withoutKey->Init(source, nothing, nullptr), NS_ERROR_NOT_AVAILABLE);
}

TEST_F(SymetricStreamsTest, SmallReadsAndSegmentsGiveTheSameCipherText) {
  nsCOMPtr<ovISymetricKey> key = GeneratedKey();
  // Whole blocks: no random filler, so the cipher texts compare.
  std::vector<unsigned char> plain = Pattern(30000 - 30000 % 16, 13);
  std::vector<unsigned char> whole = Encrypt(key, plain);
  // key's pair was used up by the line above, so the same cipher text can only come from a twin.
  // Reads of 5 bytes force the stream to hand out each 16-byte block in parts.
  EXPECT_EQ(Encrypt(Twin(key), plain, nullptr, 5), whole);

  nsCOMPtr<nsIInputStream> source;
  ASSERT_EQ(NewByteStream(plain, getter_AddRefs(source)), NS_OK);
  nsCOMPtr<ovISymetricEncryptionStream> stream = NewEncryptor();
  ASSERT_EQ(stream->Init(source, Twin(key), nullptr), NS_OK);
  std::vector<unsigned char> segments;
  // Appends to the vector passed as closure and reports in aTaken how much it took. The stream
  // must offer the remainder again, in the same call or a later one, or segments would have gaps.
  auto writer = [](nsIInputStream*, void* aClosure, const char* aFrom, PRUint32, PRUint32 aCount,
                   PRUint32* aTaken) -> nsresult {
    auto* out = static_cast<std::vector<unsigned char>*>(aClosure);
    // Takes at most 1000 bytes a call, as a slow consumer would.
    PRUint32 n = std::min<PRUint32>(aCount, 1000);
    out->insert(out->end(), aFrom, aFrom + n);
    *aTaken = n;
    return NS_OK;
  };
  for (;;) {
    PRUint32 read = 0;
    // As with Read, success with a zero count marks the end.
    ASSERT_EQ(stream->ReadSegments(writer, &segments, 7000, &read), NS_OK);
    if (read == 0) break;
  }
  EXPECT_EQ(segments, whole);
}

TEST_F(SymetricStreamsTest, NonBlockingSourceDeliversTheLastBlockInTheCallThatMeetsTheEnd) {
  nsCOMPtr<ovISymetricKey> key = GeneratedKey();
  nsCOMPtr<nsIAsyncInputStream> pipeIn;
  nsCOMPtr<nsIAsyncOutputStream> pipeOut;
  // Both ends are non-blocking, so an empty pipe answers at once instead of waiting for a writer.
  ASSERT_EQ(NS_NewPipe2(getter_AddRefs(pipeIn), getter_AddRefs(pipeOut), PR_TRUE, PR_TRUE, 4096, 4), NS_OK);
  nsCOMPtr<ovISymetricEncryptionStream> stream = NewEncryptor();
  ASSERT_EQ(stream->Init(pipeIn, key, nullptr), NS_OK);
  PRBool nonBlocking = PR_FALSE;
  // The encrypting stream answers for its source, so callers know that they must expect a
  // would-block result.
  EXPECT_EQ(stream->IsNonBlocking(&nonBlocking), NS_OK);
  EXPECT_TRUE(nonBlocking);

  std::vector<unsigned char> plain = Pattern(21, 17);
  PRUint32 n = 0;
  ASSERT_EQ(pipeOut->Write(reinterpret_cast<const char*>(plain.data()), 21, &n), NS_OK);
  std::vector<unsigned char> cipher(64);
  PRUint32 read = 0;
  // The first block is whole; the other five bytes wait for more.
  ASSERT_EQ(stream->Read(reinterpret_cast<char*>(cipher.data()), 64, &read), NS_OK);
  EXPECT_EQ(read, 16u);
  // Five bytes are waiting but the source may still grow, so no block can be filled up yet. A zero
  // count here would wrongly tell the reader that the cipher text is complete.
  EXPECT_EQ(stream->Read(reinterpret_cast<char*>(cipher.data()) + 16, 48, &read), NS_BASE_STREAM_WOULD_BLOCK);
  // Closing the writing end turns "nothing yet" into "the end". The next Read fills the five bytes
  // up to a block and returns it at once; the zero count comes only in the call after that.
  ASSERT_EQ(pipeOut->Close(), NS_OK);
  ASSERT_EQ(stream->Read(reinterpret_cast<char*>(cipher.data()) + 16, 48, &read), NS_OK);
  EXPECT_EQ(read, 16u);
  ASSERT_EQ(stream->Read(reinterpret_cast<char*>(cipher.data()) + 32, 32, &read), NS_OK);
  EXPECT_EQ(read, 0u);
  cipher.resize(32);
  EXPECT_EQ(Decrypt(key, cipher, 21), plain);
}

TEST_F(SymetricStreamsTest, FileToFileRoundTrip) {
  nsCOMPtr<ovISymetricKey> key = GeneratedKey();
  std::vector<unsigned char> plain = Pattern(1000003, 21);
  WriteFile(mDir / "in.bin", plain);
  // Returns an owning pointer, which as a temporary lives until the call it is passed to has
  // finished.
  auto file = [&](const char* aName) {
    nsCOMPtr<nsILocalFile> f;
    EXPECT_EQ(NS_NewNativeLocalFile(nsCString((mDir / aName).string()), PR_TRUE, getter_AddRefs(f)), NS_OK);
    return f;
  };

  nsCOMPtr<nsIInputStream> in;
  ASSERT_EQ(NS_NewLocalFileInputStream(getter_AddRefs(in), file("in.bin")), NS_OK);
  nsCOMPtr<ovISymetricEncryptionStream> encryptor = NewEncryptor();
  PRUint32 size = 0;
  ASSERT_EQ(encryptor->Init(in, key, &size), NS_OK);
  // 1000003 is 62500 blocks and 3 bytes, so one more block makes 1000016. Init reports this before
  // any cipher text is read.
  EXPECT_EQ(size, 1000016u);
  nsCOMPtr<nsIOutputStream> cipherOut;
  ASSERT_EQ(NS_NewLocalFileOutputStream(getter_AddRefs(cipherOut), file("cipher.bin")), NS_OK);
  char buffer[8192];
  for (;;) {
    PRUint32 read = 0;
    ASSERT_EQ(encryptor->Read(buffer, sizeof(buffer), &read), NS_OK);
    if (read == 0) break;
    PRUint32 written = 0;
    ASSERT_EQ(cipherOut->Write(buffer, read, &written), NS_OK);
    ASSERT_EQ(written, read);
  }
  // Closed before the size is checked and the file opened again, so that all bytes have been
  // written out by then.
  ASSERT_EQ(cipherOut->Close(), NS_OK);
  ASSERT_EQ(encryptor->Close(), NS_OK);
  EXPECT_EQ(fs::file_size(mDir / "cipher.bin"), 1000016u);

  nsCOMPtr<nsIOutputStream> plainOut;
  ASSERT_EQ(NS_NewLocalFileOutputStream(getter_AddRefs(plainOut), file("out.bin")), NS_OK);
  nsCOMPtr<ovISymetricDecryptionStream> decryptor = NewDecryptor();
  ASSERT_EQ(decryptor->Init(plainOut, key, PRInt64(plain.size())), NS_OK);
  nsCOMPtr<nsIInputStream> cipherIn;
  ASSERT_EQ(NS_NewLocalFileInputStream(getter_AddRefs(cipherIn), file("cipher.bin")), NS_OK);
  for (;;) {
    PRUint32 written = 0;
    // A call may take fewer than 10000 bytes, and only zero ends the loop. The 1000016 bytes are
    // 100 such portions and a last block of 16.
    ASSERT_EQ(decryptor->WriteFrom(cipherIn, 10000, &written), NS_OK);
    if (written == 0) break;
  }
  ASSERT_EQ(decryptor->Flush(), NS_OK);
  // Success here confirms that all 1000003 plain bytes were delivered. It also has to come before
  // out.bin is read back.
  ASSERT_EQ(decryptor->Close(), NS_OK);
  EXPECT_EQ(ReadFile(mDir / "out.bin"), plain);
}

}  // namespace
}  // namespace ovtest
