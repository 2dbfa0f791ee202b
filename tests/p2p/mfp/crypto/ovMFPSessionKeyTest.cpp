// Session keys: the default key, a negotiation between alice and bob with
// 20-byte tags both ways, the responder's adoption of the key size, the
// refusals of keying without tags, RSA wrapping (checked by openssl
// pkeyutl), tampered, short and repeated packets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "MFPCryptoWorld.h"
#include "RuntimeTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovIRandomGenerator.h"
#include "ovMFPEngine.h"
#include "ovModuleTestSupport.h"
#include "p2p/mfp/crypto/ovMFPAESCTRCipher.h"
#include "p2p/mfp/crypto/ovMFPSessionKey.h"

namespace {

using Bytes = std::vector<PRUint8>;

// Byte i is aSeed + 13 * i modulo 256, so seed 1 starts 1, 14, 27. As 13 is odd, a value comes
// back only after 256 bytes, and two different seeds differ at every position.
Bytes Pattern(size_t aLength, PRUint8 aSeed) {
  Bytes out(aLength);
  for (size_t i = 0; i < aLength; ++i) out[i] = PRUint8(aSeed + i * 13);
  return out;
}

// Owns a buffer that the key functions hand out through &data and &length. It is released with
// free(), so it must come from malloc or its kin; an Area that was never filled holds null, which
// free() accepts.
struct Area {
  void* data = nullptr;
  size_t length = 0;
  ~Area() { free(data); }
  Bytes Get() const { return Bytes(static_cast<PRUint8*>(data), static_cast<PRUint8*>(data) + length); }
};

// Remembers where the log ends now. Take the mark just before the call under test, so that
// LoggedSince cannot find the same text from an earlier step.
size_t LogMark() { return ovtest::ModuleEnvironment::Runtime().LogText().size(); }
bool LoggedSince(size_t aMark, const std::string& aText) {
  return ovtest::ModuleEnvironment::Runtime().LogSince(aMark).find(aText) != std::string::npos;
}

class MFPSessionKey : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so the tests use the certificates and the
  // generator without checking them again.
  void SetUp() override {
    ASSERT_TRUE(mfpcrypto::World::Get().Ready());
    mAlice = mfpcrypto::World::Get().Certificate("alice");
    mBob = mfpcrypto::World::Get().Certificate("bob");
    ASSERT_TRUE(mAlice && mBob);
    mRandom = do_GetService("@ovelandi/security/random;1");
    ASSERT_TRUE(mRandom);
    ASSERT_EQ(mRandom->Init(), NS_OK);
  }

  // alice initiates, bob responds.
  void Negotiate(ovMFPSessionKey* aInitiator, ovMFPSessionKey* aResponder) {
    // The offer is wrapped for bob's key and the answer for alice's, so each side passes its own
    // certificate to unwrap and the other's to wrap. A failed ASSERT leaves only this helper; the
    // calling test goes on.
    Area offer, answer;
    ASSERT_EQ(aInitiator->InitiatorCreate(mBob, &offer.data, &offer.length, mRandom), MFP_callback_noErr);
    ASSERT_EQ(offer.length, 256u);  // one block of bob's 2048-bit key
    ASSERT_EQ(aResponder->ResponderCreate(mAlice, mBob, offer.data, offer.length, &answer.data, &answer.length, mRandom),
              MFP_callback_noErr);
    ASSERT_EQ(aInitiator->CombineResponse(mAlice, answer.data, answer.length), MFP_callback_noErr);
  }

  // A keying message for aPeer's key: a key part of aKeySize bits and n
  // bytes, and an HMAC chunk when aFlags is not 0.
  Area Message(ovICertificate* aPeer, PRUint16 aKeySize, PRUint16 aBytes, PRUint8 aFlags, PRUint8 aTagLength) {
    // Builds the message with the protocol classes instead of a session key, so tests can send
    // sizes and tag settings that a session key would not offer itself. The checks are EXPECT
    // because ASSERT needs a function that returns void.
    nsRefPtr<ovMFPKeyingProtocol> protocol = new ovMFPKeyingProtocol();
    nsRefPtr<ovMFPKeyPartChunk> chunk = new ovMFPKeyPartChunk();
    chunk->SetKeySize(aKeySize);
    chunk->SetNonceHalf(0x0102);
    EXPECT_EQ(chunk->AllocKeyPart(aBytes), NS_OK);
    for (PRUint16 i = 0; i < aBytes; ++i) chunk->KeyPart()[i] = PRUint8(i * 3);
    protocol->SetKeyPartChunk(chunk);
    // With aFlags 0 the HMAC chunk is left out altogether and aTagLength has no effect.
    if (aFlags) {
      EXPECT_EQ(protocol->SetHMACChunk(aFlags, aTagLength), NS_OK);
    }
    // Serialize is given no buffer size, so the buffer must be sized from GetSerializedLength
    // first, after both chunks are set.
    Bytes plain(protocol->GetSerializedLength());
    EXPECT_EQ(protocol->Serialize(plain.data()), NS_OK);
    Area area;
    EXPECT_EQ(ovMFPSessionKey::Wrap(aPeer, plain.data(), PRUint32(plain.size()), &area.data, &area.length),
              MFP_callback_noErr);
    return area;
  }

  nsCOMPtr<ovICertificate> mAlice, mBob;
  nsCOMPtr<ovIRandomGenerator> mRandom;
};

TEST_F(MFPSessionKey, DefaultKeyRoundTripsAndOtherSettingsGiveOtherBytes) {
  ovMFPSessionKey* key = nullptr;
  ovMFPSessionKey* other = nullptr;
  ASSERT_EQ(ovMFPSessionKey::CreateDefault(&key), MFP_callback_noErr);
  ASSERT_EQ(ovMFPSessionKey::CreateDefault(&other, "another-key-0123"), MFP_callback_noErr);
  Bytes plain = Pattern(32, 1), packet(32), back(32);
  size_t length = 32;
  // The length argument is the buffer's size on entry and the bytes written on return, which is
  // why it is set again before each call. 32 bytes in and 32 out show that the default key adds
  // neither a packet number nor a tag.
  ASSERT_EQ(key->Encrypt(plain.data(), 32, packet.data(), &length), MFP_callback_noErr);
  EXPECT_EQ(length, 32u);
  size_t backLength = 32;
  ASSERT_EQ(key->Decrypt(packet.data(), 32, back.data(), &backLength), MFP_callback_noErr);
  EXPECT_EQ(back, plain);
  backLength = 32;
  // Without a tag a wrong key goes unnoticed: the call succeeds and only the bytes differ.
  ASSERT_EQ(other->Decrypt(packet.data(), 32, back.data(), &backLength), MFP_callback_noErr);
  EXPECT_NE(back, plain);
  // The default key keeps no window: the same packet twice is fine.
  backLength = 32;
  EXPECT_EQ(key->Decrypt(packet.data(), 32, back.data(), &backLength), MFP_callback_noErr);
  // A key string of 5 characters is refused where one of 16 was taken. The pointer stays null on
  // failure, so there is nothing to delete.
  ovMFPSessionKey* bad = nullptr;
  EXPECT_EQ(ovMFPSessionKey::CreateDefault(&bad, "short"), MFP_callback_failErr);
  EXPECT_EQ(bad, nullptr);
  delete key;
  delete other;
}

// Each direction has its own key: what one side encrypts with is what the other decrypts with,
// while the nonce is common to both.
TEST_F(MFPSessionKey, NegotiatedKeysMatchAndTagBothWays) {
  ovMFPSessionKey initiator, responder;
  Negotiate(&initiator, &responder);
  auto* a = static_cast<ovMFPAESCTRCipher*>(initiator.Cipher());
  auto* b = static_cast<ovMFPAESCTRCipher*>(responder.Cipher());
  EXPECT_EQ(a->GetNonce(), b->GetNonce());
  EXPECT_EQ(mfpcrypto::Hex(a->GetRawEncryptionKey(), 16), mfpcrypto::Hex(b->GetRawDecryptionKey(), 16));
  EXPECT_EQ(mfpcrypto::Hex(a->GetRawDecryptionKey(), 16), mfpcrypto::Hex(b->GetRawEncryptionKey(), 16));
  for (auto [from, to] : {std::pair{&initiator, &responder}, std::pair{&responder, &initiator}}) {
    Bytes plain = Pattern(100, 4), packet(200), back(200);
    size_t length = packet.size();
    ASSERT_EQ(from->Encrypt(plain.data(), plain.size(), packet.data(), &length), MFP_callback_noErr);
    // An 8-byte packet number goes before the data and a 20-byte tag after it.
    EXPECT_EQ(length, 8u + 100u + 20u);
    size_t backLength = back.size();
    ASSERT_EQ(to->Decrypt(packet.data(), length, back.data(), &backLength), MFP_callback_noErr);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + backLength), plain);
    // Too small a buffer for the packet is the caller's error.
    size_t small = 100 + 8 + 19;
    // The buffer size of 127 is one byte short of the 128 needed. The result is paramErr, apart
    // from the failErr that refused packets and keys give.
    EXPECT_EQ(from->Encrypt(plain.data(), plain.size(), packet.data(), &small), MFP_callback_paramErr);
  }
}

// Refused packets count as received too, so the final 11 is every decrypt call made here: 4
// accepted and 7 refused. The order of the calls matters, since each accepted packet changes what
// the window lets through next.
TEST_F(MFPSessionKey, TamperedShortAndRepeatedPacketsAreRefusedAndCounted) {
  ovMFPSessionKey initiator, responder;
  Negotiate(&initiator, &responder);
  std::vector<Bytes> packets;
  // 1100 packets are needed so that the last one leaves the early ones far outside the window.
  for (int i = 0; i < 1100; ++i) {
    Bytes plain = Pattern(64, PRUint8(i)), packet(128);
    size_t length = packet.size();
    ASSERT_EQ(initiator.Encrypt(plain.data(), plain.size(), packet.data(), &length), MFP_callback_noErr);
    packet.resize(length);
    packets.push_back(packet);
  }
  Bytes back(128);
  auto decrypt = [&](const Bytes& aPacket) {
    size_t length = back.size();
    return responder.Decrypt(aPacket.data(), aPacket.size(), back.data(), &length);
  };
  Bytes tampered = packets[0];
  // A packet here is 8 + 64 + 20 = 92 bytes, so offset 20 lies in the encrypted data. The change
  // is made to a copy because packets[0] must still open later.
  tampered[20] ^= 0x40;
  size_t mark = LogMark();
  EXPECT_EQ(decrypt(tampered), MFP_callback_failErr);
  EXPECT_TRUE(LoggedSince(mark, "Packet #1 has incorrect HMAC"));
  Bytes renumbered = packets[0];
  // Offset 7 is the last byte of the packet number. The data and tag are untouched, so the refusal
  // shows that the number is protected as well.
  renumbered[7] = 9;
  EXPECT_EQ(decrypt(renumbered), MFP_callback_failErr);
  // 19 bytes cannot hold the 8-byte number and the 20-byte tag. The log calls it #3 although it is
  // cut from packets[0]: the logged number counts arrivals, not the number inside the packet.
  Bytes shortPacket(packets[0].begin(), packets[0].begin() + 19);
  mark = LogMark();
  EXPECT_EQ(decrypt(shortPacket), MFP_callback_failErr);
  EXPECT_TRUE(LoggedSince(mark, "Packet #3 is too small, dropping"));
  EXPECT_EQ(responder.PacketsRefused(), 3u);
  // The key stays usable; out of order within the window is fine.
  EXPECT_EQ(decrypt(packets[1]), MFP_callback_noErr);
  // Accepted although two damaged copies of it were refused before. A packet may be recorded as
  // seen only after its tag has been checked, or a damaged copy would shut out the real one.
  EXPECT_EQ(decrypt(packets[0]), MFP_callback_noErr);
  // A repeat is dropped, however often it comes.
  EXPECT_EQ(decrypt(packets[0]), MFP_callback_failErr);
  EXPECT_EQ(decrypt(packets[1]), MFP_callback_failErr);
  EXPECT_EQ(responder.PacketsRefused(), 5u);
  // Far ahead, then a number that fell out of the window.
  EXPECT_EQ(decrypt(packets[1099]), MFP_callback_noErr);
  // packets[10] never came before, but it is 1089 behind the newest and so too old to be told from
  // a repeat. packets[1000] is only 99 behind and is still accepted, once.
  EXPECT_EQ(decrypt(packets[10]), MFP_callback_failErr);
  EXPECT_EQ(decrypt(packets[1000]), MFP_callback_noErr);
  EXPECT_EQ(decrypt(packets[1000]), MFP_callback_failErr);
  EXPECT_EQ(responder.PacketsRefused(), 7u);
  EXPECT_EQ(responder.PacketsReceived(), 11u);
}

// The two sides pass the same key parts in swapped order, while 7 and 9 keep their places on both.
// The parts may differ in length, here 16 and 30 bytes.
TEST_F(MFPSessionKey, KeysFromPartsPairUpLikeNegotiatedOnes) {
  Bytes near = Pattern(16, 1), far = Pattern(30, 2);
  ovMFPSessionKey* a = nullptr;
  ovMFPSessionKey* b = nullptr;
  ASSERT_EQ(ovMFPSessionKey::CreateFromParts(near.data(), 16, far.data(), 30, 7, 9, &a), MFP_callback_noErr);
  ASSERT_EQ(ovMFPSessionKey::CreateFromParts(far.data(), 30, near.data(), 16, 7, 9, &b), MFP_callback_noErr);
  Bytes plain = Pattern(1424, 3), packet(1500), back(1500);
  size_t length = packet.size(), backLength = back.size();
  ASSERT_EQ(a->Encrypt(plain.data(), plain.size(), packet.data(), &length), MFP_callback_noErr);
  ASSERT_EQ(b->Decrypt(packet.data(), length, back.data(), &backLength), MFP_callback_noErr);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + backLength), plain);
  // Its own packets do not open with its own incoming key.
  backLength = back.size();
  // A packet sent back to its sender is thus refused instead of being taken for one from the peer.
  EXPECT_EQ(a->Decrypt(packet.data(), length, back.data(), &backLength), MFP_callback_failErr);
  delete a;
  delete b;
}

TEST_F(MFPSessionKey, ResponderAdoptsALargerKeyTheInitiatorRefusesOne) {
  // 40 bytes is a valid length for a 256-bit key part, whose range is 20 to 128, so nothing but
  // the key size is unusual.
  Area offer = Message(mBob, 256, 40, 5, 20);
  ovMFPSessionKey responder;
  Area answer;
  ASSERT_EQ(responder.ResponderCreate(mAlice, mBob, offer.data, offer.length, &answer.data, &answer.length, mRandom),
            MFP_callback_noErr);
  // 32 bytes is 256 / 8: the responder takes the size from the offer.
  EXPECT_EQ(responder.Cipher()->GetRawKeyLength(), 32u);
  // An answer of 256 bits to an initiator's 128.
  ovMFPSessionKey initiator;
  Area mine;
  // Must come before CombineResponse, which fails on a key that has made no offer. The log check
  // below confirms that the key size is the reason for the refusal.
  ASSERT_EQ(initiator.InitiatorCreate(mBob, &mine.data, &mine.length, mRandom), MFP_callback_noErr);
  Area big = Message(mAlice, 256, 40, 4, 20);
  size_t mark = LogMark();
  EXPECT_EQ(initiator.CombineResponse(mAlice, big.data, big.length), MFP_callback_failErr);
  EXPECT_TRUE(LoggedSince(mark, "Responder dishonored our AES key size by using 256"));
}

TEST_F(MFPSessionKey, KeyingWithoutFullTagsIsRefusedBothWays) {
  struct Case {
    const char* name;
    PRUint8 flags, length;
  } cases[] = {{"no HMAC chunk", 0, 0}, {"tag of 10", 5, 10}, {"tag of 4", 4, 4}, {"flags 1 only", 1, 20}};
  // Tags of 10 and 4 bytes are lengths the keying reader itself accepts, so these refusals come
  // from the session key's stricter rule. The last row has the full 20 bytes and fails on its
  // flags.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Area offer = Message(mBob, 128, 16, c.flags, c.length);
    ovMFPSessionKey responder;
    Area answer;
    EXPECT_EQ(responder.ResponderCreate(mAlice, mBob, offer.data, offer.length, &answer.data, &answer.length, mRandom),
              MFP_callback_failErr);
    // A refused offer must leave no answer behind that could be sent.
    EXPECT_EQ(answer.data, nullptr);
    ovMFPSessionKey initiator;
    Area mine;
    ASSERT_EQ(initiator.InitiatorCreate(mBob, &mine.data, &mine.length, mRandom), MFP_callback_noErr);
    Area reply = Message(mAlice, 128, 16, c.flags, c.length);
    EXPECT_EQ(initiator.CombineResponse(mAlice, reply.data, reply.length), MFP_callback_failErr);
  }
  // A full tag goes through (the shape the responder of this system sends).
  Area offer = Message(mBob, 128, 16, 4, 20);
  ovMFPSessionKey responder;
  Area answer;
  EXPECT_EQ(responder.ResponderCreate(mAlice, mBob, offer.data, offer.length, &answer.data, &answer.length, mRandom),
            MFP_callback_noErr);
}

TEST_F(MFPSessionKey, WrappedMessagesAreWholeRSABlocks) {
  nsCOMPtr<ovICertificate> small = mfpcrypto::World::Get().Certificate("small");
  ASSERT_TRUE(small);
  // The 1024-bit key gives blocks of 128 bytes, and PKCS #1 v1.5 padding takes at least 11 of
  // them, leaving 117 for data. 117 and 118 sit on both sides of that limit.
  for (size_t plainLength : {size_t(1), size_t(117), size_t(118), size_t(300)}) {
    SCOPED_TRACE(plainLength);
    Bytes plain = Pattern(plainLength, 5);
    Area wrapped;
    ASSERT_EQ(ovMFPSessionKey::Wrap(small, plain.data(), PRUint32(plain.size()), &wrapped.data, &wrapped.length),
              MFP_callback_noErr);
    // Rounds up to whole blocks: 1 and 117 bytes need one, 118 needs two, and 300 needs (300 +
    // 116) / 117 = 3, or 384 bytes.
    EXPECT_EQ(wrapped.length, 128 * ((plainLength + 116) / 117));
    Bytes back;
    ASSERT_EQ(ovMFPSessionKey::Unwrap(small, static_cast<PRUint8*>(wrapped.data), wrapped.length, back),
              MFP_callback_noErr);
    EXPECT_EQ(back, plain);
    // openssl takes each block with the private key file.
    std::string dir = ovtest::MakeTempDir("ov-mfp-rsa");
    std::string joined;
    // Each block is padded and encrypted by itself, so openssl must take them one at a time; the
    // plain pieces are then joined in order.
    for (size_t offset = 0; offset < wrapped.length; offset += 128) {
      std::string block = dir + "/block" + std::to_string(offset / 128);
      // The unnamed stream is closed at the end of this statement, so the block is on disk before
      // openssl reads it.
      std::ofstream(block, std::ios::binary).write(static_cast<char*>(wrapped.data) + offset, 128);
      std::string out;
      // od needs -v, or it would replace repeated lines with an asterisk. With tr removing blanks
      // and line ends, the output has the same form as Hex. The && makes a failed decryption show
      // in the exit status.
      ASSERT_EQ(mfpcrypto::Run("openssl pkeyutl -decrypt -inkey " + mfpcrypto::World::Get().Pki() +
                                   "/small.key -pkeyopt rsa_padding_mode:pkcs1 -in " + block + " -out " + block +
                                   ".out && od -An -v -tx1 " + block + ".out | tr -d ' \\n'",
                               &out),
                0)
          << out;
      joined += out;
    }
    EXPECT_EQ(joined, mfpcrypto::Hex(plain.data(), plain.size()));
  }
  // One byte short of a 256-byte block of bob's key; only whole blocks can be unwrapped.
  Bytes odd(255, 1);
  Bytes back;
  size_t mark = LogMark();
  EXPECT_EQ(ovMFPSessionKey::Unwrap(mBob, odd.data(), odd.size(), back), MFP_callback_failErr);
  EXPECT_TRUE(LoggedSince(mark, "Data has invalid length 255"));
  ovMFPSessionKey responder;
  Area answer;
  EXPECT_EQ(responder.ResponderCreate(mAlice, mBob, odd.data(), odd.size(), &answer.data, &answer.length, mRandom),
            MFP_callback_failErr);
  // A message for another key does not unwrap.
  Area forAlice = Message(mAlice, 128, 16, 5, 20);
  EXPECT_EQ(responder.ResponderCreate(mAlice, mBob, forAlice.data, forAlice.length, &answer.data, &answer.length,
                                      mRandom),
            MFP_callback_failErr);
}

TEST_F(MFPSessionKey, CreationStepsRunOnceAndOnlyInOrder) {
  ovMFPSessionKey key;
  Area a, b;
  ASSERT_EQ(key.InitiatorCreate(mBob, &a.data, &a.length, mRandom), MFP_callback_noErr);
  // A second offer from the same key object is refused.
  EXPECT_EQ(key.InitiatorCreate(mBob, &b.data, &b.length, mRandom), MFP_callback_failErr);
  // Not finished yet: no packets.
  Bytes plain(16), out(64);
  size_t length = out.size();
  // 64 bytes would be room enough for 16 + 28, so the refusal is due to the missing answer, not to
  // the buffer.
  EXPECT_EQ(key.Encrypt(plain.data(), 16, out.data(), &length), MFP_callback_failErr);
  ovMFPSessionKey fresh;
  Area reply = Message(mAlice, 128, 16, 4, 20);
  // The reply is well formed, with a full tag and 128 bits, but this key never made an offer to
  // combine it with.
  EXPECT_EQ(fresh.CombineResponse(mAlice, reply.data, reply.length), MFP_callback_failErr);
}

}  // namespace
