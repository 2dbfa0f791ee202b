// The relay's rules that need no connection: the shared-port recognisers,
// the mechanism's Capability, and the dedicated relay pool against a hub
// source, a timer and ties the test drives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DirectTestSupport.h"
#include "RuntimeTestSupport.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIComponentRegistrar.h"
#include "nsIFactory.h"
#include "nsServiceManagerUtils.h"
#include "ovIHubTie.h"
#include "ovIUserCredentials.h"
#include "ovModuleTestSupport.h"
#include "p2p/tcp/relay/ovDedicatedRelayPool.h"
#include "p2p/tcp/relay/ovRelayClientProtocol.h"
#include "p2p/tcp/relay/ovRelayConnectionMechanism.h"
#include "p2p/tcp/relay/ovRelayServerService.h"
#include "p2p/tcp/relay/ovRobustRelayNegotiator.h"

// Three groups of tests run here without a socket or a running event loop, so each result can be
// checked as soon as the call returns. The recognisers are fed byte runs, and Capability is run
// over a table of peers while a fixed user stands behind the credentials contract ID. The pool
// tests follow one path: Listen queries Hubs, the hub list makes and starts a Tie, the hub's
// answer reaches OnAsyncResult, and then a hold is scheduled on Timer and each waiting Caller is
// told. The fakes record what the pool asked of them, and the tests choose when a query, a bind or
// a timer completes. PoolTest owns the fakes and breaks their references back to the pool when a
// test ends.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

// ---- recognisers ----

TEST(RelayRecognizers, ExactIdentifiersOnly) {
  struct Case {
    const char* name;
    nsCOMPtr<ovIProtocolServerListener> listener;
    std::string identifier;
    const char* protocolName;
  };
  std::vector<Case> cases;
  // The identifiers are spelled out instead of being taken from the signature constants, so a
  // change to the bytes on the wire fails here.
  cases.push_back({"relay server", new ovRelayServerService(), "@ovelandi/02:relay-server", "relayserver"});
  cases.push_back({"relay client", new ovRelayClientProtocol(), "@ovelandi/02:relay-client", "relayclient"});
  cases.push_back({"robust", new ovRobustRelayNegotiator(), "@ovelandi/01:robust-neg", "robust_neg"});
  for (const Case& c : cases) {
    ASSERT_TRUE(c.listener) << c.name;
    // A start value that stands for no verdict: a Recognize that returned NS_OK without writing
    // its result would fail the first comparison.
    PRUint32 verdict = 99;
    const std::string& id = c.identifier;
    // The buffer still holds the missing byte just past the given length, so a recogniser that
    // ignored the length would accept here. For the relay server this is 24 of 25 bytes.
    EXPECT_EQ(NS_OK, c.listener->Recognize(id.data(), PRUint32(id.size() - 1), &verdict)) << c.name;
    EXPECT_EQ(OV_PROTOCOL_NEED_MORE, verdict) << c.name << ": one byte short";
    EXPECT_EQ(NS_OK, c.listener->Recognize(id.data(), PRUint32(id.size()), &verdict));
    EXPECT_EQ(OV_PROTOCOL_ACCEPT, verdict) << c.name << ": exact";
    // The tail is a small bencoded dictionary, x = 1. On a shared port the first read may carry
    // the identifier and the first packet together, so extra bytes must not turn an accept into a
    // refusal.
    std::string longer = id + "d1:xi1ee";
    EXPECT_EQ(NS_OK, c.listener->Recognize(longer.data(), PRUint32(longer.size()), &verdict));
    EXPECT_EQ(OV_PROTOCOL_ACCEPT, verdict) << c.name << ": followed by a packet";
    std::string last = id;
    // Flipping the lowest bit gives the nearest wrong byte, for example 'r' becomes 's' in
    // relay-server. The comparison therefore has to reach the very last position.
    last.back() = char(last.back() ^ 1);
    EXPECT_EQ(NS_OK, c.listener->Recognize(last.data(), PRUint32(last.size()), &verdict));
    EXPECT_EQ(OV_PROTOCOL_REFUSE, verdict) << c.name << ": last byte different";
    std::string first = id;
    first[0] = '#';
    EXPECT_EQ(NS_OK, c.listener->Recognize(first.data(), PRUint32(first.size()), &verdict));
    EXPECT_EQ(OV_PROTOCOL_REFUSE, verdict) << c.name << ": first byte different";
    // Short bytes that already differ do not wait for more.
    EXPECT_EQ(NS_OK, c.listener->Recognize("hello", 5, &verdict));
    EXPECT_EQ(OV_PROTOCOL_REFUSE, verdict) << c.name << ": a short stranger";
    // The five bytes are "@ovel", which all three identifiers share, so at this length no
    // recogniser can decide yet.
    EXPECT_EQ(NS_OK, c.listener->Recognize(id.data(), 5, &verdict));
    EXPECT_EQ(OV_PROTOCOL_NEED_MORE, verdict) << c.name << ": a short beginning";
    nsCString name;
    c.listener->GetProtocolName(name);
    EXPECT_STREQ(c.protocolName, name.get());
  }
  // The lengths match the literals in the table: 13 bytes up to the colon, then 12 for each relay
  // name and 10 for robust-neg.
  EXPECT_EQ(25u, strlen(OV_RELAY_SERVER_SIGNATURE));
  EXPECT_EQ(25u, strlen(OV_RELAY_CLIENT_SIGNATURE));
  EXPECT_EQ(23u, strlen(OV_ROBUST_NEGOTIATION_SIGNATURE));
}

// ---- Capability ----

// This user, as the credentials service names it for these tests.
class FixedUser final : public ovIUserCredentials {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(const nsACString&, const nsACString&) override { return NS_OK; }
  NS_IMETHOD GetUserName(nsACString& aName) override {
    aName.AssignLiteral("me");
    return NS_OK;
  }
  NS_IMETHOD SetUserName(const nsACString&) override { return NS_OK; }
  // The getters these tests do not supply fail without touching their out parameter, so code that
  // began to depend on one gets an error and not an invented value.
  NS_IMETHOD GetPassword(char** aPassword) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetPassword(const char*) override { return NS_OK; }
  NS_IMETHOD GetNickname(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetDomain(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetAltName(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // The rendezvous server in the row "this user is the hub" has to equal this string; change both
  // together.
  NS_IMETHOD GetUserId(nsACString& aUserId) override {
    aUserId.AssignLiteral("me@users.test");
    return NS_OK;
  }
  NS_IMETHOD HashPassword() override { return NS_OK; }

 private:
  ~FixedUser() = default;
};
NS_IMPL_ISUPPORTS(FixedUser, ovIUserCredentials)

TEST(RelayCapability, OnlyForPeersThatCannotBeReachedAndHaveAnotherHub) {
  ovtest::RegisteredService user;
  ASSERT_NO_FATAL_FAILURE(ovtest::RegisterServiceDouble(OV_USERCREDENTIALS_CONTRACTID,
                                                        static_cast<ovIUserCredentials*>(new FixedUser()), &user));

  struct Case {
    const char* name;
    bool local;
    std::string localGlobal;
    std::string global;
    bool globalAccessible;
    std::string remoteLocal;
    bool remoteLocalAccessible;
    const char* rendezvous;
    bool hub;
    bool capable;
  };
  const Case cases[] = {
      {"a hub itself", false, "", "5.6.7.8:36000", false, "", false, "hub@hubs.test", true, false},
      {"no rendezvous server", false, "", "", false, "", false, "", false, false},
      {"this user is the hub", false, "", "", false, "", false, "me@users.test", false, false},
      {"no local setup", false, "", "5.6.7.8:36000", true, "", false, "hub@hubs.test", false, true},
      {"reachable", true, "1.2.3.4:36000", "5.6.7.8:36000", true, "", false, "hub@hubs.test", false, false},
      {"port 0", true, "1.2.3.4:36000", "5.6.7.8:0", true, "", false, "hub@hubs.test", false, true},
      {"not accessible", true, "1.2.3.4:36000", "5.6.7.8:36000", false, "", false, "hub@hubs.test", false, true},
      {"no address", true, "1.2.3.4:36000", "", false, "", false, "hub@hubs.test", false, true},
      {"same public address, local reachable", true, "5.6.7.8:36000", "5.6.7.8:36001", true, "10.0.0.2:36000", true,
       "hub@hubs.test", false, false},
      {"same public address, local closed", true, "5.6.7.8:36000", "5.6.7.8:36001", true, "10.0.0.2:36000", false,
       "hub@hubs.test", false, true},
  };
  for (const Case& c : cases) {
    ovtest::HostShape remote;
    remote.mPeer = "bob@users.test";
    remote.mGlobal = c.global;
    remote.mGlobalAccessible = c.globalAccessible;
    remote.mLocal = c.remoteLocal;
    remote.mLocalAccessible = c.remoteLocalAccessible;
    remote.mIdentified = true;
    nsCOMPtr<ovHostInfoStructureMutable> peer = ovtest::MakeHost(remote);
    ASSERT_EQ(NS_OK, peer->SetRandevueServer(nsCString(c.rendezvous)));
    ASSERT_EQ(NS_OK, peer->SetServerHost(c.hub ? PR_TRUE : PR_FALSE));
    nsCOMPtr<ovIHostInfoStructure> self;
    if (c.local) {
      ovtest::HostShape local;
      local.mPeer = "me@users.test";
      local.mGlobal = c.localGlobal;
      self = ovtest::Snapshot(ovtest::MakeHost(local));
    }
    nsCOMPtr<ovIConnectionMechanism> mechanism = new ovRelayConnectionMechanism();
    PRBool capable = !c.capable;
    EXPECT_EQ(NS_OK, mechanism->Capability(self, ovtest::Snapshot(peer), &capable)) << c.name;
    EXPECT_EQ(c.capable, bool(capable)) << c.name;
  }
  nsCOMPtr<ovIConnectionMechanism> mechanism = new ovRelayConnectionMechanism();
  PRBool capable = PR_TRUE;
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mechanism->Capability(nullptr, nullptr, &capable));
  nsCString name;
  mechanism->GetName(name);
  EXPECT_STREQ("relay", name.get());
  ovtest::UnregisterServiceDouble(user);
}

// ---- the dedicated relay pool ----

// A hub source whose answers the test gives (or that answers at once).
class Hubs final : public ovIHubInfoClientService {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD QueryHubs(PRBool, PRInt32, PRInt32, ovIHubInfoListener* aCallback) override {
    // Counted in both modes, so a test can tell a new search from a Listen that joined one or was
    // answered from a held tie.
    ++mQueries;
    if (mAtOnce.empty()) {
      // One slot is enough while the pool has one query open at a time; a second query would
      // replace the first listener.
      mPending = aCallback;
      return NS_OK;
    }
    // The answer arrives before QueryHubs returns, so the pool is re-entered from inside its own
    // Listen. The name points into mAtOnce and is lent for the length of the call.
    const char* names[] = {mAtOnce.c_str()};
    return aCallback->OnHubList(NS_OK, 1, names);
  }
  NS_IMETHOD RemoveHub(const char*) override { return NS_OK; }
  NS_IMETHOD MarkHubFailed(const char* aHub) override {
    mFailed.push_back(aHub);
    return NS_OK;
  }
  NS_IMETHOD ClearFailedHubs() override { return NS_OK; }
  NS_IMETHOD StartAnnouncing(PRInt32) override { return NS_OK; }
  NS_IMETHOD StopAnnouncing(PRBool) override { return NS_OK; }
  NS_IMETHOD IsAnnouncing(PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD AddHub(const char* aHub) override {
    mAdded.push_back(aHub);
    return NS_OK;
  }
  // Empty: hold each query for the test to answer.
  std::string mAtOnce;
  int mQueries = 0;
  nsCOMPtr<ovIHubInfoListener> mPending;
  std::vector<std::string> mFailed, mAdded;

 private:
  ~Hubs() = default;
};
NS_IMPL_ISUPPORTS(Hubs, ovIHubInfoClientService)

class Handle final : public ovITimerHandle {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Cancel() override {
    // A fired entry refuses to be cancelled, as does one cancelled before. This failure is how the
    // pool learns that a hold ran out before it could be prolonged.
    if (mState != kPending) return NS_ERROR_NOT_AVAILABLE;
    mState = kCancelled;
    return NS_OK;
  }
  enum State { kPending, kCancelled, kFired } mState = kPending;
  PRUint32 mDelay = 0;
  nsCOMPtr<ovITimerCallback> mCallback;
  // The tie the hold belongs to, handed back on delivery so the pool can tell a current timer from
  // one of an earlier tie.
  nsCOMPtr<nsISupports> mSubject;

 private:
  ~Handle() = default;
};
NS_IMPL_ISUPPORTS(Handle, ovITimerHandle)

// Keeps every entry; the test fires them.
class Timer final : public ovITimer {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD PostEventDelayed(PRUint32, nsIEventQueue*, PLEvent*, ovITimerHandle**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD ScheduleOnTimer(PRUint32, nsIEventQueue*, ovITimerCallback*, ovITimerHandle**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD ScheduleOnTimerWithName(PRUint32 aMilliseconds, nsIEventQueue*, ovITimerCallback* aCallback, const char*,
                                     nsISupports* aSubject, ovITimerHandle** aHandle) override {
    nsRefPtr<Handle> handle = new Handle();
    handle->mDelay = aMilliseconds;
    handle->mCallback = aCallback;
    handle->mSubject = aSubject;
    mEntries.push_back(handle);
    // The caller gets a reference of its own beside the one in mEntries; a null aHandle means it
    // does not want one.
    if (aHandle) NS_ADDREF(*aHandle = handle);
    return NS_OK;
  }
  NS_IMETHOD Stop() override { return NS_OK; }
  // The raw pointers stay valid after an entry is cancelled or fired, because mEntries drops
  // nothing until TearDown.
  std::vector<Handle*> Pending() {
    std::vector<Handle*> pending;
    for (auto& e : mEntries)
      if (e->mState == Handle::kPending) pending.push_back(e);
    return pending;
  }
  // Due now: it can no longer be cancelled; aDeliver also runs it.
  void Fire(Handle* aEntry, bool aDeliver = true) {
    // Set before the callback runs, so a Cancel made during delivery already fails. With aDeliver
    // false the entry stays in the gap between due and delivered, and the test delivers it by hand
    // later.
    aEntry->mState = Handle::kFired;
    if (aDeliver) aEntry->mCallback->OnTimer("", aEntry->mSubject);
  }
  std::vector<nsRefPtr<Handle>> mEntries;

 private:
  ~Timer() = default;
};
NS_IMPL_ISUPPORTS(Timer, ovITimer)

class Tie final : public ovIHubTieHandle {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Untie(nsresult aReason) override {
    // Records the reason and calls nobody back, so a test sees exactly what the pool did. Keeping
    // a list makes a second Untie visible.
    mUntied.push_back(aReason);
    return NS_OK;
  }
  std::string mHub;
  nsCOMPtr<ovIOperationListener> mListener;
  std::vector<nsresult> mUntied;

 private:
  ~Tie() = default;
};
NS_IMPL_ISUPPORTS(Tie, ovIHubTieHandle)

struct Outcome {
  int who;
  nsresult status;
  // Whether the caller was given a result object; the object itself is not kept.
  bool subject;
};

// Stands for one party that called Listen. Callers of a test write to the same log, so the order
// of its entries is the order in which the pool told them.
class Caller final : public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  Caller(int aWho, std::vector<Outcome>* aLog) : mWho(aWho), mLog(aLog) {}
  NS_IMETHOD OnAsyncResult(nsISupports* aResult, nsISupports*, const char* aOperation, nsresult aStatus) override {
    EXPECT_STREQ("ovIDedicatedRelayPool.listen", aOperation);
    mLog->push_back({mWho, aStatus, aResult != nullptr});
    return NS_OK;
  }

 private:
  ~Caller() = default;
  int mWho;
  // Borrowed from the fixture, which owns the vector.
  std::vector<Outcome>* mLog;
};
NS_IMPL_ISUPPORTS(Caller, ovIOperationListener)

class PoolTest : public ::testing::Test {
 protected:
  // Puts the fakes in place through SetParts, which has to happen before the first Listen.
  // Creating and starting a tie are separate steps: mCreate makes the handle, and mStart later
  // receives it with the hub name and the listener.
  void SetUp() override {
    mHubs = new Hubs();
    mTimer = new Timer();
    mPool = new ovDedicatedRelayPool(nullptr);
    ovDedicatedRelayPool::TieMaker ties;
    ties.mCreate = [this]() {
      nsRefPtr<Tie> tie = new Tie();
      // Kept in order of creation, so mTies.back() is the newest attempt and index 0 the first.
      mTies.push_back(tie);
      nsCOMPtr<ovIHubTieHandle> handle = tie.get();
      return handle;
    };
    ties.mStart = [this](ovIHubTieHandle* aTie, const nsACString& aHub, ovIOperationListener* aListener) {
      // Valid because each handle the pool can pass here came from mCreate above.
      Tie* tie = static_cast<Tie*>(aTie);
      tie->mHub = PromiseFlatCString(aHub).get();
      tie->mListener = aListener;
      // Read through the captured fixture when the bind starts, so a test may still change it
      // after SetUp.
      return mStartResult;
    };
    mPool->SetParts(mHubs, mTimer, ties);
  }
  void TearDown() override {
    // Comes first, while the fakes still hold their state; a test may have shut the pool down
    // already, so a second call has to be harmless.
    mPool->Shutdown();
    // The entries and the ties hold the pool.
    mTimer->mEntries.clear();
    for (auto& tie : mTies) tie->mListener = nullptr;
    mHubs->mPending = nullptr;
  }
  nsCOMPtr<ovIOperationListener> NewCaller(int aWho) { return new Caller(aWho, &mOutcomes); }
  // The hub's answer to the bind of aTie.
  void Answer(Tie* aTie, nsresult aStatus) {
    // Goes straight to the pool and names the tie as the result. The pool matches that pointer
    // with its current tie, which lets a test send answers about old or foreign ties.
    mPool->OnAsyncResult(static_cast<ovIHubTieHandle*>(aTie), nullptr, "ovIHubTie.tieHub", aStatus);
  }
  void AnswerQuery(const char* aHub) {
    ASSERT_TRUE(mHubs->mPending);
    // Taken out of the slot before the call, so a query made from inside OnHubList can store its
    // own listener there, and the local reference keeps this one alive meanwhile.
    nsCOMPtr<ovIHubInfoListener> pending = std::move(mHubs->mPending);
    const char* names[] = {aHub};
    pending->OnHubList(NS_OK, 1, names);
  }
  // One search ending with a confirmed tie to "hub1".
  void Tied(int aWho) {
    // Stays set after the helper returns: later searches also get "hub1" at once unless the test
    // changes it.
    mHubs->mAtOnce = "hub1";
    ASSERT_EQ(NS_OK, mPool->Listen(NewCaller(aWho)));
    // With an immediate answer, Listen has already created and started the tie by the time it
    // returns. This needs an untied pool; a tied one would make no new tie.
    ASSERT_FALSE(mTies.empty());
    Answer(mTies.back(), NS_OK);
  }

  nsRefPtr<Hubs> mHubs;
  nsRefPtr<Timer> mTimer;
  nsRefPtr<ovDedicatedRelayPool> mPool;
  std::vector<nsRefPtr<Tie>> mTies;
  nsresult mStartResult = NS_OK;
  std::vector<Outcome> mOutcomes;
};

TEST_F(PoolTest, ListenWhileTiedAnswersAtOnceAndHoldsTheTie30000MsMore) {
  Tied(1);
  ASSERT_EQ(1u, mOutcomes.size());
  EXPECT_EQ(NS_OK, mOutcomes[0].status);
  // No host information of hub1 is cached: the subject is null.
  EXPECT_FALSE(mOutcomes[0].subject);
  ASSERT_EQ(1u, mTimer->Pending().size());
  Handle* first = mTimer->Pending()[0];
  EXPECT_EQ(30000u, first->mDelay);
  // Compared as the interface pointer the pool was given, since the hold is recognised later by
  // that identity.
  EXPECT_EQ(static_cast<ovIHubTieHandle*>(mTies[0].get()), first->mSubject.get());

  ASSERT_EQ(NS_OK, mPool->Listen(NewCaller(2)));
  ASSERT_EQ(2u, mOutcomes.size());
  EXPECT_EQ(2, mOutcomes[1].who);
  EXPECT_EQ(NS_OK, mOutcomes[1].status);
  EXPECT_EQ(1, mHubs->mQueries) << "a tied pool asks no hub";
  // Prolonging means cancelling the old entry and scheduling a fresh 30000 ms from now; the
  // remaining time is not added up to 60000.
  EXPECT_EQ(Handle::kCancelled, first->mState);
  ASSERT_EQ(1u, mTimer->Pending().size());
  EXPECT_NE(first, mTimer->Pending()[0]);
  EXPECT_EQ(30000u, mTimer->Pending()[0]->mDelay);
  nsCString hub;
  mPool->GetHub(hub);
  EXPECT_STREQ("hub1", hub.get());
}

TEST_F(PoolTest, ListensDuringOneSearchShareItsOutcomeInOrderOnlyAfterTheHubConfirms) {
  ASSERT_EQ(NS_OK, mPool->Listen(NewCaller(1)));
  ASSERT_EQ(NS_OK, mPool->Listen(NewCaller(2)));
  EXPECT_EQ(1, mHubs->mQueries) << "one search at a time";
  AnswerQuery("hub1");
  ASSERT_EQ(1u, mTies.size());
  EXPECT_EQ("hub1", mTies[0]->mHub);
  // Bound but not confirmed: nobody is told, and a third caller waits too.
  ASSERT_EQ(NS_OK, mPool->Listen(NewCaller(3)));
  EXPECT_TRUE(mOutcomes.empty());
  EXPECT_EQ(1, mHubs->mQueries);
  // An answer about another tie changes nothing.
  nsRefPtr<Tie> stranger = new Tie();
  // This tie did not come from mCreate, so its success must not be taken for the confirmation of
  // mTies[0].
  Answer(stranger, NS_OK);
  EXPECT_TRUE(mOutcomes.empty());
  Answer(mTies[0], NS_OK);
  ASSERT_EQ(3u, mOutcomes.size());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(i + 1, mOutcomes[i].who);
    EXPECT_EQ(NS_OK, mOutcomes[i].status);
  }
}

TEST_F(PoolTest, FiveRefusedHubsFailTheSearchAndTheCountStartsAgain) {
  ASSERT_EQ(NS_OK, mPool->Listen(NewCaller(1)));
  for (int query = 1; query <= 5; ++query) {
    // A refusal starts the next query from inside Answer, so on the second pass the count is
    // already 2 and a new listener is waiting for AnswerQuery.
    ASSERT_EQ(query, mHubs->mQueries);
    std::string hub = "hub" + std::to_string(query);
    AnswerQuery(hub.c_str());
    ASSERT_EQ(size_t(query), mTies.size());
    // The hub answers the bind with a negative "rv".
    Answer(mTies.back(), NS_ERROR_FAILURE);
    // Each refusing hub is reported by name to the source before the pool moves on.
    EXPECT_EQ(hub, mHubs->mFailed.back());
  }
  // The sixth query does not run.
  EXPECT_EQ(5, mHubs->mQueries);
  ASSERT_EQ(1u, mOutcomes.size());
  EXPECT_EQ(NS_ERROR_FAILURE, mOutcomes[0].status);
  EXPECT_EQ(5u, mHubs->mFailed.size());
  // A new search gets five queries again.
  mHubs->mAtOnce = "hub6";
  ASSERT_EQ(NS_OK, mPool->Listen(NewCaller(2)));
  // Query 6 overall, but the first of the new search: the earlier failure neither blocks the pool
  // nor uses up the new allowance.
  EXPECT_EQ(6, mHubs->mQueries);
  Answer(mTies.back(), NS_OK);
  ASSERT_EQ(2u, mOutcomes.size());
  EXPECT_EQ(NS_OK, mOutcomes[1].status);
}

TEST_F(PoolTest, AnEmptyHubListIsAFailedQuery) {
  ASSERT_EQ(NS_OK, mPool->Listen(NewCaller(1)));
  ASSERT_TRUE(mHubs->mPending);
  nsCOMPtr<ovIHubInfoListener> pending = std::move(mHubs->mPending);
  // The status is a success and the list has no entries, so the pool has to look at the count
  // before it touches the null array.
  pending->OnHubList(NS_OK, 0, nullptr);
  ASSERT_EQ(1u, mOutcomes.size());
  // The source reported no error to pass on, so the test asks for some failure and leaves the code
  // open.
  EXPECT_TRUE(NS_FAILED(mOutcomes[0].status));
  EXPECT_TRUE(mTies.empty());
}

TEST_F(PoolTest, ABindThatCannotStartFailsEveryCaller) {
  mStartResult = NS_ERROR_OUT_OF_MEMORY;
  ASSERT_EQ(NS_OK, mPool->Listen(NewCaller(1)));
  ASSERT_EQ(NS_OK, mPool->Listen(NewCaller(2)));
  AnswerQuery("hub1");
  // Unlike a refusal by the hub, a failed start ends the search: with queries held, another
  // attempt would leave both callers waiting here.
  ASSERT_EQ(2u, mOutcomes.size());
  EXPECT_EQ(NS_ERROR_OUT_OF_MEMORY, mOutcomes[0].status);
  EXPECT_EQ(NS_ERROR_OUT_OF_MEMORY, mOutcomes[1].status);
  nsCString hub;
  mPool->GetHub(hub);
  // The name of the hub that was tried must not remain as if the pool were tied to it.
  EXPECT_TRUE(hub.IsEmpty());
}

TEST_F(PoolTest, TheHoldRunningOutUntiesAndALateTimerOfAnOldTieIsIgnored) {
  Tied(1);
  ASSERT_EQ(1u, mTimer->Pending().size());
  Handle* hold = mTimer->Pending()[0];
  // Delivered with mTies[0] as its subject, which is still the current tie, so the pool lets go of
  // it.
  mTimer->Fire(hold);
  ASSERT_EQ(1u, mTies[0]->mUntied.size());
  EXPECT_EQ(NS_ERROR_ABORT, mTies[0]->mUntied[0]);
  EXPECT_EQ(1u, mOutcomes.size()) << "the pool is not told again";

  // A new tie; then the old tie's timer comes late.
  mHubs->mAtOnce = "hub2";
  ASSERT_EQ(NS_OK, mPool->Listen(NewCaller(2)));
  ASSERT_EQ(2u, mTies.size());
  Answer(mTies[1], NS_OK);
  ASSERT_EQ(2u, mOutcomes.size());
  // The subject is the first tie while the second is held. Without the comparison, this late call
  // would cut off a tie that has just been confirmed.
  mPool->OnTimer("", static_cast<ovIHubTieHandle*>(mTies[0].get()));
  EXPECT_TRUE(mTies[1]->mUntied.empty());
  // An immediate success with the query count still at 2 shows that the second tie survived.
  ASSERT_EQ(NS_OK, mPool->Listen(NewCaller(3)));
  ASSERT_EQ(3u, mOutcomes.size());
  EXPECT_EQ(NS_OK, mOutcomes[2].status);
  EXPECT_EQ(2, mHubs->mQueries);
}

TEST_F(PoolTest, AProlongAfterTheTimerFiredUntiesTheTieAndSearchesAgain) {
  Tied(1);
  Handle* hold = mTimer->Pending()[0];
  // Due, its delivery still on the way: the prolong cannot cancel it.
  mTimer->Fire(hold, false);
  mHubs->mAtOnce = "hub2";
  // Cancel on the fired hold fails, so the pool cannot promise the old tie for another 30000 ms.
  // It unties, asks for hubs again and lets caller 2 wait for the new tie instead of answering at
  // once.
  ASSERT_EQ(NS_OK, mPool->Listen(NewCaller(2)));
  ASSERT_EQ(1u, mTies[0]->mUntied.size());
  EXPECT_EQ(2, mHubs->mQueries);
  ASSERT_EQ(2u, mTies.size());
  // The late delivery finds another tie.
  hold->mCallback->OnTimer("", hold->mSubject);
  EXPECT_TRUE(mTies[1]->mUntied.empty());
  // Caller 2 is told here, after hub2 confirms, and not when the old tie was given up.
  Answer(mTies[1], NS_OK);
  ASSERT_EQ(2u, mOutcomes.size());
  EXPECT_EQ(NS_OK, mOutcomes[1].status);
}

TEST_F(PoolTest, AHubThatDropsTheTieIsReportedAndShutdownUnties) {
  Tied(1);
  // A second result for a tie that was already confirmed means the tie was lost, not that the bind
  // failed. Caller 1 has had its answer, so there is nobody to search for.
  Answer(mTies[0], NS_ERROR_NET_RESET);
  ASSERT_EQ(1u, mHubs->mFailed.size());
  EXPECT_EQ("hub1", mHubs->mFailed[0]);
  EXPECT_EQ(1, mHubs->mQueries) << "nobody waits: no new search";
  // The pool can be used again after a drop. The fake offers "hub1" once more, as it does not
  // leave out hubs marked as failed.
  Tied(2);
  mPool->Shutdown();
  ASSERT_EQ(1u, mTies[1]->mUntied.size());
  // After Shutdown the refusal is the return value of Listen itself, so the caller need not wait
  // for a callback.
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, mPool->Listen(NewCaller(3)));
}

TEST_F(PoolTest, AddHubHandsTheNameToTheHubSource) {
  // Needs no Listen and no tie: the pool passes the name on unchanged and returns success.
  EXPECT_EQ(NS_OK, mPool->AddHub("hub9@hubs.test"));
  ASSERT_EQ(1u, mHubs->mAdded.size());
  EXPECT_EQ("hub9@hubs.test", mHubs->mAdded[0]);
}

}  // namespace
