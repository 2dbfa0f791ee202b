// The responder's guards against forged initiators: the cookie, bound to
// the initiator's address but not its port and valid for its epoch and the
// next, and the rate limit on responder hellos per address and in total.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "ovMFPTestCallback.h"
#include "p2p/mfp/engine/ovMFPCookie.h"
#include "p2p/mfp/engine/ovMFPHelloLimiter.h"
#include "p2p/mfp/objects/MObjClock.h"

namespace {

// Tests two independent guards without sleeping, as time is an input in both. The cookie tests
// replace the wall clock with a settable one and compare cookies with digests computed by hand,
// then replay one cookie at other times and from other addresses. The limiter tests pass their own
// millisecond values and check exactly when a hello is let through again. V4, V6 and Raw build the
// addresses for both.
struct sockaddr_in V4(const char* aAddress, uint16_t aPort) {
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(aPort);
  inet_pton(AF_INET, aAddress, &address.sin_addr);
  return address;
}

struct sockaddr_in6 V6(const char* aAddress, uint16_t aPort) {
  struct sockaddr_in6 address = {};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(aPort);
  inet_pton(AF_INET6, aAddress, &address.sin6_addr);
  return address;
}

// Returns a view of the argument, not a copy. The address must outlive the pointer, which matters
// for the case table below that stores such pointers.
const struct sockaddr* Raw(const struct sockaddr_in& aAddress) {
  return reinterpret_cast<const struct sockaddr*>(&aAddress);
}
const struct sockaddr* Raw(const struct sockaddr_in6& aAddress) {
  return reinterpret_cast<const struct sockaddr*>(&aAddress);
}

// The time the fake clock reports; setting it moves the engine's calendar.
std::atomic<int64_t> gSeconds{0};
// The microseconds sit at the very end of the second, so code that rounded up instead of cutting
// off would put second 74 into epoch 1.
void FakeWallClock(void*, int64_t* aSeconds, int32_t* aMicroseconds) {
  *aSeconds = gSeconds.load();
  *aMicroseconds = 999999;
}

// Installs the fake clock for each test and takes it out again, so later tests do not run on it.
// CookieAt is given its time directly, while Accepted goes by the clock, so a test can make a
// cookie at one time and present it at another.
class MFPCookie : public ::testing::Test {
 protected:
  void SetUp() override { MObj_setWallClock(FakeWallClock, nullptr); }
  void TearDown() override { MObj_setWallClock(nullptr, nullptr); }
  std::string CookieAt(int64_t aSeconds, const struct sockaddr* aAddress, socklen_t aLength) {
    uint8_t cookie[ovMFPCookie::kSize];
    if (ovMFPCookie::Compute(mCallback.Function(), mCallback.Context(), mSecret,
                             ovMFPCookie::EpochOf(aSeconds), aAddress, aLength, cookie) != 0) {
      // A refused address becomes an empty string, which cannot be confused with a cookie of 20
      // bytes.
      return "";
    }
    return std::string(reinterpret_cast<char*>(cookie), sizeof cookie);
  }
  bool Accepted(const std::string& aCookie, const struct sockaddr* aAddress, socklen_t aLength) {
    return ovMFPCookie::Check(mCallback.Function(), mCallback.Context(), mSecret,
                              reinterpret_cast<const uint8_t*>(aCookie.data()), aCookie.size(), aAddress, aLength);
  }
  ovMFPTestCallback mCallback{"bob"};
  // A fixed secret makes the expected digests reproducible; one test changes it to play another
  // instance.
  uint8_t mSecret[ovMFPCookie::kSecretSize] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
};

TEST_F(MFPCookie, EpochsAreSeventyFiveCalendarSeconds) {
  const struct {
    int64_t seconds;
    // 1700000000 / 75 is 22666666 with 50 s left over, and the fraction is dropped.
    uint32_t epoch;
  } cases[] = {{0, 0}, {74, 0}, {75, 1}, {149, 1}, {150, 2}, {1700000000, 22666666}};
  for (const auto& c : cases) {
    EXPECT_EQ(ovMFPCookie::EpochOf(c.seconds), c.epoch) << c.seconds;
    gSeconds = c.seconds;
    EXPECT_EQ(ovMFPCookie::CurrentEpoch(), c.epoch) << c.seconds;
  }
}

TEST_F(MFPCookie, DigestOfEpochSecretAndAddressWithoutPort) {
  struct sockaddr_in initiator = V4("198.51.100.7", 40000);
  uint32_t epoch = 22666666;
  // 4 bytes of epoch, 16 of secret and 4 of IPv4 address. The epoch is copied in the machine's own
  // byte order, the address in network order, and port 40000 appears nowhere.
  uint8_t input[24];
  memcpy(input, &epoch, 4);
  memcpy(input + 4, mSecret, 16);
  memcpy(input + 20, &initiator.sin_addr, 4);
  uint8_t expected[MFP_DIGEST_SIZE];
  ovMFPTestCallback::Digest(input, sizeof input, expected);
  std::string cookie = CookieAt(1700000000, Raw(initiator), sizeof initiator);
  EXPECT_EQ(cookie, std::string(reinterpret_cast<char*>(expected), sizeof expected));

  struct sockaddr_in6 v6 = V6("2001:db8::7", 40000);
  // The same layout with a 16-byte address: 4 + 16 + 16.
  uint8_t input6[36];
  memcpy(input6, &epoch, 4);
  memcpy(input6 + 4, mSecret, 16);
  memcpy(input6 + 20, &v6.sin6_addr, 16);
  ovMFPTestCallback::Digest(input6, sizeof input6, expected);
  EXPECT_EQ(CookieAt(1700000000, Raw(v6), sizeof v6), std::string(reinterpret_cast<char*>(expected), 20));

  // Neither another family nor a short block makes a cookie.
  struct sockaddr_in other = initiator;
  other.sin_family = AF_UNIX;
  EXPECT_EQ(CookieAt(1700000000, Raw(other), sizeof other), "");
  // One byte less than a whole IPv4 socket address is refused.
  EXPECT_EQ(CookieAt(1700000000, Raw(initiator), sizeof initiator - 1), "");
}

TEST_F(MFPCookie, AcceptedForItsEpochAndTheNextFromTheSameHostOnly) {
  // Second 75010, ten seconds into epoch 1000. The cookie holds from 75000 to 75149: 74999 is
  // still epoch 999, and 75150 is epoch 1002, two later.
  const int64_t made = 75 * 1000 + 10;
  struct sockaddr_in initiator = V4("198.51.100.7", 40000);
  std::string cookie = CookieAt(made, Raw(initiator), sizeof initiator);
  ASSERT_EQ(cookie.size(), 20u);
  struct sockaddr_in natRebound = V4("198.51.100.7", 51234);
  struct sockaddr_in otherHost = V4("198.51.100.8", 40000);
  // The mapped form names the same host but puts 16 bytes into the digest instead of 4, so the
  // cookies differ.
  struct sockaddr_in6 v6 = V6("::ffff:198.51.100.7", 40000);
  const struct {
    const char* name;
    int64_t now;
    const struct sockaddr* address;
    socklen_t length;
    std::string cookie;
    bool accepted;
  } cases[] = {
      {"same epoch", made, Raw(initiator), sizeof initiator, cookie, true},
      {"last second of the epoch", 75 * 1001 - 1, Raw(initiator), sizeof initiator, cookie, true},
      {"previous epoch", 75 * 1001, Raw(initiator), sizeof initiator, cookie, true},
      {"end of the previous epoch", 75 * 1002 - 1, Raw(initiator), sizeof initiator, cookie, true},
      {"epoch before the previous", 75 * 1002, Raw(initiator), sizeof initiator, cookie, false},
      {"an epoch still to come", 75 * 1000 - 1, Raw(initiator), sizeof initiator, cookie, false},
      {"port changed by a NAT", made, Raw(natRebound), sizeof natRebound, cookie, true},
      {"replayed from another host", made, Raw(otherHost), sizeof otherHost, cookie, false},
      {"the same host as IPv6", made, Raw(v6), sizeof v6, cookie, false},
      {"19 bytes", made, Raw(initiator), sizeof initiator, cookie.substr(0, 19), false},
      {"21 bytes", made, Raw(initiator), sizeof initiator, cookie + "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gSeconds = c.now;
    EXPECT_EQ(Accepted(c.cookie, c.address, c.length), c.accepted);
  }
  // Another instance (another secret) accepts none of them.
  gSeconds = made;
  // One flipped bit in the secret is enough to make the digest different.
  mSecret[0] ^= 1;
  EXPECT_FALSE(Accepted(cookie, Raw(initiator), sizeof initiator));
}

TEST(MFPHelloLimiter, NeverHoldsBackAnInitiatorsOwnRepeats) {
  struct Schedule {
    const char* name;
    int initiators;  // from one host, each on its own port
    bool growing;    // the hello timer: 1.5 s, 3 s, 4.5 s ... apart
  };
  const Schedule schedules[] = {{"every 1.5 s", 1, false}, {"three at once every 1.5 s", 3, false},
                                {"the hello timer", 1, true}};
  for (const Schedule& s : schedules) {
    SCOPED_TRACE(s.name);
    ovMFPHelloLimiter limiter;
    // The clock wraps 7296 ms from here, at the fifth step of 1500 ms, where the value becomes
    // 204. A limiter comparing plain values instead of unsigned differences would fail there.
    uint32_t now = 4294960000u;  // across the wrap of the millisecond clock
    for (int i = 1; i <= 200; ++i) {
      for (int p = 0; p < s.initiators; ++p) {
        // The initiators differ only in port and therefore draw on the same address's allowance.
        struct sockaddr_in from = V4("203.0.113.5", uint16_t(40000 + p));
        EXPECT_TRUE(limiter.Allow(Raw(from), sizeof from, now)) << "hello " << i;
      }
      // The growing gaps run 3 s, 4.5 s and so on up to 12 s, then 1.5 s, and repeat.
      now += s.growing ? uint32_t(1500 * (i % 8 + 1)) : 1500u;
    }
  }
}

TEST(MFPHelloLimiter, BoundsAFloodPerAddressAndInTotal) {
  ovMFPHelloLimiter limiter;
  uint32_t now = 1000;
  struct sockaddr_in victim = V4("203.0.113.9", 53);
  for (uint32_t i = 0; i < ovMFPHelloLimiter::kAddressBurst; ++i) {
    struct sockaddr_in from = victim;
    from.sin_port = htons(uint16_t(1000 + i));  // another port is the same address
    EXPECT_TRUE(limiter.Allow(Raw(from), sizeof from, now)) << i;
  }
  EXPECT_FALSE(limiter.Allow(Raw(victim), sizeof victim, now));
  // One millisecond short of the interval is still refused, and the full interval lets one
  // through. The refused attempts in between do not push that moment back.
  EXPECT_FALSE(limiter.Allow(Raw(victim), sizeof victim, now + ovMFPHelloLimiter::kAddressIntervalMs - 1));
  EXPECT_TRUE(limiter.Allow(Raw(victim), sizeof victim, now + ovMFPHelloLimiter::kAddressIntervalMs));
  // Another address is not held back by the first.
  struct sockaddr_in6 other = V6("2001:db8::9", 53);
  EXPECT_TRUE(limiter.Allow(Raw(other), sizeof other, now + ovMFPHelloLimiter::kAddressIntervalMs));

  // Forged sources, each new: the total runs out after its burst.
  ovMFPHelloLimiter total;
  int allowed = 0;
  for (uint32_t i = 0; i < 2 * ovMFPHelloLimiter::kTotalBurst; ++i) {
    struct sockaddr_in from = {};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x0A000000u + i);
    allowed += total.Allow(Raw(from), sizeof from, now) ? 1 : 0;
  }
  EXPECT_EQ(allowed, int(ovMFPHelloLimiter::kTotalBurst));
  struct sockaddr_in fresh = V4("192.0.2.200", 1);
  // The shared allowance also binds an address not seen before, until one interval has passed.
  EXPECT_FALSE(total.Allow(Raw(fresh), sizeof fresh, now + ovMFPHelloLimiter::kTotalIntervalMs - 1));
  EXPECT_TRUE(total.Allow(Raw(fresh), sizeof fresh, now + ovMFPHelloLimiter::kTotalIntervalMs));

  struct sockaddr_in unix = victim;
  unix.sin_family = AF_UNIX;
  // Refused for the address itself: a family that is neither IPv4 nor IPv6, then no address at
  // all.
  EXPECT_FALSE(limiter.Allow(Raw(unix), sizeof unix, now + 100000));
  EXPECT_FALSE(limiter.Allow(nullptr, 0, now + 100000));
}

TEST(MFPHelloLimiter, RemembersABoundedNumberOfAddresses) {
  ovMFPHelloLimiter limiter;
  uint32_t now = 0;
  int allowed = 0;
  // Forged sources at the total's pace for longer than the table holds.
  for (uint32_t i = 0; i < 3 * ovMFPHelloLimiter::kMaxAddresses; ++i) {
    struct sockaddr_in from = {};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x0A000000u + i);
    allowed += limiter.Allow(Raw(from), sizeof from, now) ? 1 : 0;
    EXPECT_LE(limiter.Addresses(), ovMFPHelloLimiter::kMaxAddresses);
    now += ovMFPHelloLimiter::kTotalIntervalMs;
  }
  // Buckets that filled up again were forgotten to make room.
  EXPECT_EQ(allowed, int(3 * ovMFPHelloLimiter::kMaxAddresses));
  struct sockaddr_in repeat = V4("203.0.113.5", 40000);
  // After the flood an ordinary initiator repeating every 1.5 s is let through all 50 times.
  for (int i = 0; i < 50; ++i, now += 1500) EXPECT_TRUE(limiter.Allow(Raw(repeat), sizeof repeat, now));
}

}  // namespace
