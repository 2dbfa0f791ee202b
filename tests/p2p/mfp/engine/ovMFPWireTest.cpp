// The datagram: tag and session id, header, checksum, padding, sealing and
// opening through the test callback's identity cipher; and the receive
// side's chunk walk with its dispatch rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ovMFPTestCallback.h"
#include "p2p/mfp/engine/ovMFPChunkDispatch.h"
#include "p2p/mfp/engine/ovMFPPacket.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Packet bodies are built by hand here and checked against the packet and chunk-dispatch code.
// Body writes a header and appends ready-made chunks, without storing a checksum. The packet tests
// seal, pad, checksum and open data through the test callback, while the dispatch tests pass
// bodies straight to Walk. Walk reaches Record through the handler table, and Record finds its
// Recorder through the source's context pointer, so a test can compare the order of handled types
// with what it expects.
Bytes Body(uint16_t aFlags, std::initializer_list<Bytes> aChunks) {
  Bytes body(ovMFPPacket::kHeaderSize);
  ovMFPPacket::WriteHeader(body.data(), aFlags, 0x1234, 0x5678);
  for (const Bytes& chunk : aChunks) body.insert(body.end(), chunk.begin(), chunk.end());
  return body;
}

// Encodes a 4-byte chunk header, with type, flags and a big-endian payload length, and then the
// payload. The length leaves the header out: a 3-byte payload is written as 00 03 and the chunk
// takes 7 bytes.
Bytes Chunk(uint8_t aType, uint8_t aFlags, Bytes aPayload = {}) {
  Bytes chunk = {aType, aFlags, uint8_t(aPayload.size() >> 8), uint8_t(aPayload.size())};
  chunk.insert(chunk.end(), aPayload.begin(), aPayload.end());
  return chunk;
}

TEST(MFPPacket, DatagramTable) {
  ovMFPTestCallback callback("alice");
  MFP_session_key_h key = nullptr;
  MFP_defaultSessionKey_params keyParams = {};
  ASSERT_EQ(ovMFPTestCallback::Dispatch(MFP_selector_defaultSessionKey, &keyParams, callback.Context()), 0);
  key = keyParams.outSessionKey;

  uint8_t body[ovMFPPacket::kReceiveBuffer] = {};
  ovMFPPacket::WriteHeader(body, ovMFPPacket::kFlagInitiator | ovMFPPacket::kFlagEchoValid, 0xBEEF, 0x0102);
  Bytes ping = Chunk(0x01, 0x80);
  memcpy(body + 8, ping.data(), ping.size());
  uint8_t datagram[ovMFPPacket::kTagSize + ovMFPPacket::kMaxCipher];
  int length = ovMFPPacket::Seal(callback.Function(), callback.Context(), key, 0xCAFEF00D, body, 12,
                                 ovMFPPacket::kHeaderSize + ovMFPPacket::kSessionCapacity, datagram, sizeof datagram);
  // 12 bytes of body padded to the 16-byte block, behind the 4-byte tag.
  ASSERT_EQ(length, 4 + 16);
  // offset 0: the receiver's session id XOR the first two cipher words.
  uint32_t tag = ovMFPPacket::Get32(datagram);
  // XOR undoes itself, so combining the tag with the same two cipher words gives back the id
  // passed to Seal.
  EXPECT_EQ(tag ^ ovMFPPacket::Get32(datagram + 4) ^ ovMFPPacket::Get32(datagram + 8), 0xCAFEF00Du);
  uint32_t id = 0;
  ASSERT_TRUE(ovMFPPacket::SessionIdOf(datagram, size_t(length), &id));
  EXPECT_EQ(id, 0xCAFEF00Du);
  // offset 4: the ciphertext, here the plain body itself: header fields
  // big-endian, the chunk, then padding 0xA5.
  const uint8_t* plain = datagram + 4;
  EXPECT_EQ(ovMFPPacket::Get16(plain + 2), 0x0208);
  EXPECT_EQ(ovMFPPacket::Get16(plain + 4), 0xBEEF);
  EXPECT_EQ(ovMFPPacket::Get16(plain + 6), 0x0102);
  EXPECT_EQ(Bytes(plain + 8, plain + 12), ping);
  EXPECT_EQ(Bytes(plain + 12, plain + 16), Bytes(4, 0xA5));
  EXPECT_TRUE(ovMFPPacket::ChecksumMatches(plain, 16));

  uint8_t opened[ovMFPPacket::kReceiveBuffer];
  // Open reports the padded length, 16 and not 12, so a reader of the body has to find the end of
  // the chunks by the last mark.
  ASSERT_EQ(ovMFPPacket::Open(callback.Function(), callback.Context(), key, datagram, size_t(length), opened,
                              sizeof opened),
            16);
  EXPECT_EQ(0, memcmp(opened, plain, 16));

  // Datagrams of 11 bytes or less are ignored; 12 carry a session id.
  EXPECT_FALSE(ovMFPPacket::SessionIdOf(datagram, 11, &id));
  // Eleven bytes leave 7 behind the tag, one short of the two words that the session id is folded
  // with.
  EXPECT_EQ(ovMFPPacket::Open(callback.Function(), callback.Context(), key, datagram, 11, opened, sizeof opened), -1);
  // Any changed bit of the body breaks the checksum.
  for (size_t at : {size_t(4), size_t(5), size_t(13), size_t(19)}) {
    // A fresh copy for each position keeps the flips apart. Offsets 4 and 5 are the stored
    // checksum, 13 is the chunk's flags byte and 19 the last padding byte, so the sum covers the
    // padding too.
    uint8_t broken[sizeof datagram];
    memcpy(broken, datagram, size_t(length));
    broken[at] ^= 0x10;
    EXPECT_EQ(ovMFPPacket::Open(callback.Function(), callback.Context(), key, broken, size_t(length), opened,
                                sizeof opened),
              -1)
        << at;
  }
  // A cipher text that is not whole blocks does not decrypt.
  EXPECT_EQ(ovMFPPacket::Open(callback.Function(), callback.Context(), key, datagram, size_t(length) - 1, opened,
                              sizeof opened),
            -1);
  MFP_disposeSessionKey_params dispose = {key};
  ovMFPTestCallback::Dispatch(MFP_selector_disposeSessionKey, &dispose, callback.Context());
}

// The sum skips the first two bytes because the checksum itself lives there, so storing it does
// not change the sum. The last row shows this: 12 34 is left out, the sum is 0 and its complement
// 0xFFFF.
TEST(MFPPacket, ChecksumIsTheOnesComplementSumFromOffsetTwo) {
  struct Case {
    Bytes body;
    uint16_t checksum;
  } cases[] = {
      // words 0x0001 + 0x0002 = 0x0003
      {{0xFF, 0xFF, 0x00, 0x01, 0x00, 0x02}, 0xFFFC},
      // a final odd byte counts as its own value: 0x0001 + 0x0005
      {{0x00, 0x00, 0x00, 0x01, 0x05}, 0xFFF9},
      // carries fold back: 0xFFFF + 0x0002 = 0x10001 -> 0x0002
      {{0x00, 0x00, 0xFF, 0xFF, 0x00, 0x02}, 0xFFFD},
      {{0x12, 0x34, 0x00, 0x00}, 0xFFFF},
  };
  for (const Case& c : cases) {
    Bytes body = c.body;
    EXPECT_EQ(ovMFPPacket::Checksum(body.data(), body.size()), c.checksum);
    ovMFPPacket::StoreChecksum(body.data(), body.size());
    EXPECT_EQ(ovMFPPacket::Get16(body.data()), c.checksum);
    EXPECT_TRUE(ovMFPPacket::ChecksumMatches(body.data(), body.size()));
  }
  // Two bytes or less never match, whatever they hold.
  uint8_t two[2] = {0xFF, 0xFF};
  // FF FF would equal the complement of an empty sum, so only the length rule can turn these down.
  EXPECT_FALSE(ovMFPPacket::ChecksumMatches(two, 2));
  EXPECT_FALSE(ovMFPPacket::ChecksumMatches(two, 0));
}

// Pad returns the new length, or 0 when the rounded length passes the capacity: 13 rounds to 16,
// which does not fit in 15. A block size of 0 or 1 adds no padding.
TEST(MFPPacket, PadsToTheBlockSizeWithinTheCapacity) {
  struct Case {
    size_t length, block, capacity, padded;
  } cases[] = {
      {12, 16, 1424, 16},  {16, 16, 1424, 16},  {17, 16, 1424, 32},    {1424, 16, 1424, 1424},
      {1409, 16, 1424, 1424}, {1425, 16, 1424, 0}, {13, 16, 15, 0},   {13, 1, 13, 13},
      {13, 0, 13, 13},     {4272, 16, 4272, 4272}, {4265, 8, 4272, 4272},
  };
  for (const Case& c : cases) {
    // The 16 spare zero bytes behind the capacity give the check below a byte to read even when
    // the padding fills the capacity exactly.
    Bytes body(c.capacity + 16, 0);
    EXPECT_EQ(ovMFPPacket::Pad(body.data(), c.length, c.block, c.capacity), c.padded)
        << c.length << " " << c.block << " " << c.capacity;
    for (size_t i = c.length; i < c.padded; ++i) ASSERT_EQ(body[i], 0xA5);
    if (c.padded) {
      EXPECT_EQ(body[c.padded], 0) << "nothing written past the padding";
    }
  }
}

TEST(MFPPacket, SealRefusesBodiesPastTheirCapacity) {
  ovMFPTestCallback callback("alice");
  MFP_defaultSessionKey_params keyParams = {};
  ASSERT_EQ(ovMFPTestCallback::Dispatch(MFP_selector_defaultSessionKey, &keyParams, callback.Context()), 0);
  std::vector<uint8_t> body(ovMFPPacket::kReceiveBuffer, 0);
  uint8_t out[ovMFPPacket::kTagSize + ovMFPPacket::kMaxCipher];
  size_t regular = ovMFPPacket::kHeaderSize + ovMFPPacket::kSessionCapacity;
  size_t anonymous = ovMFPPacket::kHeaderSize + ovMFPPacket::kAnonymousCapacity;
  EXPECT_EQ(regular, 1424u);
  EXPECT_EQ(anonymous, 4272u);
  auto seal = [&](size_t aLength, size_t aCapacity) {
    return ovMFPPacket::Seal(callback.Function(), callback.Context(), keyParams.outSessionKey, 7, body.data(),
                             aLength, aCapacity, out, sizeof out);
  };
  EXPECT_EQ(seal(regular, regular), int(4 + regular));
  EXPECT_EQ(seal(regular + 1, regular), -1);
  EXPECT_EQ(seal(anonymous, anonymous), int(4 + anonymous));
  EXPECT_EQ(seal(anonymous - 15, anonymous), int(4 + anonymous));
  // 4273 bytes pad to 4288, which the raised capacity allows, so this refusal comes from the
  // cipher text limit.
  EXPECT_EQ(seal(anonymous + 1, anonymous + 16), -1) << "more than 4273 bytes of cipher text";
  EXPECT_EQ(seal(7, regular), -1) << "shorter than a header";
  // Comes last, because the successful seals above need a working encryption.
  callback.FailSelector(MFP_selector_symmetricEncrypt);
  EXPECT_EQ(seal(16, regular), -1) << "a failed encryption sends nothing";
  MFP_disposeSessionKey_params dispose = {keyParams.outSessionKey};
  ovMFPTestCallback::Dispatch(MFP_selector_disposeSessionKey, &dispose, callback.Context());
}

// Roles are flag bits, and one shared bit is enough: 0x000C is dropped by a session whose own role
// is 0x0004. An own role of 0 shares no bit with 0x0308, so that packet stays.
TEST(MFPPacket, DropsPacketsCarryingTheSessionsOwnRole) {
  struct Case {
    uint16_t flags, ownRole;
    bool dropped;
  } cases[] = {
      {0x0008, 0x0008, true},  {0x0004, 0x0004, true},  {0x000C, 0x0004, true}, {0x0004, 0x0008, false},
      {0x0008, 0x0004, false}, {0x0308, 0x0000, false}, {0x0000, 0x0008, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ovMFPPacket::CarriesOwnRole(c.flags, c.ownRole), c.dropped) << c.flags << " " << c.ownRole;
}

// Records the handlers the walk calls, in order.
struct Recorder {
  std::vector<uint8_t> types;
  // A chunk type is 0 to 255, so -1 matches none and Record does not stop the walk.
  int stopAt = -1;
};

// The type is recorded before the stop is decided, so the chunk that ends the walk is in the list
// as well. Returning -1 makes Walk stop and 0 lets it go on.
int Record(const ovMFPChunkSource& aSource, const ovMFPChunks::Chunk& aChunk) {
  auto* recorder = static_cast<Recorder*>(aSource.context);
  recorder->types.push_back(aChunk.type);
  return aChunk.type == recorder->stopAt ? -1 : 0;
}

// Treats the handler struct as an array of pointers and points each slot at Record. This works
// only while the struct holds nothing but handlers of this one type; another member would be
// overwritten with a function address.
ovMFPChunkHandlers AllHandlers() {
  ovMFPChunkHandlers h;
  ovMFPChunkHandler* slots = reinterpret_cast<ovMFPChunkHandler*>(&h);
  for (size_t i = 0; i < sizeof h / sizeof *slots; ++i) slots[i] = &Record;
  return h;
}

TEST(MFPChunkDispatch, RulesAAndBForEveryType) {
  // type, needs the handshake flag (rule A), allowed on the anonymous
  // session (rule B)
  struct Row {
    uint8_t type;
    bool ruleA, ruleB;
  } rows[] = {
      {0x02, false, false}, {0x82, false, false}, {0x01, false, false}, {0x81, false, false},
      {0x12, false, false}, {0x03, false, true},  {0x8E, false, false}, {0xCC, false, false},
      {0x70, true, true},   {0xF0, true, true},   {0xFE, true, true},   {0x72, true, true},
      {0xF2, true, false},  {0x00, false, false},
  };
  ovMFPChunkHandlers handlers = AllHandlers();
  for (const Row& row : rows) {
    for (bool handshake : {false, true}) {
      for (bool anonymous : {false, true}) {
        SCOPED_TRACE(testing::Message() << "type " << int(row.type) << " handshake " << handshake << " anonymous "
                                        << anonymous);
        Recorder recorder;
        ovMFPChunkSource source = {&recorder, nullptr, 0};
        // Flag 0x80 marks the chunk as last; without it an accepted walk would end in
        // kNoLastChunk.
        Bytes body = Body(handshake ? 0x0100 : 0, {Chunk(row.type, 0x80, Bytes(3, 0))});
        // Rule A works both ways: the packet flag must equal the type's need, so 0x70 is refused
        // without 0x0100 and 0x01 is refused with it. Rule B counts only on the anonymous session,
        // where 0xF2 is refused even with the flag.
        bool accepted = row.ruleA == handshake && (!anonymous || row.ruleB);
        EXPECT_EQ(ovMFPChunkDispatch::Walk(handlers, source, body.data(), body.size(), anonymous),
                  accepted ? ovMFPChunkDispatch::kComplete : ovMFPChunkDispatch::kRefused);
        EXPECT_EQ(recorder.types, accepted ? std::vector<uint8_t>{row.type} : std::vector<uint8_t>{});
      }
    }
  }
}

// Chunks are handled as they are met, so an error further on does not undo them, and the expected
// list holds the types handled up to that point. Only bit 0x80 of the chunk flags is the last
// mark, as 0x81 on 0xCC shows.
TEST(MFPChunkDispatch, WalksChunksUntilTheLastMark) {
  ovMFPChunkHandlers handlers = AllHandlers();
  struct Case {
    const char* name;
    Bytes body;
    bool anonymous;
    ovMFPChunkDispatch::Result result;
    std::vector<uint8_t> handled;
    int stopAt = -1;  // the type whose handler ends the walk
  } cases[] = {
      {"padding after the last chunk is ignored",
       Body(0, {Chunk(0x01, 0), Chunk(0x81, 0x80), Bytes(7, 0xA5)}), false, ovMFPChunkDispatch::kComplete,
       {0x01, 0x81}},
      {"no chunk marked last: processed, then malformed", Body(0, {Chunk(0x01, 0), Chunk(0x12, 0, Bytes(4))}), false,
       ovMFPChunkDispatch::kNoLastChunk, {0x01, 0x12}},
      {"an empty body holds no last chunk", Body(0, {}), false, ovMFPChunkDispatch::kNoLastChunk, {}},
      {"unknown types are skipped", Body(0, {Chunk(0x55, 0, Bytes(9)), Chunk(0xCC, 0x81)}), false,
       ovMFPChunkDispatch::kComplete, {0xCC}},
      {"an unknown type may carry the last mark", Body(0, {Chunk(0x01, 0), Chunk(0x55, 0x80)}), false,
       ovMFPChunkDispatch::kComplete, {0x01}},
      {"a refusal keeps the effect of earlier chunks",
       Body(0, {Chunk(0x01, 0), Chunk(0xF2, 0), Chunk(0x81, 0x80)}), false, ovMFPChunkDispatch::kRefused, {0x01}},
      {"0xF2 on the anonymous session ends the packet",
       Body(0x0100, {Chunk(0x70, 1, Bytes(16)), Chunk(0xF2, 0x80)}), true, ovMFPChunkDispatch::kRefused, {0x70}},
      {"data in a packet flagged 0x0100 ends the packet",
       Body(0x0100, {Chunk(0x72, 1), Chunk(0x02, 0x80, Bytes(12))}), false, ovMFPChunkDispatch::kRefused, {0x72}},
      {"light-weight datagrams ride the anonymous session", Body(0, {Chunk(0x03, 0x80, Bytes(4))}), true,
       ovMFPChunkDispatch::kComplete, {0x03}},
      {"a payload running past the body", Body(0, {Chunk(0x01, 0), Bytes{0x81, 0x80, 0x00, 0x05, 1, 2, 3, 4}}),
       false, ovMFPChunkDispatch::kTruncated, {0x01}},
      {"fewer than 4 bytes for a chunk header", Body(0, {Chunk(0x01, 0), Bytes{0x81, 0x80, 0x00}}), false,
       ovMFPChunkDispatch::kTruncated, {0x01}},
      {"a body shorter than its header", Bytes(7), false, ovMFPChunkDispatch::kTruncated, {}},
      {"the handler ends the walk", Body(0, {Chunk(0x01, 0), Chunk(0xCC, 0), Chunk(0x81, 0x80)}), false,
       ovMFPChunkDispatch::kHandlerStopped, {0x01, 0xCC}, 0xCC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    recorder.stopAt = c.stopAt;
    ovMFPChunkSource source = {&recorder, nullptr, 0};
    EXPECT_EQ(ovMFPChunkDispatch::Walk(handlers, source, c.body.data(), c.body.size(), c.anonymous), c.result);
    EXPECT_EQ(recorder.types, c.handled);
  }
}

TEST(MFPChunkDispatch, EmptySlotsAcceptAndIgnore) {
  // Zeroed handlers leave the slots null except pingReply, so 0x00 and 0x01 pass without a call
  // and the walk still goes on to 0x81.
  ovMFPChunkHandlers handlers = {};
  handlers.pingReply = &Record;
  Recorder recorder;
  ovMFPChunkSource source = {&recorder, nullptr, 0};
  Bytes body = Body(0, {Chunk(0x00, 0, Bytes(5)), Chunk(0x01, 0), Chunk(0x81, 0x80)});
  EXPECT_EQ(ovMFPChunkDispatch::Walk(handlers, source, body.data(), body.size(), false),
            ovMFPChunkDispatch::kComplete);
  EXPECT_EQ(recorder.types, std::vector<uint8_t>{0x81});
  EXPECT_EQ(ovMFPChunkDispatch::Find(0xFF), nullptr) << "0xFF ends the table";
  EXPECT_EQ(ovMFPChunkDispatch::Find(0x55), nullptr);
}

}  // namespace
