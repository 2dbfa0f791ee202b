// The serializer's form: the encodings of values and containers, decoding
// back, extension classes, and what bad input gets.
#include <gtest/gtest.h>

#include <vector>

#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjList.h"
#include "p2p/mfp/objects/MObjNumber.h"
#include "p2p/mfp/objects/MObjSerializer.h"
#include "p2p/mfp/objects/MObjString.h"

namespace {

using Bytes = std::vector<uint8_t>;

class MObjSerializerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = MObjAutoreleasePool_new();
    serializer_ = MObjSerializer_new();
  }
  void TearDown() override {
    MObj_release((MObj)serializer_);
    MObj_release((MObj)pool_);
  }
  // An empty result means encoding failed, since even a null object encodes to one byte. The bytes
  // are copied out before the data object is released.
  Bytes Encode(MObj object) {
    MObjData* d = MObjSerializer_encode(serializer_, object);
    if (!d) return {};
    Bytes out(MObjData_bytes(d), MObjData_bytes(d) + MObjData_length(d));
    MObj_release((MObj)d);
    return out;
  }
  // Hands a decoded object to the pool, so tests don't release it. *out is read after a failure
  // too, so the caller must set it to null before the call.
  int Decode(const Bytes& b, MObj* out, size_t* position = nullptr) {
    size_t p = 0;
    int r = MObjSerializer_decode(serializer_, b.data(), b.size(), &p, out);
    if (position) *position = p;
    if (*out) MObj_autorelease(*out);
    return r;
  }
  MObjAutoreleasePool* pool_ = nullptr;
  MObjSerializer* serializer_ = nullptr;
};

TEST_F(MObjSerializerTest, ValuesEncodeInTheirShortestTags) {
  // 0 and 1 have tags of their own (4 and 5), -128 to 127 take tag 8 and one byte, and other
  // 32-bit values take tag 9 and four bytes, high byte first: 200 is 9, 0, 0, 0, 0xC8. A 64-bit
  // integer keeps its eight bytes even for -2, so its type survives the round trip.
  struct Case {
    MObj object;
    Bytes bytes;
  } cases[] = {
      {(MObj)MObjInteger_new(200), {9, 0x00, 0x00, 0x00, 0xC8}},
      {(MObj)MObjInteger_new(-5), {8, 0xFB}},
      {(MObj)MObjInteger_new(0), {4}},
      {(MObj)MObjInteger_new(1), {5}},
      {(MObj)MObjInteger_new(127), {8, 0x7F}},
      {(MObj)MObjInteger_new(-128), {8, 0x80}},
      {(MObj)MObjInteger_new(128), {9, 0, 0, 0, 0x80}},
      {(MObj)MObjInteger64_new(-2), {10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
      {(MObj)MObjFloat_new(1.5), {12, 0x3F, 0xC0, 0x00, 0x00}},
      {(MObj)MObjString_newWithText("hi"), {17, 2, 'h', 'i'}},
      {MObj_Null, {1}},
      {MObj_False, {2}},
      {MObj_True, {3}},
      {nullptr, {0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encode(c.object), c.bytes) << (c.object ? MObj_describe(c.object) : "null");
    MObj back = nullptr;
    ASSERT_EQ(Decode(c.bytes, &back), 0);
    if (c.object) {
      EXPECT_TRUE(MObj_isEqual(back, c.object)) << MObj_describe(c.object);
    } else {
      EXPECT_EQ(back, nullptr);
    }
    // The shared singletons and null come through here as well; releasing them has no effect the
    // tests need to allow for.
    MObj_release(c.object);
  }
}

TEST_F(MObjSerializerTest, ContainersCarryTheirLengthInTheShortestForm) {
  MObjList* l = MObjList_new(0, 0);
  const uint8_t three[3] = {0xA, 0xB, 0xC};
  for (int i = 0; i < 2; ++i) {
    MObjData* d = MObjData_newWithBytes(three, 3);
    MObjList_append(l, (MObj)d);
    // The list holds its own reference, so the creator's is given back at once.
    MObj_release((MObj)d);
  }
  // The length after the list's tag counts bytes, not items: each data item takes 1 tag, 1 length
  // and 3 content bytes, so two make 10.
  EXPECT_EQ(Encode((MObj)l), (Bytes{18, 10, 16, 3, 0xA, 0xB, 0xC, 16, 3, 0xA, 0xB, 0xC}));
  MObj back = nullptr;
  ASSERT_EQ(Decode(Encode((MObj)l), &back), 0);
  EXPECT_TRUE(MObj_isEqual(back, (MObj)l));
  MObj_release((MObj)l);
  // 256 bytes of data need the 2-byte length.
  Bytes big(256, 7);
  MObjData* d = MObjData_newWithBytes(big.data(), big.size());
  Bytes encoded = Encode((MObj)d);
  // One tag byte, two length bytes and 256 of content. The tag rises from 16 to 32 for the longer
  // form, and the length is written high byte first: 1, 0.
  ASSERT_EQ(encoded.size(), 259u);
  EXPECT_EQ((Bytes{encoded[0], encoded[1], encoded[2]}), (Bytes{32, 1, 0}));
  MObj_release((MObj)d);
}

// Builds the encoding by hand from the inside out, so decoding is tested without the encoder. Each
// level adds a tag and a length; with one-byte lengths a depth of 64 comes to 128 bytes. Tag 34 is
// the list's 18 plus 16 for the two-byte length.
Bytes Nested(int depth) {
  // depth lists, each holding the next; the innermost is empty.
  Bytes inner = {18, 0};
  // Starts at 1 because the empty list already counts as the first level.
  for (int i = 1; i < depth; ++i) {
    Bytes outer;
    if (inner.size() < 256) {
      outer = {18, (uint8_t)inner.size()};
    } else {
      outer = {34, (uint8_t)(inner.size() >> 8), (uint8_t)inner.size()};
    }
    outer.insert(outer.end(), inner.begin(), inner.end());
    inner = outer;
  }
  return inner;
}

TEST_F(MObjSerializerTest, DecodingNestsAtMostSixtyFourLevels) {
  MObj out = nullptr;
  EXPECT_EQ(Decode(Nested(64), &out), 0);
  EXPECT_TRUE(MObj_isKindOf(out, &MObjListType));
  out = nullptr;
  // One level past the limit fails the whole decode, and no partly built list comes back.
  EXPECT_EQ(Decode(Nested(65), &out), -1);
  EXPECT_EQ(out, nullptr);
}

TEST_F(MObjSerializerTest, BadInputFailsAndSkippedBytesArePassedOver) {
  // The result is 0 for an object, -1 for bad data and 1 when the input ends without an object.
  // Tag 243 passes over 3 bytes and 242 over 2; tag 13 passes over 8. So {243, 1, 2, 3, 5} reaches
  // the 5 and decodes, while {242, 1, 2} has nothing left. {18, 5, 4} claims 5 bytes where one
  // follows.
  struct Case {
    Bytes bytes;
    int result;
  } cases[] = {
      {{9, 0, 0}, -1},              // integer cut short
      {{18, 5, 4}, -1},             // container longer than the data
      {{6}, -1},                    // unknown tag
      {{48 + 2, 0}, -1},            // no such length form
      {{16 + 9, 0}, -1},            // no such class code
      {{21, 1, 7}, -1},             // sparse array with a bad index width
      {{243, 1, 2, 3, 5}, 0},       // three bytes skipped, then 1
      {{13, 1, 2, 3, 4, 5, 6, 7, 8, 4}, 0},
      {{242, 1, 2}, 1},             // nothing but skipped bytes
      {{14, 127, 0, 0, 1, 0x1F, 0x90}, 0},
  };
  for (const Case& c : cases) {
    MObj out = nullptr;
    EXPECT_EQ(Decode(c.bytes, &out), c.result) << (int)c.bytes[0];
  }
  MObj out = nullptr;
  ASSERT_EQ(Decode({14, 127, 0, 0, 1, 0x1F, 0x90}, &out), 0);
  // Four address bytes, then the port with its high byte first: 0x1F90 is 8080.
  EXPECT_STREQ(MObj_describe(out), "127.0.0.1 #8080");
}

TEST_F(MObjSerializerTest, UnknownExtensionsComeBackAsTheyCame) {
  // Tag 31 is class code 15 with a one-byte length, and the 4 covers all the bytes after it. With
  // no class to match, the content is kept raw, so encoding it again must give the same six bytes.
  Bytes extension = {31, 4, 9, 0xDE, 0xAD, 0x01};
  MObj out = nullptr;
  ASSERT_EQ(Decode(extension, &out), 0);
  ASSERT_TRUE(MObj_isKindOf(out, &MObjSerializerUnmatchedExtensionDataType));
  EXPECT_EQ(Encode(out), extension);
}

}  // namespace
