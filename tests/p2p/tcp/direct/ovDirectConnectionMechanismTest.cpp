// The direct mechanism over real loopback sockets: the address it takes,
// the targets in order, one result, marking a peer not accessible, and the
// queue of at most eight attempts with the 15 s connect bound on a test
// clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "DirectTestSupport.h"
#include "PrivateNetwork.h"
#include "RuntimeTestSupport.h"
#include "SplitAnswerRounds.h"
#include "core/src/ovIntervalClock.h"
#include "nsCOMPtr.h"
#include "nsServiceManagerUtils.h"
#include "ovIDirectConnectionQueuingService.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"
#include "ovITimer.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"
// After the platform's own headers, which fix PRUnichar first.
#include <prnetdb.h>

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::HostShape;
using ovtest::LoopbackServer;
using ovtest::MakeHost;
using ovtest::RecordingConfigurator;
using ovtest::MechanismListener;
using ovtest::Snapshot;

std::string At(int aPort) { return "127.0.0.1:" + std::to_string(aPort); }

class DirectMechanismTest : public ovtest::NetworkFixture {
 protected:
  // Connects aRemote (with aLocal as this host) and waits for the result.
  nsCOMPtr<MechanismListener> Run(ovIHostInfoStructure* aRemote, ovIHostInfoStructure* aLocal = nullptr,
                                  nsresult aConfigured = NS_OK) {
    nsCOMPtr<ovIConnectionMechanism> mechanism = NewMechanism("direct");
    nsCOMPtr<MechanismListener> listener = new MechanismListener();
    nsCOMPtr<RecordingConfigurator> configurator = new RecordingConfigurator(aConfigured);
    EXPECT_EQ(mechanism->Connect(mContext, aLocal, aRemote, configurator, 0, listener), NS_OK);
    EXPECT_TRUE(WaitForResult(listener));
    EXPECT_EQ(listener->mMechanism, mechanism);
    return listener;
  }
};

TEST_F(DirectMechanismTest, CapabilityFollowsTheAddressChoice) {
  struct Case {
    const char* mName;
    HostShape mRemote;
    bool mWithLocal;
    std::string mLocalGlobal;
    bool mCapable;
  } cases[] = {
      {"no local host: the global address", {"bob@users", "192.0.2.7:4000", false}, false, "", true},
      {"global accessible", {"bob@users", "192.0.2.7:4000", true}, true, "198.51.100.1:36000", true},
      {"global not accessible", {"bob@users", "192.0.2.7:4000", false}, true, "198.51.100.1:36000", false},
      {"same public address, local accessible",
       {"bob@users", "192.0.2.7:4000", false, "10.0.0.5:36000", true}, true, "192.0.2.7:36000", true},
      {"same public address, local not accessible",
       {"bob@users", "192.0.2.7:4000", false, "10.0.0.5:36000", false}, true, "192.0.2.7:36000", false},
      {"port 0", {"bob@users", "192.0.2.7:0", true}, true, "198.51.100.1:36000", false},
      {"no address", {"bob@users", "", true}, true, "198.51.100.1:36000", false},
  };
  nsCOMPtr<ovIConnectionMechanism> mechanism = NewMechanism("direct");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    nsCOMPtr<ovIHostInfoStructure> local;
    if (c.mWithLocal) local = Snapshot(MakeHost({"alice@users", c.mLocalGlobal, true}));
    PRBool capable = !c.mCapable;
    EXPECT_EQ(mechanism->Capability(local, Snapshot(MakeHost(c.mRemote)), &capable), NS_OK);
    EXPECT_EQ(bool(capable), c.mCapable);
  }
  PRBool capable = PR_TRUE;
  EXPECT_EQ(mechanism->Capability(nullptr, nullptr, &capable), NS_OK);
  EXPECT_FALSE(capable);
  nsCString name;
  EXPECT_EQ(mechanism->GetName(name), NS_OK);
  EXPECT_TRUE(name.EqualsLiteral("direct"));
  EXPECT_EQ(mechanism->Clone(nullptr), NS_ERROR_NULL_POINTER);
}

TEST_F(DirectMechanismTest, ReachesAListeningPeerOnce) {
  LoopbackServer server;
  size_t mark = LogMark();
  nsCOMPtr<MechanismListener> listener = Run(Snapshot(MakeHost({"bob@users", At(server.Port()), true})));
  ASSERT_EQ(listener->mStatus, NS_OK);
  ASSERT_TRUE(listener->mConnection);
  nsCString fashion;
  listener->mConnection->GetConnectionFashion(fashion);
  EXPECT_TRUE(fashion.EqualsLiteral("direct"));
  PRFileDesc* accepted = server.Accept();
  ASSERT_TRUE(accepted);
  PRUint32 written = 0;
  EXPECT_EQ(listener->mConnection->Write("ping", 4, &written), NS_OK);
  char buffer[8] = {};
  EXPECT_EQ(PR_Recv(accepted, buffer, 4, 0, PR_SecondsToInterval(5)), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");
  PR_Close(accepted);
  listener->mConnection->Close();
  EXPECT_EQ(Logged(mark, "Direct connect attempt to bob@users").size(), 1u);
  EXPECT_EQ(Logged(mark, "Connecting to peer bob@users at IP address 127.0.0.1:" + std::to_string(server.Port())).size(),
            1u);
  EXPECT_EQ(Logged(mark, "Direct connection attempt to bob@users succeeded").size(), 1u);
  // Nothing later reaches the listener.
  WaitForResult(listener, 0);
  EXPECT_EQ(listener->mCalls.load(), 1);
}

// A connection it makes answers at once: twenty rounds of a request and an
// answer in two writes, far within the 800 ms or more Nagle's delay holds
// the second writes for.
TEST_F(DirectMechanismTest, AConnectionItMakesAnswersInTwoWritesWithoutNaglesDelay) {
  LoopbackServer server;
  nsCOMPtr<MechanismListener> listener = Run(Snapshot(MakeHost({"bob@users", At(server.Port()), true})));
  ASSERT_EQ(listener->mStatus, NS_OK);
  ASSERT_TRUE(listener->mConnection);
  PRFileDesc* accepted = server.Accept();
  ASSERT_TRUE(accepted);
  const auto took = ovtest::SplitAnswerRounds(listener->mConnection, accepted, 20);
  EXPECT_GE(took.count(), 0) << "a round failed";
  EXPECT_LT(took.count(), 400);
  PR_Close(accepted);
  listener->mConnection->Close();
}

// Targets go address by address, each with its ports: the announced port,
// then 443 for a host that tunnels HTTPS; a name goes through DNS.
TEST_F(DirectMechanismTest, TriesTargetsInOrder) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  int closedPort;
  {
    LoopbackServer gone;
    closedPort = gone.Port();
  }
  LoopbackServer https(443);
  ASSERT_EQ(https.Port(), 443);
  LoopbackServer open;
  struct Case {
    const char* mName;
    HostShape mRemote;
    std::vector<std::string> mTried;  // "Connecting to peer" lines, in order
  } cases[] = {
      {"announced port closed, then 443",
       {"bob@users", "127.0.0.1:" + std::to_string(closedPort), true, "", false, true},
       {"127.0.0.1:" + std::to_string(closedPort), "127.0.0.1:443"}},
      {"announced port open: 443 not tried",
       {"bob@users", At(open.Port()), true, "", false, true},
       {At(open.Port())}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    size_t mark = LogMark();
    nsCOMPtr<MechanismListener> listener = Run(Snapshot(MakeHost(c.mRemote)));
    EXPECT_EQ(listener->mStatus, NS_OK);
    if (listener->mConnection) listener->mConnection->Close();
    std::vector<std::string> tried;
    for (const std::string& line : Logged(mark, "Connecting to peer bob@users at IP address "))
      tried.push_back(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(tried, c.mTried);
  }
  // A name: every address the resolver gives, until one connects.
  size_t mark = LogMark();
  nsCOMPtr<MechanismListener> listener =
      Run(Snapshot(MakeHost({"bob@users", "localhost:" + std::to_string(open.Port()), true})));
  EXPECT_EQ(listener->mStatus, NS_OK);
  if (listener->mConnection) listener->mConnection->Close();
  std::vector<std::string> lines = Logged(mark, "Connecting to peer bob@users at IP address ");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("127.0.0.1:" + std::to_string(open.Port())), std::string::npos) << lines.back();
}

TEST_F(DirectMechanismTest, FailureMarksThePeerNotAccessible) {
  int closedPort;
  {
    LoopbackServer gone;
    closedPort = gone.Port();
  }
  struct Case {
    const char* mName;
    bool mListening;
    nsresult mConfigured;
    bool mPersistent;
  } cases[] = {
      {"nothing listens", false, NS_OK, false},
      {"the configurator refuses", true, NS_ERROR_FAILURE, false},
      {"persistent host information stays as it is", false, NS_OK, true},
  };
  LoopbackServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    nsCOMPtr<ovHostInfoStructureMutable> bob =
        MakeHost({"bob@users", At(c.mListening ? server.Port() : closedPort), true});
    bob->SetPersistent(c.mPersistent ? PR_TRUE : PR_FALSE);
    size_t mark = LogMark();
    nsCOMPtr<MechanismListener> listener = Run(Snapshot(bob), nullptr, c.mConfigured);
    EXPECT_EQ(listener->mStatus, NS_ERROR_FAILURE);
    EXPECT_FALSE(listener->mConnection);
    EXPECT_EQ(Logged(mark, "Could not directly connect peer bob@users").size(), 1u);
    EXPECT_EQ(ovtest::GlobalAccessible(bob), c.mPersistent);
    // The next Capability for the peer says no (with a local host, which
    // asks for an accessible address).
    nsCOMPtr<ovIConnectionMechanism> mechanism = NewMechanism("direct");
    PRBool capable = PR_FALSE;
    nsCOMPtr<ovIHostInfoStructure> local = Snapshot(MakeHost({"alice@users", "198.51.100.1:36000", true}));
    EXPECT_EQ(mechanism->Capability(local, Snapshot(bob), &capable), NS_OK);
    EXPECT_EQ(bool(capable), c.mPersistent);
    if (c.mListening) {
      PRFileDesc* accepted = server.Accept(5);
      if (accepted) PR_Close(accepted);
    }
  }
}

TEST_F(DirectMechanismTest, UnknownHostReportsTheLookupFailure) {
  size_t mark = LogMark();
  nsCOMPtr<MechanismListener> listener = Run(Snapshot(MakeHost({"bob@users", "no-such-host.invalid:4000", true})));
  EXPECT_EQ(listener->mStatus, NS_ERROR_UNKNOWN_HOST);
  EXPECT_EQ(Logged(mark, "DNS lookup failed, result=0x804b001e").size(), 1u);
}

TEST_F(DirectMechanismTest, ConnectSetUpFailuresReturnAtOnce) {
  nsCOMPtr<ovIConnectionMechanism> mechanism = NewMechanism("direct");
  nsCOMPtr<MechanismListener> listener = new MechanismListener();
  nsCOMPtr<RecordingConfigurator> configurator = new RecordingConfigurator();
  EXPECT_EQ(mechanism->Connect(mContext, nullptr, nullptr, configurator, 0, listener), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mechanism->Connect(mContext, nullptr, Snapshot(MakeHost({"bob@users", "192.0.2.7:0", true})),
                               configurator, 0, listener),
            NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(mechanism->Connect(mContext, nullptr, Snapshot(MakeHost({"bob@users", "192.0.2.7:1", true})), nullptr, 0,
                               nullptr),
            NS_ERROR_NULL_POINTER);
  WaitForResult(listener, 0);
  EXPECT_EQ(listener->mCalls.load(), 0);
}

// A clock that the test moves forward, so the timer service's 15 s bound
// passes at once.
std::atomic<PRIntervalTime> sOffset{0};
PRIntervalTime ShiftedNow() { return PR_IntervalNow() + sOffset.load(); }

class Nothing final : public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnTimer(const char*, nsISupports*) override { return NS_OK; }

 private:
  ~Nothing() = default;
};
NS_IMPL_ISUPPORTS(Nothing, ovITimerCallback)

// Connects into a full backlog never complete: eight attempts run, the
// ninth waits; at 15 s each ends with NS_ERROR_NET_RESET and the next one
// of the queue gets its turn.
TEST_F(DirectMechanismTest, EightAttemptsAtOnceEachBoundBy15s) {
  LoopbackServer full(0, 0);
  // Fill the accept queue; later SYNs are dropped and connects hang.
  std::vector<PRFileDesc*> fillers;
  PRNetAddr target;
  PR_InitializeNetAddr(PR_IpAddrLoopback, PRUint16(full.Port()), &target);
  for (int i = 0; i < 3; ++i) {
    PRFileDesc* fd = PR_OpenTCPSocket(PR_AF_INET);
    PR_Connect(fd, &target, PR_MillisecondsToInterval(300));
    fillers.push_back(fd);
  }
  ovIntervalClock::Source previous = ovIntervalClock::SetSource(&ShiftedNow);
  size_t mark = LogMark();
  std::vector<nsCOMPtr<MechanismListener>> listeners;
  std::vector<nsCOMPtr<ovIConnectionMechanism>> mechanisms;
  for (int i = 0; i < 9; ++i) {
    std::string peer = "peer" + std::to_string(i) + "@users";
    nsCOMPtr<ovIConnectionMechanism> mechanism = NewMechanism("direct");
    nsCOMPtr<MechanismListener> listener = new MechanismListener();
    ASSERT_EQ(mechanism->Connect(mContext, nullptr, Snapshot(MakeHost({peer, At(full.Port()), true})),
                                 nsCOMPtr<RecordingConfigurator>(new RecordingConfigurator()), 0, listener),
              NS_OK);
    listeners.push_back(listener);
    mechanisms.push_back(mechanism);
  }
  ASSERT_TRUE(ovtest::WaitFor([&] { return Logged(mark, "Connecting to peer").size() >= 8; }));
  // Give a ninth start every chance to show up.
  ovtest::WaitFor([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(Logged(mark, "Connecting to peer").size(), 8u);
  EXPECT_TRUE(Logged(mark, "Connecting to peer peer8@users").empty());
  for (auto& l : listeners) EXPECT_EQ(l->mCalls.load(), 0);

  // 16 s later. The timer thread sleeps until its first entry is due: a
  // short entry scheduled just before the jump wakes it to see the jump.
  nsCOMPtr<ovITimer> timers = do_GetService(OV_TIMER_CONTRACTID);
  ASSERT_TRUE(timers);
  nsCOMPtr<nsIEventQueue> queue;
  ASSERT_EQ(mContext->GetEventQueue(getter_AddRefs(queue)), NS_OK);
  nsCOMPtr<ovITimerHandle> poke;
  auto jump = [&] {
    EXPECT_EQ(timers->ScheduleOnTimer(500, queue, nsCOMPtr<ovITimerCallback>(new Nothing()), getter_AddRefs(poke)),
              NS_OK);
    sOffset += PR_SecondsToInterval(16);
  };
  auto started = std::chrono::steady_clock::now();
  jump();
  ASSERT_TRUE(ovtest::WaitFor([&] {
    int told = 0;
    for (int i = 0; i < 8; ++i) told += listeners[i]->mCalls.load();
    return told == 8;
  }));
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(listeners[i]->mStatus, NS_ERROR_FAILURE);
    EXPECT_EQ(Logged(mark, "TCP direct connection attempt to peer" + std::to_string(i) + "@users failed with 0x804b0014")
                  .size(),
              1u);
  }
  // The ninth now runs.
  EXPECT_TRUE(ovtest::WaitFor([&] { return !Logged(mark, "Connecting to peer peer8@users").empty(); }));
  jump();
  EXPECT_TRUE(ovtest::WaitFor([&] { return listeners[8]->mCalls.load() == 1; }));
  EXPECT_EQ(listeners[8]->mStatus, NS_ERROR_FAILURE);
  // The bound came from the clock, not from waiting 15 s twice.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ovIntervalClock::SetSource(previous);
  for (PRFileDesc* fd : fillers) PR_Close(fd);
  for (auto& l : listeners) EXPECT_EQ(l->mCalls.load(), 1);
}

}  // namespace
