// The MObj core: sending by selector, methods added at run time, counts
// and pools, and the value classes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjData.h"
#include "p2p/mfp/objects/MObjNumber.h"
#include "p2p/mfp/objects/MObjSockaddr.h"
#include "p2p/mfp/objects/MObjString.h"

namespace {

// A class whose instances record their destruction.
std::vector<int>* gDestroyed = nullptr;
// The MObjBase comes first, so a Probe* and an MObj point at the same address and can be cast into
// each other. Any field put before it would break that.
struct Probe {
  MObjBase base;
  int tag;
};
// Runs when the last reference goes and appends the tag to whatever vector gDestroyed points at. A
// fixture sets that pointer only for the length of its test, so a probe destroyed outside one is
// not recorded.
void Probe_destroy(MObj object) {
  if (gDestroyed) gDestroyed->push_back(((Probe*)object)->tag);
}
// A method returns void*, so the int travels packed by MOBJ_INT_RESULT; the tests read it back
// with MObj_sendInt.
void* Probe_tag(MObj self, const char*, va_list*) { return MOBJ_INT_RESULT(((Probe*)self)->tag); }
// No count goes with the table, so the entry without a name has to stay last to end it.
const MObjMethodEntry kProbeMethods[] = {{0, "tag", Probe_tag}, {0, nullptr, nullptr}};
MOBJ_DEFINE_CLASS(ProbeType, "Probe", &MObjBaseType, sizeof(Probe), MOBJ_TYPE_HEAP, Probe_destroy, kProbeMethods);
// Has no methods of its own: a "tag" sent to a SubProbe has to be found in ProbeType's table,
// which the test of added methods relies on.
MOBJ_DEFINE_CLASS(SubProbeType, "SubProbe", &ProbeType, sizeof(Probe), MOBJ_TYPE_HEAP, nullptr, nullptr);

// The caller gets the one reference and must release it or hand it to a pool.
Probe* NewProbe(MObjType* type, int tag) {
  auto* p = (Probe*)MObj_create(type, 0);
  p->tag = tag;
  return p;
}

class MObjRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gDestroyed = &destroyed_;
    // This pool is the first level of nesting, so the depths the tests expect include it.
    pool_ = MObjAutoreleasePool_new();
  }
  void TearDown() override {
    // The pool goes while gDestroyed is still set, because probes waiting in it are destroyed here
    // and write to destroyed_.
    MObj_release((MObj)pool_);
    gDestroyed = nullptr;
  }
  std::vector<int> destroyed_;
  MObjAutoreleasePool* pool_ = nullptr;
};

TEST_F(MObjRuntimeTest, UnknownSelectorAnswersNullAndSaysSoOncePerSend) {
  Probe* p = NewProbe(&ProbeType, 1);
  testing::internal::CaptureStderr();
  void* first = MObj_send((MObj)p, "noSuchMessage");
  void* second = MObj_send((MObj)p, "noSuchMessage");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  char expected[128];
  // The message holds the object's address, so the expected text can only be built once the probe
  // exists.
  snprintf(expected, sizeof expected, "MObj: <Probe: %p> doesn't understand message noSuchMessage\n", (void*)p);
  // Two sends must give two identical lines: a failed lookup is reported again, not just the first
  // time.
  EXPECT_EQ(err, std::string(expected) + expected);
  testing::internal::CaptureStderr();
  // A class can be sent messages like an instance, and it is named in the report as "Probe Type",
  // without an address.
  EXPECT_EQ(MObj_send((MObj)&ProbeType, "noSuchClassMessage"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "MObj: <Probe Type> doesn't understand message noSuchClassMessage\n");
  // A null receiver and a null selector both answer null, so a caller need not test for them
  // before sending.
  EXPECT_EQ(MObj_send(nullptr, "tag"), nullptr);
  EXPECT_EQ(MObj_send((MObj)p, nullptr), nullptr);
  MObj_release((MObj)p);
}

void* Added_double(MObj self, const char*, va_list*) { return MOBJ_INT_RESULT(((Probe*)self)->tag * 2); }
// No probe in the test has the tag -7, so that answer proves this method ran and not Probe_tag.
void* Added_tag(MObj, const char*, va_list*) { return MOBJ_INT_RESULT(-7); }

TEST_F(MObjRuntimeTest, MethodAddedToSuperclassIsFoundAtOnceAndShadowsTheTable) {
  Probe* sub = NewProbe(&SubProbeType, 21);
  // Fill the cache with the class's own method first.
  EXPECT_EQ(MObj_sendInt((MObj)sub, "tag"), 21);
  testing::internal::CaptureStderr();
  // Looks the selector up before it exists. If the miss were remembered, the send of "double"
  // after the methods are added would still fail.
  EXPECT_EQ(MObj_send((MObj)sub, "double"), nullptr);
  testing::internal::GetCapturedStderr();
  const MObjMethodEntry added[] = {{0, "double", Added_double}, {0, "tag", Added_tag}, {0, nullptr, nullptr}};
  // The methods go to Probe but are sent to a SubProbe, so adding them must also undo what was
  // cached for subclasses: "tag" changes from 21 to -7, and "double" gives 21 * 2 = 42.
  ASSERT_EQ(MObj_addMethods(&ProbeType, added), 0);
  EXPECT_EQ(MObj_sendInt((MObj)sub, "double"), 42);
  // Added tables come before the class's own.
  EXPECT_EQ(MObj_sendInt((MObj)sub, "tag"), -7);
  EXPECT_TRUE(MObj_isKindOf((MObj)sub, &ProbeType));
  Probe* base = NewProbe(&ProbeType, 0);
  EXPECT_FALSE(MObj_isKindOf((MObj)base, &SubProbeType));
  MObj_release((MObj)base);
  MObj_release((MObj)sub);
}

TEST_F(MObjRuntimeTest, ClassesAndSingletonsDescribeThemselves) {
  EXPECT_STREQ(MObj_describe((MObj)&MObjStringType), "MObjString Type");
  EXPECT_STREQ(MObj_describe(MObj_True), "MObjTrue");
  EXPECT_STREQ(MObj_describe(MObj_Null), "Null");
  // Comparing pointers is enough, since "not" answers the shared true and false objects
  // themselves.
  EXPECT_EQ(MObj_send(MObj_True, "not"), MObj_False);
  EXPECT_EQ(MObj_send(MObj_False, "not"), MObj_True);
  EXPECT_TRUE(MObj_isEqual(MObj_True, MObj_True));
  EXPECT_FALSE(MObj_isEqual(MObj_True, MObj_False));
}

TEST_F(MObjRuntimeTest, CountsFreeOnTheLastReleaseAndLeaveLocalObjectsAlone) {
  Probe* p = NewProbe(&ProbeType, 5);
  EXPECT_EQ(MObj_retain((MObj)p), (MObj)p);
  EXPECT_EQ(MObj_retainCount((MObj)p), 2);
  // The count goes from 2 to 1, so nothing may be destroyed yet; the next release takes it to 0
  // and records the tag 5.
  MObj_release((MObj)p);
  EXPECT_TRUE(destroyed_.empty());
  MObj_release((MObj)p);
  EXPECT_EQ(destroyed_, std::vector<int>{5});
  MObj_release(nullptr);

  MObjLocalString local;
  MObjString* s = MObjLocalString_init(&local, "constant");
  MObj_retain((MObj)s);
  MObj_release((MObj)s);
  // One release more than there were retains. It would free a counted object, but this one lives
  // in the local variable and its count stays at 1.
  MObj_release((MObj)s);
  EXPECT_EQ(MObj_retainCount((MObj)s), 1);
  EXPECT_STREQ(MObjString_text(s), "constant");
  // A local string can't grow: appending answers -1.
  EXPECT_EQ(MObjString_appendText(s, "x"), -1);
}

TEST_F(MObjRuntimeTest, ReleasingAnOuterPoolDrainsTheInnerPoolsFirst) {
  MObjAutoreleasePool* outer = MObjAutoreleasePool_new();
  // An autoreleased object goes to the newest pool of the moment: probe 1 to outer, 2 to middle, 3
  // and 4 to inner.
  MObj_autorelease((MObj)NewProbe(&ProbeType, 1));
  MObjAutoreleasePool* middle = MObjAutoreleasePool_new();
  MObj_autorelease((MObj)NewProbe(&ProbeType, 2));
  MObjAutoreleasePool* inner = MObjAutoreleasePool_new();
  MObj_autorelease((MObj)NewProbe(&ProbeType, 3));
  MObj_autorelease((MObj)NewProbe(&ProbeType, 4));
  ASSERT_TRUE(outer && middle && inner);
  // Three pools made here and the fixture's own.
  EXPECT_EQ(MObjAutoreleasePool_depth(), 4u);
  // This takes middle and inner down as well, so neither pointer may be released or used
  // afterwards.
  MObj_release((MObj)outer);
  // Innermost first; within a pool the last handed in goes first.
  EXPECT_EQ(destroyed_, (std::vector<int>{4, 3, 2, 1}));
  EXPECT_EQ(MObjAutoreleasePool_depth(), 1u);
}

TEST_F(MObjRuntimeTest, AutoreleaseWithoutAPoolSaysSoAndLeavesTheObject) {
  // Takes away the fixture's pool so the thread has none. The pointer is cleared because TearDown
  // releases it too.
  MObj_release((MObj)pool_);
  pool_ = nullptr;
  Probe* p = NewProbe(&ProbeType, 9);
  testing::internal::CaptureStderr();
  MObj_autorelease((MObj)p);
  std::string err = testing::internal::GetCapturedStderr();
  char expected[128];
  snprintf(expected, sizeof expected, "MObjAutoreleasePool: autorelease %p no pool in place, just leaking!\n", (void*)p);
  EXPECT_EQ(err, expected);
  EXPECT_EQ(MObj_retainCount((MObj)p), 1);
  // The failed autorelease took no reference, so the one from NewProbe is still the test's to give
  // back.
  MObj_release((MObj)p);
  pool_ = MObjAutoreleasePool_new();
}

// Each step multiplies the hash by 65587 and adds the next byte as a signed char, modulo 2^32.
// "ab" gives 97 * 65587 + 98 = 6362037; the byte 0xFF counts as -1 and gives 0xFFFFFFFF, where an
// unsigned byte would give 255.
TEST_F(MObjRuntimeTest, ByteHashTakesBytesAsSigned) {
  struct Case {
    const char* bytes;
    size_t length;
    uint32_t hash;
  } cases[] = {{"", 0, 0}, {"a", 1, 97}, {"ab", 2, 97u * 65587u + 98u}, {"\xff", 1, 0xFFFFFFFFu},
               {"\x80\x01", 2, (uint32_t)(-128) * 65587u + 1u}};
  for (const Case& c : cases) EXPECT_EQ(MObj_byteHash(c.bytes, c.length), c.hash) << c.length;
  // Null bytes hash to 0 whatever length is passed.
  EXPECT_EQ(MObj_byteHash(nullptr, 3), 0u);
}

TEST_F(MObjRuntimeTest, NumbersOfMixedTypesCompareByValue) {
  MObjInteger i5, im1;
  MObjInteger64 big, l5;
  MObjFloat f55, fm2;
  MObj a5 = (MObj)MObjLocalInteger_init(&i5, 5);
  MObj am1 = (MObj)MObjLocalInteger_init(&im1, -1);
  // 2^40 has only zeros in its low 32 bits, so a comparison that cut it to 32 bits would see 0 and
  // call it less than 5.
  MObj abig = (MObj)MObjLocalInteger64_init(&big, 1LL << 40);
  MObj al5 = (MObj)MObjLocalInteger64_init(&l5, 5);
  MObj af55 = (MObj)MObjLocalFloat_init(&f55, 5.5);
  MObj afm2 = (MObj)MObjLocalFloat_init(&fm2, -2.0);
  struct Case {
    MObj a, b;
    bool less;
  } cases[] = {{a5, abig, true}, {abig, a5, false}, {a5, af55, true}, {af55, a5, false}, {am1, a5, true},
               {afm2, am1, true}, {al5, a5, false}, {a5, al5, false}, {abig, af55, false}};
  for (const Case& c : cases) EXPECT_EQ(MObjNumber_isLess(c.a, c.b), c.less) << MObj_describe(c.a) << " < " << MObj_describe(c.b);
  EXPECT_TRUE(MObj_isEqual(a5, al5));
  // Numbers that are equal across types must hash alike, or hashed lookups would miss them.
  EXPECT_EQ(MObj_hash(a5), MObj_hash(al5));
  // Unsigned, -1 is the largest.
  EXPECT_FALSE(MObjNumber_unsignedIsBefore(am1, a5));
  // As unsigned 32-bit values, -1 is 0xFFFFFFFF and so comes after 5.
  EXPECT_TRUE(MObjNumber_unsignedIsBefore(a5, am1));
  EXPECT_EQ(MObj_send(a5, ">", am1), MObj_True);
  EXPECT_EQ(MObj_send(a5, "<=", al5), MObj_True);
  EXPECT_EQ(MObj_send(a5, ">=", af55), MObj_False);
  EXPECT_STREQ(MObj_describe(af55), "5.5");
}

TEST_F(MObjRuntimeTest, StringsAndDataCompareHashAndDescribe) {
  MObjString* a = MObjString_newWithText("abc");
  MObjString* b = MObjString_newWithBytes("abc", 3);
  EXPECT_TRUE(MObj_isEqual((MObj)a, (MObj)b));
  EXPECT_EQ(MObj_hash((MObj)a), MObj_byteHash("abc", 3));
  EXPECT_EQ(MObjString_appendText(b, "d"), 0);
  EXPECT_STREQ(MObjString_text(b), "abcd");
  // After the append b is "abcd" while a is still "abc"; a string that is a prefix of another
  // sorts before it.
  EXPECT_EQ(MObj_send((MObj)a, "<", b), MObj_True);
  EXPECT_EQ(MObj_send((MObj)b, "<", a), MObj_False);

  const uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0xAB};
  MObjData* d = MObjData_newWithBytes(bytes, sizeof bytes);
  char expected[160];
  // The bytes are shown in groups of eight, with a second space between groups, which is why the
  // data is ten bytes long.
  snprintf(expected, sizeof expected, "<MObjData: %p length=10 hash=%u bytes=<00 01 02 03 04 05 06 07  08 AB>>",
           (void*)d, MObj_byteHash(bytes, 10));
  EXPECT_STREQ(MObj_describe((MObj)d), expected);
  uint8_t buffer[4];
  MObjDataAuto autoData;
  MObjData* fixed = MObjDataAuto_init(&autoData, buffer, sizeof buffer);
  EXPECT_EQ(MObjData_appendBytes(fixed, bytes, 4), 0);
  // The four-byte buffer is full, so a fifth byte is refused with -1 and the length stays at 4;
  // the data does not move to a larger block.
  EXPECT_EQ(MObjData_appendBytes(fixed, bytes, 1), -1);
  EXPECT_EQ(MObjData_length(fixed), 4u);
  // Growing from 10 to 12 bytes fills the new ones with zero.
  EXPECT_EQ(MObjData_setLength(d, 12), 0);
  EXPECT_EQ(MObjData_bytes(d)[11], 0);
  MObj_release((MObj)a);
  MObj_release((MObj)b);
  MObj_release((MObj)d);
}

// Takes port and flow in host order and stores them in network order, as the socket structures
// want them.
sockaddr_in6 V6(const char* text, uint16_t port, uint32_t flow) {
  sockaddr_in6 a = {};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  a.sin6_flowinfo = htonl(flow);
  inet_pton(AF_INET6, text, &a.sin6_addr);
  return a;
}

TEST_F(MObjRuntimeTest, SocketAddressesArePlatformBlocksComparedByFamilyPortAndAddress) {
  sockaddr_in6 x = V6("2001:db8::7", 4000, 1);
  // Differs from x in the flow label field alone, which must affect neither equality nor the hash.
  sockaddr_in6 y = V6("2001:db8::7", 4000, 99);
  sockaddr_in6 z = V6("2001:db8::7", 4001, 1);
  // A length of 0 lets the address family decide: 28 bytes for IPv6 here, 16 for IPv4 below.
  MObjSockaddr* sx = MObjSockaddr_new((sockaddr*)&x, 0);
  MObjSockaddr* sy = MObjSockaddr_new((sockaddr*)&y, 0);
  MObjSockaddr* sz = MObjSockaddr_new((sockaddr*)&z, 0);
  ASSERT_TRUE(sx && sy && sz);
  EXPECT_EQ(MObjSockaddr_length(sx), 28u);
  EXPECT_EQ(MObjSockaddr_address(sx)->sa_family, AF_INET6);
  EXPECT_TRUE(MObj_isEqual((MObj)sx, (MObj)sy));
  EXPECT_EQ(MObj_hash((MObj)sx), MObj_hash((MObj)sy));
  EXPECT_FALSE(MObj_isEqual((MObj)sx, (MObj)sz));
  // All eight groups are written out; the run of zeros is not shortened to "::".
  EXPECT_STREQ(MObj_describe((MObj)sx), "2001:db8:0:0:0:0:0:7 #4000");
  // A block shorter than its family's is refused.
  EXPECT_EQ(MObjSockaddr_new((sockaddr*)&x, 24), nullptr);
  sockaddr_in v4 = {};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(53);
  inet_pton(AF_INET, "192.0.2.1", &v4.sin_addr);
  MObjSockaddr* s4 = MObjSockaddr_new((sockaddr*)&v4, 0);
  ASSERT_TRUE(s4);
  EXPECT_EQ(MObjSockaddr_length(s4), 16u);
  EXPECT_STREQ(MObj_describe((MObj)s4), "192.0.2.1 #53");
  MObj_release((MObj)sx);
  MObj_release((MObj)sy);
  MObj_release((MObj)sz);
  MObj_release((MObj)s4);
}

}  // namespace
