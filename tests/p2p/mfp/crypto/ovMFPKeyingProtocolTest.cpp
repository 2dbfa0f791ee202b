// Keying messages: the reader's rules on a table of messages, and the
// writer's bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MFPCryptoWorld.h"
#include "nsError.h"
#include "ovModuleTestSupport.h"
#include "p2p/mfp/crypto/ovMFPKeyingProtocol.h"

// Builds keying messages byte by byte and feeds them to ovMFPKeyingProtocol, so the reader is
// tested on input that its own writer did not produce. Header frames a chunk, KeyPart and HMAC add
// the two known payloads, and Cat joins chunks into one message. A table then drives Parse with a
// new protocol object per row and compares the result, the logged text and the chunks found. The
// other tests cover an empty message, a repeated chunk, and Serialize, whose output is compared
// with fixed hex before Parse reads it back.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using Bytes = std::vector<PRUint8>;

// Packs both values into one big-endian 16-bit word, the type in the low 6 bits and the payload
// length in the 10 above. Type 2 with 22 bytes gives 22 * 64 + 2 = 1410, or 05 82. A length over
// 1023 would lose its upper bits in the casts.
Bytes Header(unsigned aType, unsigned aLength) {
  unsigned word = (aLength << 6) | (aType & 0x3F);
  return {PRUint8(word >> 8), PRUint8(word)};
}

// aLength is the n written inside the payload, while the chunk header takes the real payload size,
// so aPayloadDelta makes only these two disagree. With n 16 and a delta of 1 the header says 23,
// and 17 bytes follow the 6 fixed ones.
Bytes KeyPart(unsigned aNonce, unsigned aLength, unsigned aKeySize, int aPayloadDelta = 0, PRUint8 aFill = 0xA5) {
  Bytes payload = {PRUint8(aNonce >> 8), PRUint8(aNonce), PRUint8(aLength >> 8), PRUint8(aLength),
                   PRUint8(aKeySize >> 8), PRUint8(aKeySize)};
  long bytes = long(aLength) + aPayloadDelta;
  for (long i = 0; i < bytes; ++i) payload.push_back(aFill);
  Bytes chunk = Header(2, unsigned(payload.size()));
  chunk.insert(chunk.end(), payload.begin(), payload.end());
  return chunk;
}

// Takes its arguments unchecked, so the table can also build chunks the reader must refuse, such
// as length 21.
Bytes HMAC(PRUint8 aFlags, PRUint8 aLength) {
  Bytes chunk = Header(16, 2);
  chunk.push_back(aFlags);
  chunk.push_back(aLength);
  return chunk;
}

Bytes Cat(std::initializer_list<Bytes> aParts) {
  Bytes out;
  for (const Bytes& part : aParts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// keyPart and hmacLength are compared only when Parse succeeds; in failing rows they have no
// effect. An hmacLength of 0 means the chunk is present with length 0, unlike -1.
struct Case {
  const char* name;
  Bytes message;
  nsresult result;
  const char* logged;  // a text the failure logs, or null
  bool keyPart;
  int hmacLength;  // -1: no HMAC chunk
};

TEST(MFPKeyingProtocol, ReaderFollowsTheFormatRules) {
  // Accepted n runs from 10 to 64 for 128-bit keys and from 20 to 128 for 256-bit keys. With n 9
  // the payload is 6 + 9 = 15 bytes, so the minimum payload size of 16 is what fails, not the
  // range of n. With HMAC flags 0 the length byte does not count: 200 is accepted and reads back
  // as 0.
  const Case cases[] = {
      {"one byte", {0x05}, NS_ERROR_FAILURE, "No data to parse chunk header at position 0", false, -1},
      {"unknown type skipped", Cat({Header(5, 3), {1, 2, 3}, KeyPart(7, 16, 128)}), NS_OK, nullptr, true, -1},
      {"overrun of an unknown type", Cat({Header(5, 10), Bytes(9, 0)}), NS_ERROR_FAILURE,
       "No data to fully parse this chunk", false, -1},
      {"overrun after a good chunk", Cat({KeyPart(1, 16, 128), Header(16, 2), {4}}), NS_ERROR_FAILURE,
       "No data to fully parse this chunk", true, -1},
      {"128 bits, n 10", KeyPart(1, 10, 128), NS_OK, nullptr, true, -1},
      {"128 bits, n 9", KeyPart(1, 9, 128), NS_ERROR_FAILURE, "Payload length must be at least 16 but have 15", false,
       -1},
      {"128 bits, n 64", KeyPart(1, 64, 128), NS_OK, nullptr, true, -1},
      {"128 bits, n 65", KeyPart(1, 65, 128), NS_ERROR_FAILURE,
       "Invalid symmetric key data length 65, must be within <10; 64>", false, -1},
      {"256 bits, n 20", KeyPart(1, 20, 256), NS_OK, nullptr, true, -1},
      {"256 bits, n 19", KeyPart(1, 19, 256), NS_ERROR_FAILURE,
       "Invalid symmetric key data length 19, must be within <20; 128>", false, -1},
      {"256 bits, n 128", KeyPart(1, 128, 256), NS_OK, nullptr, true, -1},
      {"256 bits, n 129", KeyPart(1, 129, 256), NS_ERROR_FAILURE, "Invalid symmetric key data length 129", false, -1},
      {"192 bits, n 10", KeyPart(1, 10, 192), NS_OK, nullptr, true, -1},
      {"192 bits, n 64", KeyPart(1, 64, 192), NS_OK, nullptr, true, -1},
      {"192 bits, n 65", KeyPart(1, 65, 192), NS_ERROR_FAILURE, "Invalid symmetric key data length 65", false, -1},
      {"key size 100", KeyPart(1, 16, 100), NS_ERROR_FAILURE, "Invalid symmetric key size : 100 bits", false, -1},
      {"key size 130", KeyPart(1, 16, 130), NS_ERROR_FAILURE, "Invalid symmetric key size : 130 bits", false, -1},
      {"key size 288", KeyPart(1, 16, 288), NS_ERROR_FAILURE, "Invalid symmetric key size : 288 bits", false, -1},
      {"payload longer than n", KeyPart(1, 16, 128, 1), NS_ERROR_FAILURE,
       "Symmetric key data length 16 doesn't match remaining payload bounds 17", false, -1},
      {"hmac flags 0 length 200", HMAC(0, 200), NS_OK, nullptr, false, 0},
      {"hmac flags 4 length 3", HMAC(4, 3), NS_ERROR_FAILURE, "Invalid HMAC length 3", false, -1},
      {"hmac flags 4 length 21", HMAC(4, 21), NS_ERROR_FAILURE, "Invalid HMAC length 21", false, -1},
      {"hmac flags 2 length 4", HMAC(2, 4), NS_OK, nullptr, false, 4},
      {"hmac flags 5 length 20", HMAC(5, 20), NS_OK, nullptr, false, 20},
      {"hmac payload of 3", Cat({Header(16, 3), {5, 20, 0}}), NS_ERROR_FAILURE, "Expected payload length 2, have 3",
       false, -1},
      {"both chunks", Cat({KeyPart(1, 16, 128), HMAC(5, 20)}), NS_OK, nullptr, true, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsRefPtr<ovMFPKeyingProtocol> protocol = new ovMFPKeyingProtocol();
    // Taken before Parse so that only this row's log lines are searched. Otherwise the text for 65
    // bytes at 128 bits would also satisfy the 192-bit row, whose expected text is a part of it.
    size_t mark = ovtest::ModuleEnvironment::Runtime().LogText().size();
    nsresult rv = protocol->Parse(c.message.data(), PRUint32(c.message.size()));
    EXPECT_EQ(rv, c.result);
    if (c.logged) {
      EXPECT_NE(ovtest::ModuleEnvironment::Runtime().LogSince(mark).find(c.logged), std::string::npos);
    }
    if (NS_SUCCEEDED(rv)) {
      EXPECT_EQ(protocol->GetKeyPartChunk() != nullptr, c.keyPart);
      if (c.hmacLength < 0) {
        EXPECT_EQ(protocol->GetHMACChunk(), nullptr);
      } else {
        ASSERT_NE(protocol->GetHMACChunk(), nullptr);
        EXPECT_EQ(protocol->GetHMACChunk()->GetLength(), c.hmacLength);
      }
    }
  }
}

// The pointer is valid, so the zero length alone causes the refusal, and its code differs from the
// NS_ERROR_FAILURE of a message too short for a header.
TEST(MFPKeyingProtocol, EmptyMessageIsAnInvalidArgument) {
  nsRefPtr<ovMFPKeyingProtocol> protocol = new ovMFPKeyingProtocol();
  PRUint8 byte = 0;
  EXPECT_EQ(protocol->Parse(&byte, 0), NS_ERROR_INVALID_ARG);
}

// The two chunks differ in nonce, key size, length and fill byte, so a value left over from the
// first would show in one of the checks.
TEST(MFPKeyingProtocol, SecondKeyPartReplacesTheFirst) {
  Bytes message = Cat({KeyPart(0x1111, 16, 128, 0, 0x01), KeyPart(0x2222, 20, 256, 0, 0x02)});
  nsRefPtr<ovMFPKeyingProtocol> protocol = new ovMFPKeyingProtocol();
  ASSERT_EQ(protocol->Parse(message.data(), PRUint32(message.size())), NS_OK);
  ovMFPKeyPartChunk* chunk = protocol->GetKeyPartChunk();
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->GetNonceHalf(), 0x2222);
  EXPECT_EQ(chunk->GetKeySize(), 256);
  ASSERT_EQ(chunk->GetKeyPartLength(), 20);
  EXPECT_EQ(chunk->GetKeyPart()[0], 0x02);
}

TEST(MFPKeyingProtocol, SerializesKeyPartThenHMACAndReadsItBack) {
  nsRefPtr<ovMFPKeyingProtocol> protocol = new ovMFPKeyingProtocol();
  nsRefPtr<ovMFPKeyPartChunk> chunk = new ovMFPKeyPartChunk();
  chunk->SetNonceHalf(0xBEEF);
  chunk->SetKeySize(128);
  ASSERT_EQ(chunk->AllocKeyPart(16), NS_OK);
  for (int i = 0; i < 16; ++i) chunk->KeyPart()[i] = PRUint8(i);
  protocol->SetKeyPartChunk(chunk);
  ASSERT_EQ(protocol->SetHMACChunk(5, 20), NS_OK);
  // The key part takes 2 header bytes, 6 fixed ones and 16 of key, 24 in all; the HMAC chunk adds
  // 2 + 2.
  ASSERT_EQ(protocol->GetSerializedLength(), 28u);
  Bytes out(28);
  ASSERT_EQ(protocol->Serialize(out.data()), NS_OK);
  EXPECT_EQ(out[0], 0x05);
  EXPECT_EQ(out[1], 0x82);
  // After the header 0582 come nonce beef, n 0010 and key size 0080, then the 16 key bytes. The
  // last four bytes are the HMAC header 0090, flags 05 and length 14, which is 20 in hex.
  EXPECT_EQ(mfpcrypto::Hex(out.data(), out.size()),
            "0582beef00100080000102030405060708090a0b0c0d0e0f" "00900514");
  nsRefPtr<ovMFPKeyingProtocol> back = new ovMFPKeyingProtocol();
  ASSERT_EQ(back->Parse(out.data(), PRUint32(out.size())), NS_OK);
  ASSERT_NE(back->GetKeyPartChunk(), nullptr);
  EXPECT_EQ(back->GetKeyPartChunk()->GetNonceHalf(), 0xBEEF);
  ASSERT_NE(back->GetHMACChunk(), nullptr);
  EXPECT_EQ(back->GetHMACChunk()->GetFlags(), 5);
  // A chunk without key bytes cannot be written.
  nsRefPtr<ovMFPKeyingProtocol> empty = new ovMFPKeyingProtocol();
  empty->SetKeyPartChunk(new ovMFPKeyPartChunk());
  Bytes none(6);
  EXPECT_EQ(empty->Serialize(none.data()), NS_ERROR_NOT_INITIALIZED);
}

}  // namespace
