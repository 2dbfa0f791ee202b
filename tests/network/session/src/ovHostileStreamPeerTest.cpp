// A hostile peer on the shared port: /usr/bin/python3 with its ssl module
// and the test PKI's certificate of bob connects over TLS to this
// process's network context (TCP start-up, SSL server, session and XML
// stream start-ups, all in process) and tries what a bad peer would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ListeningSocket.h"
#include "RuntimeTestSupport.h"
#include "TlsTestSupport.h"
#include "nsCOMPtr.h"
#include "nsIEventQueueService.h"
#include "nsIInterfaceRequestor.h"
#include "nsIObserver.h"
#include "nsServiceManagerUtils.h"
#include "ovINetworkContext.h"
#include "ovISession.h"
#include "ovISessionService.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::Peer;
using ovtest::TlsWorld;

// Runs what is pending on this thread's queue and returns without waiting. The wait loops call it
// on each try, because events posted to the test's own thread would otherwise stay queued while
// the test waits for their effect. A thread without a queue is left alone.
void PumpMain() {
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  nsCOMPtr<nsIEventQueue> main;
  queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(main));
  if (main) main->ProcessPendingEvents();
}

// The value of the last "key=" line of a peer's output ("" when none).
std::string Value(const std::string& aOutput, const std::string& aKey) {
  std::string found;
  std::istringstream lines(aOutput);
  for (std::string line; std::getline(lines, line);) {
    // The "=" belongs to the compared prefix, so asking for "open" does not match
    // "open_after_acks=1". Later lines overwrite earlier ones, and a key printed with no value
    // gives the same "" as a key not printed.
    if (line.rfind(aKey + "=", 0) == 0) found = line.substr(aKey.size() + 1);
  }
  return found;
}
// Like Value, but keeps each match in the order printed: "ack=0,5" followed by "ack=1,5" gives
// {"0,5", "1,5"}.
std::vector<std::string> Values(const std::string& aOutput, const std::string& aKey) {
  std::vector<std::string> found;
  std::istringstream lines(aOutput);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(aKey + "=", 0) == 0) found.push_back(line.substr(aKey.size() + 1));
  }
  return found;
}

// Resident memory of this process, in KiB.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The number starts after the six characters of "VmRSS:"; stol skips the blanks before it and
    // stops at the unit behind it. Without such a line the result is -1.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// What the session service reports, from the socket thread.
class SessionEvents final : public ovISessionListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnSessionOpened(ovISession* aSession) override {
    std::lock_guard<std::mutex> lock(mMutex);
    // The peer's name is taken while the callback runs, so the record holds a string and no
    // reference that would keep the session alive.
    mOpened.push_back(PeerOf(aSession));
    return NS_OK;
  }
  NS_IMETHOD OnSessionClosed(ovISession* aSession, nsresult aStatus) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mClosed.push_back({PeerOf(aSession), aStatus});
    return NS_OK;
  }
  std::vector<std::string> Opened() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mOpened;
  }
  std::vector<std::pair<std::string, nsresult>> Closed() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mClosed;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mOpened.clear();
    mClosed.clear();
  }

 private:
  ~SessionEvents() = default;
  static std::string PeerOf(ovISession* aSession) {
    nsCString id;
    // A null session is recorded under the empty name.
    if (aSession) aSession->GetPeerId(id);
    return id.get();
  }
  std::mutex mMutex;
  std::vector<std::string> mOpened;
  std::vector<std::pair<std::string, nsresult>> mClosed;
};
NS_IMPL_ISUPPORTS(SessionEvents, ovISessionListener)

class HostilePeer : public ::testing::Test {
 protected:
  // One context for the suite: like a host, it runs once per process.
  static void SetUpTestSuite() {
    ASSERT_TRUE(TlsWorld::Get().Ready());
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    nsCOMPtr<nsIEventQueue> main;
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(main));
    // The context posts to the main thread during start-up, so this thread needs an event queue
    // before the start-up observers run.
    if (!main) queues->CreateThreadEventQueue();
    for (const char* contract : {"@ovelandi/tcp/startup;1", "@ovelandi/session/startup;1", "@ovelandi/xmpp/startup;1"}) {
      nsCOMPtr<nsIObserver> startup = do_GetService(contract);
      ASSERT_TRUE(startup) << contract;
      ASSERT_EQ(startup->Observe(nullptr, "xpcom-startup", nullptr), NS_OK);
      // Kept so that TearDownTestSuite can send each of them its shutdown notice.
      mStartups.push_back(startup);
    }
    // The process's context: transports attach to its socket thread.
    mContext = do_GetService(OV_NETWORKCONTEXT_CONTRACTID);
    ASSERT_TRUE(mContext);
    // A port of its own: closed connections leave theirs in TIME_WAIT.
    ASSERT_EQ(mContext->Init(TlsWorld::Get().Credentials(), ovtest::UnusedLoopbackPort()), NS_OK);
    ASSERT_EQ(mContext->SetWorkOnline(PR_TRUE), NS_OK);
    nsCOMPtr<nsIObserver> observer = do_QueryInterface(mContext);
    ASSERT_TRUE(observer);
    ASSERT_EQ(observer->Observe(nullptr, "ovelandi-post-startup", nullptr), NS_OK);
    // A port number alone is not enough: each try pumps the main queue, reads the port again and
    // then checks that something listens there, so the first peer cannot connect too early.
    ASSERT_TRUE(ovtest::WaitFor([&] {
      PumpMain();
      mContext->GetPort(&mPort);
      return mPort > 0 && ovtest::WaitListening(PRUint16(mPort), 1);
    }));
    mSessions = do_GetInterface(mContext);
    ASSERT_TRUE(mSessions) << "pre-init registers the session service";
    mEvents = new SessionEvents();
    ASSERT_EQ(mSessions->AddSessionListener(mEvents), NS_OK);
  }
  static void TearDownTestSuite() {
    // The listener goes first, so the closes caused by the shutdown below are not reported to it.
    // The context is closed before the start-up objects hear the shutdown and is released last.
    if (mSessions && mEvents) mSessions->RemoveSessionListener(mEvents);
    mEvents = nullptr;
    mSessions = nullptr;
    if (mContext) {
      PRInt32 state = 0;
      mContext->GetRunState(&state);
      // A setup that failed before Init leaves the context uninitialized, and then there is
      // nothing to take offline or close.
      if (state != OV_RUNSTATE_UNINITIALIZED) {
        mContext->SetWorkOnline(PR_FALSE);
        PumpMain();
        mContext->Close();
      }
    }
    for (auto& startup : mStartups) startup->Observe(nullptr, "xpcom-shutdown", nullptr);
    mStartups.clear();
    mContext = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(mSessions && mEvents && mPort > 0);
    // The context and its listener outlive a single test, so what earlier tests recorded is
    // dropped.
    mEvents->Clear();
  }

  static std::string GoFile(const std::string& aCase) { return TlsWorld::Get().Pki() + "/go-" + aCase; }
  static void StartPeer(Peer& aPeer, const std::string& aCase) {
    // A go file left from an earlier run would release the peer at once, so it is removed before
    // the process starts.
    std::filesystem::remove(GoFile(aCase));
    aPeer.Start("/usr/bin/python3 " OV_HOSTILE_PEER " 127.0.0.1 " + std::to_string(mPort) + " " +
                    TlsWorld::Get().Pki() + " " + aCase + " " + GoFile(aCase),
                TlsWorld::Get().Pki() + "/hostile-" + aCase + ".out");
  }
  // Pumps the main queue until the peer printed aKey.
  static bool WaitForLine(Peer& aPeer, const std::string& aKey, int aSeconds = 60) {
    // Fifty tries of 20 ms make one second, so the default of 60 allows 3000 tries, plus the time
    // the pumping takes.
    for (int i = 0; i < aSeconds * 50; ++i) {
      PumpMain();
      if (!Value(aPeer.Output(), aKey).empty()) return true;
      PR_Sleep(PR_MillisecondsToInterval(20));
    }
    return false;
  }
  // The peer's exit status once it printed its last line, aKey.
  static int WaitForEnd(Peer& aPeer, const std::string& aKey = "closed") {
    // An empty aKey skips the wait for a line and goes straight to the exit status. If the line
    // does not come the result is -1, which fails a comparison with 0.
    if (!aKey.empty() && !WaitForLine(aPeer, aKey)) return -1;
    return aPeer.Wait(20);
  }
  static void Go(const std::string& aCase) { std::ofstream(GoFile(aCase)) << "go"; }
  static PRUint32 SessionCount() {
    PRUint32 count = 0;
    mSessions->GetSessionCount(&count);
    return count;
  }
  static std::string Bob() { return "bob@" + TlsWorld::Get().Domain(); }
  static bool IsStreamId(const std::string& aGreeting) {
    // regex_match has to consume the whole greeting, so a further attribute, an id of another
    // length or text after the tag makes it fail.
    return std::regex_match(aGreeting, std::regex("<stream id=\"[A-Za-z0-9+/=]{24}\">"));
  }

  static inline std::vector<nsCOMPtr<nsIObserver>> mStartups;
  static inline nsCOMPtr<ovINetworkContext> mContext;
  static inline nsCOMPtr<ovISessionService> mSessions;
  static inline nsCOMPtr<SessionEvents> mEvents;
  static inline PRInt32 mPort = 0;
};

TEST_F(HostilePeer, SeesOnlyTheStreamIdAndAnUnknownPacketIsAnsweredWhileTheSessionGoesOn) {
  Peer peer;
  StartPeer(peer, "session");
  ASSERT_TRUE(WaitForLine(peer, "ready")) << peer.Output();
  EXPECT_TRUE(IsStreamId(Value(peer.Output(), "greeting"))) << "exactly the stream id after its <stream>: "
                                                            << peer.Output();
  // The peer may print "ready" before the socket thread has entered the session, so the count is
  // polled.
  ASSERT_TRUE(ovtest::WaitFor([&] {
    PumpMain();
    return SessionCount() == 1;
  }));
  nsCOMPtr<ovISession> session;
  EXPECT_EQ(mSessions->FindSession(nsCString(Bob().c_str()), getter_AddRefs(session)), NS_OK)
      << "the session is bob's, as his certificate says";
  // The test gives up its reference before the peer goes on, so it does not hold the session while
  // that is closing.
  session = nullptr;
  Go("session");
  EXPECT_EQ(WaitForEnd(peer), 0) << peer.Output();
  const std::string output = peer.Output();
  std::vector<std::string> acks = Values(output, "ack");
  // The status is compared as unsigned decimal text, the form in which the peer prints it after
  // the packet's number and a comma.
  const std::string unknown = std::to_string(static_cast<PRUint32>(OV_ERROR_UNKNOWN_PACKET));
  EXPECT_EQ(acks, (std::vector<std::string>{"0," + unknown, "1," + unknown}))
      << "each level-3 packet of an unknown namespace is acknowledged as unknown: " << output;
  EXPECT_EQ(Value(output, "open_after_acks"), "1") << output;
  EXPECT_EQ(Value(output, "end"), "") << "the peer's end closes the stream from its side";
  EXPECT_EQ(Value(output, "closed"), "1") << output;
  ASSERT_TRUE(ovtest::WaitFor([&] {
    PumpMain();
    return SessionCount() == 0;
  }));
  auto closed = mEvents->Closed();
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].first, Bob());
}

// Each case runs a new peer against the same context. Cases that open a stream must end their
// session with a failure, a specific one where the table names it; the case that opens none must
// leave no session behind.
TEST_F(HostilePeer, MalformedInputClosesItsStreamAndMemoryStaysBounded) {
  struct Case {
    const char* name;
    bool streamStarted;  // the peer sent "<stream>" first
    nsresult status;     // NS_OK: any failure
  } cases[] = {
      {"first-element", false, NS_OK},
      {"mismatched", true, NS_OK},
      {"big", true, OV_ERROR_PACKET_TOO_LARGE},
      {"deep", true, OV_ERROR_PACKET_TOO_LARGE},
      {"entity", true, NS_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mEvents->Clear();
    const long before = ResidentKiB();
    Peer peer;
    StartPeer(peer, c.name);
    EXPECT_EQ(WaitForEnd(peer), 0) << peer.Output();
    const std::string output = peer.Output();
    EXPECT_EQ(Value(output, "closed"), "1") << "the stream is closed on the peer: " << output;
    if (c.streamStarted) {
      EXPECT_TRUE(IsStreamId(Value(output, "greeting"))) << output;
    } else {
      EXPECT_EQ(Value(output, "after"), "") << "nothing is answered to a first element other than stream";
    }
    if (std::string(c.name) == "big") {
      // The leading "0" lets stol accept a missing value: "" becomes 0 and "512" becomes "0512",
      // still 512 in base ten. If both lines are missing, the check below compares 0 with 0 and
      // fails.
      const long sent = std::stol("0" + Value(output, "sent"));
      const long size = std::stol("0" + Value(output, "size"));
      EXPECT_LT(sent, size) << "the stream is closed long before the element ends";
      const long grown = ResidentKiB() - before;
      // 48 shifted left by 10 is 49152 KiB, or 48 MiB, measured against the size taken before the
      // peer started.
      EXPECT_LT(grown, 48L << 10) << "the reader keeps no more than a packet's bound, grew " << grown << " KiB";
    }
    ASSERT_TRUE(ovtest::WaitFor([&] {
      PumpMain();
      return SessionCount() == 0;
    }));
    auto closed = mEvents->Closed();
    if (!c.streamStarted) {
      // With no stream there is no close to examine, so the case ends at this check.
      EXPECT_TRUE(mEvents->Opened().empty()) << "no session for a stream that never started";
      continue;
    }
    ASSERT_FALSE(closed.empty()) << "the session of the stream ends";
    EXPECT_EQ(closed.back().first, Bob());
    if (c.status != NS_OK) {
      EXPECT_EQ(closed.back().second, c.status) << std::hex << closed.back().second;
    } else {
      EXPECT_TRUE(NS_FAILED(closed.back().second)) << std::hex << closed.back().second;
    }
  }
}

TEST_F(HostilePeer, AClientWithoutCertificateIsNeverEnteredInTheSessionTable) {
  Peer peer;
  StartPeer(peer, "anonymous");
  ASSERT_TRUE(WaitForLine(peer, "ready")) << peer.Output();
  EXPECT_TRUE(IsStreamId(Value(peer.Output(), "greeting"))) << "its stream is accepted: " << peer.Output();
  // Give the socket thread time to have entered it, were it entered.
  for (int i = 0; i < 25; ++i) {
    // 25 rounds with a pause of 20 ms watch the table for about half a second, and a session that
    // appears in any round fails the test.
    PumpMain();
    EXPECT_EQ(SessionCount(), 0u);
    PR_Sleep(PR_MillisecondsToInterval(20));
  }
  Go("anonymous");
  // No last line is waited for in this case; the exit status alone tells that the peer finished.
  EXPECT_EQ(WaitForEnd(peer, ""), 0) << peer.Output();
  EXPECT_EQ(SessionCount(), 0u);
  // The service may report the stream as opened under some other name, but not as bob's.
  for (const std::string& opened : mEvents->Opened()) EXPECT_NE(opened, Bob());
}

}  // namespace
