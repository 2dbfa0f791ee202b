// The session service: one usable session per peer, a new one once the old
// is no longer usable, incoming streams entered under the peer they prove,
// and the closing context. Alice's service reaches bob's over loopback
// pairs made by a protocol factory double.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "ContextDouble.h"
#include "LoopbackProtocolFactory.h"
#include "LoopbackSocket.h"
#include "RuntimeTestSupport.h"
#include "ShaperSupport.h"
#include "network/core/src/ovPeerIdentification.h"
#include "network/session/src/ovNamespacePacketDispatcher.h"
#include "network/session/src/ovSessionService.h"
#include "nsIVariant.h"
#include "ovIThreadsafeVariant.h"
#include "network/session/src/ovXmppProtocol.h"
#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovIConnectionMechanism.h"
#include "ovIDRRService.h"
#include "ovISocketTransport.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"

// Runs alice's and bob's session services against each other in one process, with one queue thread
// shared by the whole suite. Alice's GetSession has the factory double make a stream whose far end
// goes to bob's service, and both sides report through session listeners, so tests wait on those
// counters before they look at bob's table. The dispatcher tests then put a namespace dispatcher
// on bob's service and send from alice's sessions; the status that comes back tells which service
// answered, if one did. The thread has to exist before a fixture is built, and both services shut
// down before it is deleted.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::WaitFor;
using sessiontest::ContextDouble;

// Owned by the suite: set in SetUpTestSuite, deleted in TearDownTestSuite and null outside them.
ovtest::QueueThread* gSocketThread = nullptr;

using FactoryDouble = sessiontest::LoopbackProtocolFactory;

// Counts session events. The counters are atomic so that the test thread can poll them in WaitFor
// while another thread raises them.
class Opened final : public ovISessionListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnSessionOpened(ovISession*) override {
    ++mOpened;
    return NS_OK;
  }
  NS_IMETHOD OnSessionClosed(ovISession*, nsresult) override {
    ++mClosed;
    return NS_OK;
  }
  std::atomic<int> mOpened{0}, mClosed{0};

 private:
  // Private because the object is reference counted: the last Release deletes it, so it cannot be
  // put on the stack or deleted directly.
  ~Opened() = default;
};
NS_IMPL_ISUPPORTS(Opened, ovISessionListener)

class SessionService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gSocketThread = new ovtest::QueueThread(); }
  // Waits for the shaper to go idle before the thread is deleted; in the other order, work still
  // in the shaper could find the queue gone.
  static void TearDownTestSuite() {
    nsCOMPtr<ovIDRRService> shaper = do_GetService(OV_DRRSERVICE_CONTRACTID);
    if (shaper) {
      EXPECT_TRUE(ovtest::WaitForShaperIdle(shaper));
    }
    delete gSocketThread;
    gSocketThread = nullptr;
  }
  // The order counts. Both services need their context first, and the factory has to know bob as
  // acceptor before alice may use it, or a stream she opens would have nowhere to arrive.
  void SetUp() override {
    mContext = new ContextDouble(gSocketThread->Queue());
    mAlice = do_CreateInstance(OV_SESSIONSERVICE_CONTRACTID);
    mBob = do_CreateInstance(OV_SESSIONSERVICE_CONTRACTID);
    ASSERT_TRUE(mAlice && mBob);
    ASSERT_EQ(mAlice->Init(mContext), NS_OK);
    ASSERT_EQ(mBob->Init(mContext), NS_OK);
    mFactory->mAcceptor = do_QueryInterface(mBob);
    ASSERT_EQ(mAlice->SetXmlProtocolFactory(mFactory), NS_OK);
    // Taking the factory makes alice's service register an acceptor of its own with it; TearDown
    // expects her Shutdown to take that back.
    EXPECT_TRUE(mFactory->mAcceptorSet);
    mAlice->AddSessionListener(mAliceOpened);
    mBob->AddSessionListener(mBobOpened);
  }
  // Runs whatever sessions a test left open: Shutdown alone has to empty both tables.
  void TearDown() override {
    mAlice->Shutdown();
    mBob->Shutdown();
    EXPECT_FALSE(mFactory->mAcceptorSet);
    EXPECT_EQ(Count(mAlice), 0u);
    EXPECT_EQ(Count(mBob), 0u);
    gSocketThread->Run([] {});  // what the closes posted has run
  }
  PRUint32 Count(ovISessionService* aService) {
    // Starts at 99, so a service that reports success without writing the count cannot pass for an
    // empty one.
    PRUint32 n = 99;
    EXPECT_EQ(aService->GetSessionCount(&n), NS_OK);
    return n;
  }

  nsCOMPtr<ContextDouble> mContext;
  nsCOMPtr<ovISessionService> mAlice, mBob;
  // Initialised while the fixture is constructed, which gtest does after SetUpTestSuite, so
  // gSocketThread is already set. The name is the one under which bob's service later finds the
  // incoming session.
  nsCOMPtr<FactoryDouble> mFactory = new FactoryDouble(gSocketThread, "alice");
  nsCOMPtr<Opened> mAliceOpened = new Opened(), mBobOpened = new Opened();
};

// Follows one peer entry through its life: made by the first GetSession, shared by the second,
// removed when the far side closes, then made anew.
TEST_F(SessionService, OneUsableSessionPerPeerThenANewOneAfterShutdown) {
  nsCOMPtr<ovISession> first, second, found;
  ASSERT_EQ(mAlice->GetSession(nsCString("bob"), getter_AddRefs(first)), NS_OK);
  // Asked again without waiting for the stream to open: the entry has to count as usable from the
  // start, or a second stream would be created.
  ASSERT_EQ(mAlice->GetSession(nsCString("bob"), getter_AddRefs(second)), NS_OK);
  EXPECT_EQ(first.get(), second.get()) << "the same session's referent";
  EXPECT_EQ(mFactory->mCreated.load(), 1);
  ASSERT_EQ(mAlice->FindSession(nsCString("bob"), getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found.get(), first.get());
  EXPECT_EQ(Count(mAlice), 1u);
  // Bob enters the incoming stream under the peer it proves.
  ASSERT_TRUE(WaitFor([&] { return mAliceOpened->mOpened == 1 && mBobOpened->mOpened == 1; }));
  // Read only after both open events, because bob's entry comes from the incoming stream and may
  // appear some time after GetSession returned to alice.
  EXPECT_EQ(Count(mBob), 1u);
  nsCOMPtr<ovISession> atBob;
  ASSERT_EQ(mBob->FindSession(nsCString("alice"), getter_AddRefs(atBob)), NS_OK);
  nsCString peer;
  atBob->GetPeerId(peer);
  EXPECT_EQ(peer.Storage(), "alice");

  // Bob's idle event would send Shutdown: here bob's user closes, alice
  // learns it and her entry goes; the next GetSession makes a new one.
  ASSERT_EQ(atBob->Close(), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return mAliceOpened->mClosed == 1; }));
  // Checked only after the close event, since bob's close has to travel over the stream before
  // alice can drop her entry.
  EXPECT_EQ(Count(mAlice), 0u);
  EXPECT_EQ(mAlice->FindSession(nsCString("bob"), getter_AddRefs(found)), NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovISession> third;
  ASSERT_EQ(mAlice->GetSession(nsCString("bob"), getter_AddRefs(third)), NS_OK);
  // The variable first still holds the old session, so its address cannot have been reused and a
  // different pointer does mean a different session.
  EXPECT_NE(third.get(), first.get());
  EXPECT_EQ(mFactory->mCreated.load(), 2);
}

TEST_F(SessionService, AClosingContextGivesNoNewSession) {
  nsCOMPtr<ovISession> session;
  ASSERT_EQ(mAlice->GetSession(nsCString("bob"), getter_AddRefs(session)), NS_OK);
  // Switched only after bob's session exists, which separates making from handing out: carol would
  // need a new stream and is refused, while bob's session comes from the table and the factory
  // stays at one creation.
  mContext->mRunState = 2;
  nsCOMPtr<ovISession> other, same;
  EXPECT_EQ(mAlice->GetSession(nsCString("carol"), getter_AddRefs(other)), OV_ERROR_NETWORK_CLOSING);
  EXPECT_EQ(mAlice->GetSession(nsCString("bob"), getter_AddRefs(same)), NS_OK) << "a usable one is still handed out";
  EXPECT_EQ(same.get(), session.get());
  EXPECT_EQ(mFactory->mCreated.load(), 1);
}

// Tells bad arguments from missing entries: an empty peer or a null result pointer gives
// NS_ERROR_INVALID_ARG, an unknown peer NS_ERROR_NOT_AVAILABLE.
TEST_F(SessionService, RefusesWhatItCannotServe) {
  nsCOMPtr<ovISession> session;
  EXPECT_EQ(mAlice->GetSession(nsCString(), getter_AddRefs(session)), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mAlice->GetSession(nsCString("bob"), nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mAlice->FindSession(nsCString(), getter_AddRefs(session)), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mAlice->FindSession(nsCString("nobody"), getter_AddRefs(session)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(mAlice->GetSessionCount(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mAlice->SetXmlProtocolFactory(nullptr), NS_ERROR_INVALID_ARG);
  // Alice is initialised already, yet the null context is still reported as a bad argument.
  EXPECT_EQ(mAlice->Init(nullptr), NS_ERROR_INVALID_ARG);
  // This listener was added at bob's service only, so alice has nothing to remove.
  EXPECT_EQ(mAlice->RemoveSessionListener(mBobOpened), NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovISessionService> bare = do_CreateInstance(OV_SESSIONSERVICE_CONTRACTID);
  // The peer and the result pointer are both valid, so the refusal can only come from the missing
  // Init.
  EXPECT_EQ(bare->GetSession(nsCString("bob"), getter_AddRefs(session)), NS_ERROR_NOT_INITIALIZED);
}

TEST_F(SessionService, AnIncomingStreamReplacesTheEntryAndAnAnonymousOneIsNeverEntered) {
  // Bob has a session with alice; a second stream from alice replaces it.
  nsCOMPtr<ovISession> one, two;
  ASSERT_EQ(mAlice->GetSession(nsCString("bob"), getter_AddRefs(one)), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return mBobOpened->mOpened == 1; }));
  nsCOMPtr<ovISession> firstAtBob;
  ASSERT_EQ(mBob->FindSession(nsCString("alice"), getter_AddRefs(firstAtBob)), NS_OK);
  // A second stream from alice, outside her service.
  nsCOMPtr<ovIXmlProtocol> again;
  // The test holds this stream itself and has to close it at the end, since alice's service does
  // not know of it.
  ASSERT_EQ(mFactory->CreateProtocol(mContext, nsCString("bob"), getter_AddRefs(again)), NS_OK);
  ASSERT_EQ(again->Open(), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return mBobOpened->mOpened == 2; }));
  nsCOMPtr<ovISession> secondAtBob;
  ASSERT_EQ(mBob->FindSession(nsCString("alice"), getter_AddRefs(secondAtBob)), NS_OK);
  // Both sessions are still held here, so the pointers differ only if bob made a new one; the
  // count of 1 below shows that it took the old one's place.
  EXPECT_NE(secondAtBob.get(), firstAtBob.get());
  EXPECT_EQ(Count(mBob), 1u);

  // Streams made from here on reach bob without a proven peer. The name dave is just a key alice
  // does not have yet, which makes her ask the factory again; the stream still ends at bob.
  mFactory->mAnonymousCaller = true;
  nsCOMPtr<ovISession> anonymous;
  ASSERT_EQ(mAlice->GetSession(nsCString("dave"), getter_AddRefs(anonymous)), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return mBobOpened->mOpened == 3; })) << "bob still opens a session for it";
  EXPECT_EQ(Count(mBob), 1u) << "but never enters it";
  again->Close();
}

// A peer service of one namespace: answers its packets with a result and
// records the order in which session events reach it.
class ServiceDouble final : public ovINetworkService, public ovIPacketReceiveListener, public ovISessionListener {
 public:
  NS_DECL_ISUPPORTS
  ServiceDouble(const char* aName, nsresult aResult, std::vector<std::string>* aOrder)
      : mName(aName), mResult(aResult), mOrder(aOrder) {}
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  // Counted, so that a test can tell which services the dispatcher still held at its own Shutdown.
  NS_IMETHOD Shutdown() override {
    ++mShutdowns;
    return NS_OK;
  }
  NS_IMETHOD Start() override { return NS_OK; }
  NS_IMETHOD Stop() override { return NS_OK; }
  NS_IMETHOD GetNamespace(nsACString& aResult) override {
    aResult.Assign(mName.c_str());
    return NS_OK;
  }
  NS_IMETHOD GetNetworkContext(ovINetworkContext**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD OnPacketReceived(ovIPacketSender*, ovIXmlPacket* aPacket, ovIPeerIdentification*) override {
    ++mPackets;
    // The name goes back as the acknowledgement message, so the sender learns which double
    // answered and not just that one did.
    aPacket->SetAckMessage(nsCString(mName.c_str()));
    return mResult;
  }
  NS_IMETHOD OnSessionOpened(ovISession*) override {
    std::lock_guard<std::mutex> lock(gOrderLock);
    mOrder->push_back(mName);
    return NS_OK;
  }
  NS_IMETHOD OnSessionClosed(ovISession*, nsresult) override { return NS_OK; }
  std::atomic<int> mPackets{0}, mShutdowns{0};
  // Static because several doubles append to the same vector; the test takes this lock too when it
  // reads.
  static std::mutex gOrderLock;

 private:
  ~ServiceDouble() = default;
  std::string mName;
  nsresult mResult;
  // Borrowed from the test body, so the vector has to outlive the last session event.
  std::vector<std::string>* mOrder;
};
std::mutex ServiceDouble::gOrderLock;
NS_IMPL_ISUPPORTS(ServiceDouble, ovINetworkService, ovIPacketReceiveListener, ovISessionListener)

class StatusOnce final : public ovIPacketStatusListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnPacketStatus(ovIPacketSender*, ovIXmlPacket* aPacket, nsresult aStatus) override {
    nsCString message;
    aPacket->GetAckMessage(message);
    std::lock_guard<std::mutex> lock(mLock);
    mMessage = message.Storage();
    mStatus = aStatus;
    // Raised last and under the lock: a waiter that sees 1 and then takes mLock finds the message
    // and status already written.
    ++mCount;
    return NS_OK;
  }
  std::mutex mLock;
  std::string mMessage;
  nsresult mStatus = NS_OK;
  std::atomic<int> mCount{0};

 private:
  ~StatusOnce() = default;
};
NS_IMPL_ISUPPORTS(StatusOnce, ovIPacketStatusListener)

nsCOMPtr<ovIXmlPacket> PacketIn(const char* aNamespace) {
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  EXPECT_EQ(packet->Init(nsCString(aNamespace), nsCString("m")), NS_OK);
  return packet;
}

// Registers four times for three namespaces, then checks in turn who hears of a session, who
// answers a packet and who is shut down.
TEST_F(SessionService, TheDispatcherDeliversByNamespaceAndAnswersTheRestUnknown) {
  std::vector<std::string> order;
  nsCOMPtr<ovNamespacePacketDispatcher> dispatcher = new ovNamespacePacketDispatcher();
  nsCOMPtr<ServiceDouble> one = new ServiceDouble("urn:one", NS_ERROR_ABORT, &order);
  nsCOMPtr<ServiceDouble> two = new ServiceDouble("urn:two", NS_OK, &order);
  nsCOMPtr<ServiceDouble> oneAgain = new ServiceDouble("urn:one", NS_ERROR_NOT_AVAILABLE, &order);
  // Refused for the missing Init alone; the same arguments succeed further down.
  EXPECT_EQ(dispatcher->RegisterNamespace(nsCString("urn:one"), one, one, one), NS_ERROR_NOT_INITIALIZED);
  ASSERT_EQ(dispatcher->Init(mContext, mBob), NS_OK);
  EXPECT_EQ(dispatcher->RegisterNamespace(nsCString(), one, one, one), NS_ERROR_INVALID_ARG);
  // The service itself is required, while both listeners may be null, as the registration of
  // urn:quiet shows.
  EXPECT_EQ(dispatcher->RegisterNamespace(nsCString("urn:one"), nullptr, one, one), NS_ERROR_NULL_POINTER);
  ASSERT_EQ(dispatcher->RegisterNamespace(nsCString("urn:one"), one, one, one), NS_OK);
  ASSERT_EQ(dispatcher->RegisterNamespace(nsCString("urn:two"), two, two, two), NS_OK);
  // Registered again: replaces listener and service, and moves to the end.
  ASSERT_EQ(dispatcher->RegisterNamespace(nsCString("urn:one"), oneAgain, oneAgain, oneAgain), NS_OK);
  // A namespace with a service but no packet listener.
  ASSERT_EQ(dispatcher->RegisterNamespace(nsCString("urn:quiet"), two, nullptr, nullptr), NS_OK);

  nsCOMPtr<ovISession> session;
  ASSERT_EQ(mAlice->GetSession(nsCString("bob"), getter_AddRefs(session)), NS_OK);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(ServiceDouble::gOrderLock);
    // Two events are all there will be: urn:quiet has no session listener, and the first double
    // for urn:one was replaced before the session opened.
    return order.size() == 2;
  }));
  {
    std::lock_guard<std::mutex> lock(ServiceDouble::gOrderLock);
    EXPECT_EQ(order, (std::vector<std::string>{"urn:two", "urn:one"}));
  }
  // Status and message together identify the double. For urn:one, NS_ERROR_NOT_AVAILABLE is the
  // result of oneAgain; the replaced double would have sent NS_ERROR_ABORT with the same message.
  struct Case {
    const char* mNamespace;
    nsresult mStatus;
    const char* mMessage;
  } kCases[] = {
      {"urn:one", NS_ERROR_NOT_AVAILABLE, "urn:one"},
      {"urn:two", NS_OK, "urn:two"},
      {"urn:quiet", OV_ERROR_UNKNOWN_PACKET, ""},
      {"urn:nobody", OV_ERROR_UNKNOWN_PACKET, ""},
      {"urn:two", NS_OK, "urn:two"},  // the session goes on after unknown ones
  };
  for (const Case& c : kCases) {
    nsCOMPtr<StatusOnce> status = new StatusOnce();
    // Sent at level 3, where the receiver's own result and message come back to the sender.
    ASSERT_EQ(session->SendPacket(PacketIn(c.mNamespace), status, 3), NS_OK);
    ASSERT_TRUE(WaitFor([&] { return status->mCount == 1; })) << c.mNamespace;
    std::lock_guard<std::mutex> lock(status->mLock);
    EXPECT_EQ(status->mStatus, c.mStatus) << c.mNamespace;
    EXPECT_EQ(status->mMessage, c.mMessage) << c.mNamespace;
  }
  EXPECT_EQ(one->mPackets.load(), 0) << "replaced before any packet came";
  nsCOMPtr<ovINetworkService> found;
  ASSERT_EQ(dispatcher->GetService(nsCString("urn:one"), getter_AddRefs(found)), NS_OK);
  // ServiceDouble has three interface bases at different addresses; the cast picks the one
  // GetService hands out, so that equal pointers mean the same object.
  EXPECT_EQ(found.get(), static_cast<ovINetworkService*>(oneAgain.get()));

  ASSERT_EQ(dispatcher->UnregisterNamespace(nsCString("urn:two")), NS_OK);
  EXPECT_EQ(dispatcher->GetService(nsCString("urn:two"), getter_AddRefs(found)), NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<StatusOnce> status = new StatusOnce();
  ASSERT_EQ(session->SendPacket(PacketIn("urn:two"), status, 3), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return status->mCount == 1; }));
  EXPECT_EQ(status->mStatus, OV_ERROR_UNKNOWN_PACKET);

  // Shutdown goes by what is registered now: urn:one leads to oneAgain and urn:quiet to two, so
  // both hear it once, while the replaced double hears nothing.
  ASSERT_EQ(dispatcher->Shutdown(), NS_OK);
  EXPECT_EQ(oneAgain->mShutdowns.load(), 1);
  EXPECT_EQ(two->mShutdowns.load(), 1) << "registered under urn:quiet still";
  EXPECT_EQ(one->mShutdowns.load(), 0);
}

// A service that declares whether it needs an authenticated peer; the
// peer identification of each packet that reached it is kept.
class DeclaringService final : public ovINetworkService, public ovINetworkServiceAccess, public ovIPacketReceiveListener {
 public:
  NS_DECL_ISUPPORTS
  explicit DeclaringService(bool aNeedsPeer) : mNeedsPeer(aNeedsPeer) {}
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  NS_IMETHOD Start() override { return NS_OK; }
  NS_IMETHOD Stop() override { return NS_OK; }
  NS_IMETHOD GetNamespace(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetNetworkContext(ovINetworkContext**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // ServiceDouble does not implement ovINetworkServiceAccess and so declares nothing; the test
  // below expects such a service to be treated like one that needs a peer.
  NS_IMETHOD GetNeedsPeer(PRBool* aNeedsPeer) override {
    *aNeedsPeer = mNeedsPeer ? PR_TRUE : PR_FALSE;
    return NS_OK;
  }
  NS_IMETHOD OnPacketReceived(ovIPacketSender*, ovIXmlPacket*, ovIPeerIdentification* aPeer) override {
    std::lock_guard<std::mutex> lock(mLock);
    // Keeps just whether a peer came, so no identification is held beyond the call.
    mPeers.push_back(aPeer != nullptr);
    return NS_OK;
  }
  // Gives out a copy made under the lock, so the caller can compare it while packets may still
  // arrive.
  std::vector<bool> Peers() {
    std::lock_guard<std::mutex> lock(mLock);
    return mPeers;
  }

 private:
  ~DeclaringService() = default;
  const bool mNeedsPeer;
  std::mutex mLock;
  std::vector<bool> mPeers;  // whether each packet came with a peer
};
NS_IMPL_ISUPPORTS(DeclaringService, ovINetworkService, ovINetworkServiceAccess, ovIPacketReceiveListener)

// Packets from a stream that names its peer reach every service; from an
// anonymous one only the service that declared it needs no peer, the
// others' listeners never see them.
TEST_F(SessionService, TheDispatcherKeepsAnonymousPacketsFromEveryServiceThatNeedsAPeer) {
  std::vector<std::string> order;
  nsCOMPtr<ovNamespacePacketDispatcher> dispatcher = new ovNamespacePacketDispatcher();
  ASSERT_EQ(dispatcher->Init(mContext, mBob), NS_OK);
  nsCOMPtr<ServiceDouble> undeclared = new ServiceDouble("urn:undeclared", NS_OK, &order);
  nsCOMPtr<DeclaringService> needing = new DeclaringService(true);
  nsCOMPtr<DeclaringService> open = new DeclaringService(false);
  // No session listener is given in this test, so the vector passed to the double stays empty.
  ASSERT_EQ(dispatcher->RegisterNamespace(nsCString("urn:undeclared"), undeclared, undeclared, nullptr), NS_OK);
  ASSERT_EQ(dispatcher->RegisterNamespace(nsCString("urn:needing"), needing, needing, nullptr), NS_OK);
  ASSERT_EQ(dispatcher->RegisterNamespace(nsCString("urn:open"), open, open, nullptr), NS_OK);

  nsCOMPtr<ovISession> named, anonymous;
  ASSERT_EQ(mAlice->GetSession(nsCString("bob"), getter_AddRefs(named)), NS_OK);
  // Has to come after the first GetSession: bob's stream is then made with a proven peer and
  // dave's without one.
  mFactory->mAnonymousCaller = true;
  ASSERT_EQ(mAlice->GetSession(nsCString("dave"), getter_AddRefs(anonymous)), NS_OK);
  struct Case {
    // Borrowed from the two pointers above, which outlive the table.
    ovISession* mSession;
    const char* mNamespace;
    nsresult mStatus;
  } kCases[] = {
      {named, "urn:undeclared", NS_OK},
      {named, "urn:needing", NS_OK},
      {named, "urn:open", NS_OK},
      {anonymous, "urn:undeclared", OV_ERROR_SECURITY_NOTAUTHORIZED},
      {anonymous, "urn:needing", OV_ERROR_SECURITY_NOTAUTHORIZED},
      {anonymous, "urn:open", NS_OK},
      {anonymous, "urn:nobody", OV_ERROR_UNKNOWN_PACKET},
  };
  for (const Case& c : kCases) {
    nsCOMPtr<StatusOnce> status = new StatusOnce();
    // Sent without waiting for either session to open. The wait for the status follows at once, so
    // the cases run one after the other and the counts below are final.
    ASSERT_EQ(c.mSession->SendPacket(PacketIn(c.mNamespace), status, 3), NS_OK);
    ASSERT_TRUE(WaitFor([&] { return status->mCount == 1; })) << c.mNamespace;
    std::lock_guard<std::mutex> lock(status->mLock);
    EXPECT_EQ(status->mStatus, c.mStatus) << c.mNamespace << (c.mSession == anonymous ? " anonymous" : " named");
  }
  // One packet out of two: the anonymous one was answered as not authorized without a call to the
  // listener.
  EXPECT_EQ(undeclared->mPackets.load(), 1);
  EXPECT_EQ(needing->Peers(), std::vector<bool>{true});
  EXPECT_EQ(open->Peers(), (std::vector<bool>{true, false})) << "the anonymous one without a peer";
  ASSERT_EQ(dispatcher->Shutdown(), NS_OK);
}

}  // namespace
