// Sessions between two real hosts: alice and bob, each an ovhost on its own
// profile with the test PKI, reach each other over direct TCP with TLS
// through their primed host information caches and talk through the
// session lab's namespace.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "SessionHosts.h"

namespace {

using ovtest::LabHost;
using ovtest::SessionWorld;

struct StatusLine {
  unsigned seq = 0;
  unsigned status = 0;
  std::string message;
};

std::vector<StatusLine> ParseStatuses(const std::vector<std::string>& aLines) {
  std::vector<StatusLine> statuses;
  for (size_t i = 1; i < aLines.size(); ++i) {
    std::istringstream in(aLines[i]);
    StatusLine s;
    std::string hex;
    in >> s.seq >> hex;
    s.status = unsigned(strtoul(hex.c_str(), nullptr, 16));
    std::getline(in >> std::ws, s.message);
    statuses.push_back(s);
  }
  return statuses;
}

class TwoHostSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionWorld& world = SessionWorld::Get();
    ASSERT_TRUE(world.Ready()) << world.Error();
    const std::string aliceProfile = world.MakeProfile("alice", {});
    const std::string bobProfile = world.MakeProfile("bob", {"alice"});
    ASSERT_FALSE(aliceProfile.empty() || bobProfile.empty()) << world.Error();
    // Alice first: bob then falls back to the next port down.
    ASSERT_TRUE(mAlice.Start("alice", aliceProfile)) << mAlice.Error();
    ASSERT_TRUE(mBob.Start("bob", bobProfile)) << mBob.Error();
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
  std::string mAliceId, mBobId;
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

}  // namespace
