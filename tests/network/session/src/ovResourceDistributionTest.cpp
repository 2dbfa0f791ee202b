// The resource distribution service over a real store in the test profile:
// how a request is read, what a contact is answered, what an answer may
// store here, and the pending queries against scripted sessions.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ContextDouble.h"
#include "PeerStoreFixture.h"
#include "RuntimeTestSupport.h"
#include "ScriptedSessions.h"
#include "ShareStoreSupport.h"
#include "network/session/src/ovPacketChannelService.h"
#include "network/session/src/ovResourceDistributionService.h"
#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovIDatabaseDataSource.h"
#include "ovIPeerAdapter.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceQuery.h"
#include "ovISessionService.h"
#include "ovIXmlChildList.h"
#include "ovIXmlPacket.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using peertest::PeerStore;
using namespace sharetest;

// Environment TearDown runs once, after the last test of the program, so the store that both
// suites below share stays open until then. The pointer passed to AddGlobalTestEnvironment belongs
// to googletest, which deletes it.
struct StoreRelease : ::testing::Environment {
  void TearDown() override { PeerStore::Release(); }
};
::testing::Environment* const sStoreRelease = ::testing::AddGlobalTestEnvironment(new StoreRelease);

// A contact has two keys here. Ids such as this one name owners and sharers inside the store,
// while the user names further down address sessions and identify who sent a packet. ContactPeerId
// is the step from name to id.
const char kBob[] = "ovelandi:21";
const char kCarol[] = "ovelandi:22";
const char kBobName[] = "bob@users.test";
const char kCarolName[] = "carol@users.test";
const char kDaveName[] = "dave@users.test";
const char kEveName[] = "eve@users.test";

// The counter runs on across owners and tests, because the store keeps what earlier tests wrote.
// If the first two calls are for kBob and kCarol they give "ovelandi:21:d1:1" and
// "ovelandi:22:d2:1". The counter is a plain int, so call this from the test's own thread only.
std::string NewId(const char* aOwner) {
  static int sCounter = 0;
  return std::string(aOwner) + ":d" + std::to_string(++sCounter) + ":1";
}

// The arguments go into the XML text unescaped, so a name or value must hold no markup characters
// such as an ampersand or an angle bracket.
std::string Condition(const std::string& aName, int aOperator, const std::string& aValue) {
  return "<QueryCondition><Name>" + aName + "</Name><Operator>" + std::to_string(aOperator) +
         "</Operator><Namespace>" + OV_RESOURCE_NS + "</Namespace><Value>" + aValue + "</Value></QueryCondition>";
}

// Conditions keep the order they are given in, which matters because ReadRequest treats the first
// one specially. An empty list gives a valid query that only names the type.
std::string QueryText(const std::string& aType, const std::vector<std::string>& aConditions) {
  std::string text = std::string("<Query xmlns=\"") + OV_RESOURCE_NS + "\"><ItemNamespace>" + OV_RESOURCE_NS +
                     "</ItemNamespace><ItemName>" + aType + "</ItemName>";
  for (const std::string& condition : aConditions) text += condition;
  return text + "</Query>";
}

// Properties are written with the service's own WriteText, so the tests and the service agree on
// how a packet carries text. Each child string is parsed and added through the list that
// GetChildren hands out, in the order given.
nsCOMPtr<ovIXmlPacket> Packet(const char* aName, const std::vector<std::pair<const char*, std::string>>& aProps,
                              const std::vector<std::string>& aChildren = {}) {
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  EXPECT_TRUE(packet);
  if (!packet) return packet;
  EXPECT_EQ(packet->Init(nsCString(OV_RESOURCE_DISTRIBUTION_NAMESPACE), nsCString(aName)), NS_OK);
  for (const auto& [name, value] : aProps)
    EXPECT_EQ(ovPacketChannelService::WriteText(packet, name, nsCString(value.c_str())), NS_OK);
  nsCOMPtr<ovIXmlChildList> children;
  EXPECT_EQ(packet->GetChildren(getter_AddRefs(children)), NS_OK);
  for (const std::string& child : aChildren) EXPECT_EQ(children->Add(Parse(child)), NS_OK);
  return packet;
}

std::string File(const std::string& aId, const char* aName) {
  return Document("File", {{"Id", aId}, {"Name", aName}});
}

// Writes straight to the data source instead of through ImportElement, so a test can set up states
// that an answer from a contact could not create. "SharedBy" records who gave the resource to this
// store, "Share" whom it is shared with. A null argument leaves that metadata value out.
nsCOMPtr<ovIResource> StoreFile(const std::string& aId, const char* aName, const char* aSharedBy,
                                const char* aShare) {
  nsCOMPtr<ovIResource> stored;
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID);
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID);
  EXPECT_EQ(factory->FromElement(Parse(File(aId, aName)), getter_AddRefs(stored)), NS_OK);
  EXPECT_EQ(source->Persist(stored), NS_OK);
  nsCOMPtr<ovIResource> metadata;
  EXPECT_EQ(stored->GetMetadata(getter_AddRefs(metadata)), NS_OK);
  if (aSharedBy) {
    EXPECT_EQ(source->AddValue(metadata, nsCString("SharedBy"), nsCString(aSharedBy)), NS_OK);
  }
  if (aShare) {
    EXPECT_EQ(source->AddValue(metadata, nsCString("Share"), nsCString(aShare)), NS_OK);
  }
  return stored;
}

class ResourceDistributionTest : public ::testing::Test {
 protected:
  // PendingQueries inherits this static method, so it runs once for each of the two suites, the
  // second time over a store that already holds these contacts. Anything added here has to
  // tolerate that repetition.
  static void SetUpTestSuite() {
    PeerStore::Open();
    StoreContact(kBob, kBobName, "established");
    StoreContact(kCarol, kCarolName, "established");
    StoreContact("ovelandi:23", kDaveName, "denied");
    StoreContact("ovelandi:24", kEveName, "requested");
    // As the start-up does; the cache then follows the store.
    nsCOMPtr<ovIPeerAdapter> peers = do_GetService(OV_PEERADAPTER_CONTRACTID);
    ASSERT_TRUE(peers);
    ASSERT_EQ(peers->LoadCache(), NS_OK);
  }
};

TEST_F(ResourceDistributionTest, ARequestsFirstNameConditionTakesOnlyAWholeValidUserName) {
  // The offset and limit columns are compared only when the expected result is NS_OK; in the
  // refused rows they are fillers. A property left out of the packet reads as 0. 4294967295 is the
  // largest PRUint32, and one more must be refused, since wrapping round would turn it into 0.
  struct Case {
    std::vector<std::string> conditions;
    std::vector<std::pair<const char*, std::string>> props;
    nsresult result;
    PRUint32 offset, limit;
  } const cases[] = {
      {{Condition("Name", OV_QUERY_EQUAL, "bob")}, {}, NS_OK, 0, 0},
      {{Condition("Name", OV_QUERY_EQUAL, "bob@users.test")}, {}, NS_OK, 0, 0},
      {{Condition("Name", OV_QUERY_LIKE, "bo*")}, {}, NS_ERROR_NOT_AVAILABLE, 0, 0},
      {{Condition("Name", OV_QUERY_LIKE, "bo%")}, {}, NS_ERROR_NOT_AVAILABLE, 0, 0},
      {{Condition("Name", OV_QUERY_EQUAL, "b/o/b")}, {}, NS_ERROR_NOT_AVAILABLE, 0, 0},
      {{Condition("Name", OV_QUERY_EQUAL, "a@b@c")}, {}, NS_ERROR_FAILURE, 0, 0},
      {{Condition("Name", OV_QUERY_EQUAL, "@users.test")}, {}, NS_ERROR_FAILURE, 0, 0},
      // Only the first condition is checked; other properties pass.
      {{Condition("OriginalExtension", OV_QUERY_LIKE, "%"), Condition("Name", OV_QUERY_LIKE, "%")}, {}, NS_OK, 0, 0},
      {{}, {}, NS_OK, 0, 0},
      // The page travels beside the query.
      {{}, {{"Offset", "3"}, {"Limit", "5000"}}, NS_OK, 3, 5000},
      {{}, {{"Limit", "4294967295"}}, NS_OK, 0, 4294967295u},
      {{}, {{"Limit", "4294967296"}}, NS_ERROR_ILLEGAL_VALUE, 0, 0},
      {{}, {{"Limit", "12x"}}, NS_ERROR_ILLEGAL_VALUE, 0, 0},
      {{}, {{"Offset", "-1"}}, NS_ERROR_ILLEGAL_VALUE, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conditions.empty() ? std::string("no condition") : c.conditions[0]);
    nsCOMPtr<ovIXmlPacket> packet =
        Packet("QueryResources", c.props, {QueryText("File", c.conditions)});
    nsCOMPtr<ovIResourceQuery> query;
    // Fatal on a mismatch, because the lines below use the query, which is only there after a
    // success.
    ASSERT_EQ(ovResourceDistributionService::ReadRequest(packet, getter_AddRefs(query)), c.result);
    if (NS_FAILED(c.result)) continue;
    // Starts from a value no row expects, so a getter that returns NS_OK without writing its
    // result is caught even where 0 is expected.
    PRUint32 offset = 99, limit = 99;
    EXPECT_EQ(query->GetOffset(&offset), NS_OK);
    EXPECT_EQ(query->GetLimit(&limit), NS_OK);
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(limit, c.limit);
  }
  // A packet with no Query child at all is an error, unlike the row above whose Query is present
  // but has no conditions.
  nsCOMPtr<ovIResourceQuery> query;
  EXPECT_EQ(ovResourceDistributionService::ReadRequest(Packet("QueryResources", {}), getter_AddRefs(query)),
            NS_ERROR_ILLEGAL_VALUE);
}

// A denied contact, one still only requested, a stranger and an empty name all get the same error,
// so the answer does not tell the asker which case applies.
TEST_F(ResourceDistributionTest, OnlyEstablishedContactsMayAsk) {
  struct Case {
    const char* name;
    nsresult result;
    const char* peer;
  } const cases[] = {
      {kBobName, NS_OK, kBob},
      {kCarolName, NS_OK, kCarol},
      {kDaveName, OV_ERROR_SECURITY_NOTAUTHORIZED, ""},
      {kEveName, OV_ERROR_SECURITY_NOTAUTHORIZED, ""},
      {"stranger@users.test", OV_ERROR_SECURITY_NOTAUTHORIZED, ""},
      {"", OV_ERROR_SECURITY_NOTAUTHORIZED, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The string is filled beforehand to show that a refusal also empties it. A caller that
    // overlooked the result would otherwise go on with an old peer id.
    nsCString peer("left over");
    EXPECT_EQ(ovResourceDistributionService::ContactPeerId(nsCString(c.name), peer), c.result);
    EXPECT_STREQ(peer.get(), c.peer);
  }
}

TEST_F(ResourceDistributionTest, AContactSeesWhatItOwnsOrWasSharedWith) {
  // No contact in the fixture has the id ovelandi:77, so these rows are files of a third party.
  // They are visible to Bob only through a "Share" value that names him; one that names Carol does
  // not help him.
  const std::string mine = NewId("ovelandi:77");
  struct Case {
    std::string id;
    const char* share;
    bool visible;
  } const cases[] = {
      {NewId(kBob), nullptr, true},
      {mine, kBob, true},
      {NewId("ovelandi:77"), kCarol, false},
      {NewId("ovelandi:77"), nullptr, false},
      {NewId(kCarol), nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    nsCOMPtr<ovIResource> file = StoreFile(c.id, "seen", nullptr, c.share);
    // Starts as the opposite of what is expected, so the check fails if MayAnswer returns NS_OK
    // but leaves the flag alone.
    bool visible = !c.visible;
    EXPECT_EQ(ovResourceDistributionService::MayAnswer(file, nsCString(kBob), &visible), NS_OK);
    EXPECT_EQ(visible, c.visible);
  }
  // A contact's own Peer record is of no shared type, whoever asks.
  nsCOMPtr<ovIResource> peer = Stored(kBob);
  ASSERT_TRUE(peer);
  // Starts true for the same reason: the refusal has to be written. The record's id is Bob's own
  // id, so ownership alone must not make it visible.
  bool visible = true;
  EXPECT_EQ(ovResourceDistributionService::MayAnswer(peer, nsCString(kBob), &visible), NS_OK);
  EXPECT_FALSE(visible);
}

TEST_F(ResourceDistributionTest, AnAnswerStoresOnlyWhatItsContactMayChange) {
  // Three starting points and one id that is not yet stored. The file in sharedByBob carries an id
  // of Carol's but came from Bob, so Bob may change it. The one in carolsStored came from Carol,
  // so he may not.
  const std::string bobsStored = NewId(kBob), carolsStored = NewId(kCarol), sharedByBob = NewId(kCarol),
                    fresh = NewId(kBob);
  StoreFile(bobsStored, "old", nullptr, nullptr);
  StoreFile(carolsStored, "carols", kCarol, nullptr);
  StoreFile(sharedByBob, "via-bob", kBob, nullptr);
  // In a refused row, id and name describe the record that must have survived unchanged. An empty
  // id means there is nothing to look up afterwards. The result column only tells success from
  // refusal; the exact error is not compared.
  struct Case {
    std::string document;
    nsresult result;
    std::string id, name;  // what is stored after
  } const cases[] = {
      {File(fresh, "new"), NS_OK, fresh, "new"},
      {File(bobsStored, "changed"), NS_OK, bobsStored, "changed"},
      {File(sharedByBob, "bob-changed"), NS_OK, sharedByBob, "bob-changed"},
      {File(carolsStored, "taken"), NS_ERROR_ILLEGAL_VALUE, carolsStored, "carols"},
      // A contact record, under its own type or dressed as a File.
      {Document("Peer", {{"Id", kCarol}, {"Name", "hijacked"}}), NS_ERROR_ILLEGAL_VALUE, kCarol, kCarolName},
      {File(kCarol, "hijacked"), NS_ERROR_ILLEGAL_VALUE, kCarol, kCarolName},
      {Document("ChatEvent", {{"Id", NewId(kBob)}, {"ChatBody", "planted"}}), NS_ERROR_ILLEGAL_VALUE, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    // ImportElement takes the contact's peer id, not the user name, as the source of the document.
    nsCOMPtr<ovIResource> imported;
    nsresult rv = ovResourceDistributionService::ImportElement(Parse(c.document), nsCString(kBob),
                                                              getter_AddRefs(imported));
    // The resource factory may refuse a hostile document before our own
    // check does: refused either way.
    if (c.result == NS_OK) {
      EXPECT_EQ(rv, NS_OK);
    } else {
      EXPECT_TRUE(NS_FAILED(rv));
    }
    if (c.id.empty()) continue;
    nsCOMPtr<ovIResource> stored = Stored(c.id);
    ASSERT_TRUE(stored);
    // Checked for refused rows as well, since an error result alone would not show that the store
    // was left untouched.
    EXPECT_EQ(Property(stored, "Name"), c.name);
    if (c.result == NS_OK) {
      // An accepted answer records its sender. The file in bobsStored was stored without any
      // "SharedBy" value, so for that row the entry can only come from the import.
      std::vector<std::string> sharers = MetadataValues(stored, "SharedBy");
      EXPECT_NE(std::find(sharers.begin(), sharers.end(), kBob), sharers.end());
    }
  }
  // The same answer again adds no second "SharedBy" entry.
  nsCOMPtr<ovIResource> imported;
  ASSERT_EQ(ovResourceDistributionService::ImportElement(Parse(File(fresh, "again")), nsCString(kBob),
                                                         getter_AddRefs(imported)),
            NS_OK);
  // Compares the whole list, so a duplicate fails the test. By now this file has been imported
  // from Bob twice, as "new" and as "again", and must still list him once.
  EXPECT_EQ(MetadataValues(Stored(fresh), "SharedBy"), std::vector<std::string>{kBob});
}

// Counts the callbacks instead of checking them in place, so a test can assert that something did
// not happen. The fields are atomic so that a callback may come on another thread than the one
// that reads them.
class Listener final : public ovIResourceDistributionListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnResource(ovIResource*) override {
    ++mResources;
    return NS_OK;
  }
  NS_IMETHOD OnQueryCompleted(nsresult aStatus) override {
    // The status is stored before the count goes up, so a reader that sees the completion also
    // sees its status.
    mStatus = aStatus;
    ++mCompletions;
    return NS_OK;
  }
  std::atomic<int> mResources{0}, mCompletions{0};
  std::atomic<nsresult> mStatus{NS_OK};

 private:
  // Private, so that an instance can go away only through Release. Create it with new and hold it
  // in an nsCOMPtr, never on the stack.
  ~Listener() = default;
};
NS_IMPL_ISUPPORTS(Listener, ovIResourceDistributionListener)

class PendingQueries : public ResourceDistributionTest {
 protected:
  void SetUp() override {
    mSessions = new peertest::ScriptedSessionService();
    mContext = new sessiontest::ContextDouble(ovtest::MainQueue());
    // Registered before Init gets the context, so that the service finds the scripted sessions
    // there whenever it asks for them.
    ASSERT_EQ(mContext->RegisterInterface(NS_GET_IID(ovISessionService), static_cast<ovISessionService*>(mSessions)),
              NS_OK);
    // A new service for each test, so PendingCount starts from 0, although the store and its
    // contacts are shared.
    mService = new ovResourceDistributionService();
    ASSERT_EQ(mService->Init(mContext), NS_OK);
  }
  // The sessions hold the service as their packets' status listener.
  void TearDown() override { mSessions->Clear(); }
  nsCOMPtr<ovIResourceQuery> FileQuery() {
    nsCOMPtr<ovIResourceQuery> query = do_CreateInstance(OV_RESOURCEQUERY_CONTRACTID);
    EXPECT_EQ(query->FromXml(Parse(QueryText("File", {}))), NS_OK);
    return query;
  }
  // The query id of the aIndex-th request sent to aPeer.
  std::string SentId(const char* aPeer, size_t aIndex) {
    std::vector<peertest::ScriptedSession::Sent> sent = mSessions->Session(aPeer)->SentPackets();
    // An index past the end gives an empty id and not an out-of-range read, so a request that was
    // never sent shows up as a failed comparison in the caller.
    if (aIndex >= sent.size()) return "";
    nsCString id;
    EXPECT_EQ(ovPacketChannelService::ReadText(sent[aIndex].mPacket, "QueryId", id), NS_OK);
    return id.get();
  }

  nsCOMPtr<peertest::ScriptedSessionService> mSessions;
  nsCOMPtr<sessiontest::ContextDouble> mContext;
  nsCOMPtr<ovResourceDistributionService> mService;
};

TEST_F(PendingQueries, EachQueryEndsOnceAndOnlyItsPeerEndsIt) {
  nsCOMPtr<Listener> listener = new Listener();
  ASSERT_EQ(mService->QueryResources(nsCString(kBobName), FileQuery(), listener), NS_OK);
  std::vector<peertest::ScriptedSession::Sent> sent = mSessions->Session(kBobName)->SentPackets();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mFlags, 3u);
  const std::string id = SentId(kBobName, 0);
  // The id is generated by the service, so the test can only check its form: 32 lowercase
  // hexadecimal digits.
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Another peer's result or completion for it, and unknown ids.
  nsCOMPtr<ovIXmlPacket> carols = Packet("QueryCompleted", {{"QueryId", id}, {"Status", "0"}});
  EXPECT_EQ(mService->OnPacketReceived(nullptr, carols, Identification(kCarolName)), NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIXmlPacket> result = Packet("QueryResult", {{"QueryId", id}}, {File(NewId(kCarol), "x")});
  EXPECT_EQ(mService->OnPacketReceived(nullptr, result, Identification(kCarolName)), NS_ERROR_UNEXPECTED);
  // This one comes from Bob and has the usual length, so neither the sender nor the form explains
  // the refusal, only that no such query is pending.
  nsCOMPtr<ovIXmlPacket> unknown = Packet("QueryCompleted", {{"QueryId", std::string(32, '0')}});
  EXPECT_EQ(mService->OnPacketReceived(nullptr, unknown, Identification(kBobName)), NS_ERROR_UNEXPECTED);
  // None of the three refused packets may reach the listener, and the query has to stay pending
  // for Bob's real answer below.
  EXPECT_EQ(listener->mResources.load(), 0);
  EXPECT_EQ(listener->mCompletions.load(), 0);
  // Bob's answer: a result, then the completion without a Status (0).
  result = Packet("QueryResult", {{"QueryId", id}}, {File(NewId(kBob), "y")});
  // A result hands its resource to the listener but does not end the query. The file has an id of
  // Bob's, which the import accepts from him.
  EXPECT_EQ(mService->OnPacketReceived(nullptr, result, Identification(kBobName)), NS_OK);
  EXPECT_EQ(listener->mResources.load(), 1);
  nsCOMPtr<ovIXmlPacket> completed = Packet("QueryCompleted", {{"QueryId", id}});
  EXPECT_EQ(mService->OnPacketReceived(nullptr, completed, Identification(kBobName)), NS_OK);
  EXPECT_EQ(listener->mCompletions.load(), 1);
  EXPECT_EQ(listener->mStatus.load(), NS_OK);
  // Ended: a second completion and the request's late failure change nothing.
  EXPECT_EQ(mService->OnPacketReceived(nullptr, completed, Identification(kBobName)), NS_ERROR_UNEXPECTED);
  mSessions->Session(kBobName)->Answer(0, NS_ERROR_FAILURE);
  EXPECT_EQ(listener->mCompletions.load(), 1);
  EXPECT_EQ(mService->PendingCount(), 0u);
}

TEST_F(PendingQueries, ARequestThatFailsToSendEndsTheQuery) {
  nsCOMPtr<Listener> listener = new Listener();
  ASSERT_EQ(mService->QueryResources(nsCString(kBobName), FileQuery(), listener), NS_OK);
  // A successful send is not the end of the query. It stays pending until the peer completes it.
  mSessions->Session(kBobName)->Answer(0, NS_OK);
  EXPECT_EQ(listener->mCompletions.load(), 0);
  mSessions->Session(kBobName)->Answer(0, OV_ERROR_UNKNOWN_PACKET);
  // The first status ended the listener's entry in the session double; ask
  // again and fail that one.
  nsCOMPtr<Listener> second = new Listener();
  ASSERT_EQ(mService->QueryResources(nsCString(kBobName), FileQuery(), second), NS_OK);
  // Index 1, because both requests went to the same session and its list of sent packets keeps the
  // first one.
  mSessions->Session(kBobName)->Answer(1, OV_ERROR_SECURITY_NOTAUTHORIZED);
  EXPECT_EQ(second->mCompletions.load(), 1);
  EXPECT_EQ(second->mStatus.load(), OV_ERROR_SECURITY_NOTAUTHORIZED);
  // A session that refuses the packet: the failure is returned and nothing
  // stays pending.
  mSessions->Session(kCarolName)->mRefuse = NS_ERROR_NOT_CONNECTED;
  nsCOMPtr<Listener> third = new Listener();
  EXPECT_EQ(mService->QueryResources(nsCString(kCarolName), FileQuery(), third), NS_ERROR_NOT_CONNECTED);
  // When QueryResources itself fails, its return value is the only report. Calling the listener as
  // well would announce the same failure twice.
  EXPECT_EQ(third->mCompletions.load(), 0);
  EXPECT_EQ(mService->PendingCount(), 1u);  // the first, whose failure never came
}

// Callers' threads enter queries while the dispatcher's thread ends them:
// every query ends exactly once and none is left.
TEST_F(PendingQueries, QueriesEnteredAndEndedOnManyThreadsEachEndOnce) {
  constexpr int kThreads = 4, kPerThread = 50;
  // Listeners and queries are all created before the first thread starts. The threads then only
  // read the two vectors, which must not grow while they run.
  std::vector<nsCOMPtr<Listener>> listeners;
  for (int i = 0; i < kThreads * kPerThread; ++i) listeners.push_back(new Listener());
  std::vector<nsCOMPtr<ovIResourceQuery>> queries;
  for (int i = 0; i < kThreads * kPerThread; ++i) queries.push_back(FileQuery());
  nsCOMPtr<peertest::ScriptedSession> session = mSessions->Session(kBobName);
  std::atomic<int> asked{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t)
    callers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Gives each thread its own block of 50: thread 0 uses 0 to 49, thread 3 uses 150 to 199.
        // No query or listener is used twice.
        const int n = t * kPerThread + i;
        EXPECT_EQ(mService->QueryResources(nsCString(kBobName), queries[n], listeners[n]), NS_OK);
        ++asked;
      }
    });
  // The ending side: completions for every request as soon as it is sent.
  size_t ended = 0;
  while (ended < size_t(kThreads * kPerThread)) {
    // A request can show up here before its QueryResources call has returned. The service
    // therefore has to enter the query as pending before it sends the packet, or the completion
    // below would be refused as unknown.
    if (ended < session->SentCount()) {
      // The sending order depends on how the threads interleave, so the request at this index need
      // not belong to the listener at the same index. That is why the listeners are checked only
      // after the loop, all together.
      nsCOMPtr<ovIXmlPacket> completed =
          Packet("QueryCompleted", {{"QueryId", SentId(kBobName, ended)}, {"Status", "0"}});
      EXPECT_EQ(mService->OnPacketReceived(nullptr, completed, Identification(kBobName)), NS_OK);
      ++ended;
    } else {
      std::this_thread::yield();
    }
  }
  // The threads refer to local variables of this test, so they must be joined before it returns.
  // Joining first also means that every QueryResources call is over when the counts are read.
  for (std::thread& caller : callers) caller.join();
  for (const nsCOMPtr<Listener>& listener : listeners) EXPECT_EQ(listener->mCompletions.load(), 1);
  EXPECT_EQ(mService->PendingCount(), 0u);
}

}  // namespace
