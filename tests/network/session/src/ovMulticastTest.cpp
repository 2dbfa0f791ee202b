// Multicast between three in-process peers, each with its own context,
// session service and dispatcher, whose sessions run over loopback pairs:
// alice sends, bob runs the multicast service, and "hub" stands for the
// hub (an in-process session end that records what reaches its multicast
// namespace, instead of a third ovhost). The process's user is bob; the
// signer, host information service and a hub's offline store are doubles.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ContextDouble.h"
#include "LoopbackProtocolFactory.h"
#include "MulticastDoubles.h"
#include "PacketTap.h"
#include "RuntimeTestSupport.h"
#include "ShaperSupport.h"
#include "network/core/src/ovPeerIdentification.h"
#include "network/session/src/ovMulticastReplayCache.h"
#include "network/session/src/ovMulticastSender.h"
#include "network/session/src/ovMulticastService.h"
#include "network/session/src/ovNamespacePacketDispatcher.h"
#include "nsComponentManagerUtils.h"
#include "nsIObserverService.h"
#include "nsISimpleEnumerator.h"
#include "nsIVariant.h"
#include "nsServiceManagerUtils.h"
#include "nsVariant.h"
#include "ovDeploymentSettings.h"
#include "ovIDRRService.h"
#include "ovIMulticastSender.h"
#include "ovISessionService.h"
#include "ovIXmlChildList.h"
#include "ovIXmlPacket.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::WaitFor;
using sessiontest::Children;
using sessiontest::kAbsent;
using sessiontest::NameOf;
using sessiontest::NamespaceOf;
using sessiontest::SetText;
using sessiontest::Tap;
using sessiontest::Text;
using sessiontest::ContextDouble;
using sessiontest::LoopbackProtocolFactory;

// Set once for the suite and used by all sides. The suite takes its own reference to each of the
// three doubles with NS_ADDREF, so these raw pointers stay usable while tests change the doubles'
// state.
ovtest::QueueThread* gSocketThread = nullptr;
sessiontest::CredentialsDouble* gCredentials = nullptr;
sessiontest::SignerDouble* gSigner = nullptr;
sessiontest::HostInfoServiceDouble* gHosts = nullptr;

// The user's second id, built from the alternative name "bobby" that the credentials double is
// given. The service accepts it only after the pre-registration notice, as one test below shows.
const std::string kUnregistered = std::string("bobby@") + OV_UNREGISTERED_USERS_DOMAIN;

// An empty aText leaves the Text property out altogether instead of setting it to an empty string.
nsCOMPtr<ovIXmlPacket> Packet(const char* aNamespace, const char* aName, const std::string& aText = "") {
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  EXPECT_EQ(packet->Init(nsCString(aNamespace), nsCString(aName)), NS_OK);
  if (!aText.empty()) SetText(packet, "Text", aText);
  return packet;
}


// An envelope as a peer's sender makes it, signed by aFrom (or carrying
// aSignature instead of the payload's).
nsCOMPtr<ovIXmlPacket> Envelope(const char* aName, const std::string& aTo, ovIXmlPacket* aPayload,
                                const std::string& aFrom = "alice", const std::string& aSignature = "") {
  // Built by hand, not by ovMulticastSender, so a test can choose an unknown kind, a foreign From
  // or a wrong signature. The digest covers just the payload, so To and From can vary without
  // spoiling it. An empty aSignature asks for the right digest, which means that an empty
  // signature cannot be requested.
  nsCOMPtr<ovIXmlPacket> envelope = Packet(OV_MULTICAST_NAMESPACE, aName);
  nsCOMPtr<ovIXmlChildList> children;
  EXPECT_EQ(envelope->GetChildren(getter_AddRefs(children)), NS_OK);
  EXPECT_EQ(children->Add(aPayload), NS_OK);
  SetText(envelope, "To", aTo);
  SetText(envelope, "From", aFrom);
  SetText(envelope, "SignatureValue", aSignature.empty() ? sessiontest::SignerDouble::Digest(aPayload) : aSignature);
  return envelope;
}


// A namespace service that records packets with their peer and the
// sequence number of their arrival; "say" is answered with a "reply" sent
// back on the session it came on.
class Recorder final : public ovINetworkService, public ovIPacketReceiveListener {
 public:
  NS_DECL_ISUPPORTS
  Recorder(const char* aNamespace, std::atomic<int>* aClock) : mNamespace(aNamespace), mClock(aClock) {}
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  NS_IMETHOD Start() override { return NS_OK; }
  NS_IMETHOD Stop() override { return NS_OK; }
  NS_IMETHOD GetNamespace(nsACString& aResult) override {
    aResult.Assign(mNamespace.c_str());
    return NS_OK;
  }
  NS_IMETHOD GetNetworkContext(ovINetworkContext**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD OnPacketReceived(ovIPacketSender* aSession, ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer) override {
    // A packet that came without identification is recorded as kAbsent, which keeps it apart from
    // a peer whose id is an empty string.
    std::string peer = kAbsent;
    if (aPeer) {
      nsCString id;
      aPeer->GetPeerId(id);
      peer = id.get();
    }
    {
      std::lock_guard<std::mutex> lock(mLock);
      // The clock is shared with the other recorders and the status logs, so numbers from
      // different objects can be compared. Counting under the lock keeps the numbers rising along
      // the vector.
      mPackets.push_back({aPacket, peer, ++*mClock});
    }
    // Runs after the lock is released, so a send that led back into this recorder would not block
    // on its own mutex. The answer is named "reply", not "say", so a recorder that receives it
    // does not answer again and no loop starts.
    if (mReply && NameOf(aPacket) == "say" && aSession) {
      mReplyResult = aSession->SendPacket(Packet(mNamespace.c_str(), "reply", "thanks"), nullptr, 0);
    }
    return NS_OK;
  }
  // Holds a reference to the packet, so that its properties can be read long after the delivery
  // returned.
  struct Got {
    nsCOMPtr<ovIXmlPacket> mPacket;
    std::string mPeer;
    int mAt;
  };
  // Hands out a copy made under the lock, so a test can go through it while the socket thread is
  // still adding packets.
  std::vector<Got> Packets() {
    std::lock_guard<std::mutex> lock(mLock);
    return mPackets;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mLock);
    mPackets.clear();
  }
  bool mReply = false;
  // Begins with an error code so that a reply that was not attempted cannot pass for one that was
  // sent with NS_OK.
  std::atomic<nsresult> mReplyResult{NS_ERROR_NOT_INITIALIZED};

 private:
  ~Recorder() = default;
  std::string mNamespace;
  std::atomic<int>* mClock;
  std::mutex mLock;
  std::vector<Got> mPackets;
};
NS_IMPL_ISUPPORTS(Recorder, ovINetworkService, ovIPacketReceiveListener)

class StatusLog final : public ovIPacketStatusListener {
 public:
  NS_DECL_ISUPPORTS
  explicit StatusLog(std::atomic<int>* aClock) : mClock(aClock) {}
  NS_IMETHOD OnPacketStatus(ovIPacketSender*, ovIXmlPacket* aPacket, nsresult aStatus) override {
    std::lock_guard<std::mutex> lock(mLock);
    mEntries.push_back({aPacket, aStatus, ++*mClock});
    return NS_OK;
  }
  // The packet only by address: it may hold this log as its callback.
  struct Entry {
    // Good for comparing with a packet the test still holds, as with payload.get(). It must not be
    // dereferenced, since nothing here keeps the packet alive.
    const ovIXmlPacket* mPacket;
    nsresult mStatus;
    int mAt;
  };
  std::vector<Entry> Entries() {
    std::lock_guard<std::mutex> lock(mLock);
    return mEntries;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mLock);
    return mEntries.size();
  }

 private:
  ~StatusLog() = default;
  std::atomic<int>* mClock;
  std::mutex mLock;
  std::vector<Entry> mEntries;
};
NS_IMPL_ISUPPORTS(StatusLog, ovIPacketStatusListener)

// Opens each peer's protocol through the loopback factory that leads to it.
class RoutingFactory final : public ovIXmlProtocolFactory {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Recognize(const char*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Accept(ovIProtocolServer*, ovISocketWrapper*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetProtocolName(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetSessionAcceptor(ovISessionAcceptor* aAcceptor) override {
    // Reaches only the routes present at this moment. RouteTo adds its routes after the factory
    // was handed to the session service, so it sets each route's acceptor itself.
    for (auto& route : mRoutes) route.second->SetSessionAcceptor(aAcceptor);
    return NS_OK;
  }
  NS_IMETHOD CreateProtocol(ovINetworkContext* aContext, const nsACString& aPeerID,
                            ovIXmlProtocol** aResult) override {
    // Built from start and length because an nsACString need not end in a zero byte.
    auto it = mRoutes.find(std::string(aPeerID.BeginReading(), aPeerID.Length()));
    if (it == mRoutes.end()) return NS_ERROR_CONNECTION_REFUSED;
    ++mCreated;
    return it->second->CreateProtocol(aContext, aPeerID, aResult);
  }
  std::map<std::string, nsCOMPtr<LoopbackProtocolFactory>> mRoutes;
  std::atomic<int> mCreated{0};

 private:
  ~RoutingFactory() = default;
};
NS_IMPL_ISUPPORTS(RoutingFactory, ovIXmlProtocolFactory)

struct Side {
  void SetUp(const char* aName, std::atomic<int>* aClock) {
    mName = aName;
    // All sides share the queue of the one socket thread, which must therefore exist before a side
    // is set up and outlast its sessions.
    mContext = new ContextDouble(gSocketThread->Queue());
    mSessions = do_CreateInstance(OV_SESSIONSERVICE_CONTRACTID);
    ASSERT_TRUE(mSessions);
    ASSERT_EQ(mSessions->Init(mContext), NS_OK);
    // The tap goes first: the raw filter answers with its last listener's word.
    ASSERT_EQ(mSessions->AddSessionListener(mTap), NS_OK);
    mDispatcher = new ovNamespacePacketDispatcher();
    ASSERT_EQ(mDispatcher->Init(mContext, mSessions), NS_OK);
    ASSERT_EQ(mContext->RegisterInterface(NS_GET_IID(ovISessionService), mSessions), NS_OK);
    ASSERT_EQ(mContext->RegisterInterface(NS_GET_IID(ovINamespacePacketDispatcher),
                                         static_cast<ovINamespacePacketDispatcher*>(mDispatcher)),
              NS_OK);
    mChat = new Recorder("urn:chat", aClock);
    ASSERT_EQ(mDispatcher->RegisterNamespace(nsCString("urn:chat"), mChat, mChat, nullptr), NS_OK);
    // The factory has no routes yet. That does no harm, because it looks up the peer each time a
    // protocol is created, and the fixture adds the routes before the first session is opened.
    ASSERT_EQ(mSessions->SetXmlProtocolFactory(mFactory), NS_OK);
  }
  // Lets go of the recorded packets before the services shut down. mMulticastDouble is null for
  // bob, where the real service handles that namespace. The offline store is unregistered on every
  // side although a single test registers one; the result of the call is ignored.
  void TearDown() {
    mTap->Close();
    mChat->Clear();
    if (mMulticastDouble) mMulticastDouble->Clear();
    mSessions->Shutdown();
    mDispatcher->Shutdown();
    mContext->UnregisterInterface(NS_GET_IID(ovISessionService));
    mContext->UnregisterInterface(NS_GET_IID(ovINamespacePacketDispatcher));
    mContext->UnregisterInterface(NS_GET_IID(ovIMulticastOfflineStore));
  }
  // Adds one direction: sessions this side opens to aOther are accepted by aOther's session
  // service. The way back needs its own call from the other side.
  void RouteTo(Side& aOther) {
    nsCOMPtr<LoopbackProtocolFactory> route = new LoopbackProtocolFactory(gSocketThread, mName.c_str());
    route->mAcceptor = do_QueryInterface(aOther.mSessions);
    mFactory->mRoutes[aOther.mName] = route;
  }
  // GetSession may answer before the session is open, so FindSession is polled until it succeeds,
  // and its result replaces the first one. Whether a session exists decides between the direct
  // road and the hub, so tests call this before sending. On a timeout the failure is recorded, but
  // the function still returns.
  nsCOMPtr<ovISession> Connect(const char* aPeer) {
    nsCOMPtr<ovISession> session;
    EXPECT_EQ(mSessions->GetSession(nsCString(aPeer), getter_AddRefs(session)), NS_OK);
    EXPECT_TRUE(WaitFor([&] { return NS_SUCCEEDED(mSessions->FindSession(nsCString(aPeer), getter_AddRefs(session))); }));
    return session;
  }
  bool HasSession(const char* aPeer) {
    nsCOMPtr<ovISession> session;
    return NS_SUCCEEDED(mSessions->FindSession(nsCString(aPeer), getter_AddRefs(session))) && session;
  }
  std::string mName;
  nsCOMPtr<ContextDouble> mContext;
  nsCOMPtr<ovISessionService> mSessions;
  nsCOMPtr<ovNamespacePacketDispatcher> mDispatcher;
  nsCOMPtr<Tap> mTap = new Tap();
  nsCOMPtr<Recorder> mChat;
  nsCOMPtr<Recorder> mMulticastDouble;  // the multicast namespace of alice and the hub
  nsCOMPtr<RoutingFactory> mFactory = new RoutingFactory();
};

// Puts the real ovMulticastService on bob alone; alice and the hub record what reaches their
// multicast namespace. Tests send either through alice's real ovMulticastSender or, with
// SendToBob, as a handmade envelope on a plain session, so the sending and receiving halves can be
// checked apart.
class Multicast : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gSocketThread = new ovtest::QueueThread();
    gCredentials = new sessiontest::CredentialsDouble();
    NS_ADDREF(gCredentials);
    // Credentials and signer are singletons of the process and so are shared by all three sides.
    // The user is bob for his service's sake, while alice's sending is brought about by naming her
    // in gSigner->mSigner.
    gCredentials->mUserId = "bob";
    gCredentials->mAltName = "bobby";
    // The signer double is given a way to post work to the socket thread, so that verification can
    // finish after the receiving call has returned.
    gSigner = new sessiontest::SignerDouble(
        [](std::function<void()> aWork) { return ovtest::PostTo(gSocketThread->Queue(), std::move(aWork)); });
    NS_ADDREF(gSigner);
    gHosts = new sessiontest::HostInfoServiceDouble();
    NS_ADDREF(gHosts);
    ASSERT_EQ(sessiontest::RegisterSingleton(OV_USERCREDENTIALS_CONTRACTID, gCredentials), NS_OK);
    ASSERT_EQ(sessiontest::RegisterSingleton(OV_XMLPACKETSIGNER_CONTRACTID, gSigner), NS_OK);
    ASSERT_EQ(sessiontest::RegisterSingleton(OV_HOSTINFOSERVICE_CONTRACTID, gHosts), NS_OK);
  }
  static void TearDownTestSuite() {
    // The traffic shaper is given time to go idle before the thread is deleted whose queue all
    // contexts were using.
    nsCOMPtr<ovIDRRService> shaper = do_GetService(OV_DRRSERVICE_CONTRACTID);
    if (shaper) {
      EXPECT_TRUE(ovtest::WaitForShaperIdle(shaper));
    }
    delete gSocketThread;
    gSocketThread = nullptr;
  }
  void SetUp() override {
    mAlice.SetUp("alice", &mClock);
    mBob.SetUp("bob", &mClock);
    mHub.SetUp("hub", &mClock);
    // Bob is left out because on his side the service under test handles this namespace.
    for (Side* side : {&mAlice, &mHub}) {
      side->mMulticastDouble = new Recorder(OV_MULTICAST_NAMESPACE, &mClock);
      ASSERT_EQ(side->mDispatcher->RegisterNamespace(nsCString(OV_MULTICAST_NAMESPACE), side->mMulticastDouble,
                                                     side->mMulticastDouble, nullptr),
                NS_OK);
    }
    // The hub has a route to bob but none to alice, and nobody has one to carol, dave or erin.
    // Those three can be reached only through someone else's forwarding, which is what the tests
    // need.
    mAlice.RouteTo(mBob);
    mAlice.RouteTo(mHub);
    mBob.RouteTo(mAlice);
    mBob.RouteTo(mHub);
    mHub.RouteTo(mBob);
    mService = new ovMulticastService();
    ASSERT_EQ(mService->Init(mBob.mContext), NS_OK);
    ASSERT_EQ(mService->Start(), NS_OK);
    {
      // The lock is needed because the signer double also works on the socket thread. Setting both
      // values here undoes what an earlier test left, as the double outlives the fixture.
      std::lock_guard<std::mutex> lock(gSigner->mLock);
      gSigner->mSigner = "alice";
      gSigner->mUnknown = {"mallory"};
    }
    gHosts->Clear();
  }
  void TearDown() override {
    mService->Stop();
    mAlice.TearDown();
    mBob.TearDown();
    mHub.TearDown();
    // Each empty job passes through the socket thread behind the work already queued there.
    // Several rounds are made because that work may queue more.
    for (int i = 0; i < 3; ++i) gSocketThread->Run([] {});
  }
  // Recipients keep the order given, which the hub's record is later compared with. An empty list
  // makes a sender without recipients.
  nsCOMPtr<ovMulticastSender> AliceSender(std::vector<const char*> aRecipients) {
    nsCOMPtr<ovMulticastSender> sender = new ovMulticastSender();
    sender->SetNetworkContext(mAlice.mContext);
    sender->SetOfflineHub(nsCString("hub"));
    for (const char* to : aRecipients) sender->AddRecipient(nsCString(to));
    return sender;
  }
  // Sends on a's session to bob at level 3 and waits for its status.
  nsresult SendToBob(ovIXmlPacket* aEnvelope, std::chrono::milliseconds aWait = std::chrono::seconds(20)) {
    nsCOMPtr<ovISession> session = mAlice.Connect("bob");
    nsCOMPtr<StatusLog> log = new StatusLog(&mClock);
    EXPECT_EQ(session->SendPacket(aEnvelope, log, 3), NS_OK);
    if (!WaitFor([&] { return log->Count() == 1; }, aWait)) return NS_ERROR_NOT_INITIALIZED;
    return log->Entries()[0].mStatus;
  }

  // Declared before the sides because their recorders keep its address. Reverse destruction order
  // then lets it outlast them.
  std::atomic<int> mClock{0};
  Side mAlice, mBob, mHub;
  nsCOMPtr<ovMulticastService> mService;
};

TEST_F(Multicast, ADatagramGoesDirectlyWhereASessionIsAndThroughTheHubElsewhereEachWithItsOwnTo) {
  // This session is what makes bob a direct recipient. Of the three recipients one goes directly
  // and two, carol and dave, go through the hub, which gives the two envelopes and two statuses
  // expected below.
  mAlice.Connect("bob");
  mBob.mChat->mReply = true;
  nsCOMPtr<ovMulticastSender> sender = AliceSender({"bob", "carol", "dave"});
  nsCOMPtr<StatusLog> log = new StatusLog(&mClock);
  nsCOMPtr<ovIXmlPacket> payload = Packet("urn:chat", "say", "hello");
  ASSERT_EQ(sender->SendPacket(payload, log, 3), NS_OK);

  // Through the hub: the caller's reliability, one To each, in order, and
  // each status reported with the payload in the envelope's place.
  ASSERT_TRUE(WaitFor([&] { return log->Count() == 2; }));
  auto atHub = mHub.mTap->OfNamespace(OV_MULTICAST_NAMESPACE);
  ASSERT_EQ(atHub.size(), 2u);
  const char* kHubTo[] = {"carol", "dave"};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(NameOf(atHub[i]), OV_MULTICAST_DATAGRAM);
    EXPECT_EQ(Text(atHub[i], "To"), kHubTo[i]);
    EXPECT_EQ(Text(atHub[i], "ReliabilityLevel"), "3");
    EXPECT_EQ(Text(atHub[i], "From"), "alice");
    // Both envelopes carry the same signature, since it is made over the payload and does not
    // change with To.
    EXPECT_EQ(Text(atHub[i], "SignatureValue"), sessiontest::SignerDouble::Digest(payload));
    auto children = Children(atHub[i]);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(NameOf(children[0]), "say");
    EXPECT_EQ(Text(children[0], "Text"), "hello");
    EXPECT_EQ(log->Entries()[i].mPacket, payload.get());
    EXPECT_EQ(log->Entries()[i].mStatus, NS_OK);
  }
  // Directly: level 0, delivered to bob's service as from the signer.
  ASSERT_TRUE(WaitFor([&] { return mBob.mChat->Packets().size() == 1; }));
  auto atBob = mBob.mTap->OfNamespace(OV_MULTICAST_NAMESPACE);
  ASSERT_EQ(atBob.size(), 1u);
  EXPECT_EQ(Text(atBob[0], "To"), "bob");
  EXPECT_EQ(Text(atBob[0], "ReliabilityLevel"), kAbsent);
  auto got = mBob.mChat->Packets()[0];
  EXPECT_EQ(NameOf(got.mPacket), "say");
  EXPECT_EQ(Text(got.mPacket, "Text"), "hello");
  EXPECT_EQ(got.mPeer, "alice");
  // Read after bob's delivery was seen. The count is still the two statuses for carol and dave.
  EXPECT_EQ(log->Count(), 2u) << "the direct recipient is not reported";

  // Bob's answer on the substitute session goes back by multicast: a
  // Datagram for the signer over bob's session with alice.
  ASSERT_TRUE(WaitFor([&] { return mAlice.mMulticastDouble->Packets().size() == 1; }));
  EXPECT_EQ(mBob.mChat->mReplyResult.load(), NS_OK);
  auto reply = mAlice.mMulticastDouble->Packets()[0].mPacket;
  EXPECT_EQ(NameOf(reply), OV_MULTICAST_DATAGRAM);
  EXPECT_EQ(Text(reply, "To"), "alice");
  auto replyChildren = Children(reply);
  ASSERT_EQ(replyChildren.size(), 1u);
  EXPECT_EQ(NameOf(replyChildren[0]), "reply");
  // The two are the datagrams for carol and dave. An answer sent by way of the hub would have made
  // three.
  EXPECT_EQ(mHub.mMulticastDouble->Packets().size(), 2u) << "the answer did not go through the hub";
}

TEST_F(Multicast, TheOfflineFlagSendsOfflineEnvelopesToTheHubAtTheGivenLevel) {
  mAlice.Connect("bob");
  // The flags combine a kind with a level: 0x10003 is the offline bit 0x10000 plus level 3, so the
  // kind is Offline and the level "3". With 0x10000 the level is 0 and the property is left out.
  // Plain 0x3 gives a Datagram, so bob is served directly and the hub gets one envelope instead of
  // two.
  struct Case {
    PRUint32 mFlags;
    const char* mName;
    const char* mLevel;
    size_t mAtHub;  // bob has a session: only Datagrams go to him directly
  } kCases[] = {
      {0x10003, OV_MULTICAST_OFFLINE, "3", 2},
      {0x10000, OV_MULTICAST_OFFLINE, kAbsent, 2},
      {0x3, OV_MULTICAST_DATAGRAM, "3", 1},
  };
  for (const Case& c : kCases) {
    // The wait below counts in the recorder and the contents are read from the tap, so both must
    // start empty for each case.
    mHub.mTap->Clear();
    mHub.mMulticastDouble->Clear();
    nsCOMPtr<ovMulticastSender> sender = AliceSender({"bob", "carol"});
    ASSERT_EQ(sender->SendPacket(Packet("urn:chat", "say", "later"), nullptr, c.mFlags), NS_OK);
    ASSERT_TRUE(WaitFor([&] { return mHub.mMulticastDouble->Packets().size() == c.mAtHub; })) << c.mFlags;
    auto atHub = mHub.mTap->OfNamespace(OV_MULTICAST_NAMESPACE);
    ASSERT_EQ(atHub.size(), c.mAtHub) << c.mFlags;
    for (auto& envelope : atHub) {
      EXPECT_EQ(NameOf(envelope), c.mName) << c.mFlags;
      EXPECT_EQ(Text(envelope, "ReliabilityLevel"), c.mLevel) << c.mFlags;
    }
    // Holds in all three cases: carol is the last of two recipients for Offline and the hub's only
    // one for a Datagram.
    EXPECT_EQ(Text(atHub.back(), "To"), "carol") << c.mFlags;
  }
}

TEST_F(Multicast, ASenderRefusesWhileTheContextClosesAndSendsNothingWithoutRecipients) {
  // Having nobody to send to is a success, not an error. The hub's empty record at the end
  // confirms that nothing was sent in its place.
  nsCOMPtr<ovMulticastSender> none = AliceSender({});
  EXPECT_EQ(none->SendPacket(Packet("urn:chat", "say"), nullptr, 3), NS_OK);
  nsCOMPtr<ovMulticastSender> unreachable = AliceSender({"carol"});
  // No route bears this name, so the factory refuses the connection, and SendPacket itself returns
  // the failure instead of leaving it to a later status.
  unreachable->SetOfflineHub(nsCString("nowhere"));
  EXPECT_TRUE(NS_FAILED(unreachable->SendPacket(Packet("urn:chat", "say"), nullptr, 3)));
  // State 2 makes the sender refuse with the closing error although carol's hub is reachable. It
  // is put back to 1 before the side is torn down.
  mAlice.mContext->mRunState = 2;
  nsCOMPtr<ovMulticastSender> closing = AliceSender({"carol"});
  EXPECT_EQ(closing->SendPacket(Packet("urn:chat", "say"), nullptr, 3), OV_ERROR_NETWORK_CLOSING);
  mAlice.mContext->mRunState = 1;
  EXPECT_EQ(mHub.mTap->OfNamespace(OV_MULTICAST_NAMESPACE).size(), 0u);
}

TEST_F(Multicast, EnvelopesForThisUserAreVerifiedDeliveredAndAnsweredByKind) {
  // An Offline envelope is answered "posted" and acknowledged only once
  // its payload went to the dispatcher; a Datagram is answered at once.
  struct Case {
    const char* mName;
    const char* mTo;
    const char* mFrom;
    bool mForged;
    nsresult mStatus;
    bool mDelivered;
  } kCases[] = {
      {OV_MULTICAST_OFFLINE, "bob", "alice", false, NS_OK, true},
      {OV_MULTICAST_DATAGRAM, "bob", "alice", false, NS_OK, true},
      {"Unicast", "bob", "alice", false, OV_ERROR_UNKNOWN_PACKET, false},
  };
  for (const Case& c : kCases) {
    mBob.mChat->Clear();
    // The kind doubles as the text, so each case has a different payload and digest. The same
    // signer with the same signature a second time would count as a replay and not be delivered.
    nsCOMPtr<ovIXmlPacket> payload = Packet("urn:chat", "say", c.mName);
    // Taken before sending, so a higher arrival number proves that the packet belongs to this
    // case.
    int before = mClock.load();
    nsresult status = SendToBob(Envelope(c.mName, c.mTo, payload, c.mFrom));
    EXPECT_EQ(status, c.mStatus) << c.mName;
    auto got = mBob.mChat->Packets();
    ASSERT_EQ(got.size(), c.mDelivered ? 1u : 0u) << c.mName;
    if (c.mDelivered) {
      EXPECT_EQ(Text(got[0].mPacket, "Text"), c.mName);
      EXPECT_EQ(got[0].mPeer, "alice");
      EXPECT_GT(got[0].mAt, before) << "delivered before the answer came back";
    }
  }
}

TEST_F(Multicast, AnEnvelopeWhoseSignatureFailsIsDroppedAndNeverAcknowledged) {
  nsCOMPtr<ovISession> session = mAlice.Connect("bob");
  // Set on the session that SendToBob will find again. It has to run out well inside that
  // function's wait, so that a missing acknowledgement comes back as a status and not as a failure
  // to hear one.
  ASSERT_EQ(session->SetTimeout(1500), NS_OK);
  // The first case fails on the signature: "digest-0" is not the payload's digest. The second has
  // the right digest, since its signature is empty and Envelope fills it in, but mallory is listed
  // in the signer's mUnknown.
  struct Case {
    const char* mWhat;
    const char* mName;
    std::string mFrom;
    std::string mSignature;
  } kCases[] = {
      {"changed signature", OV_MULTICAST_OFFLINE, "alice", "digest-0"},
      {"signer without certificate", OV_MULTICAST_OFFLINE, "mallory", ""},
  };
  for (const Case& c : kCases) {
    nsCOMPtr<ovIXmlPacket> payload = Packet("urn:chat", "say", c.mWhat);
    // Read under the lock in a block of its own, so the lock is free again while the envelope is
    // verified. The count going up by one shows that the envelope got as far as the check; without
    // it, a packet lost on the way would look the same.
    int verified = 0;
    {
      std::lock_guard<std::mutex> lock(gSigner->mLock);
      verified = gSigner->mVerified;
    }
    EXPECT_EQ(SendToBob(Envelope(c.mName, "bob", payload, c.mFrom, c.mSignature)), OV_ERROR_PACKET_NOT_ACKNOWLEDGED)
        << c.mWhat;
    std::lock_guard<std::mutex> lock(gSigner->mLock);
    EXPECT_EQ(gSigner->mVerified, verified + 1) << c.mWhat << ": the check ran and failed";
  }
  EXPECT_EQ(mBob.mChat->Packets().size(), 0u);
  // A good one on the same session still is.
  EXPECT_EQ(SendToBob(Envelope(OV_MULTICAST_OFFLINE, "bob", Packet("urn:chat", "say", "good"))), NS_OK);
  // No wait is needed: an Offline envelope is acknowledged after its payload went to the
  // dispatcher, so the delivery comes before the NS_OK above.
  EXPECT_EQ(mBob.mChat->Packets().size(), 1u);
}

TEST_F(Multicast, EnvelopesForOtherPeersAreForwarded) {
  // Gives bob a session with alice, so that envelopes for her can be passed on directly without
  // asking for host information.
  mBob.Connect("alice");
  // Carol's rendezvous server is the hub. Dave's is bob himself, which must not become a session
  // to himself. Erin has no entry, so the lookup finds nothing for her.
  std::map<std::string, std::string> servers = {{"carol", "hub"}, {"dave", "bob"}};
  {
    std::lock_guard<std::mutex> lock(gHosts->mLock);
    gHosts->mServers = servers;
  }
  struct Case {
    const char* mName;
    const char* mTo;
    Side* mArrivesAt;  // null: nowhere
    bool mAsked;       // the host information of To was asked
    nsresult mStatus;  // the acknowledgement, once the road was known
  } kCases[] = {
      // A session of its own: straight to the recipient.
      {OV_MULTICAST_DATAGRAM, "alice", &mAlice, false, NS_OK},
      {OV_MULTICAST_OFFLINE, "alice", &mAlice, false, NS_OK},
      // None: to the rendezvous server, not when that is this node, and
      // dropped without host information; the sender hears which.
      {OV_MULTICAST_DATAGRAM, "carol", &mHub, true, NS_OK},
      {OV_MULTICAST_DATAGRAM, "dave", nullptr, true, OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE},
      {OV_MULTICAST_DATAGRAM, "erin", nullptr, true, OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE},
  };
  for (const Case& c : kCases) {
    mAlice.mMulticastDouble->Clear();
    mHub.mMulticastDouble->Clear();
    mHub.mTap->Clear();
    gHosts->Clear();
    {
      std::lock_guard<std::mutex> lock(gHosts->mLock);
      // Set again after Clear so that each case starts with the same servers and an empty list of
      // questions.
      gHosts->mServers = servers;
    }
    EXPECT_EQ(SendToBob(Envelope(c.mName, c.mTo, Packet("urn:chat", "say", c.mTo))), c.mStatus) << c.mTo;
    if (c.mArrivesAt) {
      ASSERT_TRUE(WaitFor([&] { return c.mArrivesAt->mMulticastDouble->Packets().size() == 1; })) << c.mTo;
      auto got = c.mArrivesAt->mMulticastDouble->Packets()[0].mPacket;
      EXPECT_EQ(NameOf(got), c.mName) << c.mTo;
      EXPECT_EQ(Text(got, "To"), c.mTo);
      EXPECT_EQ(Text(got, "From"), "alice");
      EXPECT_EQ(Text(got, "ReliabilityLevel"), kAbsent) << "forwarded at level 0";
      auto children = Children(got);
      ASSERT_EQ(children.size(), 1u);
      EXPECT_EQ(Text(children[0], "Text"), c.mTo);
    }
    // Compares the whole list, so a second lookup for the same peer would fail as well as a lookup
    // for a peer that has a session.
    EXPECT_EQ(gHosts->Asked(), c.mAsked ? std::vector<std::string>{c.mTo} : std::vector<std::string>{}) << c.mTo;
    EXPECT_FALSE(mBob.HasSession("bob")) << "this node never sends to itself";
    EXPECT_EQ(mBob.mChat->Packets().size(), 0u) << c.mTo;
  }
  EXPECT_EQ(mHub.mMulticastDouble->Packets().size(), 0u) << "dave's and erin's went nowhere";
}

TEST_F(Multicast, AnOfflineEnvelopeForAPeerWithoutSessionGoesToTheHubsOfflineStore) {
  // Where no store is registered the lookup's failure is the answer.
  nsresult status = SendToBob(Envelope(OV_MULTICAST_OFFLINE, "carol", Packet("urn:chat", "say", "first")));
  EXPECT_TRUE(NS_FAILED(status)) << std::hex << status;
  nsCOMPtr<sessiontest::OfflineStoreDouble> store = new sessiontest::OfflineStoreDouble();
  // Registered after the service was started, and the next envelope still finds it. The store is
  // therefore looked up when an envelope needs it, not once in Init.
  ASSERT_EQ(mBob.mContext->RegisterInterface(NS_GET_IID(ovIMulticastOfflineStore), store), NS_OK);
  EXPECT_EQ(SendToBob(Envelope(OV_MULTICAST_OFFLINE, "carol", Packet("urn:chat", "say", "kept"))), NS_OK);
  // The store receives the whole envelope, with kind, To and payload, so a later delivery has all
  // it needs.
  auto taken = store->Taken();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(NameOf(taken[0]), OV_MULTICAST_OFFLINE);
  EXPECT_EQ(Text(taken[0], "To"), "carol");
  auto children = Children(taken[0]);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(Text(children[0], "Text"), "kept");
  EXPECT_TRUE(gHosts->Asked().empty()) << "an Offline envelope is not sent to a rendezvous server";
}

TEST_F(Multicast, TheUnregisteredIdReceivesOnceItIsComputed) {
  // Pins the form of the id: alternative name, then "unregistered." before the users' domain.
  EXPECT_EQ(kUnregistered, "bobby@unregistered." OV_USERS_DOMAIN);
  // Before the notice this id is just another peer's. Bob has no session with it and asks for its
  // host information, but none is set, so the sender is told that the target is inaccessible.
  EXPECT_EQ(SendToBob(Envelope(OV_MULTICAST_DATAGRAM, kUnregistered, Packet("urn:chat", "say", "early"))),
            OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE);
  EXPECT_EQ(mBob.mChat->Packets().size(), 0u) << "not this user's yet: forwarded, and to nowhere";
  EXPECT_EQ(gHosts->Asked(), std::vector<std::string>{kUnregistered});
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  ASSERT_TRUE(observers);
  // This notice makes the service take the second id as its own. The same kind of envelope sent
  // next is delivered instead of forwarded.
  ASSERT_EQ(observers->NotifyObservers(nullptr, OV_PEER_PRE_REGISTRATION_TOPIC, nullptr), NS_OK);
  EXPECT_EQ(SendToBob(Envelope(OV_MULTICAST_DATAGRAM, kUnregistered, Packet("urn:chat", "say", "now"))), NS_OK);
  // Waits for the delivery because a Datagram is answered at once, possibly before its payload has
  // been verified.
  ASSERT_TRUE(WaitFor([&] { return mBob.mChat->Packets().size() == 1; }));
  EXPECT_EQ(Text(mBob.mChat->Packets()[0].mPacket, "Text"), "now");
  // Still the user's own id as well.
  EXPECT_EQ(SendToBob(Envelope(OV_MULTICAST_DATAGRAM, "bob", Packet("urn:chat", "say", "own"))), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return mBob.mChat->Packets().size() == 2; }));
}

TEST_F(Multicast, AnEnvelopeFromAnUnauthenticatedSessionOrWithoutContextIsRefused) {
  nsCOMPtr<ovIXmlPacket> envelope = Envelope(OV_MULTICAST_DATAGRAM, "bob", Packet("urn:chat", "say"));
  // The dispatcher refuses it before the service; handed it all the same,
  // the service takes nothing of it.
  EXPECT_EQ(mService->OnPacketReceived(nullptr, envelope, nullptr), NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovMulticastService> bare = new ovMulticastService();
  EXPECT_EQ(bare->Init(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mBob.mChat->Packets().size(), 0u);
}

// The envelopes delivered lately: a key is a replay while it is kept,
// first again once its time is out or once newer keys pushed it past the
// capacity; the clock is the caller's.
TEST(MulticastReplayCache, KeepsEachKeyForItsTimeAndNoMoreThanItsCapacity) {
  using Cache = ovMulticastReplayCache;
  Cache cache;
  const Cache::Clock::time_point start{};
  // The length 10 is given because the text has a zero byte inside: 3 + 1 + 6 characters. Without
  // it the string would end at "sig", and the comparison on the next line would be between equal
  // keys.
  const std::string key = Cache::KeyOf("alice", std::string("sig\0nature", 10));
  EXPECT_NE(key, Cache::KeyOf("alice", "sig")) << "a signature's bytes are all of it";
  EXPECT_TRUE(cache.NoteFirst(key, start));
  // One second before its time is out the key is still a replay. The refusal does not renew it:
  // counted from this call it would still be kept at start + kKeptFor, yet it is first again
  // there.
  EXPECT_FALSE(cache.NoteFirst(key, start + Cache::kKeptFor - std::chrono::seconds(1)));
  EXPECT_FALSE(cache.NoteFirst(Cache::KeyOf("alice", std::string("sig\0nature", 10)), start));
  EXPECT_TRUE(cache.NoteFirst(Cache::KeyOf("bob", std::string("sig\0nature", 10)), start)) << "another signer's";
  // The limit itself already counts as expired. This call notes the key anew, so it is now kept
  // until start + 2 * kKeptFor.
  EXPECT_TRUE(cache.NoteFirst(key, start + Cache::kKeptFor)) << "its time is out";
  // Later than the end of every key noted so far, the last of which runs out at twice kKeptFor.
  // The loop therefore fills the cache with its own keys alone, up to exactly the capacity.
  const Cache::Clock::time_point later = start + 3 * Cache::kKeptFor;
  for (size_t i = 0; i < Cache::kCapacity; ++i) ASSERT_TRUE(cache.NoteFirst("k" + std::to_string(i), later)) << i;
  EXPECT_EQ(cache.Size(), Cache::kCapacity);
  // A refused key takes no room, so k0 is still there and nothing was pushed out.
  EXPECT_FALSE(cache.NoteFirst("k0", later));
  // One key over the capacity pushes out k0, the oldest, and the size stays the same. That is why
  // k0 counts as first again below, long before its time is out.
  EXPECT_TRUE(cache.NoteFirst("one more", later));
  EXPECT_EQ(cache.Size(), Cache::kCapacity);
  EXPECT_TRUE(cache.NoteFirst("k0", later)) << "the oldest went first";
}

// Copies of the same envelopes checked on several threads at once: each
// key is first exactly once.
TEST(MulticastReplayCache, EachKeyIsFirstOnceAcrossThreads) {
  ovMulticastReplayCache cache;
  // All threads use the same moment, so no key can expire during the run and be counted twice.
  const auto now = ovMulticastReplayCache::Clock::now();
  // Four threads offer the same 2000 keys, which makes 8000 calls of which 2000 may return true.
  // The sum would be higher if two threads were both first with a key. It also relies on the keys
  // fitting into the capacity, as a key pushed out would be first again.
  constexpr int kKeys = 2000;
  std::atomic<int> firsts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kKeys; ++i) firsts += cache.NoteFirst("envelope " + std::to_string(i), now) ? 1 : 0;
    });
  }
  // Joined before the total is read and before the cache, which the threads use by reference, goes
  // out of scope.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(firsts.load(), kKeys);
}

}  // namespace
