// The presence service and its updater: Presence packets from contacts
// (real certificates from the profile's NSS database), session accounting,
// the announcement on the background pool, listeners and copies, and the
// updater's retries on a manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ContextDouble.h"
#include "CryptoTestSupport.h"
#include "PeerStoreFixture.h"
#include "RelationCertificateSupport.h"
#include "ResourceTestSupport.h"
#include "ScriptedSessions.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIObserverService.h"
#include "nsIStorageStream.h"
#include "nsNSSComponent.h"
#include "nsServiceManagerUtils.h"
#include "ovICertificate.h"
#include "ovIPeerAdapter.h"
#include "ovIPeerIdentification.h"
#include "ovIPresenceService.h"
#include "ovIPropertyGetter.h"
#include "ovIPropertySetter.h"
#include "ovISessionService.h"
#include "ovIXmlChildList.h"
#include "ovIXmlPacket.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"
#include "ovSecurityErrors.h"
#include "peer/presence/ovPresenceService.h"
#include "peer/presence/ovPresenceUpdater.h"

// Drives the presence service inside the test process, with certificates from a real NSS database
// but with scripted sessions and a retry clock that moves when a test says so. Suite set-up builds
// the database and installs the clock once; SetUp then stores three contacts and starts the shared
// service on a context that holds the scripted session service. A test pushes packets, closes,
// answers or topics in, and reads the effect from the contact's status, the recorder, the sent
// packets and the clock's entries. TearDown stops the service before the sessions it was using are
// cleared.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using peertest::PeerStore;
using peertest::ScriptedSession;

// Each of these names is a stored contact and a key for its scripted session. For bob and carol it
// is also a certificate nickname; dave has no certificate, so From(kDave) would fail the test.
const char kBob[] = "bob@users.test";
const char kCarol[] = "carol@users.test";
const char kDave[] = "dave@example.test";
const char kMyNickname[] = "Ovelandi User Certificate";

using ovtest::MainQueue;
using ovtest::SpinUntil;

// The observer service calls its observers before it returns, so a test can check a direct effect,
// such as a cancelled retry, on the next line.
void Notify(const char* aTopic) {
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  observers->NotifyObservers(nullptr, aTopic, nullptr);
}

// Retries as the test moves them: what is scheduled, and its firing.
class ManualRetryClock final : public ovPresenceRetryClock {
 public:
  // Entries keep their place in the list after they fire or are cancelled, because a handle finds
  // its entry by index and the tests count them.
  struct Entry {
    PRUint32 mDelay;
    nsCOMPtr<ovITimerCallback> mCallback;
    bool mCancelled = false;
  };
  // Points at one entry by clock and index. The clock is a static member of the fixture and
  // outlives its handles, but an index holds good just until Clear().
  class Handle final : public ovITimerHandle {
   public:
    NS_DECL_ISUPPORTS
    Handle(ManualRetryClock* aClock, size_t aIndex) : mClock(aClock), mIndex(aIndex) {}
    NS_IMETHOD Cancel() override {
      std::lock_guard<std::mutex> lock(mClock->mLock);
      // Marked and not erased: the other handles' indexes stay right and a test can still see the
      // cancelled entry.
      mClock->mEntries[mIndex].mCancelled = true;
      return NS_OK;
    }

   private:
    ~Handle() = default;
    ManualRetryClock* mClock;
    size_t mIndex;
  };
  nsresult Schedule(PRUint32 aMilliseconds, ovITimerCallback* aCallback, ovITimerHandle** aHandle) override {
    std::lock_guard<std::mutex> lock(mLock);
    mEntries.push_back({aMilliseconds, aCallback});
    // The index is read under the same lock as the push, so a second Schedule on another thread
    // cannot shift it. NS_ADDREF gives the caller a reference of its own.
    NS_ADDREF(*aHandle = new Handle(this, mEntries.size() - 1));
    return NS_OK;
  }
  PRUint32 Random() override { return mRandom; }
  // Returns a copy, so a test can look through it without the lock; the copy does not show later
  // cancels or firings.
  std::vector<Entry> Entries() {
    std::lock_guard<std::mutex> lock(mLock);
    return mEntries;
  }
  // Fires the last entry (as the timer would, unless cancelled).
  bool FireLast() {
    // The callback is taken out under the lock and run after it is released: a callback that
    // schedules or cancels would lock mLock again, and std::mutex is not recursive.
    nsCOMPtr<ovITimerCallback> callback;
    {
      std::lock_guard<std::mutex> lock(mLock);
      if (mEntries.empty() || mEntries.back().mCancelled) return false;
      callback = mEntries.back().mCallback;
      // An entry fires once. A second FireLast on it finds no callback and returns false, as it
      // does for an empty list or a cancelled entry.
      mEntries.back().mCallback = nullptr;
    }
    if (callback) callback->OnTimer("", nullptr);
    return callback != nullptr;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mLock);
    mEntries.clear();
  }
  // Set by a test to pick a point in the retry range; SetUp puts it back to 0, the shortest wait.
  PRUint32 mRandom = 0;
  std::mutex mLock;
  std::vector<Entry> mEntries;
};
NS_IMPL_ISUPPORTS(ManualRetryClock::Handle, ovITimerHandle)

// Every change a listener hears, with how many packets bob's session had
// sent at that moment.
class Recorder final : public ovIPresenceListener {
 public:
  NS_DECL_ISUPPORTS
  struct Heard {
    std::string mName;
    PRInt32 mStatus;
    PRInt32 mPrevious;
    std::string mDescription;
    size_t mSentToBob;
  };
  // Copies what it needs out of aPresence during the call and takes the lock just for the append,
  // so the lock is not held while it calls the presence or the session.
  NS_IMETHOD OnPresenceChanged(ovIPeerPresence* aPresence) override {
    Heard heard;
    nsCString name, description;
    aPresence->GetPeerCommonName(name);
    aPresence->GetPeerPresenceStatus(&heard.mStatus);
    aPresence->GetPeerPreviousPresenceStatus(&heard.mPrevious);
    aPresence->GetPeerPresenceStatusDescription(description);
    heard.mName = name.get();
    heard.mDescription = description.get();
    // Sampled during the callback, which is what lets a test prove the order of two events: 0
    // beside a pending status means listeners were told before the packet went out.
    heard.mSentToBob = mBobSession ? mBobSession->SentCount() : 0;
    std::lock_guard<std::mutex> lock(mLock);
    mHeard.push_back(heard);
    return NS_OK;
  }
  // The changes for one contact in the order they were heard, as a copy; empty when there were
  // none.
  std::vector<Heard> Of(const std::string& aName) {
    std::lock_guard<std::mutex> lock(mLock);
    std::vector<Heard> result;
    for (const auto& one : mHeard)
      if (one.mName == aName) result.push_back(one);
    return result;
  }
  // May stay null, and then the recorded count is 0. It is read without the lock, so it has to be
  // set before the recorder is added as a listener.
  nsCOMPtr<ScriptedSession> mBobSession;

 private:
  ~Recorder() = default;
  std::mutex mLock;
  std::vector<Heard> mHeard;
};
NS_IMPL_ISUPPORTS(Recorder, ovIPresenceListener)

std::string StringOf(ovIXmlDocument* aDocument, const char* aName) {
  // A property that cannot be read gives "(none)" while one that is there but empty gives "", and
  // the tests rely on the difference.
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID);
  nsCString text;
  if (!getter || NS_FAILED(getter->Init(aDocument)) || NS_FAILED(getter->GetPropertyAsString(nsCString(aName), text)))
    return "(none)";
  return text.get();
}

// Defined after the fixture, because its TearDown calls the fixture's protected Release() as a
// friend.
struct SharedRelease;

// The length of a binary property; -1 when absent.
int BinaryLength(ovIXmlDocument* aDocument, const char* aName) {
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID);
  nsCOMPtr<nsIStorageStream> stored;
  if (!getter || NS_FAILED(getter->Init(aDocument)) ||
      NS_FAILED(getter->GetPropertyAsBinary(nsCString(aName), getter_AddRefs(stored))) || !stored)
    return -1;
  // Starts at 0, so a stored but empty value is told apart from the -1 of a missing one.
  PRUint32 length = 0;
  stored->GetLength(&length);
  return int(length);
}

class PresenceServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The database and its nicknames can be made once per process, so a second call returns at
    // once. The flag is set before the first assertion, so a set-up that failed is not tried again
    // over a half-filled database.
    if (sReady) return;
    sReady = true;
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    // The tests run on this thread, and TearDown processes the events queued for it.
    queues->CreateThreadEventQueue();
    const std::string profile = ovtest::ModuleEnvironment::Runtime().Profile();
    const std::string tools = profile + "/presence-tools";
    std::filesystem::create_directories(tools);
    ovtest::CommandResult r = ovtest::RunCommand("certutil -N --empty-password -d sql:" + profile);
    ASSERT_EQ(r.status, 0) << r.output;
    ovtest::CertTool tool{tools, "sql:" + profile};
    // The users' authority goes by the users' domain.
    tool.MakeAuthority("users.test", "CN=Test Users,O=Ovelandi");
    // The certificate "forged" comes from the same authority as bob's and carol's. It is a genuine
    // certificate, but not a relation this user issued, which is what the cases need it for.
    for (const char* name : {kBob, kCarol, "forged"}) tool.MakeIssued(name, std::string("CN=") + name, "users.test");
    // The alternative name carries the same Peer id, ovelandi:77, that SetUserCertificate is given
    // further down; the two have to agree.
    tool.MakeIssued(kMyNickname, std::string("CN=") + OV_TEST_USER_ID, "users.test", "--extSAN email:ovelandi:77");
    // This certificate issues the relation certificates below, so it is trusted as an issuer (T)
    // as well as a peer (P).
    ovtest::CommandResult trusted =
        ovtest::RunCommand("certutil -M -n " + ovtest::Quote(kMyNickname) + " -t PTu,, -d sql:" + profile);
    ASSERT_EQ(trusted.status, 0) << trusted.output;
    nsresult rv;
    // Asked for after certutil has filled the database, and held in a static member so that the
    // component stays up between tests.
    sPsm = do_GetService(NS_PSM_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    PeerStore::Open();
    PeerStore::SetUserCertificate(kMyNickname, "alice", "users.test", "ovelandi:77");
    // Real relation certificates, kept under the names the cases show: what
    // this user issued to bob and to carol, and what bob issued to this user.
    using peertest::IssueFor;
    using peertest::RequestFor;
    const std::string organisation = ", O=My Ovelandi Relatives";
    peertest::KeepCertificate(
        "relation-of-bob", ",,", IssueFor(kMyNickname, RequestFor(kBob, "CN=bob@alice.users.test" + organisation)));
    peertest::KeepCertificate("relation-of-carol", ",,",
                              IssueFor(kMyNickname, RequestFor(kCarol, "CN=carol@alice.users.test" + organisation)));
    peertest::KeepCertificate("alice@bob.users.test", "Pu,,",
                              IssueFor(kBob, RequestFor(kMyNickname, "CN=alice@bob.users.test" + organisation)));
    sPeers = do_GetService(OV_PEERADAPTER_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    ASSERT_EQ(sPeers->LoadCache(), NS_OK);
    // The updater gets a plain pointer to a static clock, and SharedRelease takes it away again at
    // the end of the run.
    ovPresenceUpdater::SetClockForTesting(&sClock);
  }

  // An unknown nickname fails the test but still returns an object, so the caller carries on with
  // an uninitialised certificate.
  static nsCOMPtr<ovICertificate> Certificate(const char* aNickname) {
    nsCOMPtr<ovICertificate> certificate = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
    EXPECT_EQ(certificate->InitFromNickname(nsCString(aNickname)), NS_OK) << aNickname;
    return certificate;
  }

  void SetUp() override {
    PeerStore::Clear("Peer");
    mBob = PeerStore::StorePeer(kBob, "Bob", "bob@example.test");
    // The three contacts differ on purpose: bob is established and subscribed, carol is invited
    // and not subscribed, and dave gets no relation at all.
    SetRelation(mBob, "established", true);
    mCarol = PeerStore::StorePeer(kCarol, "Carol", "carol@example.test");
    SetRelation(mCarol, "invited", false);
    mDave = PeerStore::StorePeer(kDave, "", kDave);  // known by e-mail only
    mSessions = new peertest::ScriptedSessionService();
    mContext = new sessiontest::ContextDouble(MainQueue());
    // Registered before Init, so the service can find the scripted sessions in the context from
    // its start.
    ASSERT_EQ(mContext->RegisterInterface(NS_GET_IID(ovISessionService), static_cast<ovISessionService*>(mSessions)),
              NS_OK);
    // do_GetService returns one shared instance, so its Init here and its Shutdown in TearDown
    // have to pair up around each test.
    mPresence = do_GetService(OV_PRESENCESERVICE_CONTRACTID);
    ASSERT_TRUE(mPresence);
    ASSERT_EQ(mPresence->Init(mContext), NS_OK);
    mService = static_cast<ovPresenceService*>(static_cast<ovIPresenceService*>(mPresence.get()));
    mRecorder = new Recorder();
    mRecorder->mBobSession = mSessions->Session(kBob);
    // The empty name subscribes to changes of every contact; a name limits a listener to that one.
    ASSERT_EQ(mPresence->AddPresenceListener(nsCString(), mRecorder), NS_OK);
    // The last test's entries stay until now, after its Shutdown: a handle cancelled after Clear()
    // would index an entry that is gone.
    sClock.Clear();
    sClock.mRandom = 0;
  }
  void TearDown() override {
    mPresence->RemovePresenceListener(nsCString(), mRecorder);
    mPresence->Shutdown();
    mContext->UnregisterInterface(NS_GET_IID(ovISessionService));
    mSessions->Clear();
    // Lets the queued topic registrations and removals run.
    nsCOMPtr<nsIEventQueue> queue = MainQueue();
    if (queue) queue->ProcessPendingEvents();
  }

  // The relation lives in the peer's metadata resource, not on the peer itself. Status and
  // subscription are set apart because the service uses them apart: one decides about answers, the
  // other about announcements.
  static void SetRelation(ovIResource* aPeer, const char* aStatus, bool aSubscribed) {
    nsCOMPtr<ovIResource> metadata;
    ASSERT_EQ(aPeer->GetMetadata(getter_AddRefs(metadata)), NS_OK);
    ASSERT_EQ(metadata->SetProperty(nsCString("RelationStatus"), nsCString(aStatus)), NS_OK);
    ASSERT_EQ(metadata->SetBoolProperty(nsCString("Subscribed"), aSubscribed ? PR_TRUE : PR_FALSE), NS_OK);
  }

  // Without a relation nickname the packet is a plain notice. With one it is full: it shows the
  // certificate and sets Response to 1. A null aStatus leaves the property out, which makes a
  // packet the service must refuse.
  nsCOMPtr<ovIXmlPacket> Presence(const char* aStatus, const char* aRelationNickname = nullptr) {
    nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
    EXPECT_EQ(packet->Init(nsCString(OV_PRESENCE_NAMESPACE), nsCString("Presence")), NS_OK);
    nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID);
    EXPECT_EQ(setter->Init(packet), NS_OK);
    if (aStatus) {
      EXPECT_EQ(setter->SetPropertyAsString(nsCString("Status"), nsCString(aStatus)), NS_OK);
    }
    if (aRelationNickname) {
      nsCOMPtr<nsIStorageStream> stored;
      EXPECT_EQ(Certificate(aRelationNickname)->ToStorage(getter_AddRefs(stored)), NS_OK);
      EXPECT_EQ(setter->SetPropertyAsBinary(nsCString("Certificate"), stored), NS_OK);
      EXPECT_EQ(setter->SetPropertyAsInt32(nsCString("Response"), 1), NS_OK);
    }
    return packet;
  }
  // The nickname doubles as the Peer id here, and it must name a certificate in the database.
  nsCOMPtr<ovIPeerIdentification> From(const char* aNickname) {
    nsCOMPtr<ovIPeerIdentification> peer = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
    EXPECT_TRUE(peer);
    peer->SetPeerId(nsCString(aNickname));
    peer->SetCertificate(Certificate(aNickname));
    return peer;
  }
  // Hands the packet straight to the service on the sender's own scripted session, so an answer
  // shows up in that session's sent packets.
  nsresult Receive(const char* aFrom, ovIXmlPacket* aPacket) {
    nsCOMPtr<ovIPacketReceiveListener> listener = do_QueryInterface(mPresence);
    nsCOMPtr<ScriptedSession> session = mSessions->Session(aFrom);
    return listener->OnPacketReceived(session, aPacket, From(aFrom));
  }
  // In these tests 0 is nothing known, 1 pending, 2 offline and 3 online. The null listener makes
  // this a pure read, and -1 remains if the status could not be fetched.
  PRInt32 StatusOf(const char* aName, std::string* aDescription = nullptr, PRInt32* aPrevious = nullptr) {
    nsCOMPtr<ovIPeerPresence> presence;
    EXPECT_EQ(mPresence->GetPeerPresence(nsCString(aName), nullptr, getter_AddRefs(presence)), NS_OK);
    PRInt32 status = -1;
    presence->GetPeerPresenceStatus(&status);
    if (aPrevious) presence->GetPeerPreviousPresenceStatus(aPrevious);
    if (aDescription) {
      nsCString text;
      presence->GetPeerPresenceStatusDescription(text);
      *aDescription = text.get();
    }
    return status;
  }

  // Static pointers would otherwise keep the services until static destruction, which is too late
  // to release XPCOM objects.
  static void Release() {
    sPeers = nullptr;
    sPsm = nullptr;
  }
  friend struct SharedRelease;

  static inline bool sReady = false;
  static inline nsCOMPtr<nsISupports> sPsm;
  static inline nsCOMPtr<ovIPeerAdapter> sPeers;
  static inline ManualRetryClock sClock;

  nsCOMPtr<ovIResource> mBob, mCarol, mDave;
  nsCOMPtr<peertest::ScriptedSessionService> mSessions;
  nsCOMPtr<sessiontest::ContextDouble> mContext;
  nsCOMPtr<ovIPresenceService> mPresence;
  ovPresenceService* mService = nullptr;
  nsCOMPtr<Recorder> mRecorder;
};

// gtest tears environments down in reverse order of registration, so this one lets go of its
// services before the environments registered ahead of it end.
struct SharedRelease : ::testing::Environment {
  void TearDown() override {
    // The clock goes first, so the updater no longer points at it while the services are released.
    ovPresenceUpdater::SetClockForTesting(nullptr);
    PresenceServiceTest::Release();
    PeerStore::Release();
  }
};
::testing::Environment* const sSharedRelease = ::testing::AddGlobalTestEnvironment(new SharedRelease);

}  // namespace

TEST_F(PresenceServiceTest, PresencePacketsSetTheStatusAndOnlyAnEstablishedRelationIsAnswered) {
  struct Case {
    const char* from;
    const char* status;
    const char* relation;  // the certificate shown, or none
    PRInt32 expected;
    const char* description;
    bool answered;
  };
  // The rows run in order on one service, so each starts from the status the last one left. Only
  // the exact word "Offline" means offline and clears the text; "offline" is free text and counts
  // as online. An answer needs a certificate this user issued to that very sender and an
  // established relation: bob showing carol's gets none.
  const Case cases[] = {
      {kBob, "Online", "relation-of-bob", 3, "Online", true},
      {kBob, "offline", nullptr, 3, "offline", false},
      {kBob, "Offline", nullptr, 2, "", false},
      {kBob, "Away for lunch", "forged", 3, "Away for lunch", false},
      {kBob, "Online", "relation-of-carol", 3, "Online", false},
      // Carol proves a relation this user issued, but it is not established.
      {kCarol, "Online", "relation-of-carol", 3, "Online", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " says " + c.status + " showing " + (c.relation ? c.relation : "nothing"));
    nsCOMPtr<ScriptedSession> session = mSessions->Session(c.from);
    // The session is shared by the rows of one sender, so the count is compared with its value
    // before this packet.
    const size_t before = session->SentCount();
    ASSERT_EQ(Receive(c.from, Presence(c.status, c.relation)), NS_OK);
    std::string description;
    EXPECT_EQ(StatusOf(c.from, &description), c.expected);
    EXPECT_EQ(description, c.description);
    ASSERT_EQ(session->SentCount(), before + (c.answered ? 1 : 0));
    if (c.answered) {
      auto sent = session->SentPackets().back();
      // An answer is never full: it is never answered in turn.
      EXPECT_EQ(StringOf(sent.mPacket, "Status"), "");
      EXPECT_EQ(BinaryLength(sent.mPacket, "Certificate"), -1);
      EXPECT_EQ(StringOf(sent.mPacket, "Response"), "(none)");
      EXPECT_EQ(sent.mFlags, 1u);
      EXPECT_TRUE(session->KeptAlive());
    }
  }
}

TEST_F(PresenceServiceTest, PacketsThatCannotBeTakenChangeNothing) {
  nsCOMPtr<ovIPacketReceiveListener> listener = do_QueryInterface(mPresence);
  // With neither a session nor a sender's identity, even a well-formed packet is refused.
  EXPECT_EQ(listener->OnPacketReceived(nullptr, Presence("Online"), nullptr), OV_ERROR_SECURITY_NOTAUTHORIZED);
  nsCOMPtr<ovIXmlPacket> other = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  // The right namespace with a wrong element name is not enough to be taken as a Presence packet.
  ASSERT_EQ(other->Init(nsCString(OV_PRESENCE_NAMESPACE), nsCString("Other")), NS_OK);
  EXPECT_EQ(Receive(kBob, other), OV_ERROR_UNKNOWN_PACKET);
  EXPECT_TRUE(NS_FAILED(Receive(kBob, Presence(nullptr))));
  EXPECT_EQ(StatusOf(kBob), 0);
  // A sender without a Peer: no change, no answer.
  nsCOMPtr<ovIPeerIdentification> stranger = From("forged");
  // This sender has a valid certificate but no stored Peer. The call still returns NS_OK, so
  // success alone does not show that a packet had an effect.
  EXPECT_EQ(listener->OnPacketReceived(mSessions->Session("forged"), Presence("Online", "relation-of-bob"), stranger),
            NS_OK);
  EXPECT_EQ(StatusOf("forged"), 0);
  EXPECT_EQ(mSessions->Session("forged")->SentCount(), 0u);
  EXPECT_TRUE(mRecorder->Of("forged").empty());
}

TEST_F(PresenceServiceTest, TheLastSessionClosingTakesTheContactOffline) {
  ASSERT_EQ(Receive(kBob, Presence("Online")), NS_OK);
  ASSERT_EQ(StatusOf(kBob), 3);
  nsCOMPtr<ovISessionListener> counter = do_QueryInterface(mPresence);
  // Made outside the scripted service, so the presence service learns of it through the listener
  // added here.
  nsCOMPtr<ScriptedSession> second = new ScriptedSession(kBob);
  ASSERT_EQ(second->AddSessionListener(counter), NS_OK);

  mSessions->Session(kBob)->CloseWith(NS_ERROR_ABORT);
  EXPECT_EQ(StatusOf(kBob), 3) << "another session is open";
  second->CloseWith(NS_ERROR_ABORT);
  std::string description;
  EXPECT_EQ(StatusOf(kBob, &description), 2);
  EXPECT_EQ(description, "");

  // Unreachable while not pending: the status stays; while pending: offline.
  struct Case {
    PRInt32 start;
    PRInt32 expected;
  };
  // The close reason matters: after NS_ERROR_ABORT above, the last session took an online contact
  // to 2, while an unreachable peer leaves 3 as it is and turns just the pending 1 into 2.
  for (const Case& c : {Case{3, 3}, Case{1, 2}}) {
    // The pass before closed carol's session; forgetting it makes the next lookup give a fresh
    // one.
    mSessions->Forget(kCarol);
    if (c.start == 3) {
      ASSERT_EQ(Receive(kCarol, Presence("Online")), NS_OK);
    } else {
      // The first pass left carol online, so she goes back to 0 before the send marks her pending.
      // Nothing has been received on her new session, so the counter is attached by hand.
      mPresence->ResetPeerPresence(mCarol);
      mSessions->Session(kCarol)->AddSessionListener(counter);
      ASSERT_EQ(mPresence->SendMyPresence(mCarol, PR_FALSE), NS_OK);  // marks pending
    }
    ASSERT_EQ(StatusOf(kCarol), c.start);
    mSessions->Session(kCarol)->CloseWith(OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE);
    EXPECT_EQ(StatusOf(kCarol), c.expected) << "from " << c.start;
  }
}

TEST_F(PresenceServiceTest, ListenersGetCopiesAndAResetTellsNoOne) {
  nsCOMPtr<Recorder> bobOnly = new Recorder();
  ASSERT_EQ(mPresence->AddPresenceListener(nsCString("nobody@users.test"), bobOnly), NS_OK);
  EXPECT_EQ(StatusOf("nobody@users.test"), 0);
  nsCOMPtr<ovIPeerPresence> before;
  // Passing a listener returns the present state and also subscribes it to bob, so bobOnly now
  // listens under two names.
  ASSERT_EQ(mPresence->GetPeerPresence(nsCString(kBob), bobOnly, getter_AddRefs(before)), NS_OK);
  ASSERT_EQ(Receive(kBob, Presence("Online")), NS_OK);
  PRInt32 status = -1;
  before->GetPeerPresenceStatus(&status);
  EXPECT_EQ(status, 0) << "a copy does not follow";
  ASSERT_EQ(bobOnly->Of(kBob).size(), 1u);
  EXPECT_EQ(bobOnly->Of(kBob)[0].mStatus, 3);
  EXPECT_EQ(bobOnly->Of(kBob)[0].mPrevious, 0);

  ASSERT_EQ(mPresence->ResetPeerPresence(mBob), NS_OK);
  PRInt32 previous = -1;
  // A reset moves the old status into the previous one, 3 here, and the unchanged counts below
  // show that no listener was called.
  EXPECT_EQ(StatusOf(kBob, nullptr, &previous), 0);
  EXPECT_EQ(previous, 3);
  EXPECT_EQ(bobOnly->Of(kBob).size(), 1u);
  EXPECT_EQ(mRecorder->Of(kBob).size(), 1u);

  EXPECT_EQ(mPresence->RemovePresenceListener(nsCString(kBob), bobOnly), NS_OK);
  EXPECT_EQ(mPresence->RemovePresenceListener(nsCString(kBob), bobOnly), NS_ERROR_INVALID_ARG);
  // bobOnly was added under names, never under the empty one, so there is no such registration to
  // remove.
  EXPECT_EQ(mPresence->RemovePresenceListener(nsCString(), bobOnly), NS_ERROR_INVALID_ARG);
}

TEST_F(PresenceServiceTest, TheAnnouncementGoesToSubscribedContactsAndMarksEmailOnlyOnesOffline) {
  Notify("ovelandi-pre-work-online");
  // The topic's effect is not there when Notify returns, so the test waits for it before bringing
  // the network up.
  ASSERT_TRUE(SpinUntil([&] {
    nsCString status;
    mPresence->GetMyPresenceStatus(status);
    return status.EqualsLiteral("Online");
  }));
  Notify("ovelandi-network-up");
  nsCOMPtr<ScriptedSession> bob = mSessions->Session(kBob);
  // Waits for both effects, because the announcement runs on the background pool.
  ASSERT_TRUE(SpinUntil([&] { return bob->SentCount() == 1 && mRecorder->Of(kDave).size() == 1; }));

  // Bob is pending before his packet leaves; the packet is a full one.
  auto heard = mRecorder->Of(kBob);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].mStatus, 1);
  EXPECT_EQ(heard[0].mSentToBob, 0u);
  auto sent = bob->SentPackets()[0];
  EXPECT_EQ(StringOf(sent.mPacket, "Status"), "Online");
  EXPECT_EQ(StringOf(sent.mPacket, "Response"), "1");
  // The exact size is of no interest: a missing certificate would give -1 and an empty one 0.
  EXPECT_GT(BinaryLength(sent.mPacket, "Certificate"), 100);
  EXPECT_TRUE(bob->KeptAlive());

  // Dave has no product: offline, once, and never sent anything.
  EXPECT_EQ(mRecorder->Of(kDave)[0].mStatus, 2);
  EXPECT_EQ(mSessions->Session(kDave)->SentCount(), 0u);
  // Carol is not subscribed.
  EXPECT_EQ(mSessions->Session(kCarol)->SentCount(), 0u);
  // Still 0 and not 1: a contact who is left out is not marked pending either.
  EXPECT_EQ(StatusOf(kCarol), 0);

  // A second announcement: bob again, dave left as he is.
  bob->Answer(0, NS_OK);
  // Setting the status announces it without another network topic. Dave is offline already, so his
  // listeners hear nothing new.
  ASSERT_EQ(mPresence->SetMyPresenceStatus(nsCString("Busy")), NS_OK);
  ASSERT_TRUE(SpinUntil([&] { return bob->SentCount() == 2; }));
  EXPECT_EQ(StringOf(bob->SentPackets()[1].mPacket, "Status"), "Busy");
  EXPECT_EQ(mRecorder->Of(kDave).size(), 1u);
}

TEST_F(PresenceServiceTest, SendingWithoutTheNetworkFailsAfterMarkingPending) {
  mPresence->Shutdown();
  ASSERT_EQ(mPresence->SendMyPresence(mBob, PR_TRUE), OV_ERROR_NETWORK_CLOSING);
  // Pending is set before the network is checked and is not taken back on failure.
  EXPECT_EQ(StatusOf(kBob), 1);
  EXPECT_EQ(mSessions->Session(kBob)->SentCount(), 0u);
  // Started again so that the Shutdown in TearDown meets a running service.
  ASSERT_EQ(mPresence->Init(mContext), NS_OK);
}

TEST_F(PresenceServiceTest, AFailedDeliveryIsRetriedFourTimesThenGivenUp) {
  sClock.mRandom = 19999;  // the longest of each range
  // Carol is not subscribed, yet a direct send reaches her: the subscription limits the
  // announcement, not this call.
  ASSERT_EQ(mPresence->SendPresenceStatus(mCarol, nsCString("Offline")), NS_OK);
  nsCOMPtr<ScriptedSession> carol = mSessions->Session(kCarol);
  // A wait is the minutes, plus 10 seconds, plus the random part: 2 * 60000 + 10000 + 19999 =
  // 149999, and 8 minutes give 480000 + 10000 + 19999 = 509999.
  const PRUint32 expected[] = {149999, 149999, 269999, 509999};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(carol->SentCount(), size_t(i + 1));
    // Failing packet i plans one wait, and firing that wait sends packet i + 1, which the count at
    // the top of the next pass confirms.
    carol->Answer(i, OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE);
    auto entries = sClock.Entries();
    ASSERT_EQ(entries.size(), size_t(i + 1));
    EXPECT_EQ(entries.back().mDelay, expected[i]);
    ASSERT_TRUE(sClock.FireLast());
  }
  ASSERT_EQ(carol->SentCount(), 5u);
  // The same packet each time.
  auto sent = carol->SentPackets();
  // Compares pointers: a retry sends the very packet object, not a new one with equal content.
  for (const auto& one : sent) EXPECT_EQ(one.mPacket.get(), sent[0].mPacket.get());
  carol->Answer(4, OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE);
  EXPECT_EQ(sClock.Entries().size(), 4u) << "no fifth retry";

  // The shortest of the ranges.
  EXPECT_EQ(ovPresenceUpdater::RetryDelay(2, 0), 130000u);
  // The random part wraps at 20000, so 20000 counts as 0 and the result is 480000 + 10000 =
  // 490000.
  EXPECT_EQ(ovPresenceUpdater::RetryDelay(8, 20000), 490000u);
}

TEST_F(PresenceServiceTest, RetriesStopWhenTheNetworkGoesDownTheUserGoesOfflineOrTheContactComesOnline) {
  // One session serves the whole test, so its packets are numbered on through the three parts: 0,
  // 1 and 2. Clearing the clock does not reset them.
  nsCOMPtr<ScriptedSession> bob = mSessions->Session(kBob);
  // Network down with a retry pending: cancelled at once.
  ASSERT_EQ(mPresence->SendMyPresence(mBob, PR_FALSE), NS_OK);
  bob->Answer(0, NS_ERROR_FAILURE);
  ASSERT_EQ(sClock.Entries().size(), 1u);
  Notify("ovelandi-network-down");
  EXPECT_TRUE(sClock.Entries()[0].mCancelled);
  EXPECT_FALSE(sClock.FireLast());

  // Offline first: a later failure schedules nothing.
  sClock.Clear();
  // Succeeds although the network-down topic was sent before: that topic cancelled the waiting
  // retry but does not block a new send.
  ASSERT_EQ(mPresence->SendMyPresence(mBob, PR_FALSE), NS_OK);
  Notify("ovelandi-pre-work-offline");
  bob->Answer(1, NS_ERROR_FAILURE);
  EXPECT_TRUE(sClock.Entries().empty());

  // The contact comes online while a retry waits.
  sClock.Clear();
  // A send begun after the user went offline is retried again; going offline stopped the delivery
  // that was under way at that moment.
  ASSERT_EQ(mPresence->SendMyPresence(mBob, PR_FALSE), NS_OK);
  bob->Answer(2, NS_ERROR_FAILURE);
  ASSERT_EQ(sClock.Entries().size(), 1u);
  // Hearing from bob makes the waiting delivery pointless, so his packet has to cancel it.
  ASSERT_EQ(Receive(kBob, Presence("Online")), NS_OK);
  EXPECT_TRUE(sClock.Entries()[0].mCancelled);
}
