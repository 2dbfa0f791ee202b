// The source exchange over a real resource store (the application's
// grammars, SQLite in the test profile), scripted sessions, a presence
// service the test drives and a clock the test moves: votes, the source
// packets both ways, the providers and their mediator.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "ContextDouble.h"
#include "PeerStoreFixture.h"
#include "ResourceTestSupport.h"
#include "ScriptedSessions.h"
#include "SourceTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "ovIDatabaseDataSource.h"
#include "ovIPropertyGetter.h"
#include "ovIPropertySetter.h"
#include "ovIPropertyValueSetter.h"
#include "ovIResourceDesc.h"
#include "ovIResourceValueEditor.h"
#include "ovIResourceValueList.h"
#include "ovISourceProvider.h"
#include "ovISourceService.h"
#include "ovIXmlChildList.h"
#include "ovIXmlPacket.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"
#include "ovResourceErrors.h"
#include "ovSourceErrors.h"
#include "protocol/src/ovSourceProviderMediator.h"
#include "protocol/src/ovSourceService.h"

// Drives ovSourceService and its mediators while the test controls what surrounds them. Packets
// enter through Receive and leave in the SentPackets of a scripted session. Stored names are read
// back from the Source child under a file's metadata, or from the database itself. What a provider
// hands out reaches Answers through the main event queue, so a case spins for an answer it expects
// and drains to show that there is none. Advance moves the time and Fire runs a named timer, two
// separate steps. Store, presence and clock are shared by the cases and cleared in SetUp before a
// new service is initialised.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using peertest::PeerStore;

const char kBob[] = "bob@users.test";
const char kCarol[] = "carol@users.test";
const char kDave[] = "dave@users.test";

using ovtest::MainQueue;
using ovtest::SpinUntil;

// Drains what is queued now, so that a missing answer shows as none.
void Drain() {
  nsCOMPtr<nsIEventQueue> queue = MainQueue();
  if (queue) queue->ProcessPendingEvents();
}

// Records the answers to QuerySource. The object is reference counted and its destructor is
// private, so a case holds it in an nsRefPtr and cannot put it on the stack. One instance may
// serve several queries; its vectors then grow in the order of the answers.
class Answers final : public ovISourceProviderCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnSourceFound(nsresult aStatus, const nsACString& aSource) override {
    mStatus.push_back(aStatus);
    // The argument is an nsACString, which need not end in a null character, so the text is copied
    // by pointer and length.
    mSources.emplace_back(aSource.BeginReading(), aSource.Length());
    // Once false it stays false: a single answer on another thread is remembered, however many
    // right ones follow.
    mOnCallerThread = mOnCallerThread && PR_GetCurrentThread() == mThread;
    return NS_OK;
  }
  // Filled together with mSources, one entry each per call, so an index means the same answer in
  // both. A failure still adds a source entry, which may be empty.
  std::vector<nsresult> mStatus;
  std::vector<std::string> mSources;
  // The thread that creates the object, taken as the one that answers have to arrive on. Create it
  // on the thread whose queue is passed to QuerySource.
  PRThread* mThread = PR_GetCurrentThread();
  bool mOnCallerThread = true;

 private:
  ~Answers() = default;
};
NS_IMPL_ISUPPORTS1(Answers, ovISourceProviderCallback)

std::vector<std::string> Names(ovIResource* aFile) {
  std::vector<std::string> names;
  nsCOMPtr<ovIResource> metadata;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns a vector.
  EXPECT_EQ(aFile->GetMetadata(getter_AddRefs(metadata)), NS_OK);
  nsCOMPtr<ovIResource> cache;
  // A file that never got a source has no Source child. That gives an empty list here, the same as
  // a child without names; HasSourceChild tells the two apart.
  if (NS_FAILED(metadata->GetChild(nsCString(OV_RESOURCE_NS), nsCString("Source"), getter_AddRefs(cache))) || !cache)
    return names;
  nsCOMPtr<ovIResourceValueList> values;
  EXPECT_EQ(cache->GetPropertyValues(nsCString("PeerCommonName"), getter_AddRefs(values)), NS_OK);
  PRUint32 count = 0;
  values->GetCount(&count);
  for (PRUint32 i = 0; i < count; ++i) {
    nsCString value;
    values->GetValue(i, value);
    names.emplace_back(value.get());
  }
  return names;
}

// Needed beside Names because an update with an empty Source element creates the child but stores
// no name in it.
bool HasSourceChild(ovIResource* aFile) {
  nsCOMPtr<ovIResource> metadata;
  aFile->GetMetadata(getter_AddRefs(metadata));
  nsCOMPtr<ovIResource> cache;
  return metadata && NS_SUCCEEDED(metadata->GetChild(nsCString(OV_RESOURCE_NS), nsCString("Source"),
                                                     getter_AddRefs(cache))) &&
         cache;
}

// The rows of the profile's store as the sqlite3 program reads them.
std::string Dump() {
  // The path goes into a shell command between single quotes, so a profile directory with a single
  // quote in its name would break the command.
  const std::string db = ovtest::ModuleEnvironment::Runtime().Profile() + "/ovelandi/resources.db";
  std::string text;
  // A separate process has its own connection and sees committed rows only, so a name found here
  // has left the service's memory. Error output is joined to the text, which lets a failed
  // expectation print it along with the rows.
  FILE* pipe = popen(("sqlite3 -batch '" + db + "' .dump 2>&1").c_str(), "r");
  if (!pipe) return text;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
  pclose(pipe);
  return text;
}

std::string Id(ovIResource* aResource) {
  nsCString id;
  aResource->GetId(id);
  return id.get();
}

class SourceServiceTest : public ::testing::Test {
 protected:
  // gtest may call this again in one process, for example when the tests are repeated, and sReady
  // then keeps the queue, the store and the presence double from being set up twice. Nothing here
  // is undone afterwards; SetUp resets the state instead.
  static void SetUpTestSuite() {
    if (sReady) return;
    sReady = true;
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    queues->CreateThreadEventQueue();
    PeerStore::Open();
    sPresence = new sourcetest::PresenceDouble();
    // The presence double is registered under the contract ID of the real service, unlike the
    // session service, which reaches the code through the context given to Init.
    ASSERT_EQ(restest::RegisterDouble(OV_PRESENCESERVICE_CONTRACTID, static_cast<ovIPresenceService*>(sPresence)),
              NS_OK);
    // Has to be in place before the first Init, which already schedules the cleanup timer. The
    // timers of the cases then land in sClock, where Pending and Fire find them.
    ovSourceClock::SetForTesting(&sClock);
  }

  void SetUp() override {
    PeerStore::Clear("File");
    // Must come before the new service: Init schedules "DSICleanup", and clearing later would
    // remove that timer. The cleanup case starts by expecting exactly one.
    sClock.Clear();
    sPresence->Clear();
    mSessions = new peertest::ScriptedSessionService();
    mContext = new sessiontest::ContextDouble(MainQueue());
    ASSERT_EQ(mContext->RegisterInterface(NS_GET_IID(ovISessionService), static_cast<ovISessionService*>(mSessions)),
              NS_OK);
    // A fresh service per case: no votes or mediators carried over.
    mService = new ovSourceService();
    ASSERT_EQ(mService->Init(mContext), NS_OK);
    mFile = StoreFile();
  }
  void TearDown() override {
    // File and service are let go while the context and its sessions are still there. Drain comes
    // last, so that events left in the queue run now and not in the middle of the next case.
    mFile = nullptr;
    mService = nullptr;
    mContext->UnregisterInterface(NS_GET_IID(ovISessionService));
    mSessions->Clear();
    sClock.Clear();
    Drain();
  }

  // Persists a file with nothing but a name, hence without a Source child. Cases call it again
  // when they need a second resource with an ID of its own. It returns null, after a failed
  // expectation, when the store makes none.
  nsCOMPtr<ovIResource> StoreFile() {
    nsCOMPtr<ovIResource> file = PeerStore::Make("File");
    EXPECT_TRUE(file);
    if (!file) return file;
    EXPECT_EQ(file->SetProperty(nsCString("Name"), nsCString("holiday.avi")), NS_OK);
    EXPECT_EQ(PeerStore::Source()->Persist(file), NS_OK);
    return file;
  }

  // Builds the packet a peer would send. Three shapes matter: names given, a Source element
  // without names (an empty list), and no Source element at all (aWithSource false). The service
  // accepts the second and refuses the third.
  nsCOMPtr<ovIXmlPacket> Update(const std::string& aResourceId, const std::vector<std::string>& aNames,
                                bool aWithSource = true) {
    nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
    EXPECT_EQ(packet->Init(nsCString(OV_SOURCE_EXCHANGE_NAMESPACE), nsCString("SourceUpdate")), NS_OK);
    if (aWithSource) {
      nsCOMPtr<ovIXmlDocument> source = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
      EXPECT_TRUE(source);
      EXPECT_EQ(source->Init(nsCString(OV_RESOURCE_NS), nsCString("Source")), NS_OK);
      nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID);
      EXPECT_EQ(setter->Init(source), NS_OK);
      nsCOMPtr<ovIPropertyValueSetter> values;
      EXPECT_EQ(setter->GetValueSetter(nsCString("PeerCommonName"), getter_AddRefs(values)), NS_OK);
      // Appending gives one PeerCommonName value per entry and keeps order and duplicates, so the
      // dropping of repeated names is left to the service under test.
      for (const std::string& name : aNames) EXPECT_EQ(values->AppendValueAsString(nsCString(name.c_str())), NS_OK);
      nsCOMPtr<ovIXmlChildList> children;
      EXPECT_EQ(packet->GetChildren(getter_AddRefs(children)), NS_OK);
      EXPECT_EQ(children->Add(source), NS_OK);
    }
    SetResourceId(packet, aResourceId);
    return packet;
  }
  static void SetResourceId(ovIXmlPacket* aPacket, const std::string& aId) {
    nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID);
    EXPECT_EQ(setter->Init(aPacket), NS_OK);
    EXPECT_EQ(setter->SetPropertyAsString(nsCString("ResourceId"), nsCString(aId.c_str())), NS_OK);
  }
  // For packets that carry nothing but a ResourceId, such as SourceRequest.
  nsCOMPtr<ovIXmlPacket> Packet(const char* aName, const std::string& aResourceId) {
    nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
    EXPECT_EQ(packet->Init(nsCString(OV_SOURCE_EXCHANGE_NAMESPACE), nsCString(aName)), NS_OK);
    SetResourceId(packet, aResourceId);
    return packet;
  }
  // Calls the service directly, so its result comes back to the test. The session is looked up by
  // peer name, and an answer shows up in the SentPackets of that same peer.
  nsresult Receive(ovIXmlPacket* aPacket, const char* aFrom = kBob) {
    nsCOMPtr<peertest::ScriptedSession> session = mSessions->Session(aFrom);
    return mService->OnPacketReceived(static_cast<ovISession*>(session.get()), aPacket, nullptr);
  }

  // Gives a new provider on each call; those for one file share a mediator. The mediator lives as
  // long as some provider does, so a case has to keep the returned pointer while it uses
  // Mediator().
  nsCOMPtr<ovISourceProvider> Provider(ovIResource* aFile = nullptr) {
    nsCOMPtr<ovISourceProvider> provider;
    EXPECT_EQ(mService->GetSourceProvider(aFile ? aFile : mFile.get(), getter_AddRefs(provider)), NS_OK);
    return provider;
  }
  // Null when the file has no living provider. The returned reference keeps the object alive but
  // not registered: the service forgets it with the last provider.
  nsRefPtr<ovSourceProviderMediator> Mediator() { return mService->FindMediator(nsCString(Id(mFile).c_str())); }
  // SourceRequests sent to aPeer so far.
  size_t Requests(const char* aPeer) {
    // Counts by packet name, since a session may also have been sent a SourceUpdate. The count
    // covers the whole case, so repeated checks expect running totals.
    size_t count = 0;
    for (const auto& sent : mSessions->Session(aPeer)->SentPackets()) {
      nsCString name;
      sent.mPacket->GetName(name);
      if (name.EqualsLiteral("SourceRequest")) ++count;
    }
    return count;
  }

  static inline bool sReady = false;
  static inline sourcetest::ManualClock sClock;
  static inline nsCOMPtr<sourcetest::PresenceDouble> sPresence;
  nsCOMPtr<peertest::ScriptedSessionService> mSessions;
  nsCOMPtr<sessiontest::ContextDouble> mContext;
  nsRefPtr<ovSourceService> mService;
  nsCOMPtr<ovIResource> mFile;
};

// --- votes ---

TEST_F(SourceServiceTest, VotesDisableAndExpireOnTheClock) {
  // One move of the clock, then perhaps a vote, then the expected state. The check follows the
  // vote, so disabledAfter includes its effect.
  struct Step {
    PRUint32 advanceMs;
    bool vote;
    bool disabledAfter;
  };
  // Three votes within 600 s disable; a vote while disabled is not
  // counted; 900 s after the third the next vote starts at 1 again.
  const Step steps[] = {
      {0, true, false},      {100000, true, false}, {100000, true, true},   {600000, true, true},
      {300000, false, true}, {1, false, false}, {0, true, false},      {1000, true, false},    {1000, true, true},
  };
  int i = 0;
  // Added up, the third vote falls at 200000 ms. The vote at 800000 does not extend the period: at
  // 1100000, exactly 900 s after the third, the peer is still disabled, and at 1100001 it is free.
  // The last three steps need three new votes to disable it again, which shows that the old ones
  // are gone.
  for (const Step& step : steps) {
    sClock.Advance(step.advanceMs);
    if (step.vote) {
      ASSERT_EQ(mService->DisvalueSource(nsCString(kBob)), NS_OK);
    }
    bool disabled = false;
    ASSERT_EQ(mService->IsSourceDisabled(nsCString(kBob), &disabled), NS_OK);
    EXPECT_EQ(disabled, step.disabledAfter) << "step " << i;
    ++i;
  }
}

TEST_F(SourceServiceTest, VotesFurtherApartThan600SecondsNeverAddUp) {
  // With 600001 ms between them, each vote finds the one before it just outside the window. Five
  // votes therefore never count as more than one.
  for (int vote = 0; vote < 5; ++vote) {
    ASSERT_EQ(mService->DisvalueSource(nsCString(kCarol)), NS_OK);
    sClock.Advance(600001);
  }
  bool disabled = true;
  ASSERT_EQ(mService->IsSourceDisabled(nsCString(kCarol), &disabled), NS_OK);
  EXPECT_FALSE(disabled);
  // Two votes within the window and one that let the first expire.
  ASSERT_EQ(mService->DisvalueSource(nsCString(kCarol)), NS_OK);
  // The votes fall at 0, 599000 and 601000 ms. At the third the first is 601 s old and no longer
  // counts, which leaves two, one short of disabling.
  sClock.Advance(599000);
  ASSERT_EQ(mService->DisvalueSource(nsCString(kCarol)), NS_OK);
  sClock.Advance(2000);
  ASSERT_EQ(mService->DisvalueSource(nsCString(kCarol)), NS_OK);
  ASSERT_EQ(mService->IsSourceDisabled(nsCString(kCarol), &disabled), NS_OK);
  EXPECT_FALSE(disabled);
  EXPECT_EQ(mService->IsSourceDisabled(nsCString(kCarol), nullptr), NS_ERROR_INVALID_ARG);
}

TEST_F(SourceServiceTest, PresenceOnlineOrPendingForgetsTheVotes) {
  // The second round can start from no votes because the first ended with them cleared. Each round
  // disables the peer anew, so both statuses are tested against a disabled one.
  for (PRInt32 status : {OV_PRESENCE_ONLINE, OV_PRESENCE_PENDING}) {
    for (int vote = 0; vote < 3; ++vote) ASSERT_EQ(mService->DisvalueSource(nsCString(kBob)), NS_OK);
    bool disabled = false;
    ASSERT_EQ(mService->IsSourceDisabled(nsCString(kBob), &disabled), NS_OK);
    ASSERT_TRUE(disabled);
    // Offline changes nothing, the given status clears at once.
    sClock.Advance(1);
    nsCOMPtr<ovIPeerPresence> offline;
    sPresence->Set(kBob, OV_PRESENCE_OFFLINE);
    ASSERT_EQ(sPresence->GetPeerPresence(nsCString(kBob), nullptr, getter_AddRefs(offline)), NS_OK);
    // The service is handed the presence object directly, so the case depends on no observer being
    // registered.
    ASSERT_EQ(mService->OnPresenceChanged(offline), NS_OK);
    ASSERT_EQ(mService->IsSourceDisabled(nsCString(kBob), &disabled), NS_OK);
    EXPECT_TRUE(disabled);
    nsCOMPtr<ovIPeerPresence> back;
    sPresence->Set(kBob, status);
    ASSERT_EQ(sPresence->GetPeerPresence(nsCString(kBob), nullptr, getter_AddRefs(back)), NS_OK);
    ASSERT_EQ(mService->OnPresenceChanged(back), NS_OK);
    ASSERT_EQ(mService->IsSourceDisabled(nsCString(kBob), &disabled), NS_OK);
    EXPECT_FALSE(disabled) << status;
  }
}

TEST_F(SourceServiceTest, CleanupDropsRecordsWithoutVotesAndKeepsDisabledOnes) {
  ASSERT_EQ(sClock.Pending("DSICleanup").size(), 1u);
  EXPECT_EQ(sClock.Pending("DSICleanup")[0].mDelay, 600000u);
  ASSERT_EQ(mService->DisvalueSource(nsCString(kCarol)), NS_OK);
  // Keeps the two peers apart in time. When the timer fires at 601000 ms, carol's single vote is
  // 601 s old and has expired, while bob, disabled at 1000 ms, still has 300 s to go.
  sClock.Advance(1000);
  for (int vote = 0; vote < 3; ++vote) ASSERT_EQ(mService->DisvalueSource(nsCString(kBob)), NS_OK);
  sClock.Advance(600000);
  ASSERT_TRUE(sClock.Fire("DSICleanup"));
  EXPECT_EQ(mService->VoteRecordCount(), 1u);
  bool disabled = false;
  ASSERT_EQ(mService->IsSourceDisabled(nsCString(kBob), &disabled), NS_OK);
  EXPECT_TRUE(disabled);
  // It runs again 600 s later, and once the disabled period is over the
  // record goes too.
  ASSERT_EQ(sClock.Pending("DSICleanup").size(), 1u);
  // Brings the clock to 901001 ms, 900001 after bob's third vote and so just past his disabled
  // period. Fire runs the timer without asking whether its own delay has passed.
  sClock.Advance(300001);
  ASSERT_TRUE(sClock.Fire("DSICleanup"));
  EXPECT_EQ(mService->VoteRecordCount(), 0u);
  // The service has one timer topic of its own; a different one is refused, not ignored.
  EXPECT_EQ(mService->OnTimer("other", nullptr), NS_ERROR_UNEXPECTED);
}

// --- packets ---

TEST_F(SourceServiceTest, UpdateStoresNamesOnceEachAndUnknownResourcesStoreNothing) {
  // Carol appears twice in one packet and dave again in the next. Both are stored once, and new
  // names go to the end, so the order is that of first arrival.
  ASSERT_EQ(Receive(Update(Id(mFile), {kCarol, kDave, kCarol})), NS_OK);
  EXPECT_EQ(Names(mFile), (std::vector<std::string>{kCarol, kDave}));
  ASSERT_EQ(Receive(Update(Id(mFile), {kDave, kBob})), NS_OK);
  EXPECT_EQ(Names(mFile), (std::vector<std::string>{kCarol, kDave, kBob}));
  const std::string rows = Dump();
  for (const char* name : {kBob, kCarol, kDave}) EXPECT_NE(rows.find(name), std::string::npos) << name << "\n" << rows;

  nsCOMPtr<ovIResource> gone = StoreFile();
  const std::string missing = Id(gone);
  // Made, stored and removed again, so the ID is well formed and was once valid but is no longer
  // in the database. An update must not bring the resource back.
  ASSERT_EQ(PeerStore::Source()->Unpersist(gone), NS_OK);
  gone = nullptr;
  EXPECT_EQ(Receive(Update(missing, {"erin@users.test"})), OV_ERROR_RESOURCE_NOT_IN_DATABASE);
  EXPECT_EQ(Dump().find("erin@users.test"), std::string::npos);
  // Elements the grammar does not know arrive untyped.
  nsCOMPtr<ovIXmlPacket> other = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  ASSERT_EQ(other->ParseString(nsCString("<SourceQuery xmlns=\"" OV_SOURCE_EXCHANGE_NAMESPACE "\"><ResourceId>") +
                               nsCString(Id(mFile).c_str()) + nsCString("</ResourceId></SourceQuery>")),
            NS_OK);
  // The packet names an existing file, so its element name alone decides the refusal.
  EXPECT_EQ(Receive(other), OV_ERROR_UNKNOWN_PACKET);
  EXPECT_EQ(mSessions->Session(kBob)->SentCount(), 0u);
}

TEST_F(SourceServiceTest, UpdateWithoutSourceFailsAndAnEmptyOneMakesTheChild) {
  // The failure has to come before anything is written: the file must not be left with an empty
  // Source child.
  EXPECT_EQ(Receive(Update(Id(mFile), {}, false)), NS_ERROR_UNEXPECTED);
  EXPECT_FALSE(HasSourceChild(mFile));
  ASSERT_EQ(Receive(Update(Id(mFile), {})), NS_OK);
  EXPECT_TRUE(HasSourceChild(mFile));
  EXPECT_TRUE(Names(mFile).empty());
  EXPECT_EQ(mService->OnPacketReceived(nullptr, nullptr, nullptr), NS_ERROR_INVALID_ARG);
}

TEST_F(SourceServiceTest, PeersCannotGrowTheCacheBeyondItsLimitNorStoreNonUserNames) {
  std::vector<std::string> names;
  // The names are all valid and different, so neither the name check nor the dropping of
  // duplicates can be what shortens the list.
  for (int i = 0; i < 10000; ++i) names.push_back("peer" + std::to_string(i) + "@users.test");
  ASSERT_EQ(Receive(Update(Id(mFile), names)), NS_OK);
  std::vector<std::string> stored = Names(mFile);
  ASSERT_EQ(stored.size(), size_t(OV_SOURCE_CACHE_LIMIT));
  EXPECT_EQ(stored.front(), names.front());
  // The first names to arrive are kept and the later ones dropped; nothing is pushed out to make
  // room.
  EXPECT_EQ(stored.back(), names[OV_SOURCE_CACHE_LIMIT - 1]);
  // A full cache takes no more, also not from the local side.
  ASSERT_EQ(mService->AddSource(mFile, nsCString(kBob)), NS_OK);
  EXPECT_EQ(Names(mFile).size(), size_t(OV_SOURCE_CACHE_LIMIT));

  nsCOMPtr<ovIResource> other = StoreFile();
  // One packet mixes good and bad names. A bad one is skipped without failing the packet, as dave
  // at the very end shows, and "a@b" shows that a domain needs no dot.
  ASSERT_EQ(Receive(Update(Id(other), {"", "no-domain", "two@at@users.test", "sp ace@users.test", "a@b",
                                       std::string(70, 'x') + "@users.test", "semi;colon@users.test", kDave})),
            NS_OK);
  EXPECT_EQ(Names(other), (std::vector<std::string>{"a@b", kDave}));
}

TEST_F(SourceServiceTest, RequestIsAnsweredOnTheSameSenderWithFlagsZero) {
  // The user's own name counts as a source for others: it is stored and sent in the answer,
  // although the mediator does not hand it out locally.
  ASSERT_EQ(mService->AddSource(mFile, nsCString(OV_TEST_USER_ID)), NS_OK);
  ASSERT_EQ(mService->AddSource(mFile, nsCString(kCarol)), NS_OK);
  ASSERT_EQ(Receive(Packet("SourceRequest", Id(mFile)), kBob), NS_OK);
  std::vector<peertest::ScriptedSession::Sent> sent = mSessions->Session(kBob)->SentPackets();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mFlags, 0u);
  EXPECT_FALSE(sent[0].mListener);
  nsCString name;
  sent[0].mPacket->GetName(name);
  EXPECT_TRUE(name.EqualsLiteral("SourceUpdate"));

  // What bob got stores the same names in a profile that holds the file.
  nsCOMPtr<ovIXmlPacket> copy = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  nsCString text;
  ASSERT_EQ(sent[0].mPacket->WriteAckHeader(), NS_OK);
  ASSERT_EQ(sent[0].mPacket->ToString(text), NS_OK);
  // Parsing the text unchanged first shows that the packet survives being written out. A later
  // failure can then be blamed on the exchanged ID or the storing.
  ASSERT_EQ(copy->ParseString(text), NS_OK) << text.get();
  nsCOMPtr<ovIResource> mirror = StoreFile();
  nsCString mirrorId(Id(mirror).c_str());
  // One store plays both sides. With the ID of a second file put in, the answer to bob becomes an
  // update for that file, which starts without sources.
  text.ReplaceSubstring(nsCString(Id(mFile).c_str()), mirrorId);
  nsCOMPtr<ovIXmlPacket> moved = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  ASSERT_EQ(moved->ParseString(text), NS_OK) << text.get();
  ASSERT_EQ(Receive(moved), NS_OK);
  EXPECT_EQ(Names(mirror), (std::vector<std::string>{OV_TEST_USER_ID, kCarol}));

  // SendSourceUpdate asks for delivery even offline.
  nsCOMPtr<peertest::ScriptedSession> carol = mSessions->Session(kCarol);
  ASSERT_EQ(mService->SendSourceUpdate(static_cast<ovISession*>(carol.get()), mFile), NS_OK);
  sent = mSessions->Session(kCarol)->SentPackets();
  ASSERT_EQ(sent.size(), 1u);
  // The flags differ with the cause: an answer to a request goes out with 0, an update sent by the
  // local side with 0x10000.
  EXPECT_EQ(sent[0].mFlags, 0x10000u);
  EXPECT_EQ(mService->SendSourceUpdate(static_cast<ovISession*>(carol.get()), nullptr), NS_ERROR_INVALID_ARG);
}

TEST_F(SourceServiceTest, RequestsForMissingResourcesOrEmptyCachesGetNoAnswer) {
  // The file exists but has no Source child. A request gives the same error for this as for an ID
  // that is not in the store, whereas an update to a missing resource has an error of its own.
  EXPECT_EQ(Receive(Packet("SourceRequest", Id(mFile))), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(Receive(Packet("SourceRequest", "ovelandi:99999999")), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(mSessions->Session(kBob)->SentCount(), 0u);
}

// --- providers and the mediator ---

TEST_F(SourceServiceTest, UnknownSourcesWaitSixtySecondsUntilAnUpdateBringsOne) {
  nsCOMPtr<ovISourceProvider> provider = Provider();
  nsRefPtr<Answers> answers = new Answers();
  ASSERT_EQ(provider->QuerySource(answers, MainQueue()), NS_OK);
  std::vector<sourcetest::ManualClock::Entry> waits = sClock.Pending("request-timed-out");
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].mDelay, 60000u);
  EXPECT_EQ(Mediator()->WaitingCount(), 1u);
  // A provider can have one query waiting at a time. Later cases therefore call CancelQuery before
  // they ask the same provider again.
  EXPECT_EQ(provider->QuerySource(answers, MainQueue()), NS_ERROR_FAILURE);
  // An Offline source restarts the wait at 4 s, an Online one is handed out.
  sPresence->Set(kCarol, OV_PRESENCE_OFFLINE);
  ASSERT_EQ(Receive(Update(Id(mFile), {kCarol})), NS_OK);
  waits = sClock.Pending("request-timed-out");
  // Still one entry: the 60 s wait was replaced, not joined by a second one. The long wait is for
  // a file without sources, the short one for known sources that cannot be used now.
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].mDelay, 4000u);
  Drain();
  EXPECT_TRUE(answers->mStatus.empty());
  sPresence->Set(kBob, OV_PRESENCE_ONLINE);
  ASSERT_EQ(Receive(Update(Id(mFile), {kBob})), NS_OK);
  ASSERT_TRUE(SpinUntil([&] { return !answers->mStatus.empty(); }));
  EXPECT_EQ(answers->mStatus[0], NS_OK);
  EXPECT_EQ(answers->mSources[0], kBob);
  EXPECT_TRUE(answers->mOnCallerThread);
  EXPECT_TRUE(sClock.Pending("request-timed-out").empty());
}

TEST_F(SourceServiceTest, EachProviderGetsEveryOnlineSourceOnceThenTimesOut) {
  sPresence->Set(kBob, OV_PRESENCE_ONLINE);
  sPresence->Set(kCarol, OV_PRESENCE_ONLINE);
  ASSERT_EQ(mService->AddSource(mFile, nsCString(kBob)), NS_OK);
  ASSERT_EQ(mService->AddSource(mFile, nsCString(kCarol)), NS_OK);
  // The user's own name is a third online source here, yet two names are all a provider gets.
  ASSERT_EQ(mService->AddSource(mFile, nsCString(OV_TEST_USER_ID)), NS_OK);
  nsCOMPtr<ovISourceProvider> first = Provider();
  nsCOMPtr<ovISourceProvider> second = Provider();
  // What has been used is kept per provider: the second gets both names again although the first
  // has had them.
  for (ovISourceProvider* provider : {first.get(), second.get()}) {
    nsRefPtr<Answers> answers = new Answers();
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(provider->QuerySource(answers, MainQueue()), NS_OK);
      // The third query has no source left and stays open, so spinning for it would not end with
      // an answer; it is finished below by firing its timer.
      if (i < 2) {
        ASSERT_TRUE(SpinUntil([&] { return answers->mStatus.size() == size_t(i + 1); }));
      }
    }
    // Compared as sets because the order in which sources are handed out is not part of the
    // contract tested here.
    EXPECT_EQ(std::set<std::string>(answers->mSources.begin(), answers->mSources.end()),
              (std::set<std::string>{kBob, kCarol}));
    // The third waits 4 s, then answers NS_ERROR_NOT_AVAILABLE.
    std::vector<sourcetest::ManualClock::Entry> waits = sClock.Pending("request-timed-out");
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].mDelay, 4000u);
    // The clock is not advanced: Fire runs the pending timeout at once, whatever is left of its 4
    // s.
    ASSERT_TRUE(sClock.Fire("request-timed-out"));
    ASSERT_TRUE(SpinUntil([&] { return answers->mStatus.size() == 3u; }));
    EXPECT_EQ(answers->mStatus[2], NS_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(answers->mSources[2], "");
    // Cleared: either name again.
    ASSERT_EQ(provider->QuerySource(answers, MainQueue()), NS_OK);
    ASSERT_TRUE(SpinUntil([&] { return answers->mStatus.size() == 4u; }));
    EXPECT_EQ(answers->mStatus[3], NS_OK);
    EXPECT_NE(answers->mSources[3], OV_TEST_USER_ID);
  }
}

TEST_F(SourceServiceTest, DisabledSourcesAreSkippedAndCancelledQueriesNeverAnswer) {
  sPresence->Set(kBob, OV_PRESENCE_ONLINE);
  sPresence->Set(kCarol, OV_PRESENCE_ONLINE);
  ASSERT_EQ(mService->AddSource(mFile, nsCString(kBob)), NS_OK);
  ASSERT_EQ(mService->AddSource(mFile, nsCString(kCarol)), NS_OK);
  // Three votes at one moment are enough to disable; they need not be spread over time.
  for (int vote = 0; vote < 3; ++vote) ASSERT_EQ(mService->DisvalueSource(nsCString(kBob)), NS_OK);
  nsCOMPtr<ovISourceProvider> provider = Provider();
  nsRefPtr<Answers> answers = new Answers();
  ASSERT_EQ(provider->QuerySource(answers, MainQueue()), NS_OK);
  ASSERT_TRUE(SpinUntil([&] { return answers->mStatus.size() == 1u; }));
  EXPECT_EQ(answers->mSources[0], kCarol);
  // Bob was marked used when skipped: nothing is left for this provider.
  ASSERT_EQ(provider->QuerySource(answers, MainQueue()), NS_OK);
  EXPECT_EQ(sClock.Pending("request-timed-out").size(), 1u);
  ASSERT_EQ(provider->CancelQuery(), NS_OK);
  EXPECT_TRUE(sClock.Pending("request-timed-out").empty());
  EXPECT_EQ(Mediator()->WaitingCount(), 0u);
  sPresence->Set(kDave, OV_PRESENCE_ONLINE);
  // An online source added now would answer a waiting query. After the cancel it must not, so the
  // count of answers stays at 1.
  ASSERT_EQ(mService->AddSource(mFile, nsCString(kDave)), NS_OK);
  Drain();
  EXPECT_EQ(answers->mStatus.size(), 1u);
}

TEST_F(SourceServiceTest, DistributedQueryAsksAtMostThreeAssumedOnlinePeersPer1200Seconds) {
  const char* peers[] = {"p1@users.test", "p2@users.test", "p3@users.test", "p4@users.test", "p5@users.test"};
  // No presence is set for these peers, so their state is unknown and they are treated as online.
  for (const char* peer : peers) ASSERT_EQ(mService->AddSource(mFile, nsCString(peer)), NS_OK);
  nsCOMPtr<ovISourceProvider> provider = Provider();
  nsRefPtr<Answers> answers = new Answers();
  // Sums over all five peers because the case does not fix which of them are asked, only how many.
  auto total = [&] {
    size_t sum = 0;
    for (const char* peer : peers) sum += Requests(peer);
    return sum;
  };
  // Every source handed out once, then the query goes out.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(provider->QuerySource(answers, MainQueue()), NS_OK);
    ASSERT_TRUE(SpinUntil([&] { return answers->mStatus.size() == size_t(i + 1); }));
  }
  EXPECT_EQ(total(), 0u);
  // The sixth query finds all five sources used. Three requests go out at once, before any
  // timeout, and the remaining two peers are not asked.
  ASSERT_EQ(provider->QuerySource(answers, MainQueue()), NS_OK);
  EXPECT_EQ(total(), 3u);
  for (const char* peer : peers) {
    for (const auto& sent : mSessions->Session(peer)->SentPackets()) EXPECT_EQ(sent.mFlags, 3u);
  }
  ASSERT_EQ(provider->CancelQuery(), NS_OK);
  // The limit is tested from both sides: 1199 s after the first round nothing more is sent, and
  // one second later, at 1200 s, three more go out, making six.
  sClock.Advance(1199000);
  ASSERT_EQ(provider->QuerySource(answers, MainQueue()), NS_OK);
  EXPECT_EQ(total(), 3u);
  ASSERT_EQ(provider->CancelQuery(), NS_OK);
  sClock.Advance(1000);
  ASSERT_EQ(provider->QuerySource(answers, MainQueue()), NS_OK);
  EXPECT_EQ(total(), 6u);
}

TEST_F(SourceServiceTest, QueryModulusGrowsInPowersOfTwoUpTo32768) {
  // The result is the smallest power of two that is not below the count, held between 128 and
  // 32768. So 128 stays 128, 129 gives 256, and 20000 gives 32768 because 16384 is too small.
  const std::pair<PRUint32, PRUint32> table[] = {{0, 128},     {1, 128},     {128, 128},     {129, 256},
                                                 {200, 256},   {257, 512},   {20000, 32768}, {32768, 32768},
                                                 {40000, 32768}, {4000000, 32768}};
  for (const auto& [count, modulus] : table) EXPECT_EQ(ovSourceProviderMediator::QueryModulusFor(count), modulus) << count;
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back("peer" + std::to_string(i) + "@users.test");
  // Stored before a provider exists, so the mediator has to take its 200 sources from the file's
  // cache when it is made.
  ASSERT_EQ(Receive(Update(Id(mFile), names)), NS_OK);
  nsCOMPtr<ovISourceProvider> provider = Provider();
  EXPECT_EQ(Mediator()->SourceCount(), 200u);
  EXPECT_EQ(Mediator()->QueryModulus(), 256u);
}

TEST_F(SourceServiceTest, ComingOnlineAsksOncePer900SecondsAndOfflineIsUnusableAtOnce) {
  ASSERT_EQ(mService->AddSource(mFile, nsCString(kBob)), NS_OK);
  // Offline before the provider is made, so that creating it sends no request and the first one
  // counted below comes from the announcement.
  sPresence->Set(kBob, OV_PRESENCE_OFFLINE);
  nsCOMPtr<ovISourceProvider> provider = Provider();
  nsRefPtr<ovSourceProviderMediator> mediator = Mediator();
  // Announce reaches the mediator without the queue being run: the request is there when the call
  // returns.
  sPresence->Announce(kBob, OV_PRESENCE_ONLINE);
  EXPECT_EQ(Requests(kBob), 1u);
  sPresence->Announce(kBob, OV_PRESENCE_OFFLINE);
  nsRefPtr<Answers> answers = new Answers();
  ASSERT_EQ(provider->QuerySource(answers, MainQueue()), NS_OK);
  EXPECT_EQ(sClock.Pending("request-timed-out").size(), 1u);
  ASSERT_EQ(provider->CancelQuery(), NS_OK);
  // 899 s after the first request bob comes online again and is not asked. At 900 s he first has
  // to go offline, since it is the change to online that leads to a request.
  sClock.Advance(899000);
  sPresence->Announce(kBob, OV_PRESENCE_ONLINE);
  EXPECT_EQ(Requests(kBob), 1u);
  sClock.Advance(1000);
  sPresence->Announce(kBob, OV_PRESENCE_OFFLINE);
  sPresence->Announce(kBob, OV_PRESENCE_ONLINE);
  EXPECT_EQ(Requests(kBob), 2u);
  // Undetermined: assumed online, handed out.
  sPresence->Announce(kBob, OV_PRESENCE_UNDETERMINED);
  ASSERT_EQ(provider->QuerySource(answers, MainQueue()), NS_OK);
  ASSERT_TRUE(SpinUntil([&] { return answers->mStatus.size() == 1u; }));
  EXPECT_EQ(answers->mSources[0], kBob);
}

TEST_F(SourceServiceTest, PeriodicQueriesRunAsOneChainWhileProvidersLive) {
  sPresence->Set(kBob, OV_PRESENCE_ONLINE);
  ASSERT_EQ(mService->AddSource(mFile, nsCString(kBob)), NS_OK);
  nsCOMPtr<ovISourceProvider> first = Provider();
  // The first provider asks the online source that was never asked.
  EXPECT_EQ(Requests(kBob), 1u);
  ASSERT_EQ(sClock.Pending("PeriodicQuery").size(), 1u);
  EXPECT_EQ(sClock.Pending("PeriodicQuery")[0].mDelay, 180000u);
  nsCOMPtr<ovISourceProvider> second = Provider();
  // The chain belongs to the mediator, not to the provider; a second provider joins the running
  // one.
  EXPECT_EQ(sClock.Pending("PeriodicQuery").size(), 1u);
  // Too early to ask again; the chain goes on.
  sClock.Advance(180000);
  ASSERT_TRUE(sClock.Fire("PeriodicQuery"));
  EXPECT_EQ(Requests(kBob), 1u);
  EXPECT_EQ(sClock.Pending("PeriodicQuery").size(), 1u);
  // Together with the 180 s before, this makes 900 s since the first request, the shortest time
  // after which bob may be asked again.
  sClock.Advance(720000);
  ASSERT_TRUE(sClock.Fire("PeriodicQuery"));
  EXPECT_EQ(Requests(kBob), 2u);
  // The last provider gone, the mediator leaves and its chain stops.
  nsRefPtr<ovSourceProviderMediator> mediator = Mediator();
  ASSERT_TRUE(mediator);
  first = nullptr;
  EXPECT_TRUE(Mediator());
  second = nullptr;
  EXPECT_FALSE(Mediator());
  EXPECT_TRUE(sClock.Pending("PeriodicQuery").empty());
  EXPECT_FALSE(mediator->HasPeriodicQuery());
  // A new provider makes a new mediator with one chain.
  nsCOMPtr<ovISourceProvider> third = Provider();
  EXPECT_TRUE(Mediator());
  EXPECT_NE(Mediator().get(), mediator.get());
  EXPECT_EQ(sClock.Pending("PeriodicQuery").size(), 1u);
}

// Two threads take and drop providers of one file, so either may release the last one while the
// other asks for a new one. A mistake there could leave two mediators, a provider on a mediator
// already forgotten, or a second timer chain.
TEST_F(SourceServiceTest, ProvidersRacingTheLastReleaseLeaveOneMediatorWithOneChain) {
  sPresence->Set(kBob, OV_PRESENCE_ONLINE);
  ASSERT_EQ(mService->AddSource(mFile, nsCString(kBob)), NS_OK);
  nsCOMPtr<ovISourceProvider> keeper = Provider();
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop) {
      nsCOMPtr<ovISourceProvider> provider;
      mService->GetSourceProvider(mFile, getter_AddRefs(provider));
    }
  });
  // Each round drops this thread's provider before taking the next, so the mediator is left
  // without one whenever the other thread holds none at that moment.
  for (int round = 0; round < 2000; ++round) {
    keeper = nullptr;
    keeper = Provider();
  }
  stop = true;
  // Joined before counting: the other thread's provider is gone by then, which leaves keeper as
  // the one provider expected below.
  churn.join();
  ASSERT_TRUE(Mediator());
  EXPECT_EQ(sClock.Pending("PeriodicQuery").size(), 1u);
  PRUint32 count = 0;
  ASSERT_EQ(Mediator()->GetProviderCount(&count), NS_OK);
  EXPECT_EQ(count, 1u);
}

}  // namespace
