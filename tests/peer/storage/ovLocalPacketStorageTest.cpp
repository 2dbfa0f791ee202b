// The local packet storage: what the hub refuses is kept as a "Packet"
// resource (in resources.db), a packet too long or declined by its sender
// is not; stored packets go out 7500 ms after their peer is seen online (or
// 15000 ms after offline), are deleted only on the peer's acknowledgement,
// and a presence change during the wait cancels the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ContextDouble.h"
#include "ManualTimer.h"
#include "PeerStoreFixture.h"
#include "ResourceTestSupport.h"
#include "ScriptedSessions.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIInterfaceRequestor.h"
#include "nsIObserverService.h"
#include "nsISupportsPrimitives.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovIMulticastSender.h"
#include "ovIPacketChannelService.h"
#include "ovIPresenceService.h"
#include "ovIPropertyGetter.h"
#include "ovIPropertySetter.h"
#include "ovISessionService.h"
#include "ovITimer.h"
#include "ovIXmlPacket.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"
#include "peer/presence/ovPeerPresence.h"
#include "peer/storage/ovLocalPacketStorage.h"

// Runs an ovLocalPacketStorage between doubles for the hub, the timer, the sessions and the
// network context, while the presence service and the packet store are the ones under their usual
// contract ids. The hub and timer doubles are registered once and shared by the tests; rows,
// sessions and context are renewed before each test. A packet goes from StorePacket to the hub
// double and waits there until the test answers, which decides whether a row is kept. Later a
// presence change arms the manual timer, Advance makes it fall due, and a scripted session
// receives the kept packets for the test to acknowledge or fail.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using peertest::PeerStore;
using peertest::ScriptedSession;
using sessiontest::ManualTimer;

const char kBob[] = "bob@users.test";

using ovtest::MainQueue;
using ovtest::SpinUntil;

// The hub's side of the multicast: keeps each envelope's payload and
// listener until the test answers.
class HubDouble final : public ovIMulticastSender {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD SendPacket(ovIXmlPacket* aPacket, ovIPacketStatusListener* aListener, PRUint32 aFlags) override {
    std::lock_guard<std::mutex> lock(mLock);
    // A refusal at once returns before anything is recorded, so the listener is never kept and the
    // error is all the caller gets. The tests can then tell this path from a late refusal by mSent
    // staying empty.
    if (NS_FAILED(mRefuseAtOnce)) return mRefuseAtOnce;
    // The recipients named since the last accepted envelope go with this one and are then cleared,
    // so the next envelope starts with none.
    mSent.push_back({aPacket, aListener, aFlags, mRecipients});
    mRecipients.clear();
    return NS_OK;
  }
  // The timeout and the offline hub are accepted and dropped; no test here looks at them.
  NS_IMETHOD SetTimeout(PRUint32) override { return NS_OK; }
  NS_IMETHOD SetOfflineHub(const nsACString&) override { return NS_OK; }
  NS_IMETHOD AddRecipient(const nsACString& aPeerId) override {
    std::lock_guard<std::mutex> lock(mLock);
    mRecipients.push_back(PromiseFlatCString(aPeerId).get());
    return NS_OK;
  }
  // Plays the hub's late reply to the envelope at aIndex. An index out of range makes at() throw,
  // which also covers size() - 1 on an empty list.
  void Answer(size_t aIndex, nsresult aStatus) {
    Sent sent;
    {
      std::lock_guard<std::mutex> lock(mLock);
      // Copied out under the lock, with its own references, so that the listener can be called
      // after the lock is released. mLock is not recursive: a listener that sent another packet
      // from inside the call would otherwise deadlock, and its push_back could move the entry
      // being used.
      sent = mSent.at(aIndex);
    }
    sent.mListener->OnPacketStatus(nullptr, sent.mPacket, aStatus);
  }
  // Holds strong references, because StorePacket has returned long before the test answers and
  // nothing else here promises to keep the packet and its listener alive.
  struct Sent {
    nsCOMPtr<ovIXmlPacket> mPacket;
    nsCOMPtr<ovIPacketStatusListener> mListener;
    PRUint32 mFlags;
    std::vector<std::string> mRecipients;
  };
  std::mutex mLock;
  std::vector<Sent> mSent;
  std::vector<std::string> mRecipients;
  // While this is a failure code, SendPacket returns it instead of taking the envelope. SetUp puts
  // it back to NS_OK, since the hub double outlives each test.
  nsresult mRefuseAtOnce = NS_OK;

 private:
  // Private because the object is reference counted: it goes away with its last Release, and a
  // stack instance or a plain delete does not compile.
  ~HubDouble() = default;
};
NS_IMPL_ISUPPORTS(HubDouble, ovIMulticastSender, ovIPacketSender)

// A sending service's callback: what it heard, and what it lets go offline.
class SenderCallback final : public ovIPacketStatusListener, public ovIOfflinePacketHook {
 public:
  NS_DECL_ISUPPORTS
  explicit SenderCallback(bool aAllowOffline) : mAllowOffline(aAllowOffline) {}
  NS_IMETHOD OnPacketStatus(ovIPacketSender*, ovIXmlPacket*, nsresult aStatus) override {
    std::lock_guard<std::mutex> lock(mLock);
    mStatuses.push_back(aStatus);
    return NS_OK;
  }
  // Answers whether the packet may be kept. True with no replacement in aToStore leads to the
  // original packet being stored; false makes the storage report
  // OV_ERROR_NETWORK_TARGETPEEROFFLINE without asking the hub.
  NS_IMETHOD PrepareOfflinePacket(ovIXmlPacket*, ovIXmlPacket** aToStore, PRBool* aHandled) override {
    *aToStore = nullptr;
    *aHandled = mAllowOffline ? PR_TRUE : PR_FALSE;
    return NS_OK;
  }
  // Returns a copy taken under the lock, so a test can compare the whole list while further
  // statuses may still arrive.
  std::vector<nsresult> Statuses() {
    std::lock_guard<std::mutex> lock(mLock);
    return mStatuses;
  }

 private:
  ~SenderCallback() = default;
  bool mAllowOffline;
  std::mutex mLock;
  std::vector<nsresult> mStatuses;
};
// Both interfaces have to be listed: a packet carries its callback as an ovIPacketStatusListener
// only, and the offline hook is reached from that through QueryInterface.
NS_IMPL_ISUPPORTS(SenderCallback, ovIPacketStatusListener, ovIOfflinePacketHook)

nsCOMPtr<ovIXmlPacket> Note(const char* aText, ovIPacketStatusListener* aCallback = nullptr) {
  // Builds a packet whose only varying part is its "Text" property, which TextOf reads back to
  // tell packets apart after storing and sending.
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  EXPECT_EQ(packet->Init(nsCString("urn:Ovelandi:Test.Service"), nsCString("Note")), NS_OK);
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID);
  setter->Init(packet);
  setter->SetPropertyAsString(nsCString("Text"), nsCString(aText));
  if (aCallback) packet->SetSendCallback(aCallback);
  return packet;
}

// Gives "(none)" when the packet cannot be read or has no such property, so a comparison fails
// with a readable value instead of crashing.
std::string TextOf(ovIXmlDocument* aPacket) {
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID);
  nsCString text;
  if (!getter || NS_FAILED(getter->Init(aPacket)) || NS_FAILED(getter->GetPropertyAsString(nsCString("Text"), text)))
    return "(none)";
  return text.get();
}

// Makes the notice that a presence service would deliver, with both the earlier and the new status
// set, since the storage decides by the pair and not by the new status alone.
nsCOMPtr<ovIPeerPresence> Change(const char* aPeer, PRInt32 aPrevious, PRInt32 aStatus) {
  nsCOMPtr<ovPeerPresence> presence = new ovPeerPresence(nsCString(aPeer));
  presence->mPreviousStatus = aPrevious;
  presence->mStatus = aStatus;
  return presence.get();
}

class LocalPacketStorageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Registration is done once per process; a second call would put a new hub double in place of
    // the one already handed out.
    if (sReady) return;
    sReady = true;
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    queues->CreateThreadEventQueue();
    // Before anything asks for the timer.
    ASSERT_EQ(restest::RegisterDouble(OV_TIMER_CONTRACTID, static_cast<ovITimer*>(ManualTimer::Instance())), NS_OK);
    sHub = new HubDouble();
    ASSERT_EQ(restest::RegisterDouble(OV_MULTICASTSENDER_CONTRACTID, static_cast<ovIMulticastSender*>(sHub)), NS_OK);
    PeerStore::Open();
  }
  // Drops the static reference during the global teardown instead of leaving it to static
  // destruction, when the component system may be gone.
  static void Release() { sHub = nullptr; }
  friend struct SharedRelease;

  void SetUp() override {
    PeerStore::Clear("Packet");
    {
      std::lock_guard<std::mutex> lock(sHub->mLock);
      sHub->mSent.clear();
      sHub->mRefuseAtOnce = NS_OK;
    }
    // Sessions and context are new for each test, so neither sent packets nor registered
    // interfaces carry over. The storage is not started here: a test can arrange the doubles first
    // and then call StartStorage.
    mSessions = new peertest::ScriptedSessionService();
    mContext = new sessiontest::ContextDouble(MainQueue());
    ASSERT_EQ(mContext->RegisterInterface(NS_GET_IID(ovISessionService), static_cast<ovISessionService*>(mSessions)),
              NS_OK);
    mPresence = do_GetService(OV_PRESENCESERVICE_CONTRACTID);
    ASSERT_TRUE(mPresence);
    ASSERT_EQ(mPresence->Init(mContext), NS_OK);
  }
  void TearDown() override {
    // The presence service and the timer outlive the test, so the storage is detached from
    // presence first and then told of the shutdown, which takes it out of the context's registry.
    // It is null when a test ended it or used its own.
    if (mStorage) {
      mPresence->RemovePresenceListener(nsCString(), mStorage);
      mStorage->Observe(nullptr, "ovelandi-post-shutdown", nullptr);
    }
    mPresence->Shutdown();
    mContext->UnregisterInterface(NS_GET_IID(ovISessionService));
    mSessions->Clear();
    // Comes last, so that events posted by the steps above run now and not in the middle of the
    // next test.
    MainQueue()->ProcessPendingEvents();
  }
  void StartStorage() {
    mStorage = new ovLocalPacketStorage();
    ASSERT_EQ(mStorage->Init(mContext), NS_OK);
  }
  // Stores aCount packets for bob as a refusing hub makes it do.
  void StoreForBob(int aCount) {
    // Each round sends one packet and fails it at once, so the newest entry in mSent is the one to
    // answer. With aCount 3 the texts are "note 0" to "note 2". A failed ASSERT leaves only this
    // helper, and the test itself goes on.
    for (int i = 0; i < aCount; ++i) {
      nsCOMPtr<SenderCallback> callback = new SenderCallback(true);
      ASSERT_EQ(mStorage->StorePacket(nsCString(kBob), Note(("note " + std::to_string(i)).c_str(), callback)), NS_OK);
      sHub->Answer(sHub->mSent.size() - 1, NS_ERROR_FAILURE);
      ASSERT_EQ(callback->Statuses(), (std::vector<nsresult>{OV_SUCCESS_NETWORK_PACKET_STORED}));
    }
  }
  // Moves the clock; what falls due runs on this thread.
  static void Advance(PRUint32 aMilliseconds) {
    ManualTimer::Instance()->Advance(aMilliseconds);
    MainQueue()->ProcessPendingEvents();
  }

  static inline bool sReady = false;
  static inline nsCOMPtr<HubDouble> sHub;
  nsCOMPtr<peertest::ScriptedSessionService> mSessions;
  nsCOMPtr<sessiontest::ContextDouble> mContext;
  nsCOMPtr<ovIPresenceService> mPresence;
  nsCOMPtr<ovLocalPacketStorage> mStorage;
};

// Global environments are torn down in the reverse order of their registration, so one registered
// later, like this, lets go of its references before the earlier ones end.
struct SharedRelease : ::testing::Environment {
  void TearDown() override {
    LocalPacketStorageTest::Release();
    PeerStore::Release();
  }
};
::testing::Environment* const sSharedRelease = ::testing::AddGlobalTestEnvironment(new SharedRelease);

TEST_F(LocalPacketStorageTest, ItIsFoundInTheNetworkContextsRegistry) {
  StartStorage();
  nsCOMPtr<ovIOfflinePacketStorage> found = do_GetInterface(static_cast<ovINetworkContext*>(mContext));
  EXPECT_EQ(found.get(), static_cast<ovIOfflinePacketStorage*>(mStorage));
  // The shutdown notice must take the storage out of the registry; otherwise the context would go
  // on handing it out.
  mStorage->Observe(nullptr, "ovelandi-post-shutdown", nullptr);
  found = do_GetInterface(static_cast<ovINetworkContext*>(mContext));
  EXPECT_FALSE(found);
  // Keeps TearDown from sending the shutdown notice a second time.
  mStorage = nullptr;
}

TEST_F(LocalPacketStorageTest, TheHubsAnswerDecidesWhatIsKeptHere) {
  StartStorage();
  struct Case {
    const char* what;
    nsresult hub;
    nsresult told;
    int kept;
  };
  // The sender hears the same success whether the hub or the local store took the packet; only the
  // row count differs. The refused case has to stay last, because the code after the loop loads
  // the row it leaves.
  const Case cases[] = {
      {"accepted by the hub", NS_OK, OV_SUCCESS_NETWORK_PACKET_STORED, 0},
      {"too long for any way", OV_ERROR_NETWORK_PACKET_TOO_LARGE, OV_ERROR_NETWORK_PACKET_TOO_LARGE, 0},
      {"refused by the hub", OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE, OV_SUCCESS_NETWORK_PACKET_STORED, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeerStore::Clear("Packet");
    nsCOMPtr<SenderCallback> callback = new SenderCallback(true);
    ASSERT_EQ(mStorage->StorePacket(nsCString(kBob), Note(c.what, callback)), NS_OK);
    ASSERT_FALSE(sHub->mSent.empty());
    // This reference points into mSent, so it is used only before Answer, whose callbacks could
    // add an entry and move the list.
    auto& sent = sHub->mSent.back();
    EXPECT_EQ(sent.mRecipients, (std::vector<std::string>{kBob}));
    EXPECT_EQ(sent.mFlags, OV_MULTICAST_OFFLINE_FLAG | 3u);
    EXPECT_TRUE(callback->Statuses().empty()) << "told only when the hub answers";
    sHub->Answer(sHub->mSent.size() - 1, c.hub);
    EXPECT_EQ(callback->Statuses(), (std::vector<nsresult>{c.told}));
    EXPECT_EQ(PeerStore::Count("Packet"), c.kept);
  }
  // The kept one is the packet itself, for bob.
  nsCOMPtr<nsISimpleEnumerator> packets;
  ASSERT_EQ(mStorage->QueryPackets(nsCString(kBob), getter_AddRefs(packets)), NS_OK);
  nsCOMPtr<nsISupports> next;
  ASSERT_EQ(packets->GetNext(getter_AddRefs(next)), NS_OK);
  nsCOMPtr<ovIResource> resource = do_QueryInterface(next);
  nsCOMPtr<ovIXmlPacket> loaded;
  ASSERT_EQ(mStorage->LoadPacket(resource, getter_AddRefs(loaded)), NS_OK);
  EXPECT_EQ(TextOf(loaded), "refused by the hub");
  nsCString to;
  resource->GetProperty(nsCString("DeliverTo"), to);
  EXPECT_EQ(std::string(to.get()), kBob);
}

TEST_F(LocalPacketStorageTest, AFailureAtOnceIsStoredAndADeclinedPacketIsNot) {
  StartStorage();
  // The error comes back from SendPacket itself, so the row and the sender's status must be there
  // by the time StorePacket returns, with no Answer call.
  sHub->mRefuseAtOnce = OV_ERROR_NETWORK_CLOSING;
  nsCOMPtr<SenderCallback> callback = new SenderCallback(true);
  ASSERT_EQ(mStorage->StorePacket(nsCString(kBob), Note("at once", callback)), NS_OK);
  EXPECT_EQ(callback->Statuses(), (std::vector<nsresult>{OV_SUCCESS_NETWORK_PACKET_STORED}));
  EXPECT_EQ(PeerStore::Count("Packet"), 1);

  sHub->mRefuseAtOnce = NS_OK;
  nsCOMPtr<SenderCallback> declining = new SenderCallback(false);
  ASSERT_EQ(mStorage->StorePacket(nsCString(kBob), Note("declined", declining)), NS_OK);
  EXPECT_EQ(declining->Statuses(), (std::vector<nsresult>{OV_ERROR_NETWORK_TARGETPEEROFFLINE}));
  // The hub would accept by now, so an empty list shows that the declined packet was never offered
  // to it. The count below is still 1 from the first packet.
  EXPECT_TRUE(sHub->mSent.empty());
  EXPECT_EQ(PeerStore::Count("Packet"), 1);
}

TEST_F(LocalPacketStorageTest, StoredPacketsGoOutWhenThePeerIsOnlineAndLeaveOnlyWhenAcknowledged) {
  StartStorage();
  StoreForBob(3);
  nsCOMPtr<ScriptedSession> bob = mSessions->Session(kBob);
  ASSERT_EQ(mStorage->OnPresenceChanged(Change(kBob, 0, 3)), NS_OK);
  EXPECT_EQ(ManualTimer::Instance()->Armed(OV_RETRANSMIT_ONLINE_DELAY_MS), 1);
  // A second sighting while the first waits plans nothing more.
  ASSERT_EQ(mStorage->OnPresenceChanged(Change(kBob, 0, 3)), NS_OK);
  EXPECT_EQ(ManualTimer::Instance()->Armed(OV_RETRANSMIT_ONLINE_DELAY_MS), 1);
  // 7499 ms is one short of the delay, and the next millisecond makes it due, which pins the wait
  // at exactly 7500 ms.
  Advance(7499);
  EXPECT_EQ(bob->SentCount(), 0u);
  Advance(1);
  // The packets are sent from another thread once the timer fires, so the test waits for them
  // instead of checking straight away.
  ASSERT_TRUE(SpinUntil([&] { return bob->SentCount() == 3; }));
  auto sent = bob->SentPackets();
  std::vector<std::string> texts;
  for (const auto& one : sent) {
    texts.push_back(TextOf(one.mPacket));
    EXPECT_EQ(one.mFlags, OV_PACKET_OFFLINE_ALLOWED | 1u);
  }
  // Sorted because the order in which stored packets go out is not part of what is checked.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"note 0", "note 1", "note 2"}));
  EXPECT_EQ(PeerStore::Count("Packet"), 3) << "nothing deleted before an acknowledgement";

  // Each answer decides one row: success brings 3 down to 2, and the two failures that follow
  // leave it at 2.
  bob->Answer(0, NS_OK);
  EXPECT_EQ(PeerStore::Count("Packet"), 2);
  // His host dies first: the others are kept for the next time.
  bob->Answer(1, OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE);
  bob->Answer(2, NS_ERROR_ABORT);
  EXPECT_EQ(PeerStore::Count("Packet"), 2);

  // Seen again: exactly the two left go out.
  mSessions->Forget(kBob);
  nsCOMPtr<ScriptedSession> again = mSessions->Session(kBob);
  // Repeating the notice does no harm: it is ignored while the first run is still ending, and once
  // it has planned a wait, a further one adds nothing.
  ASSERT_TRUE(SpinUntil([&] {
    // The first run ends on the pool before the peer may be planned again.
    mStorage->OnPresenceChanged(Change(kBob, 2, 3));
    return ManualTimer::Instance()->Armed(OV_RETRANSMIT_ONLINE_DELAY_MS) == 1;
  }));
  Advance(OV_RETRANSMIT_ONLINE_DELAY_MS);
  ASSERT_TRUE(SpinUntil([&] { return again->SentCount() == 2; }));
  again->Answer(0, NS_OK);
  again->Answer(1, NS_OK);
  EXPECT_EQ(PeerStore::Count("Packet"), 0);
}

TEST_F(LocalPacketStorageTest, WhichPresenceChangesStartARetransmission) {
  StartStorage();
  // With an empty store presence changes are ignored, so one packet is needed for anything to be
  // planned. It is bob's, and the peers below have none.
  StoreForBob(1);
  struct Case {
    PRInt32 previous, status;
    PRUint32 delay;  // 0: none planned
  };
  const Case cases[] = {{0, 3, OV_RETRANSMIT_ONLINE_DELAY_MS}, {2, 3, OV_RETRANSMIT_ONLINE_DELAY_MS},
                        {0, 2, OV_RETRANSMIT_OFFLINE_DELAY_MS}, {3, 2, 0}, {3, 3, 0}, {0, 1, 0}};
  int n = 0;
  for (const Case& c : cases) {
    // A fresh peer for each case, since a peer already waiting is not planned again and would hide
    // the result.
    std::string peer = "peer" + std::to_string(n++) + "@users.test";
    // Earlier cases leave their waits armed, so the change is measured and not the total: the
    // second case finds one online wait and expects two.
    const int online = ManualTimer::Instance()->Armed(OV_RETRANSMIT_ONLINE_DELAY_MS);
    const int offline = ManualTimer::Instance()->Armed(OV_RETRANSMIT_OFFLINE_DELAY_MS);
    ASSERT_EQ(mStorage->OnPresenceChanged(Change(peer.c_str(), c.previous, c.status)), NS_OK);
    EXPECT_EQ(ManualTimer::Instance()->Armed(OV_RETRANSMIT_ONLINE_DELAY_MS),
              online + (c.delay == OV_RETRANSMIT_ONLINE_DELAY_MS ? 1 : 0))
        << c.previous << " -> " << c.status;
    EXPECT_EQ(ManualTimer::Instance()->Armed(OV_RETRANSMIT_OFFLINE_DELAY_MS),
              offline + (c.delay == OV_RETRANSMIT_OFFLINE_DELAY_MS ? 1 : 0))
        << c.previous << " -> " << c.status;
  }
  // Run them all off: none of those peers has packets.
  Advance(OV_RETRANSMIT_OFFLINE_DELAY_MS);
  EXPECT_TRUE(SpinUntil([&] { return mStorage->RetransmittingCount() == 0; }));
}

TEST_F(LocalPacketStorageTest, APresenceChangeDuringTheWaitCancelsTheRun) {
  StartStorage();
  StoreForBob(1);
  nsCOMPtr<ScriptedSession> bob = mSessions->Session(kBob);
  // The presence service counts bob's session; its close takes him offline.
  nsCOMPtr<ovISessionListener> counter = do_QueryInterface(mPresence);
  ASSERT_EQ(bob->AddSessionListener(counter), NS_OK);
  ASSERT_EQ(mStorage->OnPresenceChanged(Change(kBob, 0, 3)), NS_OK);
  const int armed = ManualTimer::Instance()->Armed(OV_RETRANSMIT_ONLINE_DELAY_MS);
  ASSERT_GE(armed, 1);
  bob->CloseWith(NS_ERROR_ABORT);
  EXPECT_EQ(ManualTimer::Instance()->Armed(OV_RETRANSMIT_ONLINE_DELAY_MS), armed - 1) << "cancelled";
  Advance(OV_RETRANSMIT_ONLINE_DELAY_MS);
  EXPECT_EQ(mSessions->Session(kBob)->SentCount(), 0u);
  EXPECT_EQ(PeerStore::Count("Packet"), 1);
  // Found offline instead: planned again, for the longer wait.
  Advance(OV_RETRANSMIT_OFFLINE_DELAY_MS - OV_RETRANSMIT_ONLINE_DELAY_MS);
  ASSERT_TRUE(SpinUntil([&] { return mSessions->Session(kBob)->SentCount() == 1; }));
  mSessions->Session(kBob)->Answer(0, NS_OK);
  EXPECT_EQ(PeerStore::Count("Packet"), 0);
}

TEST_F(LocalPacketStorageTest, NoStoredPacketsMeansPresenceIsIgnored) {
  StartStorage();
  // Compared with the count before, because the timer is shared and may hold waits from elsewhere.
  const int armed = ManualTimer::Instance()->Armed(OV_RETRANSMIT_ONLINE_DELAY_MS);
  ASSERT_EQ(mStorage->OnPresenceChanged(Change(kBob, 0, 3)), NS_OK);
  EXPECT_EQ(ManualTimer::Instance()->Armed(OV_RETRANSMIT_ONLINE_DELAY_MS), armed);
}

// A storage that cannot reach its store does not stay in the registry,
// where sessions would hand it packets it cannot keep; nor does a start
// with no context.
TEST_F(LocalPacketStorageTest, AStorageWithoutItsStoreLeavesTheRegistry) {
  nsRefPtr<ovLocalPacketStorage> storage = new ovLocalPacketStorage();
  EXPECT_EQ(storage->Init(nullptr), NS_ERROR_INVALID_ARG);
  // An object that exists but is no data source: the lookup finds something and the interface
  // query on it fails, which gives NS_ERROR_NO_INTERFACE.
  nsCOMPtr<nsISupportsPRBool> notASource = do_CreateInstance(NS_SUPPORTS_PRBOOL_CONTRACTID);
  ASSERT_TRUE(notASource);
  ASSERT_EQ(restest::RegisterDouble(OV_DATABASEDATASOURCE_CONTRACTID, notASource), NS_OK);
  // The result is checked only after the real source is back, because an ASSERT failing in between
  // would leave the wrong object registered for later tests.
  const nsresult rv = storage->Init(mContext);
  // The real data source again, for whatever runs after this.
  ASSERT_EQ(restest::RegisterDouble(OV_DATABASEDATASOURCE_CONTRACTID, PeerStore::Source()), NS_OK);
  EXPECT_EQ(rv, NS_ERROR_NO_INTERFACE);
  nsCOMPtr<ovIOfflinePacketStorage> found = do_GetInterface(static_cast<ovINetworkContext*>(mContext));
  EXPECT_FALSE(found);
  // A failed Init must also let go of the context, not just leave its registry.
  EXPECT_FALSE(nsCOMPtr<ovINetworkContext>(storage->RunningContext()));
  // With its store it registers as before.
  ASSERT_EQ(storage->Init(mContext), NS_OK);
  found = do_GetInterface(static_cast<ovINetworkContext*>(mContext));
  EXPECT_EQ(found.get(), static_cast<ovIOfflinePacketStorage*>(storage));
  storage->Close();
  found = do_GetInterface(static_cast<ovINetworkContext*>(mContext));
  EXPECT_FALSE(found);
  // This storage is a local one and mStorage stays null, so TearDown does not take it off the
  // presence service; it has to be done here.
  mPresence->RemovePresenceListener(nsCString(), storage);
}

}  // namespace
