// The packet ciphers and HMAC: sizes, packet numbers, the derived raw keys
// (against python3's SHA-1), keystreams (against openssl enc with the
// counter block as IV) and tags (against python3's hmac).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "MFPCryptoWorld.h"
#include "RuntimeTestSupport.h"
#include "ovModuleTestSupport.h"
#include "nsError.h"
#include "p2p/mfp/crypto/ovMFPAESCTRCipher.h"
#include "p2p/mfp/crypto/ovMFPAESECBCipher.h"
#include "p2p/mfp/crypto/ovMFPHMAC.h"

namespace {

using Bytes = std::vector<PRUint8>;
using mfpcrypto::Hex;

// Byte i is the seed plus 7 times i, cut to eight bits, so seed 1 gives 1, 8, 15. As 7 is odd the
// run repeats only after 256 bytes, and swapped or shifted blocks show up in a comparison.
Bytes Pattern(size_t aLength, PRUint8 aSeed) {
  Bytes out(aLength);
  for (size_t i = 0; i < aLength; ++i) out[i] = PRUint8(aSeed + i * 7);
  return out;
}

// Takes its text by value because it eats the newlines and blanks at the end, such as the newline
// print adds, which would otherwise spoil comparisons with Hex.
std::string Trimmed(std::string aText) {
  while (!aText.empty() && (aText.back() == '\n' || aText.back() == ' ')) aText.pop_back();
  return aText;
}

// What python3 prints for an expression over bytes given in hex.
std::string Python(const std::string& aProgram) {
  std::string out;
  // The program stands in double quotes for the shell, so it must itself use single quotes and
  // hold no dollar sign or backtick. EXPECT is used because an ASSERT cannot return from a
  // function that gives a value.
  EXPECT_EQ(mfpcrypto::Run("/usr/bin/python3 -c \"" + aProgram + "\"", &out), 0) << out;
  return Trimmed(out);
}

// openssl enc over aInput with a key and IV in hex, the output in hex.
std::string OpenSSL(const std::string& aCipher, const std::string& aKey, const std::string& aIV, const Bytes& aInput) {
  std::string dir = ovtest::MakeTempDir("ov-mfp-enc");
  {
    // The inner scope closes the stream, and so flushes the input to disk, before openssl opens
    // the file.
    std::ofstream f(dir + "/in", std::ios::binary);
    f.write(reinterpret_cast<const char*>(aInput.data()), std::streamsize(aInput.size()));
  }
  // An empty IV drops the option altogether, as ECB takes none.
  std::string iv = aIV.empty() ? "" : " -iv " + aIV;
  std::string out;
  // Without -nopad openssl would add a padding block in ECB mode, 48 bytes out for 32 in. The -v
  // keeps od from folding repeated lines into a star, and tr joins its lines into one hex string
  // like that of Hex.
  EXPECT_EQ(mfpcrypto::Run("openssl enc -" + aCipher + " -nopad -K " + aKey + iv + " -in " + dir + "/in -out " +
                               dir + "/out && od -An -v -tx1 " + dir + "/out | tr -d ' \\n'",
                           &out),
            0)
      << out;
  return Trimmed(out);
}

// Fixture for all the cipher and HMAC tests. They stop at once if the shared world did not come
// up, even those that take nothing from it but Run and Hex.
class MFPCipher : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mfpcrypto::World::Get().Ready()); }

  // A pair of peers' ciphers on the same key parts, each with the nonce
  // halves of both sides.
  static void Pair(const Bytes& aInitiatorPart, const Bytes& aResponderPart, PRUint16 aKeySize, PRUint16 aInitiatorHalf,
                   PRUint16 aResponderHalf, nsRefPtr<ovMFPAESCTRCipher>* aInitiator,
                   nsRefPtr<ovMFPAESCTRCipher>* aResponder) {
    *aInitiator = new ovMFPAESCTRCipher();
    *aResponder = new ovMFPAESCTRCipher();
    // The nonce halves go in by role and not by side, so both peers get the same values in the
    // same order. The key parts below are mirrored instead: what is near for one is far for the
    // other.
    for (auto* c : {aInitiator, aResponder}) {
      (*c)->SetKeySize(aKeySize);
      (*c)->AddInitiatorNonceHalf(aInitiatorHalf);
      (*c)->AddResponderNonceHalf(aResponderHalf);
    }
    ASSERT_EQ((*aInitiator)->SetNearKeyPart(aInitiatorPart.data(), PRUint16(aInitiatorPart.size())), NS_OK);
    ASSERT_EQ((*aInitiator)->SetFarKeyPart(aResponderPart.data(), PRUint16(aResponderPart.size())), NS_OK);
    ASSERT_EQ((*aResponder)->SetNearKeyPart(aResponderPart.data(), PRUint16(aResponderPart.size())), NS_OK);
    ASSERT_EQ((*aResponder)->SetFarKeyPart(aInitiatorPart.data(), PRUint16(aInitiatorPart.size())), NS_OK);
    ASSERT_EQ((*aInitiator)->Init(), NS_OK);
    ASSERT_EQ((*aResponder)->Init(), NS_OK);
  }
};

// Each side hashes its near part before its far part for encryption and the other way round for
// decryption, so one peer's encryption key is the other's decryption key. The two directions need
// different keys, since both number their packets from 1 and would otherwise repeat a keystream.
TEST_F(MFPCipher, CounterModeKeysAreSha1OfBothPartsPerDirection) {
  Bytes initiator = Pattern(16, 1), responder = Pattern(40, 2);
  nsRefPtr<ovMFPAESCTRCipher> a, b;
  Pair(initiator, responder, 128, 0x1234, 0x00FF, &a, &b);
  ASSERT_EQ(a->GetRawKeyLength(), 16u);
  std::string near = Hex(initiator.data(), initiator.size()), far = Hex(responder.data(), responder.size());
  // SHA-1 gives 20 bytes and a 128-bit key takes the first 16, which are 32 hex digits.
  std::string nearFirst = Python("import hashlib;print(hashlib.sha1(bytes.fromhex('" + near + far + "')).hexdigest()[:32])");
  std::string farFirst = Python("import hashlib;print(hashlib.sha1(bytes.fromhex('" + far + near + "')).hexdigest()[:32])");
  EXPECT_EQ(Hex(a->GetRawEncryptionKey(), 16), nearFirst);
  EXPECT_EQ(Hex(a->GetRawDecryptionKey(), 16), farFirst);
  EXPECT_EQ(Hex(b->GetRawDecryptionKey(), 16), nearFirst);
  EXPECT_EQ(Hex(b->GetRawEncryptionKey(), 16), farFirst);
  // Of the halves 0x1234 and 0x00FF, the responder's FF ends up as the high byte and the
  // initiator's 34 as the low one; the 12 does not appear.
  EXPECT_EQ(a->GetNonce(), 0xFF34u);
}

TEST_F(MFPCipher, TwoBlockKeysUseEachPartsShareAndLeaveTheRest) {
  Bytes first = Pattern(21, 3), second = Pattern(30, 4);
  nsRefPtr<ovMFPAESCTRCipher> a, b;
  Pair(first, second, 256, 1, 2, &a, &b);
  ASSERT_EQ(a->GetRawKeyLength(), 32u);
  // Shares of 10 and 15 bytes per block; byte 21 of the first part is not used.
  std::string f = Hex(first.data(), first.size()), s = Hex(second.data(), second.size());
  // A single SHA-1 is too short for 32 key bytes, so two are joined, 16 bytes from each. With 21
  // and 30 bytes the shares are 21/2 = 10 and 30/2 = 15, and the second hash starts where the
  // first one's shares end.
  std::string expected = Python("import hashlib;f=bytes.fromhex('" + f + "');s=bytes.fromhex('" + s +
                                "');print(hashlib.sha1(f[0:10]+s[0:15]).hexdigest()[:32]+hashlib.sha1(f[10:20]+s[15:30]).hexdigest()[:32])");
  EXPECT_EQ(Hex(a->GetRawEncryptionKey(), 32), expected);
  Bytes changed = first;
  // Index 20 is the odd byte left after two shares of 10. Flipping it must leave the key as it
  // was.
  changed[20] ^= 0xFF;
  nsRefPtr<ovMFPAESCTRCipher> c, d;
  Pair(changed, second, 256, 1, 2, &c, &d);
  EXPECT_EQ(Hex(c->GetRawEncryptionKey(), 32), expected);
  // AES-256 both ways.
  Bytes plain = Pattern(50, 9), packet(100), back(100);
  // The lengths go in as the room in the output and come back as the bytes written.
  PRUint32 length = PRUint32(packet.size()), backLength = PRUint32(back.size());
  ASSERT_EQ(a->Encrypt(plain.data(), PRUint32(plain.size()), packet.data(), &length), NS_OK);
  ASSERT_EQ(b->Decrypt(packet.data(), length, back.data(), &backLength), NS_OK);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + backLength), plain);
  // The 16 bytes of the counter block are two zero bytes, the nonce 0x0201 from halves 1 and 2,
  // the 8-byte packet number taken from the packet, and a 4-byte block counter that starts at 1.
  std::string iv = "00000201" + Hex(packet.data(), 8) + "00000001";
  EXPECT_EQ(Hex(packet.data() + 8, 50),
            OpenSSL("aes-256-ctr", Hex(a->GetRawEncryptionKey(), 32), iv, plain));
}

TEST_F(MFPCipher, CounterModePacketsAreNumberedAndMatchOpenSSL) {
  nsRefPtr<ovMFPAESCTRCipher> a, b;
  Pair(Pattern(16, 5), Pattern(40, 6), 128, 0x1234, 0x00FF, &a, &b);
  // This is room to reserve and not the exact length: 16 bytes are given 40, while Encrypt below
  // writes 8 for the number and 16 of data, 24 in all.
  EXPECT_EQ(a->GetEncryptedSize(16), 40u);
  EXPECT_EQ(a->GetDecryptedSize(24), 16u);
  // Seven bytes cannot even hold the packet number, so the answer is 0 and not an unsigned value
  // wrapped below zero.
  EXPECT_EQ(a->GetDecryptedSize(7), 0u);
  Bytes plain = Pattern(16, 7), packet(64), back(64);
  PRUint32 length = 64, backLength = 64;
  ASSERT_EQ(a->Encrypt(plain.data(), 16, packet.data(), &length), NS_OK);
  ASSERT_EQ(length, 24u);
  EXPECT_EQ(Hex(packet.data(), 8), "0000000000000001");
  ASSERT_EQ(b->Decrypt(packet.data(), 24, back.data(), &backLength), NS_OK);
  ASSERT_EQ(backLength, 16u);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 16), plain);
  backLength = 64;
  // Here 15 bytes follow the number and the packet is refused. Whole blocks are not the condition,
  // since a 50-byte payload decrypts in the AES-256 test.
  EXPECT_EQ(b->Decrypt(packet.data(), 23, back.data(), &backLength), NS_ERROR_FAILURE);
  // 20 bytes: keystream blocks with counters 1 and 2, the second for 4
  // bytes; every counter block starts 00 00 FF 34.
  Bytes twenty = Pattern(20, 8);
  length = 64;
  ASSERT_EQ(a->Encrypt(twenty.data(), 20, packet.data(), &length), NS_OK);
  ASSERT_EQ(length, 28u);
  EXPECT_EQ(Hex(packet.data(), 8), "0000000000000002");
  std::string iv = "0000ff34" + Hex(packet.data(), 8) + "00000001";
  EXPECT_EQ(Hex(packet.data() + 8, 20), OpenSSL("aes-128-ctr", Hex(a->GetRawEncryptionKey(), 16), iv, twenty));
  // A whole engine packet goes through one keystream call and still
  // matches block for block.
  Bytes big = Pattern(4240, 9);
  // 4240 bytes are 265 blocks, so the block counter passes 255 and has to carry into its next byte
  // in the same big-endian way as openssl's.
  Bytes bigPacket(4300);
  length = PRUint32(bigPacket.size());
  ASSERT_EQ(a->Encrypt(big.data(), PRUint32(big.size()), bigPacket.data(), &length), NS_OK);
  iv = "0000ff34" + Hex(bigPacket.data(), 8) + "00000001";
  EXPECT_EQ(Hex(bigPacket.data() + 8, big.size()), OpenSSL("aes-128-ctr", Hex(a->GetRawEncryptionKey(), 16), iv, big));
  // The number wraps from all ones to 1, never 0.
  a->SetPacketCounter(~PRUint64(0));
  // The value set counts as the last number used, which is why the packet after it shows the
  // wrapped one.
  length = 64;
  ASSERT_EQ(a->Encrypt(plain.data(), 16, packet.data(), &length), NS_OK);
  EXPECT_EQ(Hex(packet.data(), 8), "0000000000000001");
  // An empty input gives the number alone.
  length = 64;
  ASSERT_EQ(a->Encrypt(plain.data(), 0, packet.data(), &length), NS_OK);
  EXPECT_EQ(length, 8u);
}

// Both key parts must be set, once each, before Init, and Init succeeds only once. The failed Init
// in the middle does no lasting harm: the same object initialises after the far part arrives.
TEST_F(MFPCipher, CounterModeSetUpRules) {
  nsRefPtr<ovMFPAESCTRCipher> c = new ovMFPAESCTRCipher();
  Bytes part = Pattern(16, 1);
  Bytes out(64);
  PRUint32 length = 64;
  EXPECT_EQ(c->Encrypt(part.data(), 16, out.data(), &length), NS_ERROR_NOT_INITIALIZED);
  c->SetKeySize(128);
  ASSERT_EQ(c->SetNearKeyPart(part.data(), 16), NS_OK);
  EXPECT_EQ(c->SetNearKeyPart(part.data(), 16), NS_ERROR_ALREADY_INITIALIZED);
  EXPECT_EQ(c->Init(), NS_ERROR_NOT_INITIALIZED);
  ASSERT_EQ(c->SetFarKeyPart(part.data(), 16), NS_OK);
  EXPECT_EQ(c->SetFarKeyPart(part.data(), 16), NS_ERROR_ALREADY_INITIALIZED);
  ASSERT_EQ(c->Init(), NS_OK);
  EXPECT_EQ(c->Init(), NS_ERROR_ALREADY_INITIALIZED);
}

TEST_F(MFPCipher, ElectronicCodebookSizesAndBytes) {
  const char key[] = "0123456789abcdef";
  nsRefPtr<ovMFPAESECBCipher> c = new ovMFPAESECBCipher();
  EXPECT_EQ(c->Init(), NS_ERROR_NOT_INITIALIZED);
  c->SetKeySize(128);
  ASSERT_EQ(c->SetRawKey(reinterpret_cast<const PRUint8*>(key), 16), NS_OK);
  ASSERT_EQ(c->Init(), NS_OK);
  EXPECT_EQ(c->Init(), NS_ERROR_ALREADY_INITIALIZED);
  // Less than one block gives 0, and from there sizes round up to whole blocks, so 17 becomes 32.
  EXPECT_EQ(c->GetDecryptedSize(15), 0u);
  EXPECT_EQ(c->GetDecryptedSize(16), 16u);
  EXPECT_EQ(c->GetDecryptedSize(17), 32u);
  EXPECT_EQ(c->GetEncryptedSize(32), 32u);
  Bytes plain = Pattern(32, 3), out(32), back(32);
  PRUint32 length = 32;
  ASSERT_EQ(c->Encrypt(plain.data(), 32, out.data(), &length), NS_OK);
  EXPECT_EQ(Hex(out.data(), 32), OpenSSL("aes-128-ecb", Hex(key, 16), "", plain));
  PRUint32 backLength = 32;
  ASSERT_EQ(c->Decrypt(out.data(), 32, back.data(), &backLength), NS_OK);
  EXPECT_EQ(back, plain);
  length = 32;
  // The cipher adds no padding, so 20 bytes, which are not a multiple of 16, are refused.
  EXPECT_EQ(c->Encrypt(plain.data(), 20, out.data(), &length), NS_ERROR_FAILURE);
}

TEST_F(MFPCipher, HMACTagsAreTruncatedHmacSha1) {
  Bytes key = Pattern(16, 11), data = Pattern(300, 12);
  for (PRUint8 tagLength : {PRUint8(20), PRUint8(10), PRUint8(4)}) {
    SCOPED_TRACE(int(tagLength));
    nsRefPtr<ovMFPHMAC> hmac = new ovMFPHMAC();
    hmac->SetLength(tagLength);
    ASSERT_EQ(hmac->Init(key.data(), PRUint32(key.size())), NS_OK);
    Bytes tag(tagLength);
    ASSERT_EQ(hmac->Compute(data.data(), PRUint32(data.size()), tag.data()), NS_OK);
    // A shorter tag is the front of the full 20-byte HMAC, cut at two hex digits a byte: length 10
    // keeps 20 digits.
    std::string expected = Python("import hmac,hashlib;print(hmac.new(bytes.fromhex('" + Hex(key.data(), key.size()) +
                                  "'),bytes.fromhex('" + Hex(data.data(), data.size()) +
                                  "'),hashlib.sha1).hexdigest()[:" + std::to_string(2 * tagLength) + "])");
    EXPECT_EQ(Hex(tag.data(), tag.size()), expected);
    bool valid = false;
    ASSERT_EQ(hmac->Verify(data.data(), PRUint32(data.size()), tag.data(), &valid), NS_OK);
    EXPECT_TRUE(valid);
    // Flipping the lowest bit of the last byte kept shows that Verify compares the tag to its end.
    // A mismatch is still NS_OK, with the answer in valid.
    tag[tagLength - 1] ^= 1;
    ASSERT_EQ(hmac->Verify(data.data(), PRUint32(data.size()), tag.data(), &valid), NS_OK);
    EXPECT_FALSE(valid);
  }
  // With no length set Init refuses the key, and Compute then fails too.
  nsRefPtr<ovMFPHMAC> none = new ovMFPHMAC();
  EXPECT_EQ(none->Init(key.data(), PRUint32(key.size())), NS_ERROR_NOT_INITIALIZED);
  Bytes tag(20);
  EXPECT_EQ(none->Compute(data.data(), 1, tag.data()), NS_ERROR_NOT_INITIALIZED);
}

}  // namespace
