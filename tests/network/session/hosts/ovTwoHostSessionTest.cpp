// Sessions between two real hosts: alice and bob, each an ovhost on its own
// profile with the test PKI, reach each other over direct TCP with TLS
// through their primed host information caches and talk through the
// session lab's namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SessionHosts.h"

namespace {

using ovtest::LabHost;
using ovtest::ParseStatuses;
using ovtest::SessionWorld;
using ovtest::StatusLine;

class TwoHostSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionWorld& world = SessionWorld::Get();
    ASSERT_TRUE(world.Ready()) << world.Error();
    const std::string aliceProfile = world.MakeProfile("alice", {});
    mBobProfile = world.MakeProfile("bob", {"alice"});
    ASSERT_FALSE(aliceProfile.empty() || mBobProfile.empty()) << world.Error();
    // Alice first: bob then falls back to the next port down.
    ASSERT_TRUE(mAlice.Start("alice", aliceProfile)) << mAlice.Error();
    ASSERT_TRUE(mBob.Start("bob", mBobProfile)) << mBob.Error();
    ASSERT_NE(mAlice.Port(), mBob.Port());
    mAliceId = world.UserId("alice");
    mBobId = world.UserId("bob");
    ASSERT_EQ(mAlice.UserId(), mAliceId);
    ASSERT_EQ(mBob.UserId(), mBobId);
    ASSERT_EQ(mAlice.Ask("prime " + mBobId + " " + std::to_string(mBob.Port())), "ok");
    ASSERT_EQ(mBob.Ask("prime " + mAliceId + " " + std::to_string(mAlice.Port())), "ok");
  }
  void TearDown() override {
    if (HasFailure()) {
      ADD_FAILURE() << "alice:\n" << mAlice.Log();
      ADD_FAILURE() << "bob:\n" << mBob.Log();
    }
  }
  // Alice's session with bob, open on both sides.
  void Connect() {
    EXPECT_EQ(mAlice.Ask("session " + mBobId), "ok " + mBobId + " " + mBobId + " " + mBobId);
    EXPECT_EQ(mBob.Ask("find " + mAliceId), "ok " + mAliceId + " " + mAliceId + " " + mAliceId);
  }

  LabHost mAlice, mBob;
  std::string mAliceId, mBobId, mBobProfile;
};

// The session is entered under each side's peer id, and each side's peer
// identification carries the other's certificate: the TLS handshake
// proved both ends, which only level 6 asks of the connecting side and
// only a client certificate gives the accepting side.
TEST_F(TwoHostSessions, AliceReachesBobAtLevelSixAndEachNamesTheOther) {
  // The sessions' road to bob (the context's Connect over the primed
  // cache) ends at level 6 on alice's side.
  EXPECT_EQ(mAlice.Ask("level " + mBobId), "ok 6");
  Connect();
  // One usable session per peer: asking again hands out the same one.
  EXPECT_EQ(mAlice.Ask("session " + mBobId), "ok " + mBobId + " " + mBobId + " " + mBobId);
  EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
  EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
}

// Bob's host runs under a descriptor limit when a crowd of strangers
// connects from many addresses: more connections than he has descriptors.
// At the usual limit of 1024, strangers that start a stream and say no
// more are held only up to the bound on unauthenticated connections, and
// bob lives. Under a limit below what recognition may hold, silent
// strangers make his accepts fail: he listens again after a wait instead
// of going under. Either way he answers meanwhile, and once they have left
// he still takes alice's session.
struct StrangerCrowd {
  const char* label;
  rlim_t limit;
  std::string hello;   // what each stranger sends, then nothing
  bool acceptsFail;    // bob must run out of descriptors
};

class DescriptorLimitedHost : public TwoHostSessions, public ::testing::WithParamInterface<StrangerCrowd> {
 protected:
  void SetUp() override {
#if defined(OV_UNDEFINED_SANITIZER)
  GTEST_SKIP() << "UBSan's vptr check opens a pipe for each object it meets first, which fails without descriptors";
#endif
    mBob.SetDescriptorLimit(GetParam().limit);
    TwoHostSessions::SetUp();
  }
};

TEST_P(DescriptorLimitedHost, StrangersBeyondTheDescriptorsLeaveTheHostServingAContact) {
  const StrangerCrowd& crowd = GetParam();
  // A host that went under must fail the test, not end it on a write to
  // its lab.
  signal(SIGPIPE, SIG_IGN);
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  const rlim_t wanted = 4096;
  if (own.rlim_cur < wanted) {
    if (own.rlim_max < wanted) GTEST_SKIP() << "this test needs 4096 descriptors, the hard limit is " << own.rlim_max;
    own.rlim_cur = wanted;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(mBob.Port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> strangers;
  auto failedAccepts = [&] { return mBob.Log().find("Accepting a connection failed") != std::string::npos; };
  for (int i = 0; i < 1100 && (i % 50 != 0 || !failedAccepts()); ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // Sixteen a source address, 127.0.0.2 and up.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + i / 16);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)), 0);
    timeval patience{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof(patience));
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
      close(fd);
      break;
    }
    if (!crowd.hello.empty()) send(fd, crowd.hello.data(), crowd.hello.size(), MSG_NOSIGNAL);
    strangers.push_back(fd);
  }
  if (crowd.acceptsFail) {
    EXPECT_TRUE(failedAccepts()) << "bob never ran out of descriptors, with " << strangers.size() << " strangers";
  }
  // Alive and answering while they are still there.
  EXPECT_EQ(mBob.Ask("hello").rfind("ok ", 0), 0u);
  for (int fd : strangers) close(fd);
  Connect();
  EXPECT_EQ(mBob.Ask("hello").rfind("ok ", 0), 0u);
}

// Recognition holds up to 256 silent connections, beyond bob's 18 or so
// of his own at 256.
INSTANTIATE_TEST_SUITE_P(Crowds, DescriptorLimitedHost,
                         ::testing::Values(StrangerCrowd{"UsualLimitStreamStarts", 1024, "<stream", false},
                                           StrangerCrowd{"LowLimitSilent", 256, "", true}),
                         [](const auto& aInfo) { return std::string(aInfo.param.label); });

TEST_F(TwoHostSessions, ThousandLevelThreePacketsArriveAndAnswerInOrder) {
  Connect();
  const unsigned kStatus = 0x00680042;  // a success code of bob's own
  ASSERT_EQ(mBob.Ask("answer 00680042 seen by bob"), "ok");
  ASSERT_EQ(mAlice.Ask("send " + mBobId + " 1000 3 32"), "ok");
  std::vector<std::string> received = mBob.Call("received 1000 60000");
  ASSERT_EQ(received.size(), 1001u) << received.at(0);
  for (unsigned i = 0; i < 1000; ++i) ASSERT_EQ(received[i + 1], std::to_string(i)) << "arrival " << i;
  std::vector<StatusLine> statuses = ParseStatuses(mAlice.Call("statuses 1000 60000"));
  ASSERT_EQ(statuses.size(), 1000u);
  for (unsigned i = 0; i < 1000; ++i) {
    ASSERT_EQ(statuses[i].seq, i) << "status " << i;
    ASSERT_EQ(statuses[i].status, kStatus) << "status " << i;
    ASSERT_EQ(statuses[i].message, "seen by bob " + std::to_string(i));
  }
  // A namespace bob serves nobody in is acknowledged as unknown, in its
  // place among the others, and the session goes on.
  ASSERT_EQ(mAlice.Ask("forget"), "ok");
  ASSERT_EQ(mAlice.Ask("send " + mBobId + " 1 3 0 urn:Ovelandi:Nobody"), "ok");
  ASSERT_EQ(mAlice.Ask("send " + mBobId + " 1 3 0"), "ok");
  statuses = ParseStatuses(mAlice.Call("statuses 2 60000"));
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].status, 0x86680001u);
  EXPECT_EQ(statuses[1].status, kStatus);
  EXPECT_EQ(statuses[1].message, "seen by bob 0");
  // A failure bob answers travels back the same way.
  ASSERT_EQ(mBob.Ask("answer 80004004 refused"), "ok");
  ASSERT_EQ(mAlice.Ask("forget"), "ok");
  ASSERT_EQ(mAlice.Ask("send " + mBobId + " 3 3 0"), "ok");
  statuses = ParseStatuses(mAlice.Call("statuses 3 60000"));
  ASSERT_EQ(statuses.size(), 3u);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(statuses[i].status, 0x80004004u);
    EXPECT_EQ(statuses[i].message, "refused " + std::to_string(i));
  }
  EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
  EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
}

// Alice signs a payload as her user; bob finds her certificate in his
// store under her id and checks the envelope's signature. A payload
// changed after signing fails the check and still names the certificate.
TEST_F(TwoHostSessions, APayloadSignedByAliceVerifiesAtBobAndAChangedOneDoesNot) {
  Connect();
  const std::string certificate = mAliceId + " " + mAliceId;
  struct Case {
    int changed;
    const char* status;
  } kCases[] = {{0, "00000000"}, {1, "80004004"}, {0, "00000000"}};
  size_t done = 0;
  for (const Case& c : kCases) {
    ASSERT_EQ(mAlice.Ask("sign " + mBobId + " " + std::to_string(c.changed)), "ok");
    std::vector<std::string> verified = mBob.Call("verified " + std::to_string(done + 1) + " 30000");
    ++done;
    ASSERT_EQ(verified.size(), done + 1) << verified.at(0);
    EXPECT_EQ(verified.back(), std::string(c.status) + " " + certificate) << "changed " << c.changed;
  }
  // Each envelope was taken and acknowledged with success.
  std::vector<StatusLine> statuses = ParseStatuses(mAlice.Call("statuses 3 30000"));
  ASSERT_EQ(statuses.size(), 3u);
  for (const StatusLine& s : statuses) EXPECT_EQ(s.status, 0u);
  EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
  EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
}

// Bob takes every packet and never answers; his host then dies. Alice's
// session closes with the connection and tells each pending packet once.
TEST_F(TwoHostSessions, KillingBobsHostEndsEachPendingPacketOnce) {
  Connect();
  ASSERT_EQ(mBob.Ask("hold"), "ok");
  const unsigned kPending = 200;
  ASSERT_EQ(mAlice.Ask("send " + mBobId + " " + std::to_string(kPending) + " 3 64"), "ok");
  ASSERT_EQ(mBob.Ask("count " + std::to_string(kPending) + " 60000"), "ok " + std::to_string(kPending));
  // Held: nothing has come back yet.
  ASSERT_EQ(mAlice.Ask("statuses 1 200"), "ok 0");
  mBob.Kill(SIGKILL);
  std::vector<StatusLine> statuses = ParseStatuses(mAlice.Call("statuses " + std::to_string(kPending) + " 60000"));
  ASSERT_EQ(statuses.size(), kPending);
  std::set<unsigned> seen;
  for (const StatusLine& s : statuses) {
    EXPECT_TRUE(s.status & 0x80000000u) << "packet " << s.seq << " ended with " << std::hex << s.status;
    // All of them with the one status the session closed with.
    EXPECT_EQ(s.status, statuses[0].status) << "packet " << s.seq;
    EXPECT_TRUE(seen.insert(s.seq).second) << "packet " << s.seq << " told twice";
  }
  // Nothing more arrives for them afterwards.
  EXPECT_EQ(mAlice.Call("statuses " + std::to_string(kPending + 1) + " 1000").at(0), "ok " + std::to_string(kPending));
  EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
}

// Packet channels between the two hosts: alice opens output channels to
// bob, whose lab accepts every channel of its channel namespace and takes
// their packets on a thread of its own through the asynchronous receive
// listener.
class TwoHostChannels : public TwoHostSessions {
 protected:
  // An output channel named aName to bob, calling the lab's channel service.
  void Open(const std::string& aName, bool aKeepOnline) {
    ASSERT_EQ(mAlice.Ask("open " + aName + " " + mBobId + " " + (aKeepOnline ? "1" : "0")), "ok");
    ASSERT_EQ(mAlice.Ask("call " + aName + " urn:Ovelandi:Test.Lab.Channel"), "ok");
  }
};

TEST_F(TwoHostChannels, HundredLevelThreePacketsArriveInOrderOnTheReceiveThreadAndAnswerInOrder) {
  Connect();
  const unsigned kCount = 100;
  ASSERT_EQ(mBob.Ask("answer 00680042 seen by bob"), "ok");
  Open("c", false);
  ASSERT_EQ(mAlice.Ask("csend c 0 " + std::to_string(kCount) + " 3"), "ok");
  std::vector<std::string> received = mBob.Call("creceived " + std::to_string(kCount) + " 60000");
  ASSERT_EQ(received.size(), kCount + 1) << received.at(0);
  for (unsigned i = 0; i < kCount; ++i) ASSERT_EQ(received[i + 1], std::to_string(i) + " own") << "arrival " << i;
  std::vector<StatusLine> statuses = ParseStatuses(mAlice.Call("statuses " + std::to_string(kCount) + " 60000"));
  ASSERT_EQ(statuses.size(), kCount);
  for (unsigned i = 0; i < kCount; ++i) {
    ASSERT_EQ(statuses[i].seq, i) << "status " << i;
    ASSERT_EQ(statuses[i].status, 0x00680042u) << "status " << i;
    ASSERT_EQ(statuses[i].message, "seen by bob " + std::to_string(i)) << "status " << i;
  }
  // One channel, accepted once; none of its packets reached the lab's
  // own namespace on the way.
  EXPECT_EQ(mBob.Ask("accepted"), "ok 1");
  EXPECT_EQ(mBob.Ask("count 1 0"), "ok 0");
  // A failure bob answers comes back on the channel the same way.
  ASSERT_EQ(mBob.Ask("answer 80004004 refused"), "ok");
  ASSERT_EQ(mAlice.Ask("forget"), "ok");
  ASSERT_EQ(mAlice.Ask("csend c 100 2 3"), "ok");
  statuses = ParseStatuses(mAlice.Call("statuses 2 60000"));
  ASSERT_EQ(statuses.size(), 2u);
  for (unsigned i = 0; i < 2; ++i) {
    EXPECT_EQ(statuses[i].seq, 100 + i);
    EXPECT_EQ(statuses[i].status, 0x80004004u);
    EXPECT_EQ(statuses[i].message, "refused " + std::to_string(100 + i));
  }
  ASSERT_EQ(mAlice.Ask("cclose c"), "ok");
  EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
  EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
}

// Bob's host dies and comes back on its profile, then opens a session to
// alice. Her keep-online channel follows the new session: its next Send
// connects again and calls bob's service again, which the new host
// accepts. The channel without keep online stays offline.
TEST_F(TwoHostChannels, AKeepOnlineChannelReconnectsOnBobsRestartedHostAndOneWithoutStaysOffline) {
  Connect();
  ASSERT_EQ(mBob.Ask("answer 00680042 first bob"), "ok");
  Open("keep", true);
  Open("plain", false);
  ASSERT_EQ(mAlice.Ask("csend keep 0 1 3"), "ok");
  ASSERT_EQ(mAlice.Ask("csend plain 100 1 3"), "ok");
  std::vector<StatusLine> statuses = ParseStatuses(mAlice.Call("statuses 2 60000"));
  ASSERT_EQ(statuses.size(), 2u);
  for (const StatusLine& s : statuses) EXPECT_EQ(s.status, 0x00680042u) << "packet " << s.seq;
  ASSERT_EQ(mBob.Ask("accepted"), "ok 2");

  mBob.Kill(SIGKILL);
  for (const char* channel : {"keep", "plain"})
    ASSERT_EQ(mAlice.Ask(std::string("cpeer ") + channel + " 86680005 60000"), "ok 86680005") << channel;
  // Offline: a packet without bit 16 is refused at once on both.
  ASSERT_EQ(mAlice.Ask("forget"), "ok");
  ASSERT_EQ(mAlice.Ask("csend plain 101 1 3"), "ok");
  statuses = ParseStatuses(mAlice.Call("statuses 1 60000"));
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].status, 0x86680005u);

  ASSERT_TRUE(mBob.Start("bob", mBobProfile)) << mBob.Error();
  ASSERT_EQ(mBob.Ask("prime " + mAliceId + " " + std::to_string(mAlice.Port())), "ok");
  ASSERT_EQ(mBob.Ask("answer 00680043 second bob"), "ok");
  ASSERT_EQ(mBob.Ask("session " + mAliceId), "ok " + mAliceId + " " + mAliceId + " " + mAliceId);
  ASSERT_EQ(mAlice.Ask("find " + mBobId), "ok " + mBobId + " " + mBobId + " " + mBobId);
  // The keep-online channel took bob's new session; the other did not.
  ASSERT_EQ(mAlice.Ask("cpeer keep 00000000 60000"), "ok 00000000");
  EXPECT_EQ(mAlice.Ask("cpeer plain 00000000 500"), "ok 86680005");

  ASSERT_EQ(mAlice.Ask("forget"), "ok");
  ASSERT_EQ(mAlice.Ask("csend keep 1 3 3"), "ok");
  statuses = ParseStatuses(mAlice.Call("statuses 3 60000"));
  ASSERT_EQ(statuses.size(), 3u);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(statuses[i].seq, 1 + i);
    EXPECT_EQ(statuses[i].status, 0x00680043u) << "packet " << statuses[i].seq;
    EXPECT_EQ(statuses[i].message, "second bob " + std::to_string(1 + i));
  }
  std::vector<std::string> received = mBob.Call("creceived 3 60000");
  EXPECT_EQ(received, (std::vector<std::string>{"ok 3", "1 own", "2 own", "3 own"}));
  EXPECT_EQ(mBob.Ask("accepted"), "ok 1") << "the Call was not issued again";

  ASSERT_EQ(mAlice.Ask("forget"), "ok");
  ASSERT_EQ(mAlice.Ask("csend plain 102 1 3"), "ok");
  statuses = ParseStatuses(mAlice.Call("statuses 1 60000"));
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].status, 0x86680005u);
  EXPECT_EQ(mBob.Call("creceived 4 500").at(0), "ok 3");
  EXPECT_EQ(mBob.Ask("accepted"), "ok 1");
  EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
  EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
}

// Multicast envelopes alice sends bob herself over their session at
// level 3, signed as her user.
class TwoHostMulticast : public TwoHostSessions {};

// Bob's multicast service checks each envelope's signature against alice's
// certificate in his profile, and only a payload whose signature verified
// is delivered, as from her. Each envelope is acknowledged only once it was
// checked: a Datagram with the outcome (a forged one with the check's
// failure), an Offline envelope once its payload was delivered, so a forged
// one is never acknowledged. A copy of an envelope delivered lately is not
// delivered again: a Datagram's copy is refused, an Offline one's is
// acknowledged as delivered already. The session goes on after each.
TEST_F(TwoHostMulticast, OnlyEnvelopesWhoseSignatureVerifiesAreDeliveredOnceEachAcknowledgedWithItsOutcome) {
  Connect();
  constexpr unsigned kFailed = 1;  // any failure
  constexpr unsigned kNone = 2;    // not acknowledged
  struct Case {
    const char* kind;
    unsigned seq;
    int forged;
    unsigned copies;
    std::vector<unsigned> statuses;  // per copy: a status, kFailed or kNone
  } kCases[] = {
      {"Datagram", 21, 0, 1, {0u}},
      {"Datagram", 22, 1, 1, {kFailed}},
      {"Offline", 23, 0, 1, {0u}},
      {"Offline", 24, 1, 1, {kNone}},
      {"Offline", 25, 0, 1, {0u}},
      {"Datagram", 26, 0, 2, {0u, 0x866A0002u}},
      {"Offline", 27, 0, 2, {0u, 0u}},
  };
  size_t sent = 0, delivered = 0, acknowledged = 0;
  for (const Case& c : kCases) {
    const std::string seq = std::to_string(c.seq);
    SCOPED_TRACE(std::string(c.kind) + " " + seq);
    ASSERT_EQ(mAlice.Ask("envelope " + mBobId + " " + c.kind + " " + seq + " " + std::to_string(c.forged) + " " +
                         std::to_string(c.copies)),
              "ok");
    sent += c.copies;
    std::vector<std::string> tapped = mBob.Call("tapped " + std::to_string(sent) + " 60000");
    ASSERT_EQ(tapped.size(), sent + 1) << "the envelope did not reach bob's multicast service";
    EXPECT_EQ(tapped.back(), std::string(c.kind) + " " + mBobId + " 3 " + mAliceId + " Lab " +
                                 std::to_string(c.seq + 1000 * c.forged));
    size_t answered = 0;
    for (unsigned status : c.statuses) answered += status != kNone;
    // What does not come is waited for long enough to see it would have.
    std::vector<StatusLine> statuses = ParseStatuses(
        mAlice.Call("statuses " + std::to_string(acknowledged + answered + (answered < c.copies)) +
                    (answered < c.copies ? " 2000" : " 60000")));
    ASSERT_EQ(statuses.size(), acknowledged + answered);
    size_t at = acknowledged;
    for (unsigned expected : c.statuses) {
      if (expected == kNone) continue;
      EXPECT_EQ(statuses[at].seq, c.seq);
      if (expected == kFailed) {
        EXPECT_TRUE(statuses[at].status & 0x80000000u) << std::hex << statuses[at].status;
      } else {
        EXPECT_EQ(statuses[at].status, expected) << std::hex << statuses[at].status;
      }
      ++at;
    }
    acknowledged += answered;
    // Delivered once when it verified, however many copies came.
    if (!c.forged) ++delivered;
    std::vector<std::string> received = mBob.Call("received " + std::to_string(delivered + 1) + " 1000");
    ASSERT_EQ(received.size(), delivered + 1) << received.at(0);
    if (!c.forged) {
      EXPECT_EQ(received.back(), seq);
    }
  }
  EXPECT_EQ(mBob.Call("senders 5 1000"),
            (std::vector<std::string>{"ok 5", mAliceId, mAliceId, mAliceId, mAliceId, mAliceId}));
  EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
  EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
}

// Multicast with a third host as the hub: carol's host, whose lab keeps a
// hub's offline store. Each host's multicast service is the one its peer
// start-up started; alice's sender signs as her user and bob and the hub
// check her signature against her certificate in their profiles.
class ThreeHostMulticast : public TwoHostSessions {
 protected:
  void SetUp() override {
    TwoHostSessions::SetUp();
    if (HasFatalFailure()) return;
    SessionWorld& world = SessionWorld::Get();
    const std::string hubProfile = world.MakeProfile("carol", {"alice"});
    ASSERT_FALSE(hubProfile.empty()) << world.Error();
    ASSERT_TRUE(mHub.Start("carol", hubProfile)) << mHub.Error();
    mHubId = world.UserId("carol");
    ASSERT_EQ(mHub.UserId(), mHubId);
    ASSERT_EQ(mAlice.Ask("prime " + mHubId + " " + std::to_string(mHub.Port())), "ok");
    Connect();
    EXPECT_EQ(mAlice.Ask("session " + mHubId), "ok " + mHubId + " " + mHubId + " " + mHubId);
    EXPECT_EQ(mHub.Ask("find " + mAliceId), "ok " + mAliceId + " " + mAliceId + " " + mAliceId);
  }
  void TearDown() override {
    if (HasFailure()) ADD_FAILURE() << "hub:\n" << mHub.Log();
    TwoHostSessions::TearDown();
  }
  void StopAll() {
    EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
    EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
    EXPECT_EQ(mHub.Stop(), 0) << mHub.Log();
  }
  // A user with no host of his own.
  std::string Other(const char* aName) const { return SessionWorld::Get().UserId(aName); }

  LabHost mHub;
  std::string mHubId;
};

// Bob has a session with alice: his envelope goes to him directly at
// level 0 and is not reported. Dave's and erin's (who have no host) go
// through the hub session at the sender's level, each with its own To,
// and each is reported. The hub knows both without a rendezvous server,
// so it has nowhere to send them on and answers that they cannot be
// reached.
TEST_F(ThreeHostMulticast, ADatagramGoesDirectlyToBobAndThroughTheHubToTheOthersEachWithItsOwnTo) {
  for (const char* other : {"dave", "erin"}) ASSERT_EQ(mHub.Ask("prime " + Other(other) + " 1"), "ok");
  ASSERT_EQ(mAlice.Ask("mcast " + mHubId + " 3 7 " + mBobId + " " + Other("dave") + " " + Other("erin")), "ok");
  const std::string from = " " + mAliceId + " Lab 7";
  EXPECT_EQ(mHub.Call("tapped 2 60000"), (std::vector<std::string>{"ok 2", "Datagram " + Other("dave") + " 3" + from,
                                                                   "Datagram " + Other("erin") + " 3" + from}));
  EXPECT_EQ(mBob.Call("tapped 1 60000"), (std::vector<std::string>{"ok 1", "Datagram " + mBobId + " -" + from}));
  // Delivered to bob's lab as from the signer, once her signature verified.
  EXPECT_EQ(mBob.Call("received 1 60000"), (std::vector<std::string>{"ok 1", "7"}));
  EXPECT_EQ(mBob.Call("senders 1 60000"), (std::vector<std::string>{"ok 1", mAliceId}));
  std::vector<StatusLine> statuses = ParseStatuses(mAlice.Call("statuses 2 60000"));
  ASSERT_EQ(statuses.size(), 2u);
  for (const StatusLine& s : statuses) {
    EXPECT_EQ(s.seq, 7u);
    EXPECT_EQ(s.status, 0x86680006u) << std::hex << s.status;
  }
  EXPECT_EQ(mAlice.Call("statuses 3 1000").at(0), "ok 2") << "the direct recipient was reported";
  // The hub took none for itself and stored none: a Datagram is now or never.
  EXPECT_EQ(mHub.Ask("count 1 0"), "ok 0");
  EXPECT_EQ(mHub.Ask("store 00000000"), "ok");
  EXPECT_EQ(mHub.Call("stored 1 200").at(0), "ok 0");
  StopAll();
}

// A Datagram for a peer the hub has no session with goes on to that
// peer's rendezvous server, over a session the hub opens, unless the hub
// is that server itself. Bob's multicast service gets dave's envelope
// and, being dave's server too, keeps it. Each envelope is acknowledged
// once the hub knows where it went: dave's as sent on, erin's as one that
// cannot be reached.
TEST_F(ThreeHostMulticast, TheHubForwardsADatagramToTheRendezvousServerOfItsRecipientUnlessThatIsTheHub) {
  ASSERT_EQ(mHub.Ask("prime " + mBobId + " " + std::to_string(mBob.Port())), "ok");
  ASSERT_EQ(mHub.Ask("prime " + Other("dave") + " 1 " + mBobId), "ok");
  ASSERT_EQ(mBob.Ask("prime " + Other("dave") + " 1 " + mBobId), "ok");
  ASSERT_EQ(mHub.Ask("prime " + Other("erin") + " 1 " + mHubId), "ok");
  struct Case {
    const char* to;
    unsigned seq;
    bool atBob;
    unsigned status;
  } kCases[] = {{"dave", 11, true, 0u}, {"erin", 12, false, 0x86680006u}, {"dave", 13, true, 0u}};
  size_t sent = 0, atBob = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.to);
    const std::string seq = std::to_string(c.seq);
    ASSERT_EQ(mAlice.Ask("mcast " + mHubId + " 3 " + seq + " " + Other(c.to)), "ok");
    ++sent;
    std::vector<std::string> atHub = mHub.Call("tapped " + std::to_string(sent) + " 60000");
    ASSERT_EQ(atHub.size(), sent + 1);
    EXPECT_EQ(atHub.back(), "Datagram " + Other(c.to) + " 3 " + mAliceId + " Lab " + seq);
    if (c.atBob) ++atBob;
    // Waits for a forwarded one; for one that stays, long enough to see
    // it would have come.
    std::vector<std::string> forwarded =
        mBob.Call("tapped " + std::to_string(atBob + (c.atBob ? 0 : 1)) + (c.atBob ? " 60000" : " 2000"));
    ASSERT_EQ(forwarded.size(), atBob + 1) << forwarded.at(0);
    if (c.atBob) {
      EXPECT_EQ(forwarded.back(), "Datagram " + Other(c.to) + " - " + mAliceId + " Lab " + seq);
    }
  }
  std::vector<StatusLine> statuses = ParseStatuses(mAlice.Call("statuses 3 60000"));
  ASSERT_EQ(statuses.size(), 3u);
  for (const StatusLine& s : statuses) {
    auto c = std::find_if(std::begin(kCases), std::end(kCases), [&](const Case& k) { return k.seq == s.seq; });
    ASSERT_NE(c, std::end(kCases)) << "packet " << s.seq;
    EXPECT_EQ(s.status, c->status) << "packet " << s.seq << std::hex << " " << s.status;
  }
  // Neither host took the envelopes for itself.
  EXPECT_EQ(mBob.Ask("count 1 0"), "ok 0");
  EXPECT_EQ(mHub.Ask("count 1 0"), "ok 0");
  StopAll();
}

// With bit 16 every recipient's envelope is an Offline one for the hub at
// level 3, bob's too although he has a session. The hub keeps those for
// others in its offline store, whose answer comes back to alice, and takes
// its own: delivered, then acknowledged.
TEST_F(ThreeHostMulticast, TheOfflineFlagSendsEveryEnvelopeToTheHubWhoseStoreKeepsThoseForOthers) {
  ASSERT_EQ(mHub.Ask("store 00680044"), "ok");
  ASSERT_EQ(mAlice.Ask("mcast " + mHubId + " 10003 9 " + mBobId + " " + Other("dave") + " " + mHubId), "ok");
  const std::string from = " 3 " + mAliceId + " Lab 9";
  EXPECT_EQ(mHub.Call("tapped 3 60000"),
            (std::vector<std::string>{"ok 3", "Offline " + mBobId + from, "Offline " + Other("dave") + from,
                                      "Offline " + mHubId + from}));
  EXPECT_EQ(mHub.Call("stored 2 60000"),
            (std::vector<std::string>{"ok 2", "Offline " + mBobId + " 9", "Offline " + Other("dave") + " 9"}));
  EXPECT_EQ(mHub.Call("received 1 60000"), (std::vector<std::string>{"ok 1", "9"}));
  EXPECT_EQ(mHub.Call("senders 1 60000"), (std::vector<std::string>{"ok 1", mAliceId}));
  std::vector<StatusLine> statuses = ParseStatuses(mAlice.Call("statuses 3 60000"));
  ASSERT_EQ(statuses.size(), 3u);
  size_t stored = 0, taken = 0;
  for (const StatusLine& s : statuses) {
    EXPECT_EQ(s.seq, 9u);
    stored += s.status == 0x00680044u;
    taken += s.status == 0u;
  }
  EXPECT_EQ(stored, 2u);
  EXPECT_EQ(taken, 1u);
  // Nothing went to bob directly.
  EXPECT_EQ(mBob.Call("tapped 1 500").at(0), "ok 0");
  EXPECT_EQ(mBob.Ask("count 1 0"), "ok 0");
  StopAll();
}

}  // namespace
