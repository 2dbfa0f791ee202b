// Recognition on the shared port: verdicts, order, waits, names and the
// limits, over loopback pairs on a running network context.
#include <gtest/gtest.h>
#include <prio.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "LoopbackSocket.h"
#include "RuntimeTestSupport.h"
#include "network/context/src/ovNetworkContext.h"
#include "network/core/src/ovProtocolServer.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "ovModuleTestSupport.h"

// Runs the server that shares one port among several protocols, feeding it real loopback
// connections. A fake protocol answers the server's questions with a number chosen by the test and
// records whether it was given the connection and what it read first. The fixture starts a network
// context and takes the server from it; protocols have to be registered before a connection is
// handed over, because the recognition then goes on by itself on the socket thread. The test
// thread plays the client at the other end and learns the outcome from atomic flags or from the
// connection being closed.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::WaitFor;

// The verdict numbers as the tests use them: 0 refuses, 1 asks for more bytes, 2 takes the
// connection, and 3 takes it only if no other protocol wants it or is still waiting for bytes.
class Protocol final : public ovIProtocolServerListener {
 public:
  NS_DECL_ISUPPORTS
  Protocol(const char* aName, std::function<PRUint32(const std::string&)> aVerdict)
      : mName(aName), mVerdict(std::move(aVerdict)) {}
  NS_IMETHOD Recognize(const char* aBytes, PRUint32 aLength, PRUint32* aVerdict) override {
    *aVerdict = mVerdict(std::string(aBytes, aLength));
    // The hook runs on the socket thread without a lock, so it has to be set before the protocol
    // is registered.
    if (mOnRecognize) mOnRecognize(std::string(aBytes, aLength), *aVerdict);
    return NS_OK;
  }
  // Called on the socket thread with each judged text and its verdict.
  std::function<void(const std::string&, PRUint32)> mOnRecognize;
  NS_IMETHOD Accept(ovIProtocolServer*, ovISocketWrapper* aWrapper) override {
    // The accepted protocol reads the stream from its first byte.
    char buffer[64];
    PRUint32 read = 0;
    // Recognition must not have consumed anything: the text read here has to begin with the bytes
    // that were judged. One read of up to 64 bytes is enough for the short texts sent.
    aWrapper->Read(buffer, sizeof(buffer), &read);
    mFirstRead = std::string(buffer, read);
    // Stored last, so a test thread that sees true can read mFirstRead without a race.
    mAccepted.store(true);
    return NS_OK;
  }
  NS_IMETHOD GetProtocolName(nsACString& aName) override {
    aName.Assign(mName.c_str());
    return NS_OK;
  }
  std::atomic<bool> mAccepted{false};
  std::string mFirstRead;

 private:
  // Private because the object is reference counted: only Release may delete it.
  ~Protocol() = default;
  std::string mName;
  std::function<PRUint32(const std::string&)> mVerdict;
};
NS_IMPL_ISUPPORTS(Protocol, ovIProtocolServerListener)

class ProtocolServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    nsCOMPtr<nsIEventQueue> main;
    // The thread may already have a queue from an earlier test, so one is created only when none
    // is found.
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(main));
    if (!main) queues->CreateThreadEventQueue();
    mContext = new ovNetworkContext();
    ASSERT_EQ(mContext->Init(nullptr, 36000), NS_OK);
    ASSERT_EQ(mContext->GetProtocolServer(getter_AddRefs(mServer)), NS_OK);
  }
  void TearDown() override {
    PRInt32 state = 0;
    mContext->GetRunState(&state);
    // A test may have closed the context itself, so Close is called only while it still runs. The
    // client ends are closed after that.
    if (state == OV_RUNSTATE_RUNNING) mContext->Close();
    for (PRFileDesc* fd : mOthers) PR_Close(fd);
  }
  nsCOMPtr<ovtest::LoopbackSocket> Accepted(PRFileDesc** aOther) {
    nsCOMPtr<ovtest::LoopbackSocket> wrapper = ovtest::NewWrappedPair(aOther);
    // The client end is recorded before the server sees the connection, so TearDown closes it even
    // if the server refuses.
    mOthers.push_back(*aOther);
    EXPECT_EQ(mServer->OnSocketAccepted(wrapper), NS_OK);
    return wrapper;
  }
  static void Send(PRFileDesc* aOther, const std::string& aBytes) {
    EXPECT_EQ(PR_Send(aOther, aBytes.data(), PRInt32(aBytes.size()), 0, PR_SecondsToInterval(5)),
              PRInt32(aBytes.size()));
  }
  static bool ClosedByServer(PRFileDesc* aOther, PRIntervalTime aTimeout = PR_SecondsToInterval(20)) {
    char byte;
    // A result of 0 is an orderly close by the peer. A timeout gives -1 and received data a
    // positive count, so both read as not closed.
    return PR_Recv(aOther, &byte, 1, 0, aTimeout) == 0;
  }
  nsCOMPtr<ovNetworkContext> mContext;
  nsCOMPtr<ovIProtocolServer> mServer;
  std::vector<PRFileDesc*> mOthers;
};

TEST_F(ProtocolServerTest, LaterRegisteredIsAskedFirst) {
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  auto hello = [](const std::string& aBytes) { return aBytes.rfind("HELLO", 0) == 0 ? 2u : 0u; };
  nsCOMPtr<Protocol> first = new Protocol("first", hello), second = new Protocol("second", hello);
  ASSERT_EQ(mServer->RegisterProtocol(first), NS_OK);
  ASSERT_EQ(mServer->RegisterProtocol(second), NS_OK);
  EXPECT_EQ(mServer->RegisterProtocol(nullptr), NS_ERROR_INVALID_POINTER);
  PRFileDesc* other = nullptr;
  Accepted(&other);
  Send(other, "HELLO world");
  ASSERT_TRUE(WaitFor([&] { return second->mAccepted.load(); }));
  // Checked only after the second protocol has accepted, when the decision has been made.
  EXPECT_FALSE(first->mAccepted.load());
  EXPECT_EQ(second->mFirstRead, "HELLO world");
}

TEST_F(ProtocolServerTest, FallbackOnlyWhenNobodyNeedsMore) {
  // "needs six bytes" answers 1 until it has them, then refuses.
  nsCOMPtr<Protocol> picky =
      new Protocol("picky", [](const std::string& aBytes) { return aBytes.size() < 6 ? 1u : 0u; });
  nsCOMPtr<Protocol> fallback = new Protocol("fallback", [](const std::string&) { return 3u; });
  ASSERT_EQ(mServer->RegisterProtocol(fallback), NS_OK);
  ASSERT_EQ(mServer->RegisterProtocol(picky), NS_OK);
  PRFileDesc* other = nullptr;
  Accepted(&other);
  Send(other, "abc");
  // There is no event to wait for when nothing should happen, so the pause gives a premature
  // accept time to show.
  PR_Sleep(PR_MillisecondsToInterval(150));
  EXPECT_FALSE(fallback->mAccepted.load());
  Send(other, "def");
  ASSERT_TRUE(WaitFor([&] { return fallback->mAccepted.load(); }));
  EXPECT_EQ(fallback->mFirstRead, "abcdef");
}

TEST_F(ProtocolServerTest, RefusedAndUnnamed) {
  nsCOMPtr<Protocol> nobody = new Protocol("nobody", [](const std::string&) { return 0u; });
  ASSERT_EQ(mServer->RegisterProtocol(nobody), NS_OK);
  PRFileDesc* other = nullptr;
  Accepted(&other);
  Send(other, "GET / HTTP/1.0\r\n");
  EXPECT_TRUE(ClosedByServer(other));
  // By name: nobody has it, and the connection stays with the caller.
  PRFileDesc* byName = nullptr;
  nsCOMPtr<ovtest::LoopbackSocket> wrapper = ovtest::NewWrappedPair(&byName);
  mOthers.push_back(byName);
  EXPECT_EQ(mServer->AcceptByName("@ovelandi/02:relay-server", wrapper), NS_ERROR_NOT_AVAILABLE);
  PRUint32 written = 0;
  // A successful write shows that the failed lookup did not close the connection.
  EXPECT_EQ(wrapper->Write("x", 1, &written), NS_OK);
  // Choosing by name bypasses recognition: this protocol answers 0 to all bytes and is still given
  // the connection.
  EXPECT_EQ(mServer->AcceptByName("nobody", wrapper), NS_OK);
  EXPECT_TRUE(nobody->mAccepted.load());
  nsCOMPtr<ovINetworkContext> context;
  EXPECT_EQ(mServer->GetNetworkContext(getter_AddRefs(context)), NS_OK);
  // Closed: new connections are refused.
  ASSERT_EQ(mContext->Close(), NS_OK);
  nsCOMPtr<ovtest::LoopbackSocket> late = ovtest::NewWrappedPair(&byName);
  mOthers.push_back(byName);
  EXPECT_EQ(mServer->OnSocketAccepted(late), NS_ERROR_FAILURE);
}

// The protocol never decides, so the connections pile up. Loopback gives them the same address,
// and one more than the limit is opened to force one out.
TEST_F(ProtocolServerTest, AtMostSixteenWaitingPerAddress) {
  nsCOMPtr<Protocol> waiting = new Protocol("waiting", [](const std::string&) { return 1u; });
  ASSERT_EQ(mServer->RegisterProtocol(waiting), NS_OK);
  std::vector<PRFileDesc*> others(OV_PROTOCOL_SERVER_MAX_PENDING_PER_ADDRESS + 1);
  for (PRFileDesc*& other : others) Accepted(&other);
  // The oldest of the same address was closed for the newest.
  EXPECT_TRUE(ClosedByServer(others[0], PR_SecondsToInterval(5)));
  char byte;
  // -1 here is the timeout of a connection that is still open, so only the oldest one was dropped.
  EXPECT_EQ(PR_Recv(others[1], &byte, 1, 0, PR_MillisecondsToInterval(100)), -1);
  auto* server = static_cast<ovProtocolServer*>(mServer.get());
  EXPECT_EQ(server->PendingCount(), OV_PROTOCOL_SERVER_MAX_PENDING_PER_ADDRESS);
}

// The protocol would take whatever bytes arrive, so its not being chosen shows that a connection
// without bytes is never offered for acceptance.
TEST_F(ProtocolServerTest, SilentClientClosedAfterTheSixthWait) {
  nsCOMPtr<Protocol> any = new Protocol("any", [](const std::string&) { return 2u; });
  ASSERT_EQ(mServer->RegisterProtocol(any), NS_OK);
  PRFileDesc* other = nullptr;
  Accepted(&other);
  PRIntervalTime start = PR_IntervalNow();
  // The limit of 30 seconds lies above the upper bound checked below, so a late close is measured
  // and not just reported as missing.
  EXPECT_TRUE(ClosedByServer(other, PR_SecondsToInterval(30)));
  PRUint32 waited = PR_IntervalToMilliseconds(PR_IntervalNow() - start);
  EXPECT_GE(waited, 15000u);
  EXPECT_LT(waited, 20000u);
  EXPECT_FALSE(any->mAccepted.load());
}

// A hello split across two segments: recognition goes on as soon as the
// second arrives, not at the next wait's timer firing. The first part goes
// out once the first wait has fired, so the next one is 512 ms away and the
// two parts are judged between the same two firings.
TEST_F(ProtocolServerTest, ASplitHelloIsJudgedWhenItsSecondPartArrives) {
  auto* server = static_cast<ovProtocolServer*>(mServer.get());
  // "@ovelandi/02" is 12 of the 21 characters and matches as a prefix, so it gets 1; the full text
  // gets 2, and a mismatch gets 0.
  nsCOMPtr<Protocol> hello = new Protocol("hello", [](const std::string& aBytes) {
    const std::string whole = "@ovelandi/02:callback";
    if (aBytes.size() < whole.size()) return whole.compare(0, aBytes.size(), aBytes) == 0 ? 1u : 0u;
    return aBytes.compare(0, whole.size(), whole) == 0 ? 2u : 0u;
  });
  std::atomic<int> firstPartSeen{0};
  std::atomic<PRUint32> stepsAtFirstPart{0}, stepsAtWhole{0};
  std::atomic<bool> whole{false};
  hello->mOnRecognize = [&](const std::string& aBytes, PRUint32 aVerdict) {
    if (aBytes == "@ovelandi/02" && aVerdict == 1u && !firstPartSeen.load()) {
      // The count is stored before the flag, because the test thread sends the second part as soon
      // as it sees the flag.
      stepsAtFirstPart.store(server->WaitSteps());
      firstPartSeen.store(1);
    }
    if (aVerdict == 2u && !whole.load()) {
      stepsAtWhole.store(server->WaitSteps());
      whole.store(true);
    }
  };
  ASSERT_EQ(mServer->RegisterProtocol(hello), NS_OK);
  PRFileDesc* other = nullptr;
  nsCOMPtr<ovtest::LoopbackSocket> wrapper = ovtest::NewWrappedTcpPair(&other);
  mOthers.push_back(other);
  // Read before the connection is handed over, so the first firing cannot be missed by the wait
  // below.
  const PRUint32 before = server->WaitSteps();
  ASSERT_EQ(mServer->OnSocketAccepted(wrapper), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return server->WaitSteps() > before; }));
  Send(other, "@ovelandi/02");
  // The second part must not leave earlier: both could then arrive as one piece and the first part
  // would never be judged alone.
  ASSERT_TRUE(WaitFor([&] { return firstPartSeen.load() == 1; }));
  Send(other, ":callback");
  ASSERT_TRUE(WaitFor([&] { return hello->mAccepted.load(); }));
  EXPECT_EQ(hello->mFirstRead, "@ovelandi/02:callback");
  // Equal counts mean that no timer fired between the two verdicts, so the arriving bytes
  // themselves set off the second one.
  EXPECT_EQ(stepsAtWhole.load(), stepsAtFirstPart.load()) << "the whole hello waited for a timer firing";
}

}  // namespace
