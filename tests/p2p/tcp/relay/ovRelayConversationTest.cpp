// The relay's conversations on a running network context, against raw
// socket ends the test speaks for: the hub's relay server (bind, relay,
// refusals, a requester that leaves early), the relay client's three
// roles, and the relay unit.
#include <gtest/gtest.h>
#include <prerror.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "DirectTestSupport.h"
#include "LoopbackSocket.h"
#include "RelayTestSupport.h"
#include "RuntimeTestSupport.h"
#include "network/core/src/ovPostedFunction.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIObserver.h"
#include "nsServiceManagerUtils.h"
#include "ovIHostInfoService.h"
#include "ovINetworkContext.h"
#include "nsIInterfaceRequestor.h"
#include "ovIMuxTunnelMap.h"
#include "ovIPeerIdentification.h"
#include "ovIPollingSocketService.h"
#include "ovIReferenceIndicator.h"
#include "ovISMUXTunnel.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"
#include "p2p/tcp/base/ovFileDescWrapper.h"
#include "p2p/tcp/relay/ovRelayClientProtocol.h"
#include "p2p/tcp/relay/ovRelayConnectionMechanism.h"
#include "p2p/tcp/relay/ovRelayServerProtocol.h"
#include "p2p/tcp/relay/ovRelayServerService.h"
#include "p2p/tcp/relay/ovRelayUnit.h"
#include "p2p/tcp/relay/ovRobustRelayNegotiator.h"
#include "ovIBencodedDictionary.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovDeploymentSettings.h"
#include "ovIIPAddress.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

using namespace relaytest;

namespace {

const char kDave[] = "dave@users.test";
const char kAlice[] = "alice@users.test";
const char kHub[] = "hub@hubs.test";

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; when creation
// fails, the test is marked failed and the result is null.
nsCOMPtr<ovIPeerIdentification> Identity(const char* aPeer) {
  nsCOMPtr<ovIPeerIdentification> identification = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
  EXPECT_TRUE(identification);
  if (identification) identification->SetPeerId(nsCString(aPeer));
  return identification;
}

// A wrapper whose other end the test holds; aPeer names the remote as an
// authenticated connection would (null: plain TCP).
nsCOMPtr<ovtest::LoopbackSocket> Pair(const char* aPeer, PRFileDesc** aRaw) {
  // The descriptor stored in aRaw is the test's to close, so callers hand it to Keep at once.
  nsCOMPtr<ovtest::LoopbackSocket> wrapper = ovtest::NewWrappedPair(aRaw);
  if (wrapper && aPeer) wrapper->SetPeerIdentification(Identity(aPeer));
  return wrapper;
}

// A tunnel to the destination whose channels the test hands out.
class Tunnel final : public ovISMUXTunnel {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD HoldReference(nsISupports** aReference) override {
    // The tunnel serves as its own reference: the caller gets a counted pointer to the same object
    // and keeps it alive by holding that. The cast picks the interface whose pointer is stored.
    NS_ADDREF(*aReference = static_cast<ovISMUXTunnel*>(this));
    return NS_OK;
  }
  NS_IMETHOD Establish(ovINetworkContext*, const nsACString&) override { return NS_OK; }
  NS_IMETHOD Close(PRBool) override { return NS_OK; }
  NS_IMETHOD RequestChannel(ovIConnectionMechanismListener* aListener) override {
    // Only queues the listener and reports success. The channel itself comes later, when
    // GiveDaveAChannel takes the listener out and answers it, which lets a test act while the hub
    // is still waiting.
    std::lock_guard<std::mutex> lock(mMutex);
    mRequests.push_back(aListener);
    return NS_OK;
  }
  NS_IMETHOD SetNextTunnel(ovISMUXTunnel*) override { return NS_OK; }
  NS_IMETHOD SetPrevTunnel(ovISMUXTunnel*) override { return NS_OK; }
  // Only the plain relay is offered: this getter says yes and GetServesRobust says no.
  NS_IMETHOD GetServesPlain(PRBool* aServes) override {
    *aServes = PR_TRUE;
    return NS_OK;
  }
  NS_IMETHOD GetServesRobust(PRBool* aServes) override {
    *aServes = PR_FALSE;
    return NS_OK;
  }
  size_t Requests() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequests.size();
  }
  nsCOMPtr<ovIConnectionMechanismListener> Take() {
    std::lock_guard<std::mutex> lock(mMutex);
    // Oldest request first, or null when none waits. The local pointer holds its own reference, so
    // erasing the vector's entry does not release the listener.
    nsCOMPtr<ovIConnectionMechanismListener> first = mRequests.empty() ? nullptr : mRequests.front();
    if (!mRequests.empty()) mRequests.erase(mRequests.begin());
    return first;
  }

 private:
  // Private, so that the object can go only through its reference count and not by a delete or as
  // a local variable.
  ~Tunnel() = default;
  // Guards mRequests, which the hub's code fills while the test polls and empties it.
  std::mutex mMutex;
  std::vector<nsCOMPtr<ovIConnectionMechanismListener>> mRequests;
};
NS_IMPL_ISUPPORTS(Tunnel, ovISMUXTunnel)

// The process's network context (transports attach to that one), brought
// up once as the host does, never online.
nsCOMPtr<ovINetworkContext>& SharedContextSlot() {
  // Handed out by reference so that SharedContextEnvironment can empty the very slot that
  // SharedContext fills.
  static nsCOMPtr<ovINetworkContext> sContext;
  return sContext;
}

ovINetworkContext* SharedContext() {
  nsCOMPtr<ovINetworkContext>& slot = SharedContextSlot();
  // Later tests reuse the context. If bringing it up gave null, the slot stays empty and the next
  // call tries again.
  if (slot) return slot;
  slot = [] {
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    nsCOMPtr<nsIEventQueue> main;
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(main));
    // The test's thread needs a queue of its own: WaitUntil looks up this thread's queue and
    // handles its events between checks. An existing one is kept.
    if (!main) queues->CreateThreadEventQueue();
    nsCOMPtr<nsIObserver> startup = do_GetService("@ovelandi/tcp/startup;1");
    EXPECT_TRUE(startup);
    // The startup notice is delivered by hand, and before the context service is asked for below.
    if (startup) startup->Observe(nullptr, "xpcom-startup", nullptr);
    nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID);
    EXPECT_TRUE(context);
    if (context) {
      // A failed Init marks the test as failed but the context is still returned, so the ASSERT in
      // SetUp does not catch this case.
      EXPECT_EQ(NS_OK, context->Init(nullptr, 36000));
    }
    nsCOMPtr<ovIHostInfoService> hosts = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID);
    if (hosts) hosts->Init(context, PR_FALSE);
    return context;
  }();
  return slot;
}

// Closes the shared context before the runtime goes: its socket thread
// (with the upload shaper's tick) must not serve on through process exit,
// where NSPR has already torn down the identity its queue was made under.
// Registered after the runtime's environment, so it is torn down first.
class SharedContextEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    nsCOMPtr<ovINetworkContext> context;
    // The swap leaves the static slot empty, so the last reference held here goes at the end of
    // this method and not during static destruction.
    context.swap(SharedContextSlot());
    if (!context) return;
    // Starts as not running: if GetRunState leaves it alone, Close is skipped.
    PRInt32 state = OV_RUNSTATE_UNINITIALIZED;
    context->GetRunState(&state);
    if (state == OV_RUNSTATE_RUNNING) {
      EXPECT_EQ(NS_OK, context->Close());
    }
  }
};
::testing::Environment* const sSharedContextEnvironment =
    ::testing::AddGlobalTestEnvironment(new SharedContextEnvironment());

// googletest makes a new fixture object for each test, so mService starts afresh with its counts,
// while the context, its protocol server and its tunnel map are shared by the whole process.
// Whatever a test puts into the shared part has to be taken out again in TearDown. The raw socket
// ends a test plays for are kept in mRaw and closed there too.
class RelayFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    mContext = SharedContext();
    ASSERT_TRUE(mContext);
    // The queue to which GiveDaveAChannel and FakePool::Answer post, so that their callbacks
    // arrive on the socket thread and not on the test's.
    mContext->GetEventQueue(getter_AddRefs(mQueue));
    ASSERT_TRUE(mQueue);
    mContext->GetProtocolServer(getter_AddRefs(mServer));
    ASSERT_TRUE(mServer);
  }
  void TearDown() override {
    // The map belongs to the shared context and outlives the test; without this, dave would still
    // seem reachable in the next one. mTunnel is null when the test never called DaveHasATunnel.
    if (mTunnel) Map()->RemoveTunnel(nsCString(kDave));
    // Holds only what is still open, since Drop takes a descriptor out before closing it.
    for (PRFileDesc* fd : mRaw) PR_Close(fd);
  }
  bool WaitForResult(ovtest::MechanismListener* aListener) {
    // Returns at the first call. A test that wants exactly one checks mCalls afterwards.
    return WaitUntil([&] { return aListener->mCalls.load() > 0; });
  }
  nsCOMPtr<ovIMuxTunnelMap> Map() {
    nsCOMPtr<ovIMuxTunnelMapSet> maps = do_GetInterface(mContext);
    nsCOMPtr<ovIMuxTunnelMap> map;
    if (maps) maps->GetUpkeepMap(getter_AddRefs(map));
    return map;
  }
  // dave keeps a tunnel to this hub.
  void DaveHasATunnel() {
    // Stored under dave's peer id, the same name that requests carry as "peer".
    mTunnel = new Tunnel();
    ASSERT_EQ(NS_OK, Map()->PutTunnel(nsCString(kDave), mTunnel));
  }
  PRFileDesc* Keep(PRFileDesc* aRaw) {
    // From here on the fixture closes the descriptor, unless Drop does so earlier. The pointer is
    // returned unchanged.
    mRaw.push_back(aRaw);
    return aRaw;
  }
  void Drop(PRFileDesc* aRaw) {
    // Closing early is how a test lets a peer leave. The entry has to go from mRaw as well, or
    // TearDown would close the descriptor a second time.
    for (auto it = mRaw.begin(); it != mRaw.end(); ++it)
      if (*it == aRaw) {
        mRaw.erase(it);
        break;
      }
    PR_Close(aRaw);
  }
  // A connection accepted by the hub's shared port: aPeer's requester end.
  PRFileDesc* Requester(const char* aPeer) {
    PRFileDesc* raw = nullptr;
    nsCOMPtr<ovtest::LoopbackSocket> wrapper = Pair(aPeer, &raw);
    EXPECT_TRUE(wrapper);
    Keep(raw);
    // The connection is given straight to the service, without going through a listening port. The
    // test must still send OV_RELAY_SERVER_SIGNATURE ahead of its packet, as a real requester
    // does. Each call makes a new connection on the same service, so the counts add up within a
    // test.
    EXPECT_EQ(NS_OK, mService->Accept(mServer, wrapper));
    return raw;
  }
  // The tunnel's channel to dave, handed to the waiting target leg on the
  // socket thread; the test holds dave's end.
  PRFileDesc* GiveDaveAChannel() {
    // The hub asks for a channel only after it has read the request, so Take before this wait
    // could find an empty list.
    EXPECT_TRUE(WaitUntil([&] { return mTunnel->Requests() > 0; }));
    nsCOMPtr<ovIConnectionMechanismListener> leg = mTunnel->Take();
    EXPECT_TRUE(leg);
    PRFileDesc* raw = nullptr;
    // Pair returns a temporary; the new pointer takes its own reference before that temporary is
    // gone.
    nsCOMPtr<ovISocketWrapper> wrapper = Pair(kDave, &raw).get();
    Keep(raw);
    // The lambda captures counted pointers by value, which keeps the listener and the socket alive
    // until the socket thread runs it, even though this method has returned by then.
    EXPECT_EQ(NS_OK, OV_PostFunction(mQueue, [leg, wrapper]() { leg->OnMechanismResult(nullptr, NS_OK, wrapper); }));
    return raw;
  }
  nsCOMPtr<ovIHostInfoStructure> Bob() {
    ovtest::HostShape shape;
    shape.mPeer = "bob@users.test";
    shape.mIdentified = true;
    nsCOMPtr<ovHostInfoStructureMutable> bob = ovtest::MakeHost(shape);
    // Names the hub as bob's randevue server, the same peer to which the client tests open their
    // channel.
    EXPECT_EQ(NS_OK, bob->SetRandevueServer(nsCString(kHub)));
    return ovtest::Snapshot(bob);
  }
  PRUint32 Relays() {
    // Starts at a value no test expects, so a getter that leaves the count unset cannot pass for 0
    // or 1. Bound does the same.
    PRUint32 count = 99;
    EXPECT_EQ(NS_OK, mService->GetRelayCount(&count));
    return count;
  }
  PRUint32 Bound() {
    PRUint32 count = 99;
    EXPECT_EQ(NS_OK, mService->GetBoundUserCount(&count));
    return count;
  }

  nsCOMPtr<ovINetworkContext> mContext;
  nsRefPtr<ovRelayServerService> mService = new ovRelayServerService();
  nsCOMPtr<nsIEventQueue> mQueue;
  nsCOMPtr<ovIProtocolServer> mServer;
  nsRefPtr<Tunnel> mTunnel;
  // Raw ends still open, owned by the fixture.
  std::vector<PRFileDesc*> mRaw;
};

// ---- the hub's relay server ----

using RelayServer = RelayFixture;

TEST_F(RelayServer, APlainTcpConnectionIsClosedAndNothingIsBoundOrRelayed) {
  // With a tunnel in place the destination could be reached, so the missing peer identity is left
  // as the reason for the refusal. Both a bind and a relay request are tried.
  DaveHasATunnel();
  for (const std::string& request : {IntDict("bind", 1), StringDict("peer", kDave)}) {
    PRFileDesc* raw = Requester(nullptr);
    // The result is not checked: the hub may close a plain connection before everything is
    // written, and that is a pass here.
    SendAll(raw, OV_RELAY_SERVER_SIGNATURE + Packet(request));
    std::string bytes;
    EXPECT_TRUE(Ended(raw, &bytes)) << request;
    // Ended fills this only when data came instead of a close, so the message shows what the hub
    // wrongly said.
    EXPECT_TRUE(bytes.empty()) << request;
  }
  EXPECT_EQ(0u, Bound());
  EXPECT_EQ(0u, mTunnel->Requests()) << "nothing was dialled";
}

TEST_F(RelayServer, ABindIsCountedWhileItsChannelIsOpen) {
  // An authenticated requester, in contrast to the plain connection of the test before.
  PRFileDesc* raw = Requester(kAlice);
  // Its value is not looked at.
  ASSERT_TRUE(SendAll(raw, OV_RELAY_SERVER_SIGNATURE + Packet(IntDict("bind", 0))));
  std::optional<std::string> answer = ReceivePacket(raw);
  ASSERT_TRUE(answer);
  // The fallback of -99 keeps a missing "rv" from passing for success.
  EXPECT_EQ(0, IntOf(*answer, "rv").value_or(-99));
  EXPECT_EQ(1u, Bound());
  PRInt32 ties = 0;
  // Asks through the tie counter interface, which has to agree with the count of bound users just
  // checked.
  EXPECT_EQ(NS_OK, static_cast<ovIRelayTieCounter*>(mService.get())->GetTieCount(&ties));
  EXPECT_EQ(1, ties);
  // A bound channel stays open whatever comes.
  ASSERT_TRUE(SendAll(raw, Packet(IntDict("x", 1))));
  Drop(raw);
  // The hub learns of the close on its own thread, some time after Drop returns, so the count is
  // polled and not read once.
  EXPECT_TRUE(WaitUntil([&] { return Bound() == 0; }));
  EXPECT_EQ(0u, Relays());
}

TEST_F(RelayServer, RequestsTheHubCannotServeAreClosedWithoutAnAnswer) {
  // Each packet is sent by an authenticated alice, so the refusal comes from the packet's
  // contents. The last case is well formed and fails only because no tunnel is registered for that
  // peer.
  struct Case {
    const char* name;
    std::string packet;
  };
  const Case cases[] = {
      {"neither key", IntDict("x", 1)},
      {"bind as a string", StringDict("bind", "1")},
      {"no tunnel to the destination", StringDict("peer", "erin@users.test")},
  };
  for (const Case& c : cases) {
    PRFileDesc* raw = Requester(kAlice);
    ASSERT_TRUE(SendAll(raw, OV_RELAY_SERVER_SIGNATURE + Packet(c.packet)));
    std::string bytes;
    EXPECT_TRUE(Ended(raw, &bytes)) << c.name;
    EXPECT_TRUE(bytes.empty()) << c.name << ": no \"rv\"";
  }
  // Checked once after all the cases, as any of them that was counted and left open would still
  // show here.
  EXPECT_EQ(0u, Bound());
  EXPECT_EQ(0u, Relays());
}

TEST_F(RelayServer, ADestinationThatRefusesClosesTheRequesterAndCountsNoRelay) {
  DaveHasATunnel();
  PRFileDesc* alice = Requester(kAlice);
  ASSERT_TRUE(SendAll(alice, OV_RELAY_SERVER_SIGNATURE + Packet(StringDict("peer", kDave))));
  PRFileDesc* dave = GiveDaveAChannel();
  // The hub introduces itself to the destination before anything else. The count of 25 is the
  // signature's length: the comparison covers the whole string, and asking for more would wait for
  // bytes that are not due.
  EXPECT_EQ(OV_RELAY_CLIENT_SIGNATURE, Receive(dave, 25));
  // Dave's own refusal. The hub does not pass the "rv" on: alice sees her connection close with no
  // byte before it.
  ASSERT_TRUE(SendAll(dave, Packet(IntDict("rv", -1))));
  std::string bytes;
  EXPECT_TRUE(Ended(alice, &bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(0u, Relays());
}

TEST_F(RelayServer, ARelayCopiesBothWaysAndEndsWithEitherSide) {
  DaveHasATunnel();
  PRFileDesc* alice = Requester(kAlice);
  ASSERT_TRUE(SendAll(alice, OV_RELAY_SERVER_SIGNATURE + Packet(StringDict("peer", kDave))));
  PRFileDesc* dave = GiveDaveAChannel();
  ASSERT_EQ(OV_RELAY_CLIENT_SIGNATURE, Receive(dave, 25));
  // Only the destination's zero makes the hub answer the requester, so alice's packet is read
  // after this and not before.
  ASSERT_TRUE(SendAll(dave, Packet(IntDict("rv", 0))));
  std::optional<std::string> answer = ReceivePacket(alice);
  ASSERT_TRUE(answer);
  EXPECT_EQ(0, IntOf(*answer, "rv").value_or(-99));
  // The answer can reach alice before the relay is counted, hence the wait.
  EXPECT_TRUE(WaitUntil([&] { return Relays() == 1; }));
  // Bigger than one copy chunk both ways.
  std::string there(10000, 'a'), back(9000, 'b');
  // The pattern repeats every 26 bytes (byte 27 is 'b' again), so a lost, doubled or swapped piece
  // shows up in the comparison, which equal bytes would hide unless the length changed.
  for (size_t i = 0; i < there.size(); ++i) there[i] = char('a' + i % 26);
  ASSERT_TRUE(SendAll(alice, there));
  // Receive gathers pieces until the full size is there, so it does not matter how the relay cuts
  // the stream.
  EXPECT_EQ(there, Receive(dave, there.size()));
  ASSERT_TRUE(SendAll(dave, back));
  EXPECT_EQ(back, Receive(alice, back.size()));
  // Alice's leaving has to travel through the hub: dave's end closes first, then the relay count
  // falls back to 0.
  Drop(alice);
  EXPECT_TRUE(Ended(dave));
  EXPECT_TRUE(WaitUntil([&] { return Relays() == 0; }));
}

TEST_F(RelayServer, ARequesterThatLeavesEarlyLeavesTheDestinationUntouched) {
  DaveHasATunnel();
  // Gone while the hub waits for the channel: the channel closes unspoken.
  {
    // Each of the two parts takes its own mark. They look for the same log line, and with a shared
    // mark the line of the first part would satisfy the second.
    const size_t mark = LogMark();
    PRFileDesc* alice = Requester(kAlice);
    ASSERT_TRUE(SendAll(alice, OV_RELAY_SERVER_SIGNATURE + Packet(StringDict("peer", kDave))));
    // Makes sure that the hub is already waiting for the channel when alice leaves; dropping her
    // earlier would test another moment.
    ASSERT_TRUE(WaitUntil([&] { return mTunnel->Requests() > 0; }));
    Drop(alice);
    // The channel still arrives, after the requester has gone. Even the signature must not be sent
    // on it.
    PRFileDesc* dave = GiveDaveAChannel();
    std::string bytes;
    EXPECT_TRUE(Ended(dave, &bytes));
    EXPECT_TRUE(bytes.empty()) << "the destination was spoken to";
    EXPECT_TRUE(LoggedSince(mark, "relay_server", "Requester's connection ended while the hub waited"));
  }
  // Gone while the destination answers: its channel closes, nobody is told.
  {
    const size_t mark = LogMark();
    PRFileDesc* alice = Requester(kAlice);
    ASSERT_TRUE(SendAll(alice, OV_RELAY_SERVER_SIGNATURE + Packet(StringDict("peer", kDave))));
    PRFileDesc* dave = GiveDaveAChannel();
    ASSERT_EQ(OV_RELAY_CLIENT_SIGNATURE, Receive(dave, 25));
    // The signature has been read, so the hub is now waiting for dave's "rv". His acceptance below
    // then finds no requester, and his channel is closed with nothing more written to it.
    Drop(alice);
    ASSERT_TRUE(SendAll(dave, Packet(IntDict("rv", 0))));
    std::string bytes;
    EXPECT_TRUE(Ended(dave, &bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(LoggedSince(mark, "relay_server", "Requester's connection ended while the hub waited"));
  }
  EXPECT_EQ(0u, Relays());
}

// ---- the relay client ----

class TieListener final : public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnAsyncResult(nsISupports* aResult, nsISupports*, const char* aOperation, nsresult aStatus) override {
    // Called for the bind's answer and again when the tie ends, under the same operation name and
    // with a handle in both cases. The statuses are kept in order of arrival.
    std::lock_guard<std::mutex> lock(mMutex);
    EXPECT_STREQ("ovIHubTie.tieHub", aOperation);
    nsCOMPtr<ovIHubTieHandle> handle = do_QueryInterface(aResult);
    EXPECT_TRUE(handle);
    mStatuses.push_back(aStatus);
    // Set after the status is stored, so a test that sees a count of 2 finds two entries in
    // Statuses.
    mCalls = int(mStatuses.size());
    return NS_OK;
  }
  std::vector<nsresult> Statuses() {
    // Returns a copy made under the lock, which the test can index while further calls come in.
    std::lock_guard<std::mutex> lock(mMutex);
    return mStatuses;
  }
  // Atomic so that WaitUntil can poll it without taking the mutex.
  std::atomic<int> mCalls{0};

 private:
  ~TieListener() = default;
  std::mutex mMutex;
  std::vector<nsresult> mStatuses;
};
NS_IMPL_ISUPPORTS(TieListener, ovIOperationListener)

class RelayClient : public RelayFixture {
 protected:
  // This host's channel to the hub; the test holds the hub's end.
  nsCOMPtr<ovISocketTransport> ChannelToHub(PRFileDesc** aHub) {
    nsCOMPtr<ovtest::LoopbackSocket> wrapper = Pair(kHub, aHub);
    Keep(*aHub);
    nsCOMPtr<ovISocketTransport> transport;
    // Turns the wrapped socket into a transport on the shared context, the form in which BindOn
    // and RequestOn take their channel. The hub's end stays with the fixture.
    EXPECT_EQ(NS_OK, OV_RelayAttachTransport(mContext, wrapper, getter_AddRefs(transport)));
    return transport;
  }
  // What the hub reads: the identifier and the first packet.
  std::string FirstPacket(PRFileDesc* aHub) {
    // Besides checking the signature, this empties the hub's end. A test that later calls Ended
    // must read the request first, because leftover bytes count there as not ended.
    EXPECT_EQ(OV_RELAY_SERVER_SIGNATURE, Receive(aHub, 25));
    // An empty string stands for a missing packet; IntOf and StringOf then find nothing and the
    // caller's check fails.
    return ReceivePacket(aHub).value_or("");
  }
};

TEST_F(RelayClient, ABindKeepsItsChannelAndHearsTheHubCloseIt) {
  PRFileDesc* hub = nullptr;
  nsCOMPtr<ovISocketTransport> channel = ChannelToHub(&hub);
  nsRefPtr<TieListener> listener = new TieListener();
  nsRefPtr<ovRelayClientProtocol> tie = new ovRelayClientProtocol();
  ASSERT_EQ(NS_OK, tie->BindOn(channel, nsCString(kHub), listener));
  EXPECT_EQ(1, IntOf(FirstPacket(hub), "bind").value_or(-1));
  ASSERT_TRUE(SendAll(hub, Packet(IntDict("rv", 0))));
  ASSERT_TRUE(WaitUntil([&] { return listener->mCalls.load() == 1; }));
  EXPECT_EQ(NS_OK, listener->Statuses()[0]);
  // The same listener hears twice: first that the bind holds, then, when the hub's end closes,
  // that the tie is lost.
  Drop(hub);
  ASSERT_TRUE(WaitUntil([&] { return listener->mCalls.load() == 2; }));
  EXPECT_EQ(NS_ERROR_NET_RESET, listener->Statuses()[1]);
}

TEST_F(RelayClient, AfterUntieTheTieOwnerHearsNothing) {
  PRFileDesc* hub = nullptr;
  nsCOMPtr<ovISocketTransport> channel = ChannelToHub(&hub);
  nsRefPtr<TieListener> listener = new TieListener();
  nsRefPtr<ovRelayClientProtocol> tie = new ovRelayClientProtocol();
  ASSERT_EQ(NS_OK, tie->BindOn(channel, nsCString(kHub), listener));
  // The contents were checked in the test before; here the request is read only to clear the
  // socket for Ended.
  FirstPacket(hub);
  ASSERT_TRUE(SendAll(hub, Packet(IntDict("rv", 0))));
  ASSERT_TRUE(WaitUntil([&] { return listener->mCalls.load() == 1; }));
  EXPECT_EQ(NS_OK, tie->Untie(NS_ERROR_ABORT));
  EXPECT_TRUE(Ended(hub)) << "the tie's channel closes";
  // Still the one call from the bind: neither Untie nor the closing of the channel is reported to
  // the owner that asked for it.
  EXPECT_EQ(1, listener->mCalls.load());
  // Untie is for ties only.
  nsRefPtr<ovRelayClientProtocol> other = new ovRelayClientProtocol();
  // This one was never bound, so there is no tie to undo.
  EXPECT_EQ(NS_ERROR_UNEXPECTED, other->Untie(NS_ERROR_ABORT));
}

TEST_F(RelayClient, ABindRefusedWithANegativeRvEndsWithIt) {
  PRFileDesc* hub = nullptr;
  nsCOMPtr<ovISocketTransport> channel = ChannelToHub(&hub);
  nsRefPtr<TieListener> listener = new TieListener();
  nsRefPtr<ovRelayClientProtocol> tie = new ovRelayClientProtocol();
  ASSERT_EQ(NS_OK, tie->BindOn(channel, nsCString(kHub), listener));
  FirstPacket(hub);
  // The hub sends an nsresult as a signed number: NS_ERROR_FAILURE is 0x80004005, and 2147500037 -
  // 4294967296 = -2147467259. The client has to turn it back into the same code for the listener.
  ASSERT_TRUE(SendAll(hub, Packet(IntDict("rv", -2147467259LL))));
  ASSERT_TRUE(WaitUntil([&] { return listener->mCalls.load() == 1; }));
  EXPECT_EQ(NS_ERROR_FAILURE, listener->Statuses()[0]);
  EXPECT_TRUE(Ended(hub));
  // The refusal is the whole story: the close that follows is not reported as a second event.
  EXPECT_EQ(1, listener->mCalls.load());
}

TEST_F(RelayClient, TheRequestersOutcomeFollowsTheHubsAnswer) {
  // Pairs what the hub says and what the configurator returns with the status the listener must
  // get. The configurator's result matters only in the rows where "rv" is 0.
  struct Case {
    const char* name;
    long long rv;  // the hub's "rv"; 1 for no answer at all
    nsresult configurator;
    nsresult expected;
  };
  const Case cases[] = {
      {"NS_ERROR_FAILURE", -2147467259LL, NS_OK, NS_ERROR_FAILURE},
      {"closed without an answer", 1, NS_OK, NS_ERROR_NET_RESET},
      {"relayed", 0, NS_OK, NS_OK},
      {"relayed, configuration failed", 0, OV_ERROR_NETWORK_CONNECTIONNOTSECURED,
       OV_ERROR_NETWORK_CONNECTIONNOTSECURED},
  };
  for (const Case& c : cases) {
    PRFileDesc* hub = nullptr;
    nsCOMPtr<ovISocketTransport> channel = ChannelToHub(&hub);
    nsRefPtr<ovtest::MechanismListener> listener = new ovtest::MechanismListener();
    nsRefPtr<ovtest::RecordingConfigurator> configurator = new ovtest::RecordingConfigurator(c.configurator);
    nsRefPtr<ovRelayConnectionMechanism> mechanism = new ovRelayConnectionMechanism();
    // The mechanism has to know its listener and configurator before RequestOn, which is given the
    // mechanism to report to.
    ASSERT_EQ(NS_OK, mechanism->Prepare(mContext, Bob(), configurator, listener));
    nsRefPtr<ovRelayClientProtocol> request = new ovRelayClientProtocol();
    // The hub is the peer at the other end of the channel; bob is the destination named inside the
    // request.
    ASSERT_EQ(NS_OK, request->RequestOn(channel, nsCString(kHub), nsCString("bob@users.test"), mechanism));
    EXPECT_EQ("bob@users.test", StringOf(FirstPacket(hub), "peer").value_or("")) << c.name;
    if (c.rv == 1)
      Drop(hub);
    else
      ASSERT_TRUE(SendAll(hub, Packet(IntDict("rv", c.rv))));
    ASSERT_TRUE(WaitForResult(listener)) << c.name;
    EXPECT_EQ(1, listener->mCalls.load()) << c.name;
    // Held to the end of this round, as mStatus and mConnection are read below.
    std::lock_guard<std::mutex> lock(listener->mMutex);
    EXPECT_EQ(c.expected, listener->mStatus) << c.name;
    // Configuration starts only on a relayed channel. A refusal or a close leaves the configurator
    // uncalled.
    EXPECT_EQ(c.rv == 0 ? 1 : 0, configurator->mCalls.load()) << c.name;
    if (NS_SUCCEEDED(c.expected)) {
      ASSERT_TRUE(listener->mConnection) << c.name;
      nsCString fashion, relay;
      listener->mConnection->GetConnectionFashion(fashion);
      // A relayed connection names the hub it runs through, not bob.
      listener->mConnection->GetRelayHostname(relay);
      EXPECT_STREQ("relay", fashion.get());
      EXPECT_STREQ(kHub, relay.get());
      // The channel is the connection now: bytes still reach the hub.
      PRUint32 written = 0;
      EXPECT_EQ(NS_OK, listener->mConnection->Write("ping", 4, &written));
      EXPECT_EQ("ping", Receive(hub, 4));
      // The successful connection is the test's to close, in contrast to the failed configuration
      // below, where the client closes it.
      listener->mConnection->Close();
    } else {
      EXPECT_FALSE(listener->mConnection) << c.name;
      if (c.rv == 0) {
        EXPECT_TRUE(Ended(hub)) << c.name << ": a connection nobody took is closed";
      }
    }
  }
}

// A protocol of this host that records the connections it is given.
class Recorder final : public ovIProtocolServerListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Recognize(const char* aBytes, PRUint32 aLength, PRUint32* aVerdict) override {
    *aVerdict = OV_RecognizeSignature(aBytes, aLength, "@lab/recorded");
    return NS_OK;
  }
  NS_IMETHOD Accept(ovIProtocolServer*, ovISocketWrapper* aWrapper) override {
    std::lock_guard<std::mutex> lock(mMutex);
    // Holding the wrapper keeps the accepted connection open until the test has looked at it and
    // closed it.
    mAccepted.push_back(aWrapper);
    // Raised only after the wrapper is stored, so First has something to return once the count is
    // seen.
    mCount = int(mAccepted.size());
    return NS_OK;
  }
  NS_IMETHOD GetProtocolName(nsACString& aName) override {
    aName.AssignLiteral("recorder");
    return NS_OK;
  }
  nsCOMPtr<ovISocketWrapper> First() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAccepted.empty() ? nullptr : mAccepted[0];
  }
  std::atomic<int> mCount{0};

 private:
  ~Recorder() = default;
  std::mutex mMutex;
  std::vector<nsCOMPtr<ovISocketWrapper>> mAccepted;
};
NS_IMPL_ISUPPORTS(Recorder, ovIProtocolServerListener)

TEST_F(RelayClient, TheTargetServesTheRelayedChannelAsAFreshConnectionNamingNobody) {
  nsRefPtr<Recorder> recorder = new Recorder();
  // The relayed channel has to be offered to the host's registered protocols like a new
  // connection, and this recorder is the one expected to claim it.
  ASSERT_EQ(NS_OK, mServer->RegisterProtocol(recorder));
  nsCOMPtr<ovIPollingSocketService> pss = do_GetInterface(mContext);
  ASSERT_TRUE(pss);
  struct Case {
    const char* overlay;  // who the tunnel says the hub is
    bool served;
  };
  // Same channel twice; only the identity behind the overlay differs. Without a name for the hub
  // the call must be closed and not answered.
  for (const Case& c : {Case{kHub, true}, Case{nullptr, false}}) {
    // The channel as the hub's tunnel gives it: a descriptor wrapper whose
    // identity is the tunnel's.
    PRFileDesc *hub = nullptr, *here = nullptr;
    ASSERT_TRUE(ovtest::ConnectedTcp(&hub, &here));
    Keep(hub);
    PRSocketOptionData nonblocking;
    // The local end is driven by the polling service, where a blocking read or write would hold up
    // every other socket of that thread.
    nonblocking.option = PR_SockOpt_Nonblocking;
    nonblocking.value.non_blocking = PR_TRUE;
    PR_SetSocketOption(here, &nonblocking);
    PRFileDesc* tunnelRaw = nullptr;
    nsCOMPtr<ovtest::LoopbackSocket> tunnel = Pair(c.overlay, &tunnelRaw);
    // No bytes pass over this second pair. It is there to lend its peer identity to the channel,
    // and is kept open for that long.
    Keep(tunnelRaw);
    nsRefPtr<ovFileDescWrapper> channel = new ovFileDescWrapper();
    ASSERT_EQ(NS_OK, channel->InitWithOverlay(here, pss, tunnel));
    nsCOMPtr<ovIProtocolServerListener> client = new ovRelayClientProtocol();
    // A new client object used as a protocol listener takes the target's part: it waits for the
    // hub's signature, in contrast to BindOn and RequestOn, which speak first.
    ASSERT_EQ(NS_OK, client->Accept(mServer, channel));
    ASSERT_TRUE(SendAll(hub, OV_RELAY_CLIENT_SIGNATURE));
    if (!c.served) {
      std::string bytes;
      EXPECT_TRUE(Ended(hub, &bytes)) << "an unauthenticated call is closed";
      EXPECT_TRUE(bytes.empty());
      // Nothing was handed on, so the recorder has no connection to look at in this round.
      continue;
    }
    std::optional<std::string> answer = ReceivePacket(hub);
    ASSERT_TRUE(answer);
    EXPECT_EQ(0, IntOf(*answer, "rv").value_or(-99));
    // Sent only after "rv" 0 was read. These are the bytes that Recorder::Recognize matches, now
    // coming through the relayed channel.
    ASSERT_TRUE(SendAll(hub, "@lab/recorded"));
    ASSERT_TRUE(WaitUntil([&] { return recorder->mCount.load() == 1; }));
    nsCOMPtr<ovISocketWrapper> relayed = recorder->First();
    nsCString fashion, relay;
    relayed->GetConnectionFashion(fashion);
    relayed->GetRelayHostname(relay);
    EXPECT_STREQ("relay", fashion.get());
    EXPECT_STREQ(kHub, relay.get());
    // Not the hub's identity: nobody until the channel's own TLS.
    nsCOMPtr<ovIPeerIdentification> identification;
    // The overlay did name the hub, as the answer above shows, but that name must not pass to the
    // relayed connection, whose real far end is somebody else.
    EXPECT_TRUE(NS_FAILED(relayed->GetPeerIdentification(getter_AddRefs(identification))));
    EXPECT_FALSE(identification);
    // Starts at 9 so that an output left unset cannot pass for level 0.
    PRUint32 level = 9;
    EXPECT_EQ(NS_OK, relayed->GetSecurityLevel(&level));
    EXPECT_EQ(0u, level);
    relayed->Close();
  }
}

// ---- the robust negotiation ----

// The pool as the responder sees it: the callers it holds, answered when
// the test says.
class FakePool final : public ovIDedicatedRelayPool {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Listen(ovIOperationListener* aListener) override {
    std::lock_guard<std::mutex> lock(mMutex);
    // Keeps the caller waiting and returns. The responder hears nothing until the test calls
    // Answer.
    mCallers.push_back(aListener);
    mCount = int(mCallers.size());
    return NS_OK;
  }
  NS_IMETHOD AddHub(const char* aHub) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mAdded.push_back(aHub);
    return NS_OK;
  }
  NS_IMETHOD GetHub(nsACString&) override { return NS_OK; }
  // The pool's answer to the first caller, on the socket thread.
  void Answer(nsIEventQueue* aQueue, nsresult aStatus, nsISupports* aHost) {
    nsCOMPtr<ovIOperationListener> caller;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      // Taken out under the lock, while the posting below happens after it is released, so a
      // caller that turns to the pool again does not meet a held mutex.
      caller = mCallers.empty() ? nullptr : mCallers[0];
      if (!mCallers.empty()) mCallers.erase(mCallers.begin());
    }
    ASSERT_TRUE(caller);
    // A counted copy for the lambda to capture; the raw parameter would not keep the host alive
    // until the socket thread runs it.
    nsCOMPtr<nsISupports> host = aHost;
    EXPECT_EQ(NS_OK, OV_PostFunction(aQueue, [caller, host, aStatus]() {
      caller->OnAsyncResult(host, nullptr, OV_DEDICATEDRELAYPOOL_LISTEN, aStatus);
    }));
  }
  std::vector<std::string> Added() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAdded;
  }
  // Follows the number of callers at each Listen and is not lowered by Answer. After one answer it
  // still reads 1, so waiting for a second caller on the same pool would pass at once; a test that
  // needs this installs a new pool.
  std::atomic<int> mCount{0};

 private:
  ~FakePool() = default;
  std::mutex mMutex;
  std::vector<nsCOMPtr<ovIOperationListener>> mCallers;
  std::vector<std::string> mAdded;
};
NS_IMPL_ISUPPORTS(FakePool, ovIDedicatedRelayPool)

class RobustNegotiation : public RelayFixture {
 protected:
  void SetUp() override {
    // Comes first, since the registry is reached through mContext.
    RelayFixture::SetUp();
    mRegistry = do_QueryInterface(mContext);
    ASSERT_TRUE(mRegistry);
    // Fetched before the entry is removed; afterwards the context could no longer give the real
    // pool, and TearDown would have nothing to restore.
    mRealPool = do_GetInterface(mContext);
    mRegistry->UnregisterInterface(NS_GET_IID(ovIDedicatedRelayPool));
    ASSERT_EQ(NS_OK, mRegistry->RegisterInterface(NS_GET_IID(ovIDedicatedRelayPool),
                                                 static_cast<ovIDedicatedRelayPool*>(mPool.get())));
  }
  void TearDown() override {
    // The context is shared with other tests, so the fake must not stay registered. The real pool
    // goes back before the base class cleans up.
    mRegistry->UnregisterInterface(NS_GET_IID(ovIDedicatedRelayPool));
    if (mRealPool) mRegistry->RegisterInterface(NS_GET_IID(ovIDedicatedRelayPool), mRealPool);
    RelayFixture::TearDown();
  }
  // A caller's negotiation accepted by the target's shared port.
  PRFileDesc* Caller(const char* aPeer) {
    PRFileDesc* raw = nullptr;
    nsCOMPtr<ovtest::LoopbackSocket> wrapper = Pair(aPeer, &raw);
    Keep(raw);
    // Each call gets its own responder, as one negotiation belongs to one connection. The test
    // still has to send the signature and the command.
    nsCOMPtr<ovIProtocolServerListener> responder = new ovRobustRelayNegotiator();
    EXPECT_EQ(NS_OK, responder->Accept(mServer, wrapper));
    return raw;
  }
  nsCOMPtr<ovHostInfoStructureMutable> HubHost(const char* aHub, const char* aAddress, bool aIdentified = true) {
    ovtest::HostShape shape;
    shape.mPeer = aHub;
    shape.mGlobal = aAddress;
    shape.mIdentified = aIdentified;
    return ovtest::MakeHost(shape);
  }

  nsCOMPtr<ovIInterfaceRegistry> mRegistry;
  nsCOMPtr<ovIDedicatedRelayPool> mRealPool;
  nsRefPtr<FakePool> mPool = new FakePool();
};

TEST_F(RobustNegotiation, TheResponderAnswersOnlyAnAuthenticatedListen) {
  struct Case {
    const char* name;
    const char* caller;
    std::string packet;
  };
  // The first case has the right command but no identity; the other two have an identity but not
  // the command "listen".
  const Case cases[] = {
      {"plain TCP", nullptr, StringDict("cmd", "listen")},
      {"ack to a responder", kAlice, StringDict("cmd", "ack")},
      {"no command", kAlice, IntDict("cmd", 1)},
  };
  for (const Case& c : cases) {
    PRFileDesc* raw = Caller(c.caller);
    // A plain connection may be gone before all of it is written.
    SendAll(raw, OV_ROBUST_NEGOTIATION_SIGNATURE + Packet(c.packet));
    std::string bytes;
    EXPECT_TRUE(Ended(raw, &bytes)) << c.name;
    EXPECT_TRUE(bytes.empty()) << c.name;
  }
  // Closing alone is not enough: the refusal has to be made before a pool listener is spent on the
  // caller.
  EXPECT_EQ(0, mPool->mCount.load()) << "nobody asked the pool";
}

TEST_F(RobustNegotiation, ThePoolsAnswerBecomesTheAckOrTheClose) {
  // A failure: closed without an answer.
  {
    PRFileDesc* raw = Caller(kAlice);
    ASSERT_TRUE(SendAll(raw, OV_ROBUST_NEGOTIATION_SIGNATURE + Packet(StringDict("cmd", "listen"))));
    // The request must have reached the pool before Answer, which takes out the first waiting
    // caller.
    ASSERT_TRUE(WaitUntil([&] { return mPool->mCount.load() == 1; }));
    mPool->Answer(mQueue, NS_ERROR_FAILURE, nullptr);
    std::string bytes;
    EXPECT_TRUE(Ended(raw, &bytes));
    EXPECT_TRUE(bytes.empty());
  }
  // Success: the hub's name and host information.
  mPool = new FakePool();
  // The first pool's entry has to go before the new one is registered; otherwise the second
  // negotiation could not reach the pool whose count is awaited below.
  mRegistry->UnregisterInterface(NS_GET_IID(ovIDedicatedRelayPool));
  ASSERT_EQ(NS_OK, mRegistry->RegisterInterface(NS_GET_IID(ovIDedicatedRelayPool),
                                               static_cast<ovIDedicatedRelayPool*>(mPool.get())));
  PRFileDesc* raw = Caller(kAlice);
  ASSERT_TRUE(SendAll(raw, OV_ROBUST_NEGOTIATION_SIGNATURE + Packet(StringDict("cmd", "listen"))));
  ASSERT_TRUE(WaitUntil([&] { return mPool->mCount.load() == 1; }));
  nsCOMPtr<ovIHostInfoStructure> hub = ovtest::Snapshot(HubHost(kHub, "9.8.7.6:36000"));
  mPool->Answer(mQueue, NS_OK, hub);
  std::optional<std::string> ack = ReceivePacket(raw);
  ASSERT_TRUE(ack);
  EXPECT_EQ("ack", StringOf(*ack, "cmd").value_or(""));
  EXPECT_EQ(kHub, StringOf(*ack, "name").value_or(""));
  // Searched for as plain text because the host information is a nested dictionary, while StringOf
  // reads only top-level strings.
  EXPECT_NE(std::string::npos, ack->find("9.8.7.6")) << *ack;
  // The ack is the responder's last word: it closes the connection after sending it.
  EXPECT_TRUE(Ended(raw));
}

TEST_F(RobustNegotiation, APoolAnswerAfterTheCallerLeftSendsNothing) {
  const size_t mark = LogMark();
  PRFileDesc* raw = Caller(kAlice);
  ASSERT_TRUE(SendAll(raw, OV_ROBUST_NEGOTIATION_SIGNATURE + Packet(StringDict("cmd", "listen"))));
  ASSERT_TRUE(WaitUntil([&] { return mPool->mCount.load() == 1; }));
  Drop(raw);
  // The responder must have noticed the caller's leaving before the pool answers, or the test
  // would cover an ordinary answer.
  ASSERT_TRUE(WaitUntil([&] { return LoggedSince(mark, "tcp", "CloseInternal with"); }));
  // A second mark, so that the closing just awaited does not count against the checks below.
  const size_t late = LogMark();
  mPool->Answer(mQueue, NS_OK, ovtest::Snapshot(HubHost(kHub, "9.8.7.6:36000")));
  // This line shows that the late answer has been handled. The two checks that follow look for the
  // absence of a line and would mean nothing before it.
  ASSERT_TRUE(WaitUntil([&] { return LoggedSince(late, "tcp", "Temporary listening to a hub demanded by"); }));
  EXPECT_FALSE(LoggedSince(late, "tcp", "CloseInternal with")) << "the answer was taken up";
  EXPECT_FALSE(LoggedSince(late, "tcp", "Robust answer not sent"));
}

TEST_F(RobustNegotiation, AnAckIsLoadedOnlyIntoAnEntryWithoutAddresses) {
  nsCOMPtr<ovIHostInfoService> hosts = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID);
  ASSERT_TRUE(hosts);
  // What a target may answer: a hub and host information for it.
  auto Ack = [&](const char* aHub, const char* aAddress, bool aLoadable) {
    // Builds the dictionary directly, since OnAck takes it already parsed and no socket is needed
    // here.
    nsCOMPtr<ovIBencodedDictionaryMutable> ack = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID);
    ack->SetString(NS_LITERAL_CSTRING("cmd"), NS_LITERAL_CSTRING("ack"));
    ack->SetString(NS_LITERAL_CSTRING("name"), nsCString(aHub));
    if (aLoadable) {
      nsCOMPtr<ovIBencodedDictionaryMutable> his = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID);
      // Without a certificate: the cache takes addresses only.
      EXPECT_EQ(NS_OK, ovtest::Snapshot(HubHost(aHub, aAddress, false))->Serialize(his));
      nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(his);
      EXPECT_EQ(NS_OK, ack->SetDictionary(NS_LITERAL_CSTRING("his"), readable));
    } else {
      // A string where a dictionary is expected makes the host information unusable, while the
      // hub's name stays valid.
      ack->SetString(NS_LITERAL_CSTRING("his"), NS_LITERAL_CSTRING("not a dictionary"));
    }
    nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(ack);
    return readable;
  };
  // Reads back what the cache holds; empty when the hub is unknown or has no global address.
  auto GlobalOf = [&](const char* aHub) {
    nsCOMPtr<ovIHostInfoStructure> cached;
    hosts->GetCachedHostInfoStructure(aHub, getter_AddRefs(cached));
    nsCString text;
    nsCOMPtr<ovIIPAddress> address;
    if (cached && NS_SUCCEEDED(cached->GetGlobalAddress(getter_AddRefs(address))) && address)
      address->ToString(text);
    return std::string(text.get());
  };
  // A relay request to the named hub follows each ack.
  auto Negotiate = [&](const char* aHub, const char* aAddress, bool aLoadable) {
    const size_t before = LogMark();
    nsRefPtr<ovtest::MechanismListener> listener = new ovtest::MechanismListener();
    nsRefPtr<ovRelayConnectionMechanism> mechanism = new ovRelayConnectionMechanism();
    EXPECT_EQ(NS_OK, mechanism->Prepare(mContext, Bob(), nullptr, listener));
    nsRefPtr<ovRobustRelayNegotiator> initiator = new ovRobustRelayNegotiator();
    // The mechanism has to be in place before OnAck, which goes straight on to the relay request.
    initiator->PrepareInitiator(mContext, nsCString("bob@users.test"), mechanism);
    EXPECT_EQ(NS_OK, initiator->OnAck(Ack(aHub, aAddress, aLoadable)));
    // Expected for all three acks: the initiator turns to the named hub even when its host
    // information could not be loaded or was already known.
    EXPECT_TRUE(LoggedSince(before, "tcp", std::string("Relay peer request to hub ") + aHub)) << aHub;
  };

  const size_t mark = LogMark();
  // The hub names differ from part to part because the host cache is a service that keeps its
  // entries between the calls.
  Negotiate("hub1@" OV_HUBS_DOMAIN, "9.8.7.1:36000", false);
  EXPECT_TRUE(LoggedSince(mark, "tcp", "Parse of hub HIS failed"));
  EXPECT_TRUE(mPool->Added().empty()) << "no AddHub for a hub that was not loaded";

  Negotiate("hub2@" OV_HUBS_DOMAIN, "9.8.7.2:36000", true);
  EXPECT_EQ("9.8.7.2:36000", GlobalOf("hub2@" OV_HUBS_DOMAIN));
  // Exactly one: the fake pool still holds nothing from hub1, so this entry comes from the hub
  // that was loaded.
  ASSERT_EQ(1u, mPool->Added().size());
  EXPECT_EQ("hub2@" OV_HUBS_DOMAIN, mPool->Added()[0]);

  // An entry with addresses is not rewritten by a target's answer.
  Negotiate("hub2@" OV_HUBS_DOMAIN, "6.6.6.6:36000", true);
  EXPECT_EQ("9.8.7.2:36000", GlobalOf("hub2@" OV_HUBS_DOMAIN));
  EXPECT_TRUE(LoggedSince(mark, "tcp", "Host information of hub hub2@" OV_HUBS_DOMAIN " already known"));
}

// ---- the relay unit ----

using RelayUnit = RelayFixture;

TEST_F(RelayUnit, ClosingOneSideClosesTheOther) {
  // Round 0 closes alice's side, round 1 dave's, each with new sockets and a new unit.
  for (int closing = 0; closing < 2; ++closing) {
    PRFileDesc *a = nullptr, *b = nullptr;
    nsCOMPtr<ovtest::LoopbackSocket> sideA = Pair(kAlice, &a);
    nsCOMPtr<ovtest::LoopbackSocket> sideB = Pair(kDave, &b);
    Keep(a);
    Keep(b);
    // The unit holds a counted reference as long as it lives.
    nsCOMPtr<ovIReferenceIndicator> lives = do_CreateInstance(OV_REFERENCEINDICATOR_CONTRACTID);
    ASSERT_TRUE(lives);
    nsCOMPtr<nsISupports> reference;
    ASSERT_EQ(NS_OK, lives->GetReference(getter_AddRefs(reference)));
    nsRefPtr<ovRelayUnit> unit = new ovRelayUnit(reference);
    // The test lets go of its own reference, so the count now stands for the unit alone and can
    // fall to 0 when the unit ends.
    reference = nullptr;
    // Start before Init must fail without spoiling the unit, which is initialised and started
    // below.
    EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, unit->Start());
    ASSERT_EQ(NS_OK, unit->Init(sideA, sideB, 4096));
    EXPECT_EQ(NS_ERROR_ALREADY_INITIALIZED, unit->Init(sideA, sideB, 4096));
    ASSERT_EQ(NS_OK, unit->Start());
    unit = nullptr;  // the copies hold it
    std::string there(5000, 'x'), back(3000, 'y');
    ASSERT_TRUE(SendAll(a, there));
    std::string got;
    ASSERT_TRUE(WaitUntil([&] {
      // Asks how much is there without blocking. The copies run on this thread's queue, so a
      // blocking read for all 5000 bytes would stop the very copying it waits for.
      PRInt32 n = PR_Available(b);
      if (n > 0) got += Receive(b, size_t(n));
      return got.size() >= there.size();
    }));
    EXPECT_EQ(there, got);
    ASSERT_TRUE(SendAll(b, back));
    got.clear();
    ASSERT_TRUE(WaitUntil([&] {
      PRInt32 n = PR_Available(a);
      if (n > 0) got += Receive(a, size_t(n));
      return got.size() >= back.size();
    }));
    EXPECT_EQ(back, got);
    PRFileDesc* closed = closing ? b : a;
    PRFileDesc* other = closing ? a : b;
    Drop(closed);
    // The copies run on this thread's queue: handle it while waiting.
    ASSERT_TRUE(WaitUntil([&] {
      char byte;
      // Peeks so that nothing is consumed, and waits only 1 ms so that WaitUntil gets back to the
      // queue. Zero bytes or an error other than a timeout means that the side has closed.
      PRInt32 n = PR_Recv(other, &byte, 1, PR_MSG_PEEK, PR_MillisecondsToInterval(1));
      return n == 0 || (n < 0 && PR_GetError() != PR_IO_TIMEOUT_ERROR);
    }));
    // Both copies end, and with them the unit.
    ASSERT_TRUE(WaitUntil([&] {
      // Starts at 1, so a failed call does not look like a released unit.
      PRUint32 count = 1;
      lives->GetReferenceCount(&count);
      return count == 0;
    }));
  }
}

}  // namespace
