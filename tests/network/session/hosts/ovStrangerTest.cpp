// Real hosts and a stranger: alice's and bob's ovhost processes (the
// session lab drives them) and /usr/bin/python3 with carol's certificate of
// the test PKI, who has no host of her own and talks to bob's shared port
// by hand, as a hostile peer would.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SessionHosts.h"
#include "SessionLabProtocol.h"
#include "TlsTestSupport.h"
#include "ovIMulticastSender.h"
#include "ovIPacketChannelService.h"
#include "ovNetworkErrors.h"

namespace {

using ovtest::LabHost;
using ovtest::ParseStatuses;
using ovtest::SessionWorld;
using ovtest::StatusLine;

std::vector<std::string> Values(const std::string& aOutput, const std::string& aKey) {
  std::vector<std::string> found;
  std::istringstream lines(aOutput);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(aKey + "=", 0) == 0) found.push_back(line.substr(aKey.size() + 1));
  }
  return found;
}

std::string Value(const std::string& aOutput, const std::string& aKey) {
  std::vector<std::string> found = Values(aOutput, aKey);
  return found.empty() ? "" : found.back();
}

// The stranger's run: its script, its case, its output.
class Stranger {
 public:
  Stranger(const LabHost& aHost, const std::string& aUser, const std::string& aCase,
           const std::vector<std::string>& aArguments = {}) {
    const std::string pki = SessionWorld::Get().Pki();
    const std::string name = aCase + "-" + std::to_string(++sRuns);
    mGo = pki + "/go-" + name;
    std::string command = "/usr/bin/python3 " OV_STRANGER_PEER " 127.0.0.1 " + std::to_string(aHost.Port()) + " " +
                          pki + " " + aUser + " " + aCase + " " + mGo;
    for (const std::string& argument : aArguments) command += " '" + argument + "'";
    mPeer.Start(command, pki + "/stranger-" + name + ".out");
  }
  std::string Output() const { return mPeer.Output(); }
  // Waits until it printed aKey; false once it ran past its own time-outs.
  bool WaitFor(const std::string& aKey) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!Value(Output(), aKey).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  int End() { return mPeer.Wait(180); }
  void Go() { std::ofstream(mGo) << "go"; }

 private:
  static inline int sRuns = 0;
  ovtest::Peer mPeer;
  std::string mGo;
};

class Strangers : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionWorld& world = SessionWorld::Get();
    ASSERT_TRUE(world.Ready()) << world.Error();
    const std::string aliceProfile = world.MakeProfile("alice", {});
    const std::string bobProfile = world.MakeProfile("bob", {"alice"});
    ASSERT_FALSE(aliceProfile.empty() || bobProfile.empty()) << world.Error();
    ASSERT_TRUE(mAlice.Start("alice", aliceProfile)) << mAlice.Error();
    ASSERT_TRUE(mBob.Start("bob", bobProfile)) << mBob.Error();
    mAliceId = world.UserId("alice");
    mBobId = world.UserId("bob");
    ASSERT_EQ(mAlice.Ask("prime " + mBobId + " " + std::to_string(mBob.Port())), "ok");
    ASSERT_EQ(mBob.Ask("prime " + mAliceId + " " + std::to_string(mAlice.Port())), "ok");
    ASSERT_EQ(mAlice.Ask("session " + mBobId), "ok " + mBobId + " " + mBobId + " " + mBobId);
    ASSERT_EQ(mBob.Ask("find " + mAliceId), "ok " + mAliceId + " " + mAliceId + " " + mAliceId);
  }
  void TearDown() override {
    if (HasFailure()) {
      ADD_FAILURE() << "alice:\n" << mAlice.Log();
      ADD_FAILURE() << "bob:\n" << mBob.Log();
    }
  }
  void StopBoth() {
    EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
    EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
  }

  LabHost mAlice, mBob;
  std::string mAliceId, mBobId;
};

// One start tag of 100,000 attributes (about 965 KB) at bob: his stream
// with the stranger ends at the attribute bound, long before the tag does,
// and alice's packets are answered in their usual time meanwhile, though
// all streams parse on bob's one socket thread.
TEST_F(Strangers, AStartTagOfAHundredThousandAttributesEndsItsStreamAloneAndAliceIsAnsweredMeanwhile) {
  Stranger carol(mBob, "carol", "flood", {"100000"});
  ASSERT_TRUE(carol.WaitFor("ready")) << carol.Output();
  carol.Go();
  ASSERT_TRUE(carol.WaitFor("sent")) << carol.Output();
  // Round trips one after another while bob reads what is left of the tag:
  // each needs a turn of his socket thread, between the tag's chunks.
  std::vector<std::string> rtt;
  std::istringstream answer(mAlice.Ask("rtt " + mBobId + " 100 32"));
  for (std::string word; answer >> word;) rtt.push_back(word);
  ASSERT_EQ(rtt.size(), 101u) << "every round trip is answered: " << rtt.at(0) << " " << (rtt.size() > 1 ? rtt[1] : "");
  ASSERT_EQ(rtt[0], "ok");
  long slowest = 0;
  for (size_t i = 1; i < rtt.size(); ++i) slowest = std::max(slowest, std::stol(rtt[i]));
  EXPECT_LT(slowest, 3000000L) << "alice's slowest acknowledgement, µs";
  ASSERT_TRUE(carol.WaitFor("closed")) << carol.Output();
  EXPECT_EQ(Value(carol.Output(), "closed"), "1") << "bob ends the stranger's stream: " << carol.Output();
  EXPECT_EQ(carol.End(), 0) << carol.Output();
  // Alice's session goes on.
  EXPECT_EQ(mAlice.Ask("find " + mBobId), "ok " + mBobId + " " + mBobId + " " + mBobId);
  StopBoth();
}

// Alice's channel to bob has bob's input id "1". The stranger closes and
// calls ids 1 to 4 on bob's channel service: none of them is hers, so
// nothing of alice's channel changes and her packets still reach bob's
// service, which accepted her channel once.
TEST_F(Strangers, AChannelIsClosedAndCalledOnlyByItsOwnPeer) {
  ASSERT_EQ(mBob.Ask("answer 00680042 seen by bob"), "ok");
  ASSERT_EQ(mAlice.Ask("open c " + mBobId + " 0"), "ok");
  ASSERT_EQ(mAlice.Ask("call c urn:Ovelandi:Test.Lab.Channel"), "ok");
  ASSERT_EQ(mAlice.Ask("csend c 0 1 3"), "ok");
  std::vector<StatusLine> statuses = ParseStatuses(mAlice.Call("statuses 1 60000"));
  ASSERT_EQ(statuses.size(), 1u);
  ASSERT_EQ(statuses[0].status, 0x00680042u);
  ASSERT_EQ(mBob.Ask("accepted"), "ok 1");

  Stranger carol(mBob, "carol", "channel", {"1", "2", "3", "4"});
  EXPECT_EQ(carol.End(), 0) << carol.Output();
  const std::vector<std::string> acks = Values(carol.Output(), "ack");
  ASSERT_FALSE(acks.empty()) << carol.Output();
  EXPECT_EQ(acks.back(), "7,2254962689") << "the marker is answered last, as unknown: " << carol.Output();
  EXPECT_EQ(acks.size(), 9u) << "each Call and Close is answered: " << carol.Output();
  for (const std::string& ack : acks) {
    // Neither finds a channel of the stranger's.
    if (ack.rfind("7,", 0) == 0) continue;
    EXPECT_NE(ack.substr(ack.find(',') + 1), "0") << "a Call or Close of another's channel: " << ack;
  }
  EXPECT_EQ(mBob.Ask("accepted"), "ok 1") << "the stranger's Calls reached no service";

  ASSERT_EQ(mAlice.Ask("forget"), "ok");
  ASSERT_EQ(mAlice.Ask("csend c 1 3 3"), "ok");
  statuses = ParseStatuses(mAlice.Call("statuses 3 60000"));
  ASSERT_EQ(statuses.size(), 3u);
  for (const StatusLine& s : statuses) {
    EXPECT_EQ(s.status, 0x00680042u) << "packet " << s.seq << " after the stranger's Close";
  }
  std::vector<std::string> received = mBob.Call("creceived 4 60000");
  EXPECT_EQ(received.size(), 5u) << received.at(0);
  ASSERT_EQ(mAlice.Ask("cclose c"), "ok");
  StopBoth();
}

// Sixteen netstate tests from alice's certificate, each of a listener that
// never answers, and then carol's of her own listener: hers is answered at
// once, as bob runs one test per requester at a time.
TEST_F(Strangers, OnePeersNetstateTestsOfASilentListenerDoNotHoldUpAnothers) {
  Stranger hog(mBob, "alice", "netstate-hog", {"16"});
  ASSERT_TRUE(hog.WaitFor("ready")) << hog.Output();
  EXPECT_EQ(Value(hog.Output(), "requested"), "16");
  Stranger carol(mBob, "carol", "netstate-ask");
  ASSERT_TRUE(carol.WaitFor("o")) << carol.Output();
  EXPECT_EQ(Value(carol.Output(), "o"), "1") << "carol's listener answered with her certificate: " << carol.Output();
  EXPECT_LT(std::stol("0" + Value(carol.Output(), "ms")), 5000L) << carol.Output();
  EXPECT_EQ(carol.End(), 0) << carol.Output();
  hog.Go();
  EXPECT_EQ(hog.End(), 0) << hog.Output();
  StopBoth();
}

// Acknowledgement ids as a stranger may write them: only decimal digits
// within 32 bits are an id; a packet with any other text is not
// acknowledged at all, and the marker after it still is.
struct AckIdCase {
  const char* text;
  const char* acknowledgedAs;  // nullptr: not acknowledged
};

class StrangerAckIds : public ::testing::TestWithParam<AckIdCase> {
 protected:
  static void SetUpTestSuite() {
    SessionWorld& world = SessionWorld::Get();
    ASSERT_TRUE(world.Ready()) << world.Error();
    const std::string profile = world.MakeProfile("bob", {});
    ASSERT_FALSE(profile.empty()) << world.Error();
    sBob = new LabHost();
    ASSERT_TRUE(sBob->Start("bob", profile)) << sBob->Error();
  }
  static void TearDownTestSuite() {
    if (sBob) {
      EXPECT_EQ(sBob->Stop(), 0) << sBob->Log();
    }
    delete sBob;
    sBob = nullptr;
  }
  static inline LabHost* sBob = nullptr;
};

TEST_P(StrangerAckIds, OnlyDecimalTextInRangeIsAcknowledged) {
  ASSERT_TRUE(sBob);
  const AckIdCase& c = GetParam();
  Stranger carol(*sBob, "carol", "ackid", {c.text});
  EXPECT_EQ(carol.End(), 0) << carol.Output();
  const std::string unknown = "2254962689";  // OV_ERROR_UNKNOWN_PACKET
  std::vector<std::string> expected;
  if (c.acknowledgedAs) expected.push_back(std::string(c.acknowledgedAs) + "," + unknown);
  expected.push_back("7," + unknown);
  EXPECT_EQ(Values(carol.Output(), "ack"), expected) << "id text \"" << c.text << "\": " << carol.Output();
  EXPECT_EQ(Value(carol.Output(), "closed"), "0") << "the stream goes on";
}

const AckIdCase kAckIdCases[] = {
    {"0", "0"},   {"12", "12"}, {"4294967295", "4294967295"}, {"-1", nullptr}, {"4294967296", nullptr},
    {"abc", nullptr}, {"", nullptr}, {"0x10", nullptr}, {"1e3", nullptr}, {" 5", nullptr}, {"+5", nullptr},
};
INSTANTIATE_TEST_SUITE_P(Texts, StrangerAckIds, ::testing::ValuesIn(kAckIdCases),
                         [](const ::testing::TestParamInfo<AckIdCase>& aInfo) {
                           return "Case" + std::to_string(aInfo.index);
                         });

// A stranger that no certificate names: openssl over TLS without a
// certificate opens a stream at bob's port and sends a level-3 packet for
// each case's namespace; bob cuts it off once it is quiet (the limit set
// small here), which ends openssl. The dispatcher refuses the packets of
// every service that needs a peer before its listener sees them, and
// hands those of a service that declared it serves strangers on.
struct DispatchCase {
  const char* space;
  const char* packet;  // the element's name and content
  nsresult acknowledgedAs;
  bool refusedByDispatcher;
};

TEST(UnnamedStranger, IsRefusedByTheDispatcherForEveryServiceThatNeedsAPeer) {
  SessionWorld& world = SessionWorld::Get();
  ASSERT_TRUE(world.Ready()) << world.Error();
  const std::string profile = world.MakeProfile("bob", {});
  ASSERT_FALSE(profile.empty()) << world.Error();
  std::ofstream(profile + "/prefs.js", std::ios::app) << "user_pref(\"ovelandi.unauthenticated_idle_limit\", 2);\n";
  LabHost bob;
  ASSERT_TRUE(bob.Start("bob", profile)) << bob.Error();
  const nsresult kAnswer = nsresult(0x00680042);
  ASSERT_EQ(bob.Ask("answer 00680042 seen by bob"), "ok");

  const DispatchCase cases[] = {
      {OV_CHANNEL_NAMESPACE, "Connect><LocalId>9</LocalId></Connect", OV_ERROR_SECURITY_NOTAUTHORIZED, true},
      {OV_MULTICAST_NAMESPACE, "Datagram><To>bob</To></Datagram", OV_ERROR_SECURITY_NOTAUTHORIZED, true},
      {OV_SESSION_LAB_NAMESPACE, "Lab><Seq>1</Seq></Lab", OV_ERROR_SECURITY_NOTAUTHORIZED, true},
      {OV_SESSION_LAB_OPEN_NAMESPACE, "Lab><Seq>2</Seq></Lab", kAnswer, false},
      {"urn:Stranger:Unknown", "probe></probe", OV_ERROR_UNKNOWN_PACKET, false},
  };
  std::string stream = "<stream>";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string packet = cases[i].packet;
    const std::string name = packet.substr(0, packet.find('>'));
    stream += "<" + name + " xmlns=\"" + cases[i].space + "\"><ReliabilityLevel>3</ReliabilityLevel><AcknowledgeID>" +
              std::to_string(i + 1) + "</AcknowledgeID>" + packet.substr(packet.find('>') + 1) + ">";
  }
  const std::string pki = world.Pki();
  ovtest::Peer stranger;
  stranger.Start("printf '%s' '" + stream + "' | openssl s_client -connect 127.0.0.1:" + std::to_string(bob.Port()) +
                     " -CAfile " + pki + "/trusted.pem -ign_eof -quiet",
                 profile + "/stranger.out");
  // Cut off below TLS: openssl ends with an unexpected end of the stream.
  ASSERT_NE(stranger.Wait(60), -1) << "bob cuts the quiet stranger off: " << stranger.Output();
  const std::string output = stranger.Output();
  const std::regex ack("<AcknowledgeID>([0-9]+)</AcknowledgeID>.*?<AcknowledgeStatus>([0-9]+)</AcknowledgeStatus>");
  std::map<size_t, unsigned long> statuses;
  for (std::sregex_iterator it(output.begin(), output.end(), ack), end; it != end; ++it)
    statuses[std::stoul((*it)[1])] = std::stoul((*it)[2]);
  const std::string log = bob.Log();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const DispatchCase& c = cases[i];
    ASSERT_EQ(statuses.count(i + 1), 1u) << c.space << " is acknowledged: " << output;
    EXPECT_EQ(statuses[i + 1], unsigned(c.acknowledgedAs)) << c.space;
    const bool refused = log.find(std::string("Refusing a ") + c.space + " packet from an unauthenticated peer") !=
                         std::string::npos;
    EXPECT_EQ(refused, c.refusedByDispatcher) << c.space;
  }
  // Only the open namespace's packet reached the lab, with no sender.
  EXPECT_EQ(bob.Call("senders 1 0"), (std::vector<std::string>{"ok 1", "-"}));
  EXPECT_EQ(bob.Stop(), 0) << bob.Log();
}

}  // namespace
