// The netstate test in one process over TCP connections on 127.0.0.1: a running network
// context whose connection manager hands the client's connection to the
// same context's protocol server, and a "direct" mechanism double for the
// tester's connection back. Verdicts, published addresses, the sessions
// limit, unauthenticated and impostor peers, and replies a server gets
// wrong, written by hand on the raw other end.
#include <gtest/gtest.h>
#include <prio.h>
#include <prnetdb.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackSocket.h"
#include "NamespaceLab.h"
#include "RuntimeTestSupport.h"
#include "StunTestSupport.h"
#include "TagCertificate.h"
#include "netstate/src/ovNetStateProtocol.h"
#include "netstate/src/ovNetStateService.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "ovIConnectionManager.h"
#include "ovIConnectionMechanism.h"
#include "ovIHostInfoStructure.h"
#include "ovIIPAddress.h"
#include "ovINetworkContext.h"
#include "ovIPeerIdentification.h"
#include "ovIProtocolServer.h"
#include "ovITieCounter.h"
#include "ovModuleTestSupport.h"

// Runs both sides of the netstate exchange through one ovNetStateService, which is the client when
// Discover is called and the server through its registration with the context's protocol server.
// Discover reaches ManagerDouble, which makes a TCP connection, gives one end to the protocol
// server and returns the other to the client. The serving side then tests the client through
// DirectDouble, and the verdict travels back to the RecordingCallback and to the addresses
// published in ThisHostDouble. A Plan, reached through gPlan, tells the doubles how to behave and
// collects what they saw; it has to be filled in before the Discover it is meant for.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

// Builds an identity from a peer ID and a certificate tag. Tag 0 leaves the certificate unset,
// which gives a peer that names itself but has nothing to prove it.
nsCOMPtr<ovIPeerIdentification> Ident(const char* aId, int aCertificateTag) {
  nsCOMPtr<ovIPeerIdentification> ident = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
  ident->SetPeerId(nsCString(aId));
  if (aCertificateTag) {
    nsCOMPtr<ovICertificate> certificate = new ovtest::TagCertificate(aCertificateTag);
    ident->SetCertificate(certificate);
  }
  return ident;
}

// Parses an address without a port, so the port stays 0 until the caller sets it, as the lab test
// does for its listener.
PRNetAddr Address(const char* aText) {
  PRNetAddr address{};
  EXPECT_EQ(PR_StringToNetAddr(aText, &address), PR_SUCCESS);
  return address;
}

// What the test arranges for the next connections.
struct Plan {
  // Guards the plan against the doubles, whose Connect methods take this lock. Tests take it too
  // when they change or read the plan while a connection may be in progress.
  std::mutex lock;
  // The client's identity as the server's end sees it (null: unauthenticated).
  nsCOMPtr<ovIPeerIdentification> client;
  // When set, the server's end reports clientAddress as its peer, which imitates an address
  // translator on a plain loopback connection.
  bool presentClientAddress = false;
  PRNetAddr clientAddress{};
  // Keep the server's end raw instead of handing it to the protocol server.
  bool rawServer = false;
  // Connect for real from the calling thread to this listener (the lab).
  PRFileDesc* labServer = nullptr;
  // Filled in by the lab test together with labServer; PR_Connect needs the port in network byte
  // order.
  PRNetAddr labServerAddress{};
  // The same descriptor is also in others, which is where it gets closed, so a test must not close
  // it itself.
  PRFileDesc* rawEnd = nullptr;
  // The tester's connection back: refused, or reaching this identity.
  bool reachable = true;
  // Null means the connection back succeeds but carries no identification, which is a different
  // case from a refused connection.
  nsCOMPtr<ovIPeerIdentification> reached;
  // DirectDouble appends here before it decides to hold, refuse or connect, so the size counts
  // attempts and not successes.
  std::vector<std::string> testedAddresses;
  // Raw descriptors that belong to the test. They stay open while the test runs and are closed in
  // TearDown.
  std::vector<PRFileDesc*> others;
  // The tester's connections back wait until the test lets them go.
  bool holdTesters = false;
  // The references keep the listeners alive until the test answers them with OnMechanismResult.
  std::vector<nsCOMPtr<ovIConnectionMechanismListener>> heldTesters;
};

// Points at the current fixture's mPlan between SetUp and TearDown. The doubles are registered for
// the whole suite and use it without a null check, so they may run only in that span.
Plan* gPlan = nullptr;

// Replaces the connection manager with one that ignores the requested server name and connects at
// once, as the plan says. The listener is called before Connect returns.
class ManagerDouble final : public ovIConnectionManager {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext* aContext) override {
    mContext = aContext;
    return NS_OK;
  }
  NS_IMETHOD RegisterMechanism(const char*, PRInt32) override { return NS_OK; }
  NS_IMETHOD Connect(const char*, const char*, PRUint32, ovIConnectionMechanismListener* aListener,
                     nsISupports*) override {
    // Held until Connect returns, including the calls into the listener and the protocol server.
    // std::mutex is not recursive, so nothing those calls run on this thread may take the plan's
    // lock, as DirectDouble::Connect does.
    std::lock_guard<std::mutex> guard(gPlan->lock);
    if (gPlan->rawServer) {
      PRFileDesc* other = nullptr;
      nsCOMPtr<ovtest::LoopbackSocket> mine = ovtest::NewWrappedTcpPair(&other);
      gPlan->rawEnd = other;
      gPlan->others.push_back(other);
      return aListener->OnMechanismResult(nullptr, NS_OK, mine);
    }
    nsCOMPtr<ovtest::LoopbackSocket> mine, theirs;
    if (gPlan->labServer) {
      // The connecting socket is opened on the calling thread and so belongs to the network
      // namespace that thread is in. This is what places the client behind the router in the lab
      // test.
      PRFileDesc* connecting = PR_OpenTCPSocket(PR_AF_INET);
      if (!connecting || PR_Connect(connecting, &gPlan->labServerAddress, PR_SecondsToInterval(5)) != PR_SUCCESS) {
        if (connecting) PR_Close(connecting);
        return NS_ERROR_CONNECTION_REFUSED;
      }
      PRNetAddr peer;
      // One thread can do both halves because the kernel completes the handshake into the
      // listener's backlog, so PR_Connect returns before anyone has accepted.
      PRFileDesc* accepted = PR_Accept(gPlan->labServer, &peer, PR_SecondsToInterval(5));
      if (!accepted) {
        PR_Close(connecting);
        return NS_ERROR_CONNECTION_REFUSED;
      }
      mine = new ovtest::LoopbackSocket(connecting);
      theirs = new ovtest::LoopbackSocket(accepted);
    } else {
      ovtest::NewTcpPair(mine, theirs);
    }
    // Identity and address are set on the server's end before it is handed over, so the protocol
    // server never sees the connection without them.
    if (gPlan->client) theirs->SetPeerIdentification(gPlan->client);
    if (gPlan->presentClientAddress) theirs->PresentPeerAddr(gPlan->clientAddress);
    nsCOMPtr<ovIProtocolServer> server;
    mContext->GetProtocolServer(getter_AddRefs(server));
    // The server gets its end first. If it refuses the socket, the error goes back as Connect's
    // own result and the client's listener is not called.
    nsresult rv = server->OnSocketAccepted(theirs);
    if (NS_FAILED(rv)) return rv;
    return aListener->OnMechanismResult(nullptr, NS_OK, mine);
  }

 private:
  ~ManagerDouble() = default;
  ovINetworkContext* mContext = nullptr;  // the context owns its manager
};
NS_IMPL_ISUPPORTS(ManagerDouble, ovIConnectionManager)

class DirectDouble final : public ovIConnectionMechanism {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  // Answers that it is capable for whatever pair of hosts it is given, so the outcome of a test
  // depends on Connect alone.
  NS_IMETHOD Capability(ovIHostInfoStructure*, ovIHostInfoStructure*, PRBool* aCapable) override {
    *aCapable = PR_TRUE;
    return NS_OK;
  }
  // Records the address the server wants to test, then holds, refuses or connects. A peer without
  // a global address is recorded as an empty string.
  NS_IMETHOD Connect(ovINetworkContext*, ovIHostInfoStructure*, ovIHostInfoStructure* aPeer, nsISupports*, PRUint32,
                     ovIConnectionMechanismListener* aListener) override {
    nsCOMPtr<ovIIPAddress> global;
    aPeer->GetGlobalAddress(getter_AddRefs(global));
    nsCString text;
    if (global) global->ToString(text);
    nsCOMPtr<ovtest::LoopbackSocket> mine;
    {
      // The lock covers just this block. It is released before the listener is called, so the
      // listener's code may use the plan again.
      std::lock_guard<std::mutex> guard(gPlan->lock);
      gPlan->testedAddresses.push_back(text.get());
      if (gPlan->holdTesters) {
        gPlan->heldTesters.push_back(aListener);
        // Success here means only that the attempt was accepted; the listener hears nothing until
        // the test calls it.
        return NS_OK;
      }
      if (gPlan->reachable) {
        PRFileDesc* other = nullptr;
        mine = ovtest::NewWrappedTcpPair(&other);
        gPlan->others.push_back(other);
        if (gPlan->reached) mine->SetPeerIdentification(gPlan->reached);
      }
    }
    // A refusal is reported through the listener, as for a connection that was tried and failed,
    // and not as the return value of Connect.
    if (!mine) return aListener->OnMechanismResult(this, NS_ERROR_CONNECTION_REFUSED, nullptr);
    return aListener->OnMechanismResult(this, NS_OK, mine);
  }
  NS_IMETHOD Clone(ovIConnectionMechanism** aResult) override {
    // The object has no state of its own, so the same instance with one more reference can serve
    // as its clone.
    NS_ADDREF(*aResult = this);
    return NS_OK;
  }
  NS_IMETHOD GetName(nsACString& aName) override {
    // Matches the suffix of the contract ID under which the suite registers this mechanism.
    aName.AssignLiteral("direct");
    return NS_OK;
  }

 private:
  ~DirectDouble() = default;
};
NS_IMPL_ISUPPORTS(DirectDouble, ovIConnectionMechanism)

class Sessions final : public ovISessionTieCounter {
 public:
  NS_DECL_ISUPPORTS
  explicit Sessions(PRInt32 aCount) : mCount(aCount) {}
  // Reports a fixed number of sessions. Relays does the same for the relay interface, and the two
  // are separate because the registry looks each one up by its own IID.
  NS_IMETHOD GetTieCount(PRInt32* aCount) override {
    *aCount = mCount;
    return NS_OK;
  }

 private:
  ~Sessions() = default;
  PRInt32 mCount;
};
NS_IMPL_ISUPPORTS(Sessions, ovISessionTieCounter)

class Relays final : public ovIRelayTieCounter {
 public:
  NS_DECL_ISUPPORTS
  explicit Relays(PRInt32 aCount) : mCount(aCount) {}
  NS_IMETHOD GetTieCount(PRInt32* aCount) override {
    *aCount = mCount;
    return NS_OK;
  }

 private:
  ~Relays() = default;
  PRInt32 mCount;
};
NS_IMPL_ISUPPORTS(Relays, ovIRelayTieCounter)

std::string Published(ovtest::ThisHostDouble* aHost, bool aGlobal) {
  nsCOMPtr<ovIIPAddress> address;
  nsCOMPtr<ovIHostInfoStructure> snapshot = aHost->Snapshot();
  if (aGlobal)
    snapshot->GetGlobalAddress(getter_AddRefs(address));
  else
    snapshot->GetLocalAddress(getter_AddRefs(address));
  return ovtest::AddressText(address);
}

// Puts a four-byte big-endian length before the body. The request "d1:pi36000ee" has 12 bytes, so
// it goes out as 00 00 00 0c followed by the text.
std::string Packet(const std::string& aBencoded) {
  uint32_t length = uint32_t(aBencoded.size());
  std::string out(4, '\0');
  out[0] = char(length >> 24);
  out[1] = char(length >> 16);
  out[2] = char(length >> 8);
  out[3] = char(length);
  return out + aBencoded;
}

class NetStateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sThisHost = new ovtest::ThisHostDouble;
    // The static member is a raw pointer, so it needs its own reference; TearDownTestSuite gives
    // it back.
    NS_ADDREF(sThisHost);
    ovtest::RegisterServiceDouble(OV_HOSTINFOSERVICE_CONTRACTID, sThisHost);
    nsCOMPtr<ovIConnectionManager> manager = new ManagerDouble;
    ovtest::RegisterServiceDouble(OV_CONNECTIONMANAGER_CONTRACTID, manager);
    nsCOMPtr<ovIConnectionMechanism> direct = new DirectDouble;
    ovtest::RegisterServiceDouble(OV_CONNECTIONMECHANISM_CONTRACTID_PREFIX "direct", direct);
  }
  static void TearDownTestSuite() { NS_RELEASE(sThisHost); }

  void SetUp() override {
    gPlan = &mPlan;
    mPlan.client = Ident("client-peer", 7);
    // The client and the peer reached on the way back get the same ID and tag, so by default the
    // tester finds the peer it was looking for.
    mPlan.reached = Ident("client-peer", 7);
    sThisHost->Reset();
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(mQueue));
    // Callbacks are delivered through this thread's event queue, so one is created if the thread
    // has none yet.
    if (!mQueue) {
      queues->CreateThreadEventQueue();
      queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(mQueue));
    }
    // The service: transports attach on its socket thread.
    mContext = do_GetService(OV_NETWORKCONTEXT_CONTRACTID);
    ASSERT_TRUE(mContext);
    ASSERT_EQ(mContext->Init(nullptr, 36000), NS_OK);
    // The context is a shared service, so a port set by another test, such as the -1 in
    // NegativePortIsAnsweredWithoutConnecting, is overwritten here. The external port of -1 below
    // stands for no mapping.
    mContext->SetPort(36000);
    mContext->SetExternalTcpPort(-1);
    mService = new ovNetStateService();
    // Holds the owning reference. mService is a raw pointer to the same object for calls on the
    // concrete class, and is valid only as long as this one.
    mServiceRef = static_cast<ovINetStateService*>(mService);
    nsCOMPtr<ovIProtocolServer> server;
    ASSERT_EQ(mContext->GetProtocolServer(getter_AddRefs(server)), NS_OK);
    // The same object now answers incoming connections too, so client and server share its
    // settings and both write to one log.
    ASSERT_EQ(server->RegisterProtocol(mService), NS_OK);
    ASSERT_EQ(mService->AddServerName("hub.example"), NS_OK);
    mCallback = new ovtest::RecordingCallback;
  }
  void TearDown() override {
    nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    // The pref and the two counters outlive the fixture, so a limit left behind would make later
    // tests refuse their clients.
    if (prefs) prefs->ClearUserPref(OV_NETSTATE_SESSIONS_LIMIT_PREF);
    Registry()->UnregisterInterface(NS_GET_IID(ovISessionTieCounter));
    Registry()->UnregisterInterface(NS_GET_IID(ovIRelayTieCounter));
    PRInt32 state = 0;
    mContext->GetRunState(&state);
    if (state == OV_RUNSTATE_RUNNING) mContext->Close();
    // Closed after the context, so the other ends stay connected while it shuts down.
    for (PRFileDesc* fd : mPlan.others) PR_Close(fd);
    gPlan = nullptr;
  }

  // Discover and wait for the callback on this thread; its status.
  nsresult Run(std::chrono::milliseconds aWait = std::chrono::seconds(20)) {
    // The default wait of 20 seconds is shorter than the client's own timeout of 30, so a server
    // that stays silent fails here before the client gives up.
    EXPECT_EQ(mService->Discover(mContext.get(), mCallback), NS_OK);
    EXPECT_TRUE(ovtest::PumpQueueUntil(mQueue, [&] { return mCallback->mCalls > 0; }, aWait));
    // Exactly once: nothing else arrives afterwards.
    ovtest::PumpQueueUntil(mQueue, [] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(mCallback->mCalls.load(), 1);
    return mCallback->mStatus;
  }
  static void SetLimit(PRInt32 aLimit) {
    nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    ASSERT_TRUE(prefs);
    ASSERT_EQ(prefs->SetIntPref(OV_NETSTATE_SESSIONS_LIMIT_PREF, aLimit), NS_OK);
  }
  // Returns a copy made under the lock, so callers can poll it while DirectDouble may be
  // appending.
  std::vector<std::string> Tested() {
    std::lock_guard<std::mutex> guard(mPlan.lock);
    return mPlan.testedAddresses;
  }
  nsCOMPtr<ovIInterfaceRegistry> Registry() { return do_QueryInterface(mContext); }
  size_t LogMark() { return ovtest::ModuleEnvironment::Runtime().LogText().size(); }
  std::string LogAfter(size_t aMark) { return ovtest::ModuleEnvironment::Runtime().LogSince(aMark); }

  static inline ovtest::ThisHostDouble* sThisHost = nullptr;
  Plan mPlan;
  nsCOMPtr<nsIEventQueue> mQueue;
  nsCOMPtr<ovINetworkContext> mContext;
  ovNetStateService* mService = nullptr;
  nsCOMPtr<ovINetStateService> mServiceRef;
  nsCOMPtr<ovtest::RecordingCallback> mCallback;
};

TEST_F(NetStateTest, RecognizesItsIdentifierOnly) {
  const std::string id = OV_NETSTATE_SIGNATURE;
  // The case table is built around this length: 20 bytes are one too few to decide, while 21 are
  // enough to accept or refuse.
  ASSERT_EQ(id.size(), 21u);
  struct Case {
    std::string bytes;
    PRUint32 verdict;
  } cases[] = {
      {"", OV_PROTOCOL_NEED_MORE},
      {id.substr(0, 20), OV_PROTOCOL_NEED_MORE},
      {"@ovelandi/02:netstatX", OV_PROTOCOL_REFUSE},
      {"@ovelandi/02:hubinfo-", OV_PROTOCOL_REFUSE},
      {id, OV_PROTOCOL_ACCEPT},
      {id + "\0\0\0\x05", OV_PROTOCOL_ACCEPT},
  };
  // Three outcomes are covered: a true but short prefix asks for more, a full-length text that
  // differs is refused, even in its last character alone, and the complete identifier is accepted.
  for (const Case& c : cases) {
    PRUint32 verdict = 99;
    EXPECT_EQ(mService->Recognize(c.bytes.data(), PRUint32(c.bytes.size()), &verdict), NS_OK);
    EXPECT_EQ(verdict, c.verdict) << c.bytes;
  }
  nsCString name;
  mService->GetProtocolName(name);
  EXPECT_STREQ(name.get(), "netstate");
}

TEST_F(NetStateTest, DiscoverNeedsANameAndAContext) {
  size_t mark = LogMark();
  ASSERT_EQ(mService->ClearServerNames(), NS_OK);
  EXPECT_EQ(mService->Discover(mContext.get(), mCallback), NS_ERROR_FAILURE);
  // The log carries the text of the failed condition, so renaming mServerNames or rewording the
  // check changes what this line must look for.
  EXPECT_NE(LogAfter(mark).find("mServerNames.Count() > 0"), std::string::npos);
  ASSERT_EQ(mService->AddServerName("hub.example"), NS_OK);
  EXPECT_EQ(mService->Discover(nullptr, mCallback), NS_ERROR_INVALID_ARG);
  // When Discover itself returns an error, that is the whole answer; the callback must not be used
  // as well.
  EXPECT_EQ(mCallback->mCalls.load(), 0);
}

// The port asked for, the address tested and what the client publishes.
TEST_F(NetStateTest, VerdictsAndPublishedAddresses) {
  struct Case {
    const char* name;
    PRInt32 external;
    bool translated;  // the server sees the client at another address
    bool reachable;
    const char* tested;
    const char* local;
    const char* global;
  } cases[] = {
      {"reachable, no mapping: the listening port", -1, false, true, "127.0.0.1:36000", "127.0.0.1:36000 accessible",
       "127.0.0.1:36000 accessible"},
      {"mapped port is what is asked for", 50123, false, true, "127.0.0.1:50123", "127.0.0.1:36000 accessible",
       "127.0.0.1:50123 accessible"},
      {"refused", -1, false, false, "127.0.0.1:36000", "127.0.0.1:36000 hidden",
       "127.0.0.1:36000 hidden"},
      {"behind a translator, refused: local still reachable at home", -1, true, false, "203.0.113.9:36000",
       "127.0.0.1:36000 accessible", "203.0.113.9:36000 hidden"},
      {"behind a translator with a mapping", 50123, true, true, "203.0.113.9:50123", "127.0.0.1:36000 accessible",
       "203.0.113.9:50123 accessible"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the addresses published by the previous case, which could otherwise satisfy this one.
    sThisHost->Reset();
    mCallback = new ovtest::RecordingCallback;
    {
      std::lock_guard<std::mutex> guard(mPlan.lock);
      mPlan.testedAddresses.clear();
      mPlan.reachable = c.reachable;
      mPlan.presentClientAddress = c.translated;
      mPlan.clientAddress = Address("203.0.113.9");
    }
    mContext->SetExternalTcpPort(c.external);
    size_t mark = LogMark();
    EXPECT_EQ(Run(), NS_OK);
    // Comparing the whole list also checks that there was exactly one connection back.
    EXPECT_EQ(Tested(), std::vector<std::string>{c.tested});
    // If the server sees the client at its own local address, the verdict covers both entries, and
    // a refusal hides both. Behind a translator the verdict says nothing about the local address,
    // which stays accessible.
    EXPECT_EQ(Published(sThisHost, false), c.local);
    EXPECT_EQ(Published(sThisHost, true), c.global);
    std::string log = LogAfter(mark);
    EXPECT_NE(log.find("discovered local TCP address : 127.0.0.1:36000"), std::string::npos);
    // The log says "inaccessible" where the published address says "hidden".
    EXPECT_NE(log.find(std::string("discovered ") + (c.reachable ? "accessible" : "inaccessible") +
                       " global TCP address : "),
              std::string::npos);
    EXPECT_NE(log.find("Testing TCP netstate of peer client-peer"), std::string::npos);
  }
}

// One test per requester at a time: while the peer's first test waits for
// its connection back, a second request of the same peer is refused at
// once and starts no connection; once the first ended, the peer may ask
// again.
TEST_F(NetStateTest, APeersSecondRequestWhileItsTestRunsIsRefused) {
  {
    std::lock_guard<std::mutex> guard(mPlan.lock);
    mPlan.holdTesters = true;
  }
  ASSERT_EQ(mService->Discover(mContext.get(), mCallback), NS_OK);
  // Waits until the server has really begun its connection back, since only then does the second
  // request meet a running test.
  ASSERT_TRUE(ovtest::PumpQueueUntil(mQueue, [&] { return Tested().size() == 1; }, std::chrono::seconds(20)));
  nsCOMPtr<ovtest::RecordingCallback> second = new ovtest::RecordingCallback;
  size_t mark = LogMark();
  ASSERT_EQ(mService->Discover(mContext.get(), second), NS_OK);
  ASSERT_TRUE(ovtest::PumpQueueUntil(mQueue, [&] { return second->mCalls > 0; }, std::chrono::seconds(20)))
      << "the second request is answered while the first test still runs";
  EXPECT_TRUE(NS_FAILED(second->mStatus.load()));
  // A timeout would mean that the second request was left unanswered instead of refused.
  EXPECT_NE(second->mStatus.load(), NS_ERROR_NET_TIMEOUT);
  EXPECT_NE(LogAfter(mark).find("Refusing netstate of peer client-peer, its last test still runs"), std::string::npos);
  EXPECT_EQ(Tested().size(), 1u) << "no second connection back";
  EXPECT_EQ(mCallback->mCalls.load(), 0);

  // The first test's connection back reaches the peer: its verdict.
  nsCOMPtr<ovIConnectionMechanismListener> held;
  {
    std::lock_guard<std::mutex> guard(mPlan.lock);
    // Turned off before the first test is released, so that the third request further down
    // connects normally.
    mPlan.holdTesters = false;
    ASSERT_EQ(mPlan.heldTesters.size(), 1u);
    // The listener is taken out under the lock and called after it is released, because its
    // reaction may lead back into code that needs the plan.
    held = mPlan.heldTesters[0];
    mPlan.heldTesters.clear();
  }
  PRFileDesc* other = nullptr;
  nsCOMPtr<ovtest::LoopbackSocket> mine = ovtest::NewWrappedTcpPair(&other);
  {
    std::lock_guard<std::mutex> guard(mPlan.lock);
    mPlan.others.push_back(other);
  }
  mine->SetPeerIdentification(mPlan.reached);
  ASSERT_EQ(held->OnMechanismResult(nullptr, NS_OK, mine), NS_OK);
  ASSERT_TRUE(ovtest::PumpQueueUntil(mQueue, [&] { return mCallback->mCalls > 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(mCallback->mStatus.load(), NS_OK);

  // Its place is free again.
  mCallback = new ovtest::RecordingCallback;
  EXPECT_EQ(Run(), NS_OK);
  // One attempt from the first request and one from the third; the refused second request added
  // none.
  EXPECT_EQ(Tested().size(), 2u);
}

TEST_F(NetStateTest, NegativePortIsAnsweredWithoutConnecting) {
  mContext->SetPort(-1);
  // A negative port still counts as a successful answer. Nothing is tested, and both addresses are
  // published as hidden and without a port.
  EXPECT_EQ(Run(), NS_OK);
  EXPECT_TRUE(Tested().empty());
  EXPECT_EQ(Published(sThisHost, true), "127.0.0.1 hidden");
  EXPECT_EQ(Published(sThisHost, false), "127.0.0.1 hidden");
}

TEST_F(NetStateTest, SessionsLimit) {
  struct Case {
    // The sum of both counters is compared with the limit, and the limit itself is still allowed:
    // 2+1 is served at a limit of 3, 2+2 is refused.
    PRInt32 sessions, relays;
    bool served;
  } cases[] = {{3, 0, true}, {2, 1, true}, {4, 0, false}, {2, 2, false}, {0, 0, true}};
  SetLimit(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sessions) + "+" + std::to_string(c.relays));
    mCallback = new ovtest::RecordingCallback;
    // Both are removed before each case, so a count of 0 really runs without a counter and not
    // with the one from the case before.
    Registry()->UnregisterInterface(NS_GET_IID(ovISessionTieCounter));
    Registry()->UnregisterInterface(NS_GET_IID(ovIRelayTieCounter));
    // A missing counter counts 0.
    if (c.sessions) {
      nsCOMPtr<ovISessionTieCounter> sessions = new Sessions(c.sessions);
      ASSERT_EQ(Registry()->RegisterInterface(NS_GET_IID(ovISessionTieCounter), sessions), NS_OK);
    }
    if (c.relays) {
      nsCOMPtr<ovIRelayTieCounter> relays = new Relays(c.relays);
      ASSERT_EQ(Registry()->RegisterInterface(NS_GET_IID(ovIRelayTieCounter), relays), NS_OK);
    }
    size_t mark = LogMark();
    nsresult status = Run();
    std::string log = LogAfter(mark);
    // Contains the sum and not the two counts, so 4+0 and 2+2 both have to log "(4)".
    const std::string refusal = "Refusing netstate because number of ties (" + std::to_string(c.sessions + c.relays) +
                                ") exceeded number of allowed limit (3)";
    if (c.served) {
      EXPECT_EQ(status, NS_OK);
      EXPECT_EQ(log.find("Refusing netstate"), std::string::npos);
    } else {
      // Refused before any packet: the client hears the connection end,
      // not its timeout.
      EXPECT_TRUE(NS_FAILED(status));
      EXPECT_NE(status, NS_ERROR_NET_TIMEOUT);
      EXPECT_NE(log.find(refusal), std::string::npos);
    }
  }
}

TEST_F(NetStateTest, UnauthenticatedRequesterIsDiscarded) {
  mPlan.client = nullptr;
  size_t mark = LogMark();
  nsresult status = Run();
  EXPECT_TRUE(NS_FAILED(status));
  EXPECT_NE(status, NS_ERROR_NET_TIMEOUT);
  EXPECT_NE(LogAfter(mark).find("Discarding TCP netstate test request from unauthenticated peer"), std::string::npos);
  // The request has to be dropped before the server opens a connection to the address it names.
  EXPECT_TRUE(Tested().empty());
}

TEST_F(NetStateTest, AnotherPeerAtTheAddressIsNoSuccess) {
  struct Case {
    const char* name;
    nsCOMPtr<ovIPeerIdentification> reached;
    // Text of the failed condition expected in the log. It separates a peer that was compared and
    // differed from one that had no identification to compare.
    const char* check;
  } cases[] = {
      {"another certificate", Ident("client-peer", 8), "equale"},
      {"no certificate", Ident("client-peer", 0), "equale"},
      {"no identification", nullptr, "peerIdent"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    sThisHost->Reset();
    mCallback = new ovtest::RecordingCallback;
    mPlan.reached = c.reached;
    size_t mark = LogMark();
    auto start = std::chrono::steady_clock::now();
    // The client keeps its 30 s timeout: the verdict must come long before.
    EXPECT_EQ(Run(std::chrono::seconds(5)), NS_OK);
    // The measured time includes the 100 ms that Run spends watching for a second callback.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // The connection was made, yet the address must count as hidden, because the one who answered
    // there is not the client.
    EXPECT_EQ(Published(sThisHost, true), "127.0.0.1:36000 hidden");
    EXPECT_NE(LogAfter(mark).find(c.check), std::string::npos);
  }
}

// A server that answers wrongly or not at all, played on the raw end.
TEST_F(NetStateTest, RepliesFromABrokenServer) {
  struct Case {
    const char* name;
    std::string reply;  // empty: none
    nsresult status;
  } cases[] = {
      {"silent", "", NS_ERROR_NET_TIMEOUT},
      {"address that does not parse", "d1:a9:not-an-ip1:oi1ee", NS_ERROR_UNEXPECTED},
      {"address with a zero inside", std::string("d1:a11:127.0.0.1\0x1:oi1ee", 25), NS_ERROR_UNEXPECTED},
      {"no verdict", "d1:a9:127.0.0.1e", NS_ERROR_FAILURE},
      {"valid", "d1:a10:192.0.2.201:oi1ee", NS_OK},
  };
  // Shortened so that the silent case ends with the client's own timeout, well inside the wait
  // below.
  mService->SetReplyTimeout(400);
  mPlan.rawServer = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sThisHost->Reset();
    mCallback = new ovtest::RecordingCallback;
    ASSERT_EQ(mService->Discover(mContext.get(), mCallback), NS_OK);
    PRFileDesc* raw = nullptr;
    {
      std::lock_guard<std::mutex> guard(mPlan.lock);
      // Reading this right after Discover relies on ManagerDouble::Connect having run before
      // Discover returned.
      raw = mPlan.rawEnd;
    }
    ASSERT_TRUE(raw);
    // The identifier and the request arrive first.
    const std::string expected = std::string(OV_NETSTATE_SIGNATURE) + Packet("d1:pi36000ee");
    std::string got(expected.size(), '\0');
    size_t have = 0;
    // TCP may deliver the identifier and the request in pieces, so reading goes on until the
    // expected number of bytes is there. A result of 0 means the client closed early, a negative
    // one an error or a timeout.
    while (have < got.size()) {
      PRInt32 n = PR_Recv(raw, &got[have], PRInt32(got.size() - have), 0, PR_SecondsToInterval(5));
      ASSERT_GT(n, 0);
      have += size_t(n);
    }
    EXPECT_EQ(got, expected);
    if (!c.reply.empty()) {
      std::string bytes = Packet(c.reply);
      ASSERT_EQ(PR_Send(raw, bytes.data(), PRInt32(bytes.size()), 0, PR_SecondsToInterval(5)), PRInt32(bytes.size()));
    }
    ASSERT_TRUE(ovtest::PumpQueueUntil(mQueue, [&] { return mCallback->mCalls > 0; }, std::chrono::seconds(10)));
    ovtest::PumpQueueUntil(mQueue, [] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(mCallback->mCalls.load(), 1);
    // NS_ERROR_FAILURE in the table accepts whatever error the client reports; the other codes
    // must match exactly.
    if (c.status == NS_ERROR_FAILURE) {
      EXPECT_TRUE(NS_FAILED(mCallback->mStatus));
    } else {
      EXPECT_EQ(mCallback->mStatus.load(), c.status);
    }
    if (c.status == NS_OK) {
      // The address comes from the server's reply and the port from the client, which is why an
      // address unrelated to the loopback connection appears here with 36000.
      EXPECT_EQ(Published(sThisHost, true), "192.0.2.20:36000 accessible");
    }
  }
}

// The client behind a masquerading router in network namespaces (the NAT
// lab), the server on the far side: the server sees the router's address,
// and the client publishes its own address beside it.
TEST_F(NetStateTest, BehindMasqueradeInTheLab) {
  std::string refusal = ovtest::NamespaceRefusal();
  if (!refusal.empty()) GTEST_SKIP() << "cannot create network namespaces: " << refusal;
  const std::string lab = OV_SOURCE_DIR "/tests/stun/discovery/nat_lab.sh";
  // Gives a number from 1 to 10000 that keeps the namespaces of parallel runs apart in most cases;
  // process 23456 gets 3457.
  const std::string suffix = std::to_string(getpid() % 10000 + 1);
  struct LabDown {
    std::string command;
    // Runs on every way out of the test, including a failed ASSERT. It is set up before the lab is
    // started, so a lab that came up only partly is taken down too.
    ~LabDown() { ovtest::Shell(command); }
  } down{lab + " down " + suffix};
  int status = 0;
  std::string out = ovtest::Shell(lab + " up " + suffix + " masquerade", &status);
  ASSERT_EQ(status, 0) << out;
  PRFileDesc* listener = nullptr;
  {
    // The thread is in the server's namespace only for this block. The listener keeps the
    // namespace it was created in and can be used after the block ends.
    ovtest::InNamespace server("ovs" + suffix);
    ASSERT_TRUE(server.Entered());
    listener = PR_OpenTCPSocket(PR_AF_INET);
    mPlan.labServerAddress = Address("203.0.113.10");
    mPlan.labServerAddress.inet.port = PR_htons(36001);
    ASSERT_TRUE(listener && PR_Bind(listener, &mPlan.labServerAddress) == PR_SUCCESS &&
                PR_Listen(listener, 4) == PR_SUCCESS);
  }
  // Hands the listener to TearDown for closing, which also covers the failures that end the test
  // early.
  mPlan.others.push_back(listener);
  mPlan.labServer = listener;
  // Unsolicited inbound dies at the router.
  mPlan.reachable = false;
  size_t mark = LogMark();
  {
    ovtest::InNamespace client("ovc" + suffix);
    ASSERT_TRUE(client.Entered());
    // Discover has to be called inside the client's namespace, because ManagerDouble opens the
    // client's socket on this thread during the call. The events can be handled outside it
    // afterwards.
    ASSERT_EQ(mService->Discover(mContext.get(), mCallback), NS_OK);
  }
  ASSERT_TRUE(ovtest::PumpQueueUntil(mQueue, [&] { return mCallback->mCalls > 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(mCallback->mStatus.load(), NS_OK);
  // The address is the router's, as seen by the server, but the port is the client's listening
  // port and not the source port of the masqueraded connection.
  EXPECT_EQ(Tested(), std::vector<std::string>{"203.0.113.1:36000"});
  EXPECT_EQ(Published(sThisHost, false), "10.77.0.2:36000 accessible");
  EXPECT_EQ(Published(sThisHost, true), "203.0.113.1:36000 hidden");
  std::string log = LogAfter(mark);
  EXPECT_NE(log.find("discovered local TCP address : 10.77.0.2:36000"), std::string::npos);
  EXPECT_NE(log.find("discovered inaccessible global TCP address : 203.0.113.1:36000"), std::string::npos);
}

}  // namespace
