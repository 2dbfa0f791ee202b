// Engine instances on 127.0.0.1 with the test callback: creation and its
// threads, options, the local address, the id operations, destroy giving
// back every thread and descriptor, the clock thread's tick through the
// monotonic clock seam, and the network thread's receive path.
#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ovMFPTestAddresses.h"
#include "ovMFPTestCallback.h"
#include "p2p/mfp/engine/ovMFPChunks.h"
#include "p2p/mfp/engine/ovMFPCookie.h"
#include "p2p/mfp/engine/ovMFPHelloLimiter.h"
#include "p2p/mfp/engine/ovMFPInstance.h"
#include "p2p/mfp/engine/ovMFPPacket.h"
#include "p2p/mfp/engine/ovMFPProcess.h"
#include "p2p/mfp/objects/MObjClock.h"
#include "p2p/mfp/objects/MObjList.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Upper limit for waits that end as soon as the awaited event has happened, so only a failing run
// spends it.
constexpr int kWaitMs = 20000;

// Gives -1 when the directory cannot be opened. For /proc/self/fd the result includes the
// descriptor opendir itself holds; that adds the same one to every count, so differences between
// counts stay right.
int CountEntries(const char* aDirectory) {
  DIR* directory = opendir(aDirectory);
  if (!directory) return -1;
  int count = 0;
  while (struct dirent* entry = readdir(directory)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(directory);
  return count;
}

// The warm-up thread names itself so, which lets the counts leave it out even while it is still
// listed in /proc.
constexpr char kWarmUpName[] = "ov.warmup";
int CountThreads();

// The thread count of this process once it is aCount: a joined thread
// leaves /proc a moment after its join returns.
int TasksSettleAt(int aCount) {
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int count = CountThreads();
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // On a time-out the last count is returned, so the caller's comparison fails with the real
    // number instead of hanging. Only whole seconds are compared: a difference above 20 is reached
    // between 20 and 21 seconds after the start. The time comes straight from the system, so a
    // fake clock set by a test does not stretch it.
    if (count == aCount || now.tv_sec - start.tv_sec > kWaitMs / 1000) return count;
    sched_yield();
  }
}

// Thread ids of this process whose name is (or with aOthers: is not)
// aName, in one pass over /proc.
std::vector<pid_t> ThreadsNamed(const std::string& aName, bool aOthers = false) {
  std::vector<pid_t> ids;
  DIR* directory = opendir("/proc/self/task");
  // A directory that could not be opened ends the loop at once and gives an empty list.
  while (struct dirent* entry = directory ? readdir(directory) : nullptr) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    // A thread gone meanwhile has no name left to read.
    if (!comm && name.empty()) continue;
    // The second comparison works as an exclusive or: with aOthers false the matching names are
    // kept, with aOthers true the ones that differ.
    if ((name == aName) != aOthers) ids.push_back(pid_t(atoi(entry->d_name)));
  }
  if (directory) closedir(directory);
  return ids;
}

// Threads of this process but the warm-up one (which may still be leaving).
int CountThreads() { return int(ThreadsNamed(kWarmUpName, true).size()); }

// Destroys at the end of a test whatever Create made in it. The callback object is a member, so it
// outlives the instances that call it.
class MFPInstance : public ::testing::Test {
 protected:
  void TearDown() override {
    for (MFP_instance_h instance : mInstances) EXPECT_EQ(MFP_instance_destroy(instance), 0);
    // Emptying the list lets a test call TearDown itself; the framework's own call then finds
    // nothing left to destroy.
    mInstances.clear();
  }
  // Port 0 leaves the choice of a port to the system. A failed creation is passed on as null and
  // not listed, so TearDown does not see it.
  MFP_instance_h Create(uint16_t aPort = 0) {
    MFP_instance_h instance = MFP_instance_create(aPort, mCallback.Function(), mCallback.Context());
    if (instance) mInstances.push_back(instance);
    return instance;
  }
  // The name given here comes back as the certificate in the answer to a hello.
  ovMFPTestCallback mCallback{"alice"};
  std::vector<MFP_instance_h> mInstances;
};

// A sanitizer may start a thread of its own with the first thread made.
void WarmUpThreads() {
  // Joined at once: only the side effect of having started a first thread is wanted, before any
  // thread count is taken.
  std::thread([] { pthread_setname_np(pthread_self(), kWarmUpName); }).join();
}


// Three separate passes over /proc, not one snapshot, so the sum is only exact while no engine
// thread is starting or leaving.
size_t EngineThreads() {
  return ThreadsNamed("mfp.clock").size() + ThreadsNamed("mfp.network").size() +
         ThreadsNamed("mfp.maintenance").size();
}

TEST_F(MFPInstance, CreationStartsOneClockThreadAndTwoPerInstance) {
  WarmUpThreads();
  EXPECT_EQ(MFP_instance_create(0, nullptr, nullptr), nullptr);
  int start = CountThreads();
  ASSERT_NE(Create(), nullptr);
  // The clock thread is shared by the process. The first instance brings it plus its own network
  // and maintenance threads, 1 + 2 = 3; the second adds only its own two, which makes 5.
  EXPECT_EQ(TasksSettleAt(start + 3), start + 3);
  EXPECT_EQ(ThreadsNamed("mfp.clock").size(), 1u);
  ASSERT_NE(Create(), nullptr);
  EXPECT_EQ(TasksSettleAt(start + 5), start + 5);
  EXPECT_EQ(ThreadsNamed("mfp.clock").size(), 1u);
  EXPECT_EQ(ThreadsNamed("mfp.network").size(), 2u);
  EXPECT_EQ(ThreadsNamed("mfp.maintenance").size(), 2u);
  // Called by hand so that the counts after the last destroy can be checked inside the test.
  TearDown();
  EXPECT_EQ(TasksSettleAt(start), start);
  EXPECT_EQ(EngineThreads(), 0u);
  EXPECT_FALSE(ovMFPProcess::ClockRunning());
}

TEST_F(MFPInstance, OptionsExistOnlyAsTheInterfaceNamesThem) {
  MFP_instance_h instance = Create();
  ASSERT_NE(instance, nullptr);
  struct Case {
    int number;
    bool exists;
    intptr_t defaultValue;
  };
  const Case cases[] = {{0, true, 120000}, {1, true, 300000}, {2, true, 45000}, {3, true, 90000},
                        {4, false, 0},     {5, false, 0},     {6, false, 0},    {7, false, 0},
                        {8, true, 0},      {9, true, 0},      {10, false, 0},   {14, false, 0},
                        {-1, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // A value that is no default. It has to survive a refused read, which shows that the out
    // argument is written only on success.
    intptr_t value = -7;
    EXPECT_EQ(MFP_instance_get_option(instance, c.number, &value), c.exists ? 0 : -1);
    EXPECT_EQ(value, c.exists ? c.defaultValue : -7);
    // For the options that exist this gives 1234 to 1243, none of which is a default, so reading
    // it back proves that the write was stored.
    intptr_t next = 1234 + c.number;
    EXPECT_EQ(MFP_instance_set_option(instance, c.number, &next), c.exists ? 0 : -1);
    if (c.exists) {
      EXPECT_EQ(MFP_instance_get_option(instance, c.number, &value), 0);
      EXPECT_EQ(value, next);
    }
  }
  intptr_t value = 0;
  EXPECT_EQ(MFP_instance_get_option(nullptr, 0, &value), -1);
  EXPECT_EQ(MFP_instance_set_option(nullptr, 0, &value), -1);
  EXPECT_EQ(MFP_instance_get_option(instance, 0, nullptr), -1);
}

TEST_F(MFPInstance, LocalAddressIsConcreteWithTheInstancePort) {
  MFP_instance_h instance = Create();
  ASSERT_NE(instance, nullptr);
  EXPECT_NE(instance->localAddress.sin_port, 0);

  // The addresses this machine really has; the reported one has to be among them.
  std::vector<in_addr_t> interfaces;
  struct ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  for (struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // An interface may be listed without an address, so the pointer is checked before the family
    // is read.
    if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) {
      interfaces.push_back(reinterpret_cast<struct sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    }
  }
  freeifaddrs(list);

  // Routed towards the public address, and (broadcast: no route without
  // permission) falling back to the first interface address.
  struct in_addr broadcast;
  inet_pton(AF_INET, "255.255.255.255", &broadcast);
  // The public address belongs to the process, not to the instance, so it is put back after the
  // loop for the tests that follow.
  struct in_addr original = ovMFPProcess::PublicAddress();
  for (struct in_addr target : {original, broadcast}) {
    ovMFPProcess::SetPublicAddress(target);
    struct sockaddr_in address;
    socklen_t length = sizeof address;
    ASSERT_EQ(MFP_instance_local_address(instance, reinterpret_cast<struct sockaddr*>(&address), &length), 0);
    EXPECT_EQ(length, socklen_t(sizeof address));
    EXPECT_EQ(address.sin_family, AF_INET);
    // Both ports are in network byte order and are compared without conversion.
    EXPECT_EQ(address.sin_port, instance->localAddress.sin_port);
    EXPECT_NE(address.sin_addr.s_addr, htonl(INADDR_ANY));
    EXPECT_NE(std::find(interfaces.begin(), interfaces.end(), address.sin_addr.s_addr), interfaces.end());
  }
  ovMFPProcess::SetPublicAddress(original);

  struct sockaddr_in small;
  // One byte less than the address needs. The length is read as the room available before it is
  // written as the size used, so this call has to be refused.
  socklen_t tooShort = sizeof small - 1;
  EXPECT_EQ(MFP_instance_local_address(instance, reinterpret_cast<struct sockaddr*>(&small), &tooShort), -1);
  EXPECT_EQ(MFP_instance_local_address(nullptr, reinterpret_cast<struct sockaddr*>(&small), &tooShort), -1);
}

TEST_F(MFPInstance, BindsTheGivenPortAndRefusesATakenOne) {
  MFP_instance_h first = Create();
  ASSERT_NE(first, nullptr);
  uint16_t port = ovMFPPortOf(first);
  ASSERT_NE(port, 0);
  WarmUpThreads();
  // Both counts are taken while the first instance is alive, so any difference later comes from
  // the failed creation alone.
  int fds = CountEntries("/proc/self/fd");
  int tasks = CountThreads();
  EXPECT_EQ(Create(port), nullptr);
  // The failed creation gave back its socket and started no thread.
  EXPECT_EQ(CountEntries("/proc/self/fd"), fds);
  EXPECT_EQ(TasksSettleAt(tasks), tasks);
}

TEST_F(MFPInstance, RetainedIdsAtTheInterface) {
  MFP_instance_h instance = Create();
  ASSERT_NE(instance, nullptr);
  int object = 0;
  // Binds an object directly in the instance's table; the calls at the interface below then have
  // to act on the same entry.
  int id = instance->ids->Allocate(ovMFPIdTable::kFlow, &object);
  ASSERT_EQ(id, 0);
  struct Case {
    int id;
    int retain;
    int release;
  };
  // An id with neither object nor count cannot be retained; ids outside
  // 0-65535 are refused.
  const Case cases[] = {{1, -1, -1}, {-1, -1, -1}, {65536, -1, -1}, {70000, -1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(MFP_id_retain(instance, c.id), c.retain);
    EXPECT_EQ(MFP_id_release(instance, c.id), c.release);
  }
  EXPECT_EQ(MFP_id_retain(nullptr, id), -1);
  EXPECT_EQ(MFP_id_release(nullptr, id), -1);

  ASSERT_EQ(MFP_id_retain(instance, id), 0);
  ASSERT_EQ(instance->ids->Free(id, ovMFPIdTable::kFlow), 0);
  // Freed but retained: not handed out again.
  EXPECT_NE(instance->ids->Allocate(ovMFPIdTable::kPort, &object), id);
  // The count alone keeps the id retainable, and this raises it from 1 to 2. Two releases bring it
  // to 0, the third is refused, and the id is the lowest free one again.
  EXPECT_EQ(MFP_id_retain(instance, id), 0);
  EXPECT_EQ(MFP_id_release(instance, id), 0);
  EXPECT_EQ(MFP_id_release(instance, id), 0);
  EXPECT_EQ(MFP_id_release(instance, id), -1);
  EXPECT_EQ(instance->ids->Allocate(ovMFPIdTable::kPort, &object), id);
}

TEST(MFPInstanceLifetime, DestroyGivesBackThreadsDescriptorsAndKeys) {
  ovMFPTestCallback callback("alice");
  WarmUpThreads();
  int tasks = CountThreads();
  int fds = CountEntries("/proc/self/fd");
  ASSERT_GT(tasks, 0);
  // CountEntries reports failure as -1. Without this check two failed counts would compare equal
  // at the end and the test would pass without having looked.
  ASSERT_GT(fds, 0);
  // A thread or descriptor left behind per cycle would show up as a surplus of 1000, well clear of
  // any noise.
  for (int i = 0; i < 1000; ++i) {
    MFP_instance_h instance = MFP_instance_create(0, callback.Function(), callback.Context());
    ASSERT_NE(instance, nullptr) << "cycle " << i;
    ASSERT_EQ(MFP_instance_destroy(instance), 0);
  }
  EXPECT_EQ(TasksSettleAt(tasks), tasks);
  EXPECT_EQ(CountEntries("/proc/self/fd"), fds);
  EXPECT_EQ(EngineThreads(), 0u);
  // Session keys obtained through the callback have to be given back through it too.
  EXPECT_EQ(callback.LiveKeys(), 0);
  EXPECT_FALSE(ovMFPProcess::ClockRunning());
  EXPECT_EQ(MFP_instance_destroy(nullptr), -1);
}

TEST(MFPInstanceLifetime, DestroyRacesCreationOnOtherThreads) {
  ovMFPTestCallback callback("alice");
  WarmUpThreads();
  int tasks = CountThreads();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Four threads with 50 cycles each. The shared clock thread goes with the last live instance, so
  // creations on one thread meet the stopping of the clock on another. Failures are only counted
  // here and checked after the joins.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        MFP_instance_h instance = MFP_instance_create(0, callback.Function(), callback.Context());
        if (!instance || MFP_instance_destroy(instance) != 0) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(TasksSettleAt(tasks), tasks);
  EXPECT_EQ(EngineThreads(), 0u);
  EXPECT_FALSE(ovMFPProcess::ClockRunning());
}

// The clock seam: a fake monotonic clock, and a wall clock stepped back an
// hour that the engine's milliseconds must not follow.
std::atomic<uint32_t> gFakeMilliseconds{0};
// The engine's clock thread reads this while the test stores new times, hence the atomic.
uint32_t FakeMilliseconds(void*) { return gFakeMilliseconds.load(); }
void SteppedWallClock(void*, int64_t* aSeconds, int32_t* aMicroseconds) {
  *aSeconds = 1700000000 - 3600;
  *aMicroseconds = 0;
}

TEST_F(MFPInstance, ClockThreadTicksOnTheMonotonicClockAndGoesOnAfterTimeOuts) {
  // Time and both clocks are set before the instance is created, so the clock thread sees no real
  // time at all.
  gFakeMilliseconds = 123456;
  MObj_setMillisecondsClock(FakeMilliseconds, nullptr);
  MObj_setWallClock(SteppedWallClock, nullptr);
  ASSERT_NE(Create(), nullptr);
  // Nothing signals the clock: every cycle after the first begins with a
  // wait that timed out.
  for (uint32_t now : {123456u, 123471u, 4294967290u, 9u}) {
    gFakeMilliseconds = now;
    // Two ticks, not one: a tick already under way may have read the clock before the store above.
    // The second one is sure to have begun after it.
    ASSERT_TRUE(ovMFPProcess::WaitForTicks(ovMFPProcess::Ticks() + 2, kWaitMs));
    EXPECT_EQ(ovMFPProcess::Now(), now);
  }
  // The clocks are set for the whole process, so the fakes are taken out before other tests run.
  MObj_setWallClock(nullptr, nullptr);
  MObj_setMillisecondsClock(nullptr, nullptr);
}

// ---- Receiving --------------------------------------------------------

Bytes Chunk(uint8_t aType, uint8_t aFlags, Bytes aPayload = {}) {
  // Four header bytes, type, flags and the payload length with its high byte first, then the
  // payload. A 16-byte nonce with type 0x70 and flags 0x81 becomes 70 81 00 10 and the 16 bytes,
  // 20 in all.
  Bytes chunk = {aType, aFlags, uint8_t(aPayload.size() >> 8), uint8_t(aPayload.size())};
  chunk.insert(chunk.end(), aPayload.begin(), aPayload.end());
  return chunk;
}

// Sets a plain UDP socket and a session key of the test's own beside the instance, so a test can
// seal datagrams for it and open its answers. Datagram builds one, Deliver sends it and waits for
// the receive counters to move.
class MFPReceive : public MFPInstance {
 protected:
  void SetUp() override {
    mInstance = Create();
    ASSERT_NE(mInstance, nullptr);
    MFP_defaultSessionKey_params key = {};
    // Asks the callback directly, without the engine, so this key is the fixture's to give back in
    // TearDown.
    ASSERT_EQ(ovMFPTestCallback::Dispatch(MFP_selector_defaultSessionKey, &key, mCallback.Context()), 0);
    mKey = key.outSessionKey;
    // The socket is not bound. The first send gives it a port, but its own address stays the
    // wildcard, which is why tests that need the sender's address fill in the loopback one after
    // getsockname.
    mSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(mSocket, 0);
    mTarget.sin_family = AF_INET;
    mTarget.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    mTarget.sin_port = htons(ovMFPPortOf(mInstance));
  }
  void TearDown() override {
    // Still -1 when SetUp stopped before the socket was made.
    if (mSocket >= 0) close(mSocket);
    MFPInstance::TearDown();
    MFP_disposeSessionKey_params dispose = {mKey};
    ovMFPTestCallback::Dispatch(MFP_selector_disposeSessionKey, &dispose, mCallback.Context());
  }
  // A sealed datagram for session aSessionId with the given header flags.
  Bytes Datagram(uint32_t aSessionId, uint16_t aFlags, std::initializer_list<Bytes> aChunks) {
    Bytes body(ovMFPPacket::kHeaderSize);
    ovMFPPacket::WriteHeader(body.data(), aFlags, 0x1234, 0x5678);
    // The chunks are copied in as they come, unchecked, which is what lets the tests send
    // malformed ones.
    for (const Bytes& chunk : aChunks) body.insert(body.end(), chunk.begin(), chunk.end());
    size_t capacity = ovMFPPacket::kHeaderSize + ovMFPPacket::kAnonymousCapacity;
    // The used length is noted before the buffer is widened to its full capacity, because Seal is
    // told both.
    size_t length = body.size();
    body.resize(capacity);
    Bytes datagram(ovMFPPacket::kTagSize + ovMFPPacket::kMaxCipher);
    int sealed = ovMFPPacket::Seal(mCallback.Function(), mCallback.Context(), mKey, aSessionId, body.data(), length,
                                   capacity, datagram.data(), datagram.size());
    EXPECT_GT(sealed, 0);
    // A failed sealing gives an empty datagram along with the failed expectation above; a negative
    // result must not reach the size conversion.
    datagram.resize(size_t(sealed > 0 ? sealed : 0));
    return datagram;
  }
  // Sends the datagram and waits until the network thread is done with it.
  ovMFPReceiveStats Deliver(const Bytes& aDatagram) {
    // Read before sending: the network thread may be done with the datagram before sendto returns,
    // and a later reading would wait for one too many. It also means that only one datagram may be
    // under way at a time.
    uint64_t before = ovMFPInstance_receiveStats(mInstance).datagrams;
    EXPECT_EQ(sendto(mSocket, aDatagram.data(), aDatagram.size(), 0, reinterpret_cast<struct sockaddr*>(&mTarget),
                     sizeof mTarget),
              ssize_t(aDatagram.size()));
    EXPECT_TRUE(ovMFPInstance_waitDatagrams(mInstance, before + 1, kWaitMs));
    return ovMFPInstance_receiveStats(mInstance);
  }

  MFP_instance_h mInstance = nullptr;
  MFP_session_key_h mKey = nullptr;
  int mSocket = -1;
  struct sockaddr_in mTarget = {};
};

constexpr uint16_t kHandshake = ovMFPPacket::kFlagHandshake;
// The responder echoes these 16 bytes, so an answer can be matched to its hello.
const Bytes kNonce(16, 0x4E);

TEST_F(MFPReceive, DatagramsAreOpenedCheckedAndWalked) {
  using Field = uint64_t ovMFPReceiveStats::*;
  Bytes flipped = Datagram(0, kHandshake, {Chunk(0x70, 0x81, kNonce)});
  flipped.back() ^= 0x01;  // the identity cipher: the checksum no longer matches
  Bytes lightWeight = {0x00, 0x01, 0x00, 0x02, 'h', 'i'};
  // outcome points at the one counter that the datagram has to raise.
  struct Case {
    const char* name;
    Bytes datagram;
    Field outcome;
    int chunkType;  // counted as awaiting sessions, or -1
  };
  // The flag bit 0x80 marks the last chunk, so 0x01 in place of 0x81 leaves the walk without an
  // end. Its chunk is still counted, because chunks are handled before the missing end is noticed.
  // The case that runs past the body announces 0x1000 = 4096 payload bytes and brings 3.
  const Case cases[] = {
      {"11 bytes", Bytes(11, 0), &ovMFPReceiveStats::tooShort, -1},
      {"tag of no session", Datagram(0x12345678, 0, {Chunk(0x01, 0x80)}), &ovMFPReceiveStats::unknownSession, -1},
      {"checksum wrong", flipped, &ovMFPReceiveStats::unopened, -1},
      {"initiator hello", Datagram(0, kHandshake, {Chunk(0x70, 0x81, kNonce)}), &ovMFPReceiveStats::complete, -1},
      {"reserved handshake form", Datagram(0, kHandshake, {Chunk(0xFE, 0x81, Bytes(6, 0))}),
       &ovMFPReceiveStats::complete, 0xFE},
      // Taken by the light-weight ports (none is open on port 2).
      {"light-weight datagram", Datagram(0, 0, {Chunk(0x03, 0x80, lightWeight)}), &ovMFPReceiveStats::complete,
       -1},
      {"hello without the handshake flag", Datagram(0, 0, {Chunk(0x70, 0x81, kNonce)}), &ovMFPReceiveStats::refused,
       -1},
      {"data on the anonymous session", Datagram(0, 0, {Chunk(0x02, 0x80, Bytes(12, 0))}),
       &ovMFPReceiveStats::refused, -1},
      {"responder keying on the anonymous session", Datagram(0, kHandshake, {Chunk(0xF2, 0x80, Bytes(8, 0))}),
       &ovMFPReceiveStats::refused, -1},
      {"no chunk marked last", Datagram(0, kHandshake, {Chunk(0xFE, 0x01, Bytes(6, 0))}),
       &ovMFPReceiveStats::malformed, 0xFE},
      {"payload past the body", Datagram(0, kHandshake, {Bytes{0x70, 0x81, 0x10, 0x00, 1, 2, 3}}),
       &ovMFPReceiveStats::malformed, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ovMFPReceiveStats before = ovMFPInstance_receiveStats(mInstance);
    ovMFPReceiveStats after = Deliver(c.datagram);
    EXPECT_EQ(after.*c.outcome, before.*c.outcome + 1);
    // Each datagram ends in exactly one outcome, so the seven counters add up to the total. A new
    // outcome has to be added to this sum as well.
    uint64_t outcomes = after.tooShort + after.unknownSession + after.unopened + after.ownRole + after.malformed +
                        after.refused + after.complete;
    EXPECT_EQ(outcomes, after.datagrams);
    // Comparing all 256 types also catches a chunk that was counted under the wrong one.
    for (int type = 0; type < 256; ++type) {
      EXPECT_EQ(after.chunksAwaitingSessions[type],
                before.chunksAwaitingSessions[type] + (type == c.chunkType ? 1 : 0))
          << "type " << type;
    }
  }
}

TEST_F(MFPReceive, LargestDatagramFitsTheBuffer) {
  // A hello and a reserved handshake form that fill the anonymous
  // session's capacity.
  Bytes form(ovMFPPacket::kAnonymousCapacity - 4 - (4 + 16), 0);
  // The hello takes 4 + 16 bytes and the second chunk 4 plus its payload, which together is
  // exactly kAnonymousCapacity. The hello lacks the 0x80 bit, so the walk has to go on to the
  // chunk behind it.
  Bytes datagram = Datagram(0, kHandshake, {Chunk(0x70, 0x01, kNonce), Chunk(0xFE, 0x80, form)});
  EXPECT_EQ(datagram.size(), ovMFPPacket::kTagSize + ovMFPPacket::kHeaderSize + ovMFPPacket::kAnonymousCapacity);
  ovMFPReceiveStats after = Deliver(datagram);
  // Each test has a fresh instance, so the counters start from 0 and can be compared with plain
  // numbers.
  EXPECT_EQ(after.complete, 1u);
  EXPECT_EQ(after.hellosAnswered, 1u);
  EXPECT_EQ(after.chunksAwaitingSessions[0xFE], 1u);
}

TEST_F(MFPReceive, RebindMovesTheSocketToTheNewPort) {
  uint16_t oldPort = ovMFPPortOf(mInstance);
  int fds = CountEntries("/proc/self/fd");
  EXPECT_EQ(MFP_instance_rebind(nullptr, 0), -1);
  ASSERT_EQ(MFP_instance_rebind(mInstance, 0), 0);
  uint16_t newPort = ovMFPPortOf(mInstance);
  EXPECT_NE(newPort, oldPort);
  // The old descriptor has to be gone once the new socket is in place, or the count would be one
  // higher.
  EXPECT_EQ(CountEntries("/proc/self/fd"), fds);
  // The port taken by another socket is refused and nothing changes.
  int other = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in any = {};
  any.sin_family = AF_INET;
  socklen_t length = sizeof any;
  // Address and port are zero, so the system picks a free port; getsockname then tells which one
  // to ask the instance for.
  ASSERT_EQ(bind(other, reinterpret_cast<struct sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(getsockname(other, reinterpret_cast<struct sockaddr*>(&any), &length), 0);
  EXPECT_EQ(MFP_instance_rebind(mInstance, ntohs(any.sin_port)), -1);
  close(other);
  EXPECT_EQ(ovMFPPortOf(mInstance), newPort);

  // The fixture still aims at the old port. A delivery to the new one shows that the network
  // thread moved with the socket and that the refused rebind did not disturb it.
  mTarget.sin_port = htons(newPort);
  Bytes hello = Datagram(0, kHandshake, {Chunk(0x70, 0x81, kNonce)});
  uint64_t complete = ovMFPInstance_receiveStats(mInstance).complete;
  EXPECT_EQ(Deliver(hello).complete, complete + 1);
}

std::atomic<uint32_t> gFrozenMilliseconds{0};
// Time stands still until a test moves it, so a limit that recovers with time gains nothing during
// a flood, however slowly the test runs.
uint32_t FrozenMilliseconds(void*) { return gFrozenMilliseconds.load(); }
void FixedWallClock(void*, int64_t* aSeconds, int32_t* aMicroseconds) {
  *aSeconds = 1700000000;
  *aMicroseconds = 0;
}

// The next datagram that reaches the test socket, or nothing after the
// wait.
Bytes ReceiveFrom(int aSocket, int aTimeoutMs) {
  struct pollfd ready = {aSocket, POLLIN, 0};
  // A time-out, a failed poll and an empty datagram all give the same empty result. With a timeout
  // of 0 this only asks whether something has already arrived.
  if (poll(&ready, 1, aTimeoutMs) != 1) return {};
  Bytes datagram(ovMFPPacket::kReceiveBuffer);
  ssize_t length = recv(aSocket, datagram.data(), datagram.size(), MSG_DONTWAIT);
  datagram.resize(size_t(length > 0 ? length : 0));
  return datagram;
}

TEST_F(MFPReceive, InitiatorHelloIsAnsweredWithCookieAndCertificateAndNoState) {
  // A fixed wall clock keeps the cookie's epoch the same between its making and the check at the
  // end of the test.
  MObj_setWallClock(FixedWallClock, nullptr);
  ovMFPReceiveStats after = Deliver(Datagram(0, kHandshake, {Chunk(0x70, 0x81, kNonce)}));
  EXPECT_EQ(after.hellosAnswered, 1u);
  Bytes answer = ReceiveFrom(mSocket, kWaitMs);
  ASSERT_GT(answer.size(), ovMFPPacket::kTagSize + ovMFPPacket::kHeaderSize);

  // Starts at 1 so that the 0 expected below has to come from the answer itself.
  uint32_t sessionId = 1;
  ASSERT_TRUE(ovMFPPacket::SessionIdOf(answer.data(), answer.size(), &sessionId));
  EXPECT_EQ(sessionId, 0u);
  Bytes body(ovMFPPacket::kReceiveBuffer);
  // The answer belongs to the anonymous session, so the fixture's default session key opens it.
  int length = ovMFPPacket::Open(mCallback.Function(), mCallback.Context(), mKey, answer.data(), answer.size(),
                                 body.data(), body.size());
  ASSERT_GT(length, int(ovMFPPacket::kHeaderSize));
  ovMFPPacket::Header header;
  ASSERT_TRUE(ovMFPPacket::ReadHeader(body.data(), size_t(length), &header));
  EXPECT_EQ(header.flags, ovMFPPacket::kFlagHandshake);
  ovMFPChunks::Chunk chunk;
  ASSERT_TRUE(ovMFPChunks::ReadChunk(body.data() + ovMFPPacket::kHeaderSize, size_t(length) - ovMFPPacket::kHeaderSize,
                                     &chunk));
  EXPECT_EQ(chunk.type, 0xF0);
  // The bit 0x80 marks the last chunk: the answer holds this one and nothing behind it.
  EXPECT_EQ(chunk.flags, 0x81);
  ovMFPChunks::ResponderHello hello;
  ASSERT_TRUE(ovMFPChunks::DecodeResponderHello(chunk.payload, chunk.length, &hello));
  EXPECT_EQ(Bytes(hello.echo.data, hello.echo.data + hello.echo.length), kNonce);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(hello.certificate.data), hello.certificate.length), "alice");

  // The cookie names the sender's address (not its port) and this epoch.
  struct sockaddr_in self;
  socklen_t selfLength = sizeof self;
  ASSERT_EQ(getsockname(mSocket, reinterpret_cast<struct sockaddr*>(&self), &selfLength), 0);
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  self.sin_port = htons(1);
  EXPECT_TRUE(ovMFPCookie::Check(mCallback.Function(), mCallback.Context(), mInstance->secret, hello.cookie.data,
                                 hello.cookie.length, reinterpret_cast<struct sockaddr*>(&self), sizeof self));
  // Differs from the address accepted above only in its last byte, so a refusal can only come from
  // the address.
  struct sockaddr_in elsewhere = self;
  inet_pton(AF_INET, "127.0.0.2", &elsewhere.sin_addr);
  EXPECT_FALSE(ovMFPCookie::Check(mCallback.Function(), mCallback.Context(), mInstance->secret, hello.cookie.data,
                                  hello.cookie.length, reinterpret_cast<struct sockaddr*>(&elsewhere),
                                  sizeof elsewhere));
  // Nothing was stored: the anonymous session is still the only one.
  EXPECT_EQ(MObjList_count(mInstance->sessions), 1);
  MObj_setWallClock(nullptr, nullptr);
}

TEST_F(MFPReceive, HelloFloodFromOneAddressGetsFewAnswers) {
  gFrozenMilliseconds = 50000;
  MObj_setMillisecondsClock(FrozenMilliseconds, nullptr);
  const int flood = 20;
  // The first kAddressBurst hellos are answered and the rest of the 20 are limited. The burst has
  // to stay below the flood size, or nothing would be limited.
  const int answered = int(ovMFPHelloLimiter::kAddressBurst);
  Bytes hello = Datagram(0, kHandshake, {Chunk(0x70, 0x81, kNonce)});
  for (int i = 0; i < flood; ++i) {
    ASSERT_EQ(sendto(mSocket, hello.data(), hello.size(), 0, reinterpret_cast<struct sockaddr*>(&mTarget),
                     sizeof mTarget),
              ssize_t(hello.size()));
  }
  // Receiving and sending are counted separately, so both are awaited before the counters are
  // compared: first that all hellos were taken in, then that the answers went out.
  ASSERT_TRUE(ovMFPInstance_waitDatagrams(mInstance, flood, kWaitMs));
  ASSERT_TRUE(ovMFPInstance_waitPacketsSent(mInstance, uint64_t(answered), kWaitMs));
  ovMFPReceiveStats stats = ovMFPInstance_receiveStats(mInstance);
  EXPECT_EQ(stats.hellosAnswered, uint64_t(answered));
  EXPECT_EQ(stats.hellosLimited, uint64_t(flood - answered));
  EXPECT_EQ(stats.packetsSent, uint64_t(answered));
  for (int i = 0; i < answered; ++i) EXPECT_FALSE(ReceiveFrom(mSocket, kWaitMs).empty()) << i;
  // Loopback delivers during the send: nothing more is on its way.
  EXPECT_TRUE(ReceiveFrom(mSocket, 0).empty());

  // The mediated form is bound by the same limit.
  struct sockaddr_in self;
  socklen_t selfLength = sizeof self;
  ASSERT_EQ(getsockname(mSocket, reinterpret_cast<struct sockaddr*>(&self), &selfLength), 0);
  // The limit goes by address, so this has to be the one the flood came from. The port from
  // getsockname is kept, since the answer further down must reach this socket.
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Handed in directly rather than through the socket, yet it draws on the same spent allowance
  // and adds one to the limited hellos.
  MFP_hello_send(mInstance, 1, int(kNonce.size()), kNonce.data(), reinterpret_cast<struct sockaddr*>(&self),
                 sizeof self);
  EXPECT_EQ(ovMFPInstance_receiveStats(mInstance).hellosLimited, uint64_t(flood - answered + 1));

  // An initiator's next repeat, 1.5 s on, is answered again.
  gFrozenMilliseconds = 50000 + 1500;
  // The same call as before with only the time changed, so the 1500 ms alone account for the
  // answer.
  MFP_hello_send(mInstance, 1, int(kNonce.size()), kNonce.data(), reinterpret_cast<struct sockaddr*>(&self),
                 sizeof self);
  EXPECT_EQ(ovMFPInstance_receiveStats(mInstance).hellosAnswered, uint64_t(answered + 1));
  EXPECT_FALSE(ReceiveFrom(mSocket, kWaitMs).empty());
  MObj_setMillisecondsClock(nullptr, nullptr);
}

// Does nothing, but has to be installed: without a handler SIGUSR1 would end the process.
void NoteSignal(int) {}

TEST_F(MFPReceive, NetworkThreadGoesOnAfterASignalCutsItsWaitShort) {
  struct sigaction action = {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: select returns EINTR
  struct sigaction previous;
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  Bytes hello = Datagram(0, kHandshake, {Chunk(0x70, 0x81, kNonce)});
  std::vector<pid_t> network = ThreadsNamed("mfp.network");
  // The signal goes to the first id in the list, so there must be just one network thread for it
  // to be the right one.
  ASSERT_EQ(network.size(), 1u);
  // Repeated because a signal can also land while the thread is outside its wait, where it
  // interrupts nothing.
  for (int i = 0; i < 20; ++i) {
    // tgkill aims at one thread; a signal sent to the whole process could be taken by any of them.
    ASSERT_EQ(syscall(SYS_tgkill, getpid(), network[0], SIGUSR1), 0);
    // If the loop ended on the interrupted wait, this datagram would go unread and Deliver would
    // time out.
    ovMFPReceiveStats after = Deliver(hello);
    EXPECT_EQ(after.complete, uint64_t(i + 1));
  }
  sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
