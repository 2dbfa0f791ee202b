// The host information resolver client against the stand-in hub, reached
// through the network context and "direct" as the host service finds it.
#include <gtest/gtest.h>

#include <iostream>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "HubTestSupport.h"
#include "RuntimeTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsMemory.h"
#include "ovDeploymentSettings.h"
#include "ovIHostInfoResolver.h"
#include "ovIHostInfoStructure.h"
#include "ovIIPAddress.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"

// Drives one resolver client at a time through queries, uploads and closes, and checks what it
// reports to its listener and what it leaves in the cache. A test scripts the hub's answers in
// JSON, calls Start, sends requests and polls the listener, since answers arrive on another
// thread. The hub's log shows what was really sent. The tests run with the real host information
// service or with a cache double; checks on deletions need the double, which records them.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::HisAt;
using ovtest::HubEnvironment;
using ovtest::StandinHub;
using ovtest::WaitFor;

const char kHub[] = OV_BUILTIN_HUB_IDENTITY;
const std::string kBob = std::string("bob@") + OV_USERS_DOMAIN;
const std::string kCarol = std::string("carol@") + OV_USERS_DOMAIN;
const std::string kMallory = std::string("mallory@") + OV_USERS_DOMAIN;

struct QueryResult {
  std::string mPeer;
  nsresult mStatus;
  nsCOMPtr<ovIHostInfoStructure> mStructure;
};

// Collects the client's callbacks under one mutex. The accessors return copies, so a test can poll
// and index them while the socket thread goes on adding results.
class ResolverListener final : public ovIHostInfoResolverListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHOSTINFORESOLVERLISTENER
  std::vector<QueryResult> Queries() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mQueries;
  }
  std::vector<std::pair<nsresult, PRInt32>> Uploads() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mUploads;
  }
  int Closed() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mClosed;
  }

 private:
  ~ResolverListener() = default;
  std::mutex mMutex;
  std::vector<QueryResult> mQueries;
  std::vector<std::pair<nsresult, PRInt32>> mUploads;
  int mClosed = 0;
};
NS_IMPL_ISUPPORTS(ResolverListener, ovIHostInfoResolverListener)

NS_IMETHODIMP ResolverListener::OnResolverClosed(ovIHostInfoResolver*) {
  std::lock_guard<std::mutex> guard(mMutex);
  ++mClosed;
  return NS_OK;
}
NS_IMETHODIMP ResolverListener::OnQueryResult(const char* aPeer, nsresult aStatus, ovIHostInfoStructure* aStructure) {
  std::lock_guard<std::mutex> guard(mMutex);
  // A null name becomes an empty string, because building a std::string from null is undefined.
  mQueries.push_back({aPeer ? aPeer : "", aStatus, aStructure});
  return NS_OK;
}
NS_IMETHODIMP ResolverListener::OnUploadResult(nsresult aStatus, PRInt32 aNotifyPeriod) {
  std::lock_guard<std::mutex> guard(mMutex);
  mUploads.emplace_back(aStatus, aNotifyPeriod);
  return NS_OK;
}

// Gives "" for a null structure, a failing getter or a missing address alike, so a comparison
// fails with readable text instead of a crash.
std::string GlobalOf(ovIHostInfoStructure* aStructure) {
  nsCOMPtr<ovIIPAddress> address;
  if (!aStructure || NS_FAILED(aStructure->GetGlobalAddress(getter_AddRefs(address))) || !address) return "";
  nsCString text;
  address->ToString(text);
  return text.Storage();
}

// Sets up a new hub and listener for each test and closes the client last started. Tests that
// start several clients on the same hub close the earlier ones themselves or have them closed by
// the hub.
class ResolverClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mEnvironment = &HubEnvironment::Get();
    mHub = std::make_unique<StandinHub>();
    ASSERT_NE(mHub->Port(), 0);
    mEnvironment->HubAt(kHub, mHub->Port());
    // The environment outlives the test, so names cached by an earlier one are removed first.
    for (const std::string& peer : {kBob, kCarol, kMallory}) mEnvironment->Forget(peer.c_str());
    mListener = new ResolverListener();
  }
  void TearDown() override {
    // Only a failed test prints the log lines of the modules on the client's road to the hub.
    if (HasFailure()) {
      for (const char* module : {"hostresolving", "connection_manager", "networkcontext", "tcp"})
        for (const std::string& line : ovtest::LoggedTexts(ovtest::ModuleEnvironment::Runtime().LogText(), module))
          std::cerr << module << ": " << line << "\n";
    }
    // Closes before the hub's structure is forgotten and before the hub itself goes away with the
    // fixture. A client the test has already closed simply returns NS_OK again.
    if (mClient) mClient->Close();
    mClient = nullptr;
    mEnvironment->Forget(kHub);
  }
  nsCOMPtr<ovIHostInfoResolver> Start() {
    // The component is looked up by a contract id that ends in the domain it resolves for.
    std::string contract = std::string(OV_HOSTINFORESOLVER_CONTRACTID_PREFIX) + OV_HUBS_DOMAIN;
    nsCOMPtr<ovIHostInfoResolver> client = do_CreateInstance(contract.c_str());
    EXPECT_TRUE(client);
    if (client) {
      EXPECT_EQ(client->Init(kHub, mListener), NS_OK);
      // Connected before the test goes on: a test that closes at once must
      // not leave a request reading the hub's structure behind it.
      EXPECT_TRUE(mHub->WaitLogged("\"signature\": \"@ovelandi/his-resolver-client\"", ++mConnections));
    }
    // Kept so that TearDown can close it even when an assertion ends the test early. A second
    // Start replaces it without closing the first.
    mClient = client;
    return client;
  }
  // A cached structure of aPeer at aAddress (empty: unresolved).
  void Cache(const std::string& aPeer, const std::string& aAddress) {
    nsCOMPtr<ovIHostInfoStructureMutable> view;
    ASSERT_EQ(mEnvironment->HostInfo()->EditHostInfoStructure(aPeer.c_str(), getter_AddRefs(view)), NS_OK);
    // With an empty address the entry is only created. A new entry without an address counts as
    // unresolved, which is what Cached then reports.
    if (!aAddress.empty()) {
      nsCOMPtr<ovIIPAddress> address = do_CreateInstance(OV_IPADDRESS_CONTRACTID);
      address->FromString(nsCString(aAddress.c_str()));
      address->SetAccessible(PR_TRUE);
      view->SetGlobalAddress(address);
    }
  }
  // "" when not cached, "unresolved", or the cached global address.
  std::string Cached(const std::string& aPeer) {
    nsCOMPtr<ovIHostInfoStructure> cached;
    if (NS_FAILED(mEnvironment->HostInfo()->GetCachedHostInfoStructure(aPeer.c_str(), getter_AddRefs(cached))))
      return "";
    PRBool unresolved = PR_FALSE;
    cached->GetUnresolved(&unresolved);
    return unresolved ? "unresolved" : GlobalOf(cached);
  }

  // Deletions of aPeer the cache double saw since aMark (its count then).
  size_t DeletedMark() {
    // The real service keeps no list of deletions, so the mark is a plain 0 there and callers skip
    // the count.
    return mEnvironment->RealService() ? 0 : static_cast<ovtest::CacheDouble*>(mEnvironment->HostInfo())->Deleted().size();
  }
  // Valid only without the real service, since the cast assumes the double. With a mark of 2 and
  // five deletions recorded, it looks at the last three. The list must not be cleared between
  // taking the mark and this call, or the start would lie past the end.
  long DeletedSince(size_t aMark, const std::string& aPeer) {
    std::vector<std::string> deleted = static_cast<ovtest::CacheDouble*>(mEnvironment->HostInfo())->Deleted();
    return std::count(deleted.begin() + long(aMark), deleted.end(), aPeer);
  }

  HubEnvironment* mEnvironment = nullptr;
  std::unique_ptr<StandinHub> mHub;
  nsCOMPtr<ResolverListener> mListener;
  nsCOMPtr<ovIHostInfoResolver> mClient;
  // The hub's log grows over the whole test, so Start waits for as many signatures as there have
  // been starts. Without the count, a second Start would be satisfied by the first client's
  // signature.
  size_t mConnections = 0;
};

TEST_F(ResolverClientTest, SendsItsSignatureAndTheQuery) {
  mHub->Script("{\"resolve\": {\"" + kBob + "\": {\"RV\": 0, \"H\": " + HisAt("192.0.2.5:36001") + "}}}");
  nsCOMPtr<ovIHostInfoResolver> client = Start();
  char* domain = nullptr;
  ASSERT_EQ(client->GetDomain(&domain), NS_OK);
  EXPECT_STREQ(domain, kHub);
  // The string is allocated for the caller, who has to free it with the matching allocator.
  nsMemory::Free(domain);
  ASSERT_EQ(client->Query(kBob.c_str()), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return mListener->Queries().size() == 1; }));
  QueryResult result = mListener->Queries()[0];
  EXPECT_EQ(result.mPeer, kBob);
  EXPECT_EQ(result.mStatus, NS_OK);
  EXPECT_EQ(GlobalOf(result.mStructure), "192.0.2.5:36001");
  // The same answer must reach both places: the structure handed to the listener and the entry in
  // the cache.
  EXPECT_EQ(Cached(kBob), "192.0.2.5:36001");
  // Exactly the 29 bytes of the signature, then one query packet.
  ASSERT_EQ(mHub->Logged("\"signature\": \"@ovelandi/his-resolver-client\"").size(), 1u);
  EXPECT_EQ(mHub->Logged("\"packet\": {\"A\": \"Q\", \"Q\": \"" + kBob + "\"}").size(), 1u);
}

// One answer of the hub to a query for bob, with the state of the cache before and after it.
struct AnswerCase {
  const char* mName;
  std::string mAnswer;       // JSON of the "RQ" answer's other keys
  bool mCachedBefore;        // bob cached (unresolved) before the query
  nsresult mStatus;
  std::string mCacheAfter;   // as Cached() reports it
  bool mDeleted;
};

TEST_F(ResolverClientTest, QueryAnswersTable) {
  // The code as a signed 32-bit number, -2147221231, which is how the answer carries it. The bits
  // are those of NS_ERROR_NOT_AVAILABLE, so that row shows the hub's own RV being passed on as the
  // status.
  const std::string bad = std::to_string(PRInt32(0x80040111));
  // Only an H that can't be read removes the cached entry. A missing H, a missing RV or a negative
  // RV reports an error and leaves bob as he was, even when the answer came with a usable address.
  const AnswerCase cases[] = {
      {"resolved", "\"RV\": 0, \"H\": " + HisAt("192.0.2.9:1"), false, NS_OK, "192.0.2.9:1", false},
      {"no H", "\"RV\": 0", true, OV_ERROR_NETWORK_BAD_HUB_ANSWER, "unresolved", false},
      {"no H, nothing cached", "\"RV\": 0", false, OV_ERROR_NETWORK_BAD_HUB_ANSWER, "", false},
      {"negative RV", "\"RV\": " + bad + ", \"H\": " + HisAt("192.0.2.9:2"), true, NS_ERROR_NOT_AVAILABLE,
       "unresolved", false},
      {"no RV", "\"H\": " + HisAt("192.0.2.9:3"), true, OV_ERROR_NETWORK_BAD_HUB_ANSWER, "unresolved", false},
      {"malformed H", "\"RV\": 0, \"H\": \"not a dictionary\"", true, OV_ERROR_NETWORK_BAD_HUB_ANSWER, "", true},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.mName);
    mEnvironment->Forget(kBob.c_str());
    if (c.mCachedBefore) Cache(kBob, "");
    // A new listener for each row lets the wait below count to 1 and keeps late callbacks of the
    // previous client out of this row.
    mListener = new ResolverListener();
    mHub->Script("{\"resolve\": {\"" + kBob + "\": {" + c.mAnswer + "}}}");
    // Taken after Forget and Cache, so that only what the answer causes is counted.
    size_t mark = DeletedMark();
    nsCOMPtr<ovIHostInfoResolver> client = Start();
    ASSERT_EQ(client->Query(kBob.c_str()), NS_OK);
    ASSERT_TRUE(WaitFor([&] { return mListener->Queries().size() == 1; }));
    QueryResult result = mListener->Queries()[0];
    EXPECT_EQ(result.mStatus, c.mStatus);
    // A structure comes with a success status and never with an error.
    EXPECT_EQ(result.mStructure != nullptr, NS_SUCCEEDED(c.mStatus));
    EXPECT_EQ(Cached(kBob), c.mCacheAfter);
    if (!mEnvironment->RealService()) {
      EXPECT_EQ(DeletedSince(mark, kBob) > 0, c.mDeleted);
      // Empties the double for the next row. HubAt then enters the hub's address again, which the
      // next Start needs to connect.
      static_cast<ovtest::CacheDouble*>(mEnvironment->HostInfo())->Clear();
      mEnvironment->HubAt(kHub, mHub->Port());
    }
    // Start will overwrite mClient, so TearDown would close only the last row's client.
    client->Close();
  }
}

// Answers for names this client never asked for, or asked for and already
// got, are dropped: nothing cached, nothing deleted, nothing reported.
TEST_F(ResolverClientTest, AnswersNobodyAskedForAreDropped) {
  // Carol has a good entry that the unreadable answer scripted below would delete if the client
  // acted on it.
  Cache(kCarol, "192.0.2.77:7");
  size_t deletions = DeletedMark();
  // Marks the end of the log, so that messages of earlier tests can't satisfy the searches at the
  // end.
  size_t mark = ovtest::ModuleEnvironment::Runtime().LogText().size();
  mHub->Script("{\"before\": [{\"A\": \"RQ\", \"Q\": \"" + kMallory + "\", \"RV\": 0, \"H\": " +
               HisAt("192.0.2.66:6") + "}, {\"A\": \"RQ\", \"Q\": \"" + kCarol +
               "\", \"RV\": 0, \"H\": \"garbage\"}, {\"A\": \"RQ\", \"Q\": \"" + kBob + "\", \"RV\": 0, \"H\": " +
               HisAt("192.0.2.66:6") + "}], \"resolve\": {\"" + kBob + "\": {\"RV\": 0, \"H\": " +
               HisAt("192.0.2.5:5") + "}}}");
  nsCOMPtr<ovIHostInfoResolver> client = Start();
  ASSERT_EQ(client->Query(kBob.c_str()), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return mListener->Queries().size() == 1; }));
  // Bob's first answer is taken; the second "RQ" for bob finds nothing
  // outstanding. Carol's garbage was not used to delete her structure.
  EXPECT_EQ(Cached(kCarol), "192.0.2.77:7");
  mHub->Script("{}");
  // Carol is now asked for in earnest. Packets on one connection arrive in order, so once her
  // answer is reported, bob's late one has been handled too and its log line must be there.
  ASSERT_EQ(client->Query(kCarol.c_str()), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return mListener->Queries().size() == 2; }));
  std::vector<QueryResult> results = mListener->Queries();
  EXPECT_EQ(results[0].mPeer, kBob);
  // The address of the first answer, not of the regular one that followed.
  EXPECT_EQ(GlobalOf(results[0].mStructure), "192.0.2.66:6");
  EXPECT_EQ(results[1].mPeer, kCarol);
  EXPECT_EQ(Cached(kMallory), "");
  std::string log = ovtest::ModuleEnvironment::Runtime().LogSince(mark);
  EXPECT_NE(log.find("Dropping resolver answer for " + kMallory), std::string::npos);
  EXPECT_NE(log.find("Dropping resolver answer for " + kCarol), std::string::npos);
  EXPECT_NE(log.find("Dropping resolver answer for " + kBob), std::string::npos);
  if (!mEnvironment->RealService()) {
    EXPECT_EQ(DeletedSince(deletions, kCarol), 0);
  }
}

// Sends a packet with an unknown "A" and one without "A" ahead of the real answer. Neither may use
// up the open query or close the connection.
TEST_F(ResolverClientTest, UnknownAnswersAreIgnoredAndReadingGoesOn) {
  mHub->Script("{\"before\": [{\"A\": \"XX\", \"Q\": \"" + kBob + "\"}, {\"Q\": \"" + kBob +
               "\"}], \"resolve\": {\"" + kBob + "\": {\"RV\": 0, \"H\": " + HisAt("192.0.2.5:9") + "}}}");
  nsCOMPtr<ovIHostInfoResolver> client = Start();
  ASSERT_EQ(client->Query(kBob.c_str()), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return mListener->Queries().size() == 1; }));
  EXPECT_EQ(GlobalOf(mListener->Queries()[0].mStructure), "192.0.2.5:9");
  EXPECT_EQ(mListener->Closed(), 0);
}

// One answer to an upload, with the status and notify period the listener should get from it.
struct StoreCase {
  const char* mName;
  std::string mAnswer;
  nsresult mStatus;
  // -1 stands for an answer without "T", which keeps it apart from an explicit 0.
  PRInt32 mPeriod;
};

TEST_F(ResolverClientTest, StoreAnswersTable) {
  // Status and period are independent: the row without RV reports an error and still passes on its
  // 5.
  const StoreCase cases[] = {
      {"period kept", "{\"A\": \"RS\", \"RV\": 0}", NS_OK, -1},
      {"new period", "{\"A\": \"RS\", \"RV\": 0, \"T\": 600}", NS_OK, 600},
      {"stop", "{\"A\": \"RS\", \"RV\": 0, \"T\": 0}", NS_OK, 0},
      {"no RV", "{\"A\": \"RS\", \"T\": 5}", OV_ERROR_NETWORK_BAD_HUB_ANSWER, 5},
  };
  // Built directly and not taken from the cache, so the uploaded dictionary holds just the
  // defaults and this version.
  nsCOMPtr<ovHostInfoStructureMutable> me = new ovHostInfoStructureMutable(nullptr, nsCString(kBob.c_str()));
  me->SetVersion(nsCString("0.60rc27"));
  nsCOMPtr<ovIHostInfoStructure> snapshot;
  ASSERT_EQ(me->GetHostInfoStructure(getter_AddRefs(snapshot)), NS_OK);
  nsCOMPtr<ovIHostInfoResolver> client = Start();
  // One client serves all rows, so the uploads add up. Row 0 waits for size 1 and reads index 0,
  // row 1 waits for size 2 and reads index 1, and so on.
  size_t answered = 0;
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.mName);
    mHub->Script("{\"store\": " + c.mAnswer + "}");
    ASSERT_EQ(client->Upload(snapshot), NS_OK);
    ASSERT_TRUE(WaitFor([&] { return mListener->Uploads().size() == answered + 1; }));
    auto [status, period] = mListener->Uploads()[answered++];
    EXPECT_EQ(status, c.mStatus);
    EXPECT_EQ(period, c.mPeriod);
  }
  // The store carried this host's dictionary under "H".
  EXPECT_EQ(mHub->Logged("\"A\": \"S\", \"H\": {\"HttpsTunneling\": 0, \"NATType\": 0, \"Version\": \"0.60rc27\"}").size(),
            4u);
}

TEST_F(ResolverClientTest, StoreAnswerWithoutAnUploadIsDropped) {
  mHub->Script("{\"before\": [{\"A\": \"RS\", \"RV\": 0, \"T\": 1}]}");
  nsCOMPtr<ovIHostInfoResolver> client = Start();
  // The query makes the hub send the scripted "RS" first. Since its own answer follows on the same
  // connection, the client has already read past the "RS" when the result comes.
  ASSERT_EQ(client->Query(kBob.c_str()), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return mListener->Queries().size() == 1; }));
  EXPECT_TRUE(mListener->Uploads().empty());
}

// The first Close reports before it returns, so the count is checked without waiting. Afterwards
// the calls fail as on a client that was never initialised.
TEST_F(ResolverClientTest, CloseReportsOnceAndUninitialises) {
  nsCOMPtr<ovIHostInfoResolver> client = Start();
  ASSERT_EQ(client->Close(), NS_OK);
  EXPECT_EQ(mListener->Closed(), 1);
  EXPECT_EQ(client->Query(kBob.c_str()), NS_ERROR_NOT_INITIALIZED);
  // The null structure doesn't matter here: the closed state is what gets reported.
  EXPECT_EQ(client->Upload(nullptr), NS_ERROR_NOT_INITIALIZED);
  char* domain = nullptr;
  EXPECT_EQ(client->GetDomain(&domain), NS_ERROR_NOT_INITIALIZED);
  // Closing again succeeds but must not reach the listener a second time.
  EXPECT_EQ(client->Close(), NS_OK);
  EXPECT_EQ(mListener->Closed(), 1);
}

// A close that comes from the hub's side must leave the client in the same state as its own Close.
TEST_F(ResolverClientTest, HubClosingOrAnsweringWrongIsAClose) {
  struct Case {
    const char* mName;
    std::string mScript;
    bool mQuery;  // what makes the hub close
  };
  const Case cases[] = {
      {"wrong signature", "{\"server_signature\": {\"resolver\": \"@ovelandi/his-resolver-serveX\"}}", false},
      {"hub closes", "{\"close_after_answer\": true}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    // Each row expects exactly one close, so it can't share a listener with the row before.
    mListener = new ResolverListener();
    mHub->Script(c.mScript);
    nsCOMPtr<ovIHostInfoResolver> client = Start();
    if (c.mQuery) {
      ASSERT_EQ(client->Query(kBob.c_str()), NS_OK);
    }
    // Here the close comes in over the network, so unlike after a direct Close the test has to
    // wait for it.
    ASSERT_TRUE(WaitFor([&] { return mListener->Closed() == 1; }));
    EXPECT_EQ(client->Query(kBob.c_str()), NS_ERROR_NOT_INITIALIZED);
  }
}

// Queries from several threads at once, their answers arriving meanwhile
// on the socket thread, and a Close racing the last of them: every name is
// answered at most once, only names asked are answered, and the close is
// reported once.
TEST_F(ResolverClientTest, QueriesFromManyThreadsRaceAnswersAndClose) {
  // Four threads with 60 names make 240 different queries in a round.
  const int kThreads = 4;
  const int kEach = 60;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    mListener = new ResolverListener();
    nsCOMPtr<ovIHostInfoResolver> client = Start();
    // Counts only the queries the client accepted; in the last round some are refused after the
    // close.
    std::atomic<int> sent{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is copied because the loop variable changes while the thread runs. The
      // rest is taken by reference, which holds because the threads are joined within the same
      // round.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          std::string name = "r" + std::to_string(round) + "t" + std::to_string(t) + "n" + std::to_string(i) + "@" +
                             OV_USERS_DOMAIN;
          if (NS_SUCCEEDED(client->Query(name.c_str()))) ++sent;
          // The last round closes while queries still go out.
          if (round == 2 && t == 0 && i == kEach / 2) client->Close();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    // Rounds 0 and 1 wait for all 240 answers and close afterwards. In round 2, thread 0 closes
    // after its 31st query, when i is 30, so neither a full count nor full answers can be
    // expected.
    if (round < 2) {
      ASSERT_TRUE(WaitFor([&] { return int(mListener->Queries().size()) == kThreads * kEach; }));
      EXPECT_EQ(sent.load(), kThreads * kEach);
      client->Close();
    }
    EXPECT_EQ(mListener->Closed(), 1);
    std::vector<QueryResult> results = mListener->Queries();
    std::set<std::string> names;
    for (const QueryResult& result : results) {
      // insert reports false for a name already in the set, which would mean a second answer to
      // one query.
      EXPECT_TRUE(names.insert(result.mPeer).second) << result.mPeer;
      // rfind from position 0 tests the beginning of the name only. In round 1 a result such as
      // "r1t3n7@..." passes, while one from round 0 would not.
      EXPECT_EQ(result.mPeer.rfind("r" + std::to_string(round) + "t", 0), 0u) << result.mPeer;
    }
    // Fewer answers than accepted queries are fine, because the close may overtake some of them.
    EXPECT_LE(int(results.size()), sent.load());
    EXPECT_EQ(client->Query(kBob.c_str()), NS_ERROR_NOT_INITIALIZED);
    mClient = nullptr;
  }
}

// Covers the client's states around Init: unusable before it, refused without a listener, and good
// for one success only.
TEST_F(ResolverClientTest, InitChecks) {
  std::string contract = std::string(OV_HOSTINFORESOLVER_CONTRACTID_PREFIX) + OV_USERS_DOMAIN;
  nsCOMPtr<ovIHostInfoResolver> client = do_CreateInstance(contract.c_str());
  ASSERT_TRUE(client);
  char* domain = nullptr;
  EXPECT_EQ(client->GetDomain(&domain), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(client->Query(kBob.c_str()), NS_ERROR_NOT_INITIALIZED);
  // The refused Init must leave the client untouched, or the next call couldn't return NS_OK.
  EXPECT_EQ(client->Init(kHub, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(client->Init(kHub, mListener), NS_OK);
  EXPECT_EQ(client->Init(kHub, mListener), NS_ERROR_ALREADY_INITIALIZED);
  // This client bypasses Start, so the test itself waits for the connection before closing, and
  // closes it because TearDown doesn't know of it.
  EXPECT_TRUE(mHub->WaitLogged("\"signature\": \"@ovelandi/his-resolver-client\""));
  client->Close();
}

}  // namespace
