// The host information service over scripted resolvers that this test
// registers under "@ovelandi/network/host-resolver-client;1?domain=<kind>.test"
// (silent, answering, failing, closing, refusing), a real network context
// for the socket thread's queue and the timer with a shifted interval clock
// for the 30 s, 900000 ms and 3 h timers.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RuntimeTestSupport.h"
#include "core/src/ovIntervalClock.h"
#include "core/static/ovInstanceHelpers.h"
#include "network/context/src/ovNetworkContext.h"
#include "network/core/src/ovHostInfoService.h"
#include "network/core/src/ovHostInfoStructureMutable.h"
#include "nsIComponentRegistrar.h"
#include "nsIEventQueueService.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovCoreErrors.h"
#include "ovDeploymentSettings.h"
#include "ovIIPAddress.h"
#include "ovIPeerIdentification.h"
#include "ovITimer.h"
#include "ovIUserCredentials.h"
#include "ovIVersion.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"

// Drives the host information service from both ends: callers ask it for names, and the tests play
// the hub by reporting through the listener the service gave each scripted resolver in Init.
// Resolver calls and answers go as text into one ordered log, gEvents, while the callers' full
// answers go into a list of their own; both are shared between threads and locked. SetUp makes a
// fresh context and service and clears that state, Init comes before resolvers are registered, and
// TearDown shuts the service down before its context. Time passes only as far as Advance moves the
// clock beyond real time.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::WaitFor;

// Credentials returns the same id from GetUserId, so a structure made under this name counts as
// the user's own and may be uploaded.
const char kMe[] = "me@" OV_USERS_DOMAIN;

// The full id that the service makes of a short name. Asking for "bob" or for User("bob") reaches
// the same entry, but reports, deletions and invalidations are matched against the full id only.
std::string User(const std::string& aName) { return aName + "@" + OV_USERS_DOMAIN; }

// ---- the shifted interval clock ----

std::atomic<PRIntervalTime> gShift{0};
// Interval times are unsigned and wrap around, so only the difference of two readings has a
// meaning. Adding the shift keeps such differences right even where the sum overflows.
PRIntervalTime ShiftedNow() { return PR_IntervalNow() + gShift.load(); }

// Moves the clock on and wakes the timer thread, whose sleep was planned
// on the old time: a short entry planned before the shift becomes the
// first one, and when it fires every entry overdue by the shift follows.
class Kick final : public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnTimer(const char*, nsISupports*) override {
    mFired = true;
    return NS_OK;
  }
  // Set by the thread that serves gKickQueue and polled by the test's thread, hence atomic.
  std::atomic<bool> mFired{false};

 private:
  ~Kick() = default;
};
NS_IMPL_ISUPPORTS(Kick, ovITimerCallback)

nsCOMPtr<nsIEventQueue> gKickQueue;

// Moves time by the shift plus the roughly 200 ms of real time that the kick needs. It needs
// gKickQueue, so it works only between SetUp and TearDown. Callers pass one millisecond more than
// a limit, such as 30001 for 30 s, to be past it and not just on it.
void Advance(PRUint32 aMilliseconds) {
  nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID);
  ASSERT_TRUE(timer);
  nsCOMPtr<Kick> kick = new Kick();
  ASSERT_EQ(timer->ScheduleOnTimer(200, gKickQueue, kick, nullptr), NS_OK);
  gShift.fetch_add(PR_MillisecondsToInterval(aMilliseconds));
  // Only the kick is known to have run when this returns. Timers made overdue by the shift come
  // after it, so a test has to wait for their effects itself.
  ASSERT_TRUE(WaitFor([&] { return kick->mFired.load(); }));
}

// ---- what happened, in order ----

std::mutex gMutex;
std::vector<std::string> gEvents;
void Event(const std::string& aEvent) {
  std::lock_guard<std::mutex> guard(gMutex);
  gEvents.push_back(aEvent);
}
std::vector<std::string> Events(const std::string& aPrefix = "") {
  std::lock_guard<std::mutex> guard(gMutex);
  std::vector<std::string> found;
  for (const std::string& e : gEvents)
    if (e.rfind(aPrefix, 0) == 0) found.push_back(e);
  return found;
}
// Compares whole entries, so "answer n6 again" does not pass for "answer n6".
bool HasEvent(const std::string& aEvent) {
  auto all = Events();
  return std::find(all.begin(), all.end(), aEvent) != all.end();
}

// ---- scripted resolvers ----

class TestResolver final : public ovIHostInfoResolver {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHOSTINFORESOLVER
  explicit TestResolver(const std::string& aKind) : mKind(aKind) {}
  // Hands out an owning reference taken under the lock. The caller can go on using the listener
  // even if the resolver is closed meanwhile and drops its own reference. Null before Init and
  // after closing.
  nsCOMPtr<ovIHostInfoResolverListener> Listener() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mListener;
  }
  std::string Name() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mName;
  }

 private:
  ~TestResolver() = default;
  std::string mKind;
  // Held only to read or change the two members below, and released before the listener is called:
  // the service may call back into GetDomain or Close, which take this lock again, and a
  // std::mutex cannot be locked twice by one thread.
  std::mutex mMutex;
  std::string mName;
  nsCOMPtr<ovIHostInfoResolverListener> mListener;
};
NS_IMPL_ISUPPORTS(TestResolver, ovIHostInfoResolver)

std::vector<nsCOMPtr<TestResolver>> gResolvers;  // under gMutex

NS_IMETHODIMP TestResolver::GetDomain(char** aDomain) {
  // As the real client: once closed it no longer tells its name.
  if (!Listener()) return NS_ERROR_NOT_INITIALIZED;
  // The whole resolver name is returned, not just the part behind the "@". The copy takes one byte
  // more than the length for the terminating zero and comes from nsMemory, as the receiver of an
  // XPCOM string out parameter has to free it.
  std::string name = Name();
  *aDomain = static_cast<char*>(nsMemory::Clone(name.c_str(), name.size() + 1));
  return NS_OK;
}
NS_IMETHODIMP TestResolver::Init(const char* aName, ovIHostInfoResolverListener* aListener) {
  {
    // The block ends before Event takes gMutex. ResolverNamed locks gMutex first and then this
    // mutex through Name, so holding them here in the opposite order could deadlock two threads.
    std::lock_guard<std::mutex> guard(mMutex);
    mName = aName;
    mListener = aListener;
  }
  Event(std::string(aName) + " Init");
  return NS_OK;
}
// Logs the query before the kind decides what becomes of it, so refused and failed queries show up
// in the event list too. The kinds "silent" and "answer" behave the same here: neither reports
// anything, and a test answers by calling Resolve.
NS_IMETHODIMP TestResolver::Query(const char* aPeer) {
  Event(Name() + " Query " + aPeer);
  // The call itself fails and the listener hears nothing, whereas "fail" accepts the query and
  // reports the error through the listener. The service has to move on to the next resolver in
  // both cases.
  if (mKind == "refuse") return NS_ERROR_FAILURE;
  nsCOMPtr<ovIHostInfoResolverListener> listener = Listener();
  // Reported inside the call, as a client on the socket thread may.
  if (mKind == "fail") listener->OnQueryResult(aPeer, OV_ERROR_NETWORK_BAD_HUB_ANSWER, nullptr);
  if (mKind == "close") {
    {
      std::lock_guard<std::mutex> guard(mMutex);
      // Cleared before the report, so that GetDomain already fails when the service hears of the
      // closing. The local reference taken above keeps the listener usable for that last call.
      mListener = nullptr;
    }
    listener->OnResolverClosed(this);
  }
  return NS_OK;
}
// Only records whose structure was sent. The upload stays open until a test calls OnUploadResult
// on the listener or the service gives up waiting.
NS_IMETHODIMP TestResolver::Upload(ovIHostInfoStructure* aStructure) {
  nsCString id;
  aStructure->GetPeerId(id);
  Event(Name() + " Upload " + id.get());
  return NS_OK;
}
NS_IMETHODIMP TestResolver::Close() {
  Event(Name() + " Close");
  nsCOMPtr<ovIHostInfoResolverListener> listener;
  {
    std::lock_guard<std::mutex> guard(mMutex);
    // Swapping takes the listener out under the lock, so the closing is reported at most once: a
    // second Close, or a Close after a query of kind "close", is logged but finds null here.
    listener.swap(mListener);
  }
  if (listener) listener->OnResolverClosed(this);
  return NS_OK;
}

// Makes the resolvers of one kind when the service creates one by contract id. Each is also kept
// in gResolvers, so that a test can find it by name later and report as its hub.
class ResolverFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  explicit ResolverFactory(const std::string& aKind) : mKind(aKind) {}
  NS_IMETHOD CreateInstance(nsISupports*, REFNSIID aIID, void** aResult) override {
    nsCOMPtr<TestResolver> resolver = new TestResolver(mKind);
    {
      std::lock_guard<std::mutex> guard(gMutex);
      gResolvers.push_back(resolver);
    }
    // QueryInterface adds the reference that the service receives. The local one goes away on
    // return, and the one in gResolvers keeps the object alive after the service has let it go.
    return resolver->QueryInterface(aIID, aResult);
  }
  NS_IMETHOD LockFactory(PRBool) override { return NS_OK; }

 private:
  ~ResolverFactory() = default;
  std::string mKind;
};
NS_IMPL_ISUPPORTS(ResolverFactory, nsIFactory)

// The resolver (named by its resolver name) that was created last.
nsCOMPtr<TestResolver> ResolverNamed(const std::string& aName) {
  // Closed resolvers stay in the list, so a name can occur twice once the service has made its
  // resolver again; the search therefore starts at the newest. A resolver has an empty name until
  // Init, and the result is null if no resolver was initialised with this name.
  std::lock_guard<std::mutex> guard(gMutex);
  for (auto it = gResolvers.rbegin(); it != gResolvers.rend(); ++it)
    if ((*it)->Name() == aName) return *it;
  return nullptr;
}

// ---- the user's credentials ----

class Credentials final : public ovIUserCredentials {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(const nsACString&, const nsACString&) override { return NS_OK; }
  // Together with GetDomain this has to give the id from GetUserId: "me", an "@" and
  // OV_USERS_DOMAIN make up kMe. If one of the three is changed alone, the user's own structure no
  // longer matches.
  NS_IMETHOD GetUserName(nsACString& aName) override {
    aName.AssignLiteral("me");
    return NS_OK;
  }
  NS_IMETHOD SetUserName(const nsACString&) override { return NS_OK; }
  // An error and not NS_OK, because the out pointer is left unwritten and must not be read by the
  // caller.
  NS_IMETHOD GetPassword(char**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetPassword(const char*) override { return NS_OK; }
  NS_IMETHOD GetNickname(nsACString&) override { return NS_OK; }
  NS_IMETHOD GetDomain(nsACString& aDomain) override {
    aDomain.AssignLiteral(OV_USERS_DOMAIN);
    return NS_OK;
  }
  NS_IMETHOD GetAltName(nsACString&) override { return NS_OK; }
  NS_IMETHOD GetUserId(nsACString& aUserId) override {
    aUserId.Assign(kMe);
    return NS_OK;
  }
  NS_IMETHOD HashPassword() override { return NS_OK; }

 private:
  ~Credentials() = default;
};
NS_IMPL_ISUPPORTS(Credentials, ovIUserCredentials)

// ---- callers ----

struct Answer {
  std::string tag;
  std::string operation;
  nsresult status;
  // Null when the answer carried no result, as for a query that no resolver could answer.
  nsCOMPtr<ovIHostInfoStructure> structure;
  std::thread::id thread;
};

// Records each answer under its tag in a list shared by all callers, and counts its own calls. The
// count lets a test tell "told once" from "told twice" and from "never told", even where several
// callers use the same tag.
class Caller final : public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  explicit Caller(const std::string& aTag) : mTag(aTag) {}
  NS_IMETHOD OnAsyncResult(nsISupports* aResult, nsISupports*, const char* aOperation, nsresult aStatus) override {
    Answer answer{mTag, aOperation, aStatus, do_QueryInterface(aResult), std::this_thread::get_id()};
    {
      // The answer is stored before the event is logged and before the count goes up. Tests wait
      // for one of those two signals and then read AnswerOf at once, so a different order would
      // let them look too early.
      std::lock_guard<std::mutex> guard(sMutex);
      sAnswers.push_back(answer);
    }
    Event("answer " + mTag);
    ++mCalls;
    // Runs last and with no lock held, so it may call the service or ask for the recorded answers.
    if (mThen) mThen();
    return NS_OK;
  }
  static std::vector<Answer> Answers() {
    std::lock_guard<std::mutex> guard(sMutex);
    return sAnswers;
  }
  // The list is static and outlives each test. Without clearing it in SetUp, AnswerOf could return
  // an earlier test's answer for a tag that is used again, such as "bob".
  static void Clear() {
    std::lock_guard<std::mutex> guard(sMutex);
    sAnswers.clear();
  }
  std::atomic<int> mCalls{0};
  // Not protected by a lock: set it before the caller is passed to the service, as the answer can
  // arrive on another thread or inside the asking call.
  std::function<void()> mThen;

 private:
  ~Caller() = default;
  std::string mTag;
  static inline std::mutex sMutex;
  static inline std::vector<Answer> sAnswers;
};
NS_IMPL_ISUPPORTS(Caller, ovIOperationListener)

Answer AnswerOf(const std::string& aTag) {
  // Takes the first answer with this tag. If there is none, the result has an empty tag,
  // NS_ERROR_UNEXPECTED and no structure, so a test that compares the status with another code
  // fails there instead of reading a missing element.
  for (const Answer& a : Caller::Answers())
    if (a.tag == aTag) return a;
  return Answer{"", "", NS_ERROR_UNEXPECTED, nullptr, {}};
}

// Only the last byte differs between the class ids, so the index has to stay below 256 for them to
// be distinct.
nsCID TestCID(int aIndex) { return {0x7e57c1d0, 0x0017, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, PRUint8(aIndex)}}; }

// The mark is a length of the log text taken earlier with LogMark. Whatever was logged before it,
// by this test or a former one, is left out.
std::vector<std::string> LoggedSince(size_t aMark) {
  return ovtest::LoggedTexts(ovtest::ModuleEnvironment::Runtime().LogSince(aMark), "hostresolving");
}
size_t LogMark() { return ovtest::ModuleEnvironment::Runtime().LogText().size(); }
// Warnings and errors carry a "@WARN: " or "@ERROR: " mark before the text.
bool Logged(size_t aMark, const std::string& aText) {
  for (const std::string& text : LoggedSince(aMark)) {
    if (text == aText) return true;
    // In "@WARN: Already notifying" the first ": " is at 5, so the text starts at 7. The cut is
    // made only for entries with a leading "@", so that a plain text with a colon of its own is
    // compared whole.
    size_t mark = text.find(": ");
    if (!text.empty() && text[0] == '@' && mark != std::string::npos && text.substr(mark + 2) == aText) return true;
  }
  return false;
}

// SetUp and TearDown are complete in themselves: a test may call TearDown and then SetUp to get a
// new service in between, as long as the calls stay paired for the framework's own TearDown at the
// end.
class HostInfoServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Once per process, also under --gtest_repeat.
    static bool sRegistered = false;
    if (sRegistered) return;
    sRegistered = true;
    nsCOMPtr<nsIComponentRegistrar> registrar;
    NS_GetComponentRegistrar(getter_AddRefs(registrar));
    int i = 0;
    for (const char* kind : {"silent", "answer", "fail", "close", "refuse"}) {
      std::string contract = std::string(OV_HOSTINFORESOLVER_CONTRACTID_PREFIX) + kind + ".test";
      nsCOMPtr<nsIFactory> factory = new ResolverFactory(kind);
      ASSERT_EQ(registrar->RegisterFactory(TestCID(i++), kind, contract.c_str(), factory), NS_OK);
    }
    ASSERT_NO_FATAL_FAILURE(ovtest::RegisterServiceDouble(OV_USERCREDENTIALS_CONTRACTID, new Credentials()));
  }
  void SetUp() override {
    {
      std::lock_guard<std::mutex> guard(gMutex);
      gEvents.clear();
      gResolvers.clear();
    }
    Caller::Clear();
    gShift.store(0);
    // Installed before the context and the service are made, so that no period is started on one
    // clock and checked on another. The former source is kept for TearDown.
    mPreviousClock = ovIntervalClock::SetSource(&ShiftedNow);
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(mMain));
    // The thread that runs the tests may not have an event queue yet. It is created on the first
    // run and found again by later ones; the null resolver's answer is received by pumping it.
    if (!mMain) {
      queues->CreateThreadEventQueue();
      queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(mMain));
    }
    mContext = new ovNetworkContext();
    ASSERT_EQ(mContext->Init(nullptr, 36000), NS_OK);
    ASSERT_EQ(mContext->GetEventQueue(getter_AddRefs(mSocketQueue)), NS_OK);
    // The kick runs on the socket thread's queue, so Advance returns only once that thread has
    // worked through what was queued before the kick.
    gKickQueue = mSocketQueue;
    mService = new ovHostInfoService();
  }
  void TearDown() override {
    // The service goes first, while the context and its socket queue still exist for closing
    // resolvers and timers. The clock is put back only after both have ended. A test may have shut
    // the service down already, as a second Shutdown also succeeds.
    mService->Shutdown();
    mContext->Close();
    ovIntervalClock::SetSource(mPreviousClock);
    gKickQueue = nullptr;
    std::lock_guard<std::mutex> guard(gMutex);
    gResolvers.clear();
  }
  void Start(std::initializer_list<const char*> aResolvers, bool aCleanup = false) {
    // Init has to come before the resolvers are registered. With aCleanup the service also runs
    // its 3 hour cleanup of the cache. The order of the names is the order in which resolvers are
    // tried.
    ASSERT_EQ(mService->Init(mContext, aCleanup), NS_OK);
    for (const char* name : aResolvers) ASSERT_EQ(mService->RegisterResolver(name), NS_OK);
  }
  // Returns the caller also when the call is refused, so that a test can show that a refused
  // caller was not called back. An answer from the cache has already arrived when this returns.
  nsCOMPtr<Caller> Ask(const std::string& aPeer, const std::string& aTag, nsresult aExpected = NS_OK) {
    nsCOMPtr<Caller> caller = new Caller(aTag);
    EXPECT_EQ(mService->GetHostInfoStructure(aPeer.c_str(), caller), aExpected) << aPeer;
    return caller;
  }
  // What a resolver client does with a hub's answer: the cached structure
  // gets the address, then the snapshot is reported.
  void Resolve(const std::string& aResolver, const std::string& aPeer, const char* aAddress) {
    // Filled inside the block, whose end lets the editing view go. No editor of the structure is
    // then open while the listener below hands the snapshot to the callers.
    nsCOMPtr<ovIHostInfoStructure> snapshot;
    {
      nsCOMPtr<ovIHostInfoStructureMutable> view;
      ASSERT_EQ(mService->EditHostInfoStructure(aPeer.c_str(), getter_AddRefs(view)), NS_OK);
      nsCOMPtr<ovIIPAddress> address;
      ASSERT_EQ(OV_CreateIPAddressFromString(nsCString(aAddress), PR_TRUE, getter_AddRefs(address)), NS_OK);
      ASSERT_EQ(view->SetGlobalAddress(address), NS_OK);
      ASSERT_EQ(view->GetHostInfoStructure(getter_AddRefs(snapshot)), NS_OK);
    }
    // The service makes a resolver only when it needs one, so a query or an upload has to have
    // gone to this name first. Once the resolver is closed its listener is null and the check
    // below fails.
    nsCOMPtr<TestResolver> resolver = ResolverNamed(aResolver);
    ASSERT_TRUE(resolver) << aResolver;
    nsCOMPtr<ovIHostInfoResolverListener> listener = resolver->Listener();
    ASSERT_TRUE(listener);
    // The waiting callers are answered inside this call, on the test's thread. Tests can therefore
    // check mCalls right after Resolve without waiting.
    EXPECT_EQ(listener->OnQueryResult(aPeer.c_str(), NS_OK, snapshot), NS_OK);
  }
  // Makes a cached structure resolved (or persistent) without a resolver.
  void Cache(const std::string& aPeer, bool aPersistent) {
    nsCOMPtr<ovIHostInfoStructureMutable> view;
    // Editing puts a missing name into the cache, but a user's entry stays unresolved until the
    // address is set below. Only then does a question for it get its answer from the cache.
    ASSERT_EQ(mService->EditHostInfoStructure(aPeer.c_str(), getter_AddRefs(view)), NS_OK);
    nsCOMPtr<ovIIPAddress> address;
    ASSERT_EQ(OV_CreateIPAddressFromString(nsCString("127.0.0.1:36001"), PR_TRUE, getter_AddRefs(address)), NS_OK);
    ASSERT_EQ(view->SetGlobalAddress(address), NS_OK);
    // A persistent entry refuses both invalidation and deletion.
    ASSERT_EQ(view->SetPersistent(aPersistent), NS_OK);
  }

  ovIntervalClock::Source mPreviousClock = nullptr;
  nsCOMPtr<nsIEventQueue> mMain;
  nsCOMPtr<nsIEventQueue> mSocketQueue;
  nsCOMPtr<ovNetworkContext> mContext;
  nsCOMPtr<ovHostInfoService> mService;
};

// ---- tests ----

TEST_F(HostInfoServiceTest, ArgumentsAndRegistrations) {
  // The refused Init leaves the service unused, so Start can still initialise the same object.
  EXPECT_EQ(mService->Init(nullptr, PR_FALSE), NS_ERROR_INVALID_ARG);
  Start({"r1@answer.test"});
  nsCOMPtr<ovIHostInfoStructure> structure;
  nsCOMPtr<ovIHostInfoStructureMutable> view;
  PRInt32 period = 0;
  struct Case {
    const char* what;
    nsresult got;
    nsresult expected;
  };
  // The calls run while the table is being filled, in the order written, and the loop below only
  // compares the results. Hence the period has been fetched by the time it is checked after the
  // loop.
  const Case cases[] = {
      {"null listener", mService->GetHostInfoStructure("bob", nullptr), NS_ERROR_INVALID_ARG},
      {"null cached out", mService->GetCachedHostInfoStructure("bob", nullptr), NS_ERROR_INVALID_ARG},
      {"uncached", mService->GetCachedHostInfoStructure("bob", getter_AddRefs(structure)), NS_ERROR_NOT_AVAILABLE},
      {"null period", mService->GetNotifyPeriod(nullptr), NS_ERROR_INVALID_ARG},
      {"period", mService->GetNotifyPeriod(&period), NS_OK},
      {"null edit out", mService->EditHostInfoStructure("bob", nullptr), NS_ERROR_INVALID_ARG},
      {"foreign domain", mService->EditHostInfoStructure("x@example.com", getter_AddRefs(view)),
       NS_ERROR_UNEXPECTED},
      {"foreign domain, uncached", mService->CreateHostInfoStructure("x@example.com", getter_AddRefs(view)),
       NS_ERROR_UNEXPECTED},
      {"registered twice", mService->RegisterResolver("r1@answer.test"), OV_ERROR_ALREADY_REGISTERED},
      {"unregister unknown", mService->UnregisterResolver("r9@answer.test"), NS_ERROR_NOT_AVAILABLE},
      {"upload null", mService->UploadHostInfoStructure(nullptr, nsCOMPtr<Caller>(new Caller("u"))), NS_ERROR_INVALID_ARG},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  // The period that holds before a hub has reported another one or SetNotifyPeriod was called.
  EXPECT_EQ(period, 3600);
  EXPECT_EQ(mService->UnregisterResolver("r1@answer.test"), NS_OK);
  // No resolver left: a query cannot start, and the listener hears nothing.
  nsCOMPtr<Caller> caller = Ask("bob", "bob", NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(caller->mCalls.load(), 0);
}

// Names are completed with the user's domain; the domain decides what an
// uncached name's structure holds.
TEST_F(HostInfoServiceTest, NamesAndTheDomainTable) {
  Start({});
  struct Case {
    const char* name;
    const char* fullId;
    bool unresolved;
    bool identified;  // has a peer identification
    bool addressHost;
  };
  // Names in the users, hubs and operator domains need a resolver, so they start unresolved and
  // carry a peer identification. Names under "internet" and "proxy" contain their address, so they
  // are resolved from the start and identify no peer.
  const Case cases[] = {
      {"bob", "bob@" OV_USERS_DOMAIN, true, true, false},
      {"carol@" OV_USERS_DOMAIN, "carol@" OV_USERS_DOMAIN, true, true, false},
      {"hub7@" OV_HUBS_DOMAIN, "hub7@" OV_HUBS_DOMAIN, true, true, false},
      {"op@" OV_OPERATOR_DOMAIN, "op@" OV_OPERATOR_DOMAIN, true, true, false},
      {"10.1.2.3:4000@internet", "10.1.2.3:4000@internet", false, false, true},
      {"10.1.2.4:4000@proxy", "10.1.2.4:4000@proxy", false, false, true},
  };
  for (const Case& c : cases) {
    {
      // The view is released at the end of the block, before the entry is read back. It is the
      // editing that created the entry, as no resolver is registered here.
      nsCOMPtr<ovIHostInfoStructureMutable> view;
      ASSERT_EQ(mService->EditHostInfoStructure(c.name, getter_AddRefs(view)), NS_OK) << c.name;
    }
    EXPECT_TRUE(mService->IsCachedForTesting(nsCString(c.fullId))) << c.name;
    nsCOMPtr<ovIHostInfoStructure> s;
    ASSERT_EQ(mService->GetCachedHostInfoStructure(c.name, getter_AddRefs(s)), NS_OK) << c.name;
    nsCString id;
    s->GetPeerId(id);
    EXPECT_STREQ(id.get(), c.fullId);
    PRBool unresolved = PR_FALSE, addressHost = PR_FALSE;
    s->GetUnresolved(&unresolved);
    s->GetAddressHost(&addressHost);
    EXPECT_EQ(bool(unresolved), c.unresolved) << c.name;
    EXPECT_EQ(bool(addressHost), c.addressHost) << c.name;
    nsCOMPtr<ovIPeerIdentification> identification;
    s->GetPeerIdentification(getter_AddRefs(identification));
    EXPECT_EQ(bool(identification), c.identified) << c.name;
  }
  // CreateHostInfoStructure leaves the cache alone.
  nsCOMPtr<ovIHostInfoStructureMutable> view;
  ASSERT_EQ(mService->CreateHostInfoStructure("dave", getter_AddRefs(view)), NS_OK);
  view = nullptr;
  EXPECT_FALSE(mService->IsCachedForTesting(nsCString(User("dave").c_str())));
}

TEST_F(HostInfoServiceTest, AddressNamesResolveWithoutAQuery) {
  Start({"r1@answer.test"});
  struct Case {
    const char* name;
    const char* address;
  };
  const Case cases[] = {{"127.0.0.1:36000@internet", "127.0.0.1:36000"}, {"10.0.0.9:80@proxy", "10.0.0.9:80"}};
  for (const Case& c : cases) {
    nsCOMPtr<Caller> caller = Ask(c.name, c.name);
    // Inside the call, from the cache's new entry.
    ASSERT_EQ(caller->mCalls.load(), 1) << c.name;
    Answer answer = AnswerOf(c.name);
    EXPECT_EQ(answer.status, NS_OK);
    EXPECT_EQ(answer.operation, "ovIHostInfoService.getHostInfoStructure");
    ASSERT_TRUE(answer.structure);
    struct Address {
      nsresult (ovIHostInfoStructure::*get)(ovIIPAddress**);
      PRBool accessible;
    };
    // The address in the name fills all four fields with the same text; only the global pair is
    // marked as accessible.
    const Address addresses[] = {{&ovIHostInfoStructure::GetGlobalAddress, PR_TRUE},
                                 {&ovIHostInfoStructure::GetGlobalUDPAddress, PR_TRUE},
                                 {&ovIHostInfoStructure::GetLocalAddress, PR_FALSE},
                                 {&ovIHostInfoStructure::GetLocalUDPAddress, PR_FALSE}};
    for (const Address& a : addresses) {
      nsCOMPtr<ovIIPAddress> address;
      ASSERT_EQ((answer.structure.get()->*a.get)(getter_AddRefs(address)), NS_OK) << c.name;
      nsCString text;
      address->ToString(text);
      EXPECT_STREQ(text.get(), c.address);
      // Starts with the opposite of the expected value, so a getter that leaves the variable
      // untouched is noticed.
      PRBool accessible = !a.accessible;
      address->GetAccessible(&accessible);
      EXPECT_EQ(accessible, a.accessible) << c.name;
    }
    PRBool server = PR_FALSE, addressHost = PR_FALSE;
    answer.structure->GetServerHost(&server);
    answer.structure->GetAddressHost(&addressHost);
    EXPECT_TRUE(server && addressHost) << c.name;
    nsCOMPtr<ovIPeerIdentification> identification;
    answer.structure->GetPeerIdentification(getter_AddRefs(identification));
    EXPECT_FALSE(identification);
  }
  // Matches from the start of an entry, so this finds queries to a resolver that has no name yet;
  // the next line covers the registered one.
  EXPECT_TRUE(Events(" Query").empty());
  EXPECT_TRUE(Events("r1@answer.test Query").empty());
}

TEST_F(HostInfoServiceTest, CachedAnswersAtOnceFreshWithTheirOwnCode) {
  Start({"r1@answer.test"});
  Cache(User("known"), false);
  nsCOMPtr<Caller> cached = Ask("known", "known");
  ASSERT_EQ(cached->mCalls.load(), 1);
  EXPECT_EQ(AnswerOf("known").status, NS_OK);

  nsCOMPtr<Caller> fresh = Ask("new", "new");
  EXPECT_EQ(fresh->mCalls.load(), 0);
  EXPECT_EQ(Events("r1@answer.test Query"), std::vector<std::string>{"r1@answer.test Query " + User("new")});
  size_t mark = LogMark();
  Resolve("r1@answer.test", User("new"), "10.0.0.5:36000");
  ASSERT_EQ(fresh->mCalls.load(), 1);
  Answer answer = AnswerOf("new");
  EXPECT_EQ(answer.status, OV_SUCCESS_NETWORK_FRESHLY_RESOLVED);
  ASSERT_TRUE(answer.structure);
  nsCOMPtr<ovIIPAddress> address;
  ASSERT_EQ(answer.structure->GetGlobalAddress(getter_AddRefs(address)), NS_OK);
  EXPECT_TRUE(Logged(mark, "Network information resolved for " + User("new") + " with result 0x0668000d"));
  // Now from the cache.
  nsCOMPtr<Caller> again = Ask("new", "again");
  EXPECT_EQ(again->mCalls.load(), 1);
  EXPECT_EQ(AnswerOf("again").status, NS_OK);
  // The resolver stays open while it is used, and is closed 30 s after
  // its last use.
  EXPECT_FALSE(HasEvent("r1@answer.test Close"));
  // Just past the 30 s, counted from the resolver's last use. The cached answer to the second
  // question for "new" did not involve the resolver.
  Advance(30001);
  ASSERT_TRUE(WaitFor([&] { return HasEvent("r1@answer.test Close"); }));
  // A report for a name nobody asked for is refused.
  EXPECT_EQ(mService->OnQueryResult(User("nobody").c_str(), NS_OK, nullptr), NS_ERROR_NOT_AVAILABLE);
}

TEST_F(HostInfoServiceTest, SixNamesFiveSentTheSixthWhenOneEnds) {
  Start({"r1@answer.test"});
  size_t mark = LogMark();
  std::vector<nsCOMPtr<Caller>> callers;
  for (const char* name : {"n1", "n2", "n3", "n4", "n5", "n6"}) callers.push_back(Ask(name, name));
  // Five queries run at a time, so n1 to n5 go out at once and n6 is left out of the expected list
  // until n3 has been answered.
  std::vector<std::string> sent;
  for (const char* name : {"n1", "n2", "n3", "n4", "n5"}) sent.push_back("r1@answer.test Query " + User(name));
  EXPECT_EQ(Events("r1@answer.test Query"), sent);
  EXPECT_TRUE(Logged(mark, "Too many HIS queries in progress - queueing query " + User("n6")));
  // A seventh caller for the waiting name joins it.
  nsCOMPtr<Caller> joined = Ask("n6", "n6 again");
  Resolve("r1@answer.test", User("n3"), "10.0.0.3:1");
  sent.push_back("r1@answer.test Query " + User("n6"));
  EXPECT_EQ(Events("r1@answer.test Query"), sent);
  EXPECT_TRUE(Logged(mark, "HIS query " + User("n6") + " removed from queue and started resolving"));
  Resolve("r1@answer.test", User("n6"), "10.0.0.6:1");
  // Ending n3 starts n6, and both callers of n6 are answered in the order they asked. The callers
  // of n1, n2, n4 and n5 are still waiting here and are told only by the Shutdown in TearDown.
  EXPECT_EQ(Events("answer "), (std::vector<std::string>{"answer n3", "answer n6", "answer n6 again"}));
  EXPECT_EQ(AnswerOf("n6 again").status, OV_SUCCESS_NETWORK_FRESHLY_RESOLVED);
}

// Past the running queries and the waiting ones a new name is refused at
// once, while callers of a name already asked for still join it; once a
// query ends, a new name waits again.
TEST_F(HostInfoServiceTest, NamesBeyondTheWaitingQueriesAreRefusedAtOnce) {
  Start({"r1@answer.test"});
  size_t mark = LogMark();
  std::vector<nsCOMPtr<Caller>> callers;
  // The number of different names the service holds at once. The first kMaxRunningQueries of them
  // are sent, the rest wait, and the name with index kTaken - 1 takes the last waiting place.
  const size_t kTaken = ovHostInfoService::kMaxRunningQueries + ovHostInfoService::kMaxWaitingQueries;
  for (size_t i = 0; i < kTaken; ++i) callers.push_back(Ask("w" + std::to_string(i), "w" + std::to_string(i)));
  nsCOMPtr<Caller> refused = Ask("over", "over", OV_ERROR_NETWORK_RESOLVER_NOT_RESOLVED);
  EXPECT_TRUE(Logged(mark, "Too many HIS queries waiting - refusing query " + User("over")));
  const std::string last = "w" + std::to_string(kTaken - 1);
  nsCOMPtr<Caller> joined = Ask(last, last + " again");
  EXPECT_EQ(Events("r1@answer.test Query").size(), ovHostInfoService::kMaxRunningQueries);
  // The end of w0 lets a waiting query start, which frees one waiting place. That is why the same
  // name "over" is accepted now.
  Resolve("r1@answer.test", User("w0"), "10.0.0.1:1");
  nsCOMPtr<Caller> later = Ask("over", "over later");
  EXPECT_EQ(refused->mCalls.load(), 0) << "a refused caller hears it from the call only";
  EXPECT_EQ(Events("answer "), (std::vector<std::string>{"answer w0"}));
  // Shows that both callers were really held: each is told exactly once when the service ends,
  // although neither name was ever sent to the resolver.
  ASSERT_EQ(mService->Shutdown(), NS_OK);
  EXPECT_EQ(joined->mCalls.load(), 1);
  EXPECT_EQ(later->mCalls.load(), 1);
}

TEST_F(HostInfoServiceTest, OneNameAskedTwiceIsOneQuery) {
  Start({"r1@answer.test"});
  nsCOMPtr<Caller> first = Ask("bob", "first");
  // The full id and the short name above lead to the same query, so this caller joins the first.
  nsCOMPtr<Caller> second = Ask(User("bob"), "second");
  EXPECT_EQ(Events("r1@answer.test Query").size(), 1u);
  Resolve("r1@answer.test", User("bob"), "10.0.0.2:36000");
  EXPECT_EQ(Events("answer "), (std::vector<std::string>{"answer first", "answer second"}));
  Answer a = AnswerOf("first"), b = AnswerOf("second");
  EXPECT_EQ(a.status, OV_SUCCESS_NETWORK_FRESHLY_RESOLVED);
  EXPECT_EQ(b.status, a.status);
  // Both callers get the same snapshot object, not two equal ones.
  EXPECT_EQ(a.structure, b.structure);
}

// Which resolvers a query goes through, and what its callers hear.
TEST_F(HostInfoServiceTest, FailOverBetweenResolvers) {
  struct Case {
    const char* what;
    std::vector<const char*> resolvers;
    int timeouts;                           // 30 s steps of the clock after asking
    std::vector<std::string> queried;       // resolvers asked, in order
    const char* answering;                  // resolves the name at the end
    nsresult status;
  };
  // A silent resolver costs one 30 s step before the next is tried; failing, closing and refusing
  // ones are passed over without the clock moving. When none is left the caller hears
  // NS_ERROR_NOT_AVAILABLE, not the last resolver's own error: "failing alone" reports
  // OV_ERROR_NETWORK_BAD_HUB_ANSWER, and that code does not reach the caller.
  const std::vector<Case> cases = {
      {"silent, then the next", {"s1@silent.test", "a1@answer.test"}, 1, {"s1@silent.test", "a1@answer.test"},
       "a1@answer.test", OV_SUCCESS_NETWORK_FRESHLY_RESOLVED},
      {"silent alone", {"s1@silent.test"}, 1, {"s1@silent.test"}, nullptr, NS_ERROR_NOT_AVAILABLE},
      {"two silent", {"s1@silent.test", "s2@silent.test"}, 2, {"s1@silent.test", "s2@silent.test"}, nullptr,
       NS_ERROR_NOT_AVAILABLE},
      {"failing, then the next", {"f1@fail.test", "a1@answer.test"}, 0, {"f1@fail.test", "a1@answer.test"},
       "a1@answer.test", OV_SUCCESS_NETWORK_FRESHLY_RESOLVED},
      {"failing alone", {"f1@fail.test"}, 0, {"f1@fail.test"}, nullptr, NS_ERROR_NOT_AVAILABLE},
      {"closing, then the next", {"c1@close.test", "a1@answer.test"}, 0, {"c1@close.test", "a1@answer.test"},
       "a1@answer.test", OV_SUCCESS_NETWORK_FRESHLY_RESOLVED},
      {"refusing, then the next", {"x1@refuse.test", "a1@answer.test"}, 0, {"x1@refuse.test", "a1@answer.test"},
       "a1@answer.test", OV_SUCCESS_NETWORK_FRESHLY_RESOLVED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case asks for bob and counts events from zero, so it needs a new service, an empty
    // cache and an empty event list.
    TearDown();
    SetUp();
    ASSERT_EQ(mService->Init(mContext, PR_FALSE), NS_OK);
    for (const char* name : c.resolvers) ASSERT_EQ(mService->RegisterResolver(name), NS_OK);
    ASSERT_EQ(mService->GetHostInfoStructure(User("bob").c_str(), nsCOMPtr<Caller>(new Caller("bob"))), NS_OK);
    std::vector<std::string> expected;
    for (const std::string& r : c.queried) expected.push_back(r + " Query " + User("bob"));
    auto queries = [] {
      auto all = Events();
      return std::count_if(all.begin(), all.end(),
                           [](const std::string& e) { return e.find(" Query ") != std::string::npos; });
    };
    for (int i = 0; i < c.timeouts; ++i) {
      // Counted before the clock moves, so that the wait notices either the next resolver being
      // asked or, if none is left, the answer. With two silent resolvers the first step raises the
      // count from 1 to 2 and the second brings the answer. Without the wait, the second step
      // could pass before the second query has begun its own 30 s.
      auto before = queries();
      Advance(30001);
      ASSERT_TRUE(WaitFor([&] { return queries() > before || HasEvent("answer bob"); }));
    }
    if (c.answering) {
      ASSERT_TRUE(WaitFor([&] { return HasEvent(std::string(c.answering) + " Query " + User("bob")); }));
      Resolve(c.answering, User("bob"), "10.0.0.2:36000");
    }
    ASSERT_TRUE(WaitFor([&] { return HasEvent("answer bob"); }));
    std::vector<std::string> queried;
    for (const std::string& e : Events())
      if (e.find(" Query ") != std::string::npos) queried.push_back(e);
    EXPECT_EQ(queried, expected);
    EXPECT_EQ(AnswerOf("bob").status, c.status);
    EXPECT_EQ(Events("answer ").size(), 1u);
  }
}

// A resolver whose connection closed no longer tells its name; the service
// still lets it go, answers what it was asked and makes a new one for the
// next query (a hub that restarts is reached again).
TEST_F(HostInfoServiceTest, AClosedResolverIsMadeAgainForTheNextQuery) {
  ASSERT_EQ(mService->Init(mContext, PR_FALSE), NS_OK);
  ASSERT_EQ(mService->RegisterResolver("c1@close.test"), NS_OK);
  for (const char* name : {"bob", "carol"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(mService->GetHostInfoStructure(User(name).c_str(), nsCOMPtr<Caller>(new Caller(name))), NS_OK);
    ASSERT_TRUE(WaitFor([&] { return HasEvent(std::string("answer ") + name); }));
    EXPECT_EQ(AnswerOf(name).status, NS_ERROR_NOT_AVAILABLE);
  }
  // Two Init calls mean two resolver objects. A service that kept the closed one would show a
  // single Init.
  EXPECT_EQ(Events("c1@close.test Init").size(), 2u);
  EXPECT_EQ(Events("c1@close.test Query").size(), 2u);
}

TEST_F(HostInfoServiceTest, AResolverNameNeedsItsOwnResolvedStructure) {
  const std::string hub = "hub@" OV_HUBS_DOMAIN;
  Start({hub.c_str()});
  // The address of the hub is needed to reach the hub, so it cannot be asked of that resolver. The
  // call fails at once instead of starting a query that would wait for itself.
  nsCOMPtr<Caller> unresolved = Ask(hub, "hub", OV_ERROR_NETWORK_RESOLVER_NOT_RESOLVED);
  EXPECT_EQ(unresolved->mCalls.load(), 0);
  Cache(hub, true);
  // Can use the tag "hub" again, because the refused caller above recorded no answer that AnswerOf
  // could find first.
  nsCOMPtr<Caller> resolved = Ask(hub, "hub");
  EXPECT_EQ(resolved->mCalls.load(), 1);
  EXPECT_EQ(AnswerOf("hub").status, NS_OK);
}

TEST_F(HostInfoServiceTest, TheNullResolverAnswersLaterThatNothingIsKnown) {
  size_t mark = LogMark();
  Start({"n1@nobody.test"});
  nsCOMPtr<Caller> caller = Ask("bob", "bob");
  EXPECT_EQ(caller->mCalls.load(), 0);  // never inside the call
  EXPECT_TRUE(Logged(mark, "There is not a resolver for domain nobody.test, using null resolver"));
  // The null resolver's answer comes through the event queue of this thread, so the test has to
  // run that queue to receive it.
  ASSERT_TRUE(ovtest::PumpQueueUntil(mMain, [&] { return caller->mCalls.load() == 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(AnswerOf("bob").status, NS_ERROR_NOT_AVAILABLE);
  EXPECT_FALSE(AnswerOf("bob").structure);
  nsCOMPtr<ovIHostInfoStructure> me;
  {
    nsCOMPtr<ovIHostInfoStructureMutable> view;
    ASSERT_EQ(mService->EditThisHostInfoStructure(PR_FALSE, getter_AddRefs(view)), NS_OK);
    view->GetHostInfoStructure(getter_AddRefs(me));
  }
  // The null resolver takes no uploads. The error comes from the call itself, so the caller "up"
  // is not needed afterwards.
  EXPECT_EQ(mService->UploadHostInfoStructure(me, nsCOMPtr<Caller>(new Caller("up"))), NS_ERROR_NOT_IMPLEMENTED);
}

TEST_F(HostInfoServiceTest, UploadsAreTheUsersOwnAndOneAtATime) {
  Start({"r1@answer.test"});
  nsCOMPtr<ovIHostInfoStructure> other, mine;
  {
    nsCOMPtr<ovIHostInfoStructureMutable> view;
    // A structure for another user, used to show that the service refuses to upload anything but
    // the user's own.
    ASSERT_EQ(mService->CreateHostInfoStructure("eve", getter_AddRefs(view)), NS_OK);
    view->GetHostInfoStructure(getter_AddRefs(other));
  }
  {
    nsCOMPtr<ovIHostInfoStructureMutable> view;
    ASSERT_EQ(mService->EditThisHostInfoStructure(PR_FALSE, getter_AddRefs(view)), NS_OK);
    view->GetHostInfoStructure(getter_AddRefs(mine));
  }
  nsCString version, expected;
  mine->GetVersion(version);
  nsCOMPtr<ovIVersion> component = do_GetService(OV_VERSION_CONTRACTID);
  ASSERT_TRUE(component);
  component->GetVersion(expected);
  // The structure of this host carries the version of the running component, although the test
  // never set it.
  EXPECT_STREQ(version.get(), expected.get());
  EXPECT_EQ(mService->UploadHostInfoStructure(other, nsCOMPtr<Caller>(new Caller("other"))), NS_ERROR_UNEXPECTED);
  nsCOMPtr<Caller> first = new Caller("first");
  ASSERT_EQ(mService->UploadHostInfoStructure(mine, first), NS_OK);
  EXPECT_EQ(Events("r1@answer.test Upload"), std::vector<std::string>{std::string("r1@answer.test Upload ") + kMe});
  // Refused by the return value while the first upload still runs; the first one goes on and gets
  // its answer below.
  EXPECT_EQ(mService->UploadHostInfoStructure(mine, nsCOMPtr<Caller>(new Caller("second"))), OV_ERROR_NETWORK_UPLOAD_RUNNING);
  size_t mark = LogMark();
  // Plays the hub: the upload succeeded and the next notification is wanted after 600 seconds. The
  // caller is told, and the period replaced, before the call returns.
  ASSERT_EQ(ResolverNamed("r1@answer.test")->Listener()->OnUploadResult(NS_OK, 600), NS_OK);
  EXPECT_EQ(first->mCalls.load(), 1);
  EXPECT_EQ(AnswerOf("first").operation, "ovIHostInfoService.uploadHostInfoStructure");
  EXPECT_EQ(AnswerOf("first").status, NS_OK);
  PRInt32 period = 0;
  mService->GetNotifyPeriod(&period);
  EXPECT_EQ(period, 600);
  EXPECT_TRUE(Logged(mark, "Changing notification period from 3600 to 600"));
  // Nothing runs any more: a late report is refused, a new upload may go.
  EXPECT_EQ(ResolverNamed("r1@answer.test")->Listener()->OnUploadResult(NS_OK, 5), NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<Caller> third = new Caller("third");
  ASSERT_EQ(mService->UploadHostInfoStructure(mine, third), NS_OK);
  // A failed upload keeps the period.
  ASSERT_EQ(ResolverNamed("r1@answer.test")->Listener()->OnUploadResult(NS_ERROR_FAILURE, 5), NS_OK);
  EXPECT_EQ(AnswerOf("third").status, NS_ERROR_FAILURE);
  mService->GetNotifyPeriod(&period);
  EXPECT_EQ(period, 600);
  // An upload without an answer ends after 30 s, and the idle resolver is
  // closed with it.
  nsCOMPtr<Caller> fourth = new Caller("fourth");
  ASSERT_EQ(mService->UploadHostInfoStructure(mine, fourth), NS_OK);
  Advance(30001);
  ASSERT_TRUE(WaitFor([&] { return fourth->mCalls.load() == 1; }));
  EXPECT_EQ(AnswerOf("fourth").status, NS_ERROR_NET_TIMEOUT);
  ASSERT_TRUE(WaitFor([&] { return HasEvent("r1@answer.test Close"); }));
  mService->GetNotifyPeriod(&period);
  EXPECT_EQ(period, 600);
}

// The hub's period 0 ends the periodic notification after the current one.
TEST_F(HostInfoServiceTest, PeriodZeroStopsNotification) {
  Start({"r1@answer.test"});
  nsCOMPtr<ovIHostInfoStructure> mine;
  {
    nsCOMPtr<ovIHostInfoStructureMutable> view;
    ASSERT_EQ(mService->CreateHostInfoStructure(kMe, getter_AddRefs(view)), NS_OK);
    view->GetHostInfoStructure(getter_AddRefs(mine));
  }
  ASSERT_EQ(mContext->SetThisHostSetup(mine), NS_OK);
  // Set before the start, so that the first upload is planned after 60 seconds and not after the
  // default of 3600.
  ASSERT_EQ(mService->SetNotifyPeriod(60), NS_OK);
  size_t mark = LogMark();
  ASSERT_EQ(mService->StartNotification(), NS_OK);
  // A second start also succeeds but only logs a warning. The plan of the first one stays, which
  // is why a single upload follows later.
  ASSERT_EQ(mService->StartNotification(), NS_OK);
  EXPECT_TRUE(Logged(mark, "Starting HIS notification with initial notify period 60 seconds"));
  EXPECT_TRUE(Logged(mark, "Already notifying, don't call start twice without stop!"));
  EXPECT_TRUE(Logged(mark, "Planning next HIS notification after 60 seconds"));
  // Starting sends nothing by itself; the first upload comes after one full period.
  EXPECT_TRUE(Events("r1@answer.test Upload").empty());
  Advance(60001);
  ASSERT_TRUE(WaitFor([&] { return Events("r1@answer.test Upload").size() == 1; }));
  ASSERT_EQ(ResolverNamed("r1@answer.test")->Listener()->OnUploadResult(NS_OK, 0), NS_OK);
  EXPECT_TRUE(Logged(mark, "HIS notification succeeded"));
  EXPECT_TRUE(Logged(mark, "Changing notification period from 60 to 0"));
  EXPECT_TRUE(Logged(mark, "Stopping notification due to period of 0 returned by server"));
  // Another hour passes: no upload.
  Advance(3600000);
  Advance(60000);
  // The timeout check runs on the socket queue; once it has, any planned
  // notification would have run too.
  std::atomic<bool> flushed{false};
  ASSERT_EQ(ovtest::PostTo(mSocketQueue, [&] { flushed = true; }), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return flushed.load(); }));
  EXPECT_EQ(Events("r1@answer.test Upload").size(), 1u);
  EXPECT_EQ(mService->StartNotification(), NS_OK);
  EXPECT_TRUE(Logged(mark, "Stopping notification due to period of 0 returned by server"));
}

TEST_F(HostInfoServiceTest, InvalidationAndDeletion) {
  const std::string hub = "hub@" OV_HUBS_DOMAIN;
  Start({hub.c_str()});
  Cache(hub, true);
  Cache(User("pinned"), true);
  Cache(User("plain"), false);
  Cache(User("gone"), false);
  struct Case {
    std::string peer;
    nsresult invalidate;
    std::string invalidateLog;
    nsresult erase;
    std::string eraseLog;
  };
  // A resolver's own name and a persistent entry are refused with an error, while a name that is
  // not cached counts as success. The hub is both a resolver and persistent, and its texts show
  // that the check for resolvers comes first. The log texts are compared exactly.
  const std::vector<Case> cases = {
      {hub, NS_ERROR_FAILURE, "Failed invalidation HIS of " + hub + ", this is resolver", NS_ERROR_FAILURE,
       "Failed deleting HIS of " + hub + ", this is resolver"},
      {User("pinned"), NS_ERROR_FAILURE, "Failed invlidation HIS of " + User("pinned") + ", it is persistent",
       NS_ERROR_FAILURE, "Failed deleting HIS of " + User("pinned") + ", record is persistent"},
      {User("absent"), NS_OK, "Failed invalidation HIS of " + User("absent") + ", it is not in cache", NS_OK,
       "Failed deleting HIS of " + User("absent") + ", not found in cache"},
      {User("plain"), NS_OK, "Invalidated HIS of " + User("plain"), NS_OK, "Deleted HIS of " + User("plain")},
      // Not normalised: the short name is not the cached one.
      {"gone", NS_OK, "Failed invalidation HIS of gone, it is not in cache", NS_OK,
       "Failed deleting HIS of gone, not found in cache"},
  };
  for (const Case& c : cases) {
    size_t mark = LogMark();
    EXPECT_EQ(mService->InvalidateHostInfoStructure(c.peer.c_str(), 900000), c.invalidate) << c.peer;
    EXPECT_TRUE(Logged(mark, c.invalidateLog)) << c.invalidateLog;
    mark = LogMark();
    // Runs after the invalidation of the same name: "plain" is deleted although its 900000 ms have
    // only just begun.
    EXPECT_EQ(mService->DeleteHostInfoStructure(c.peer.c_str()), c.erase) << c.peer;
    EXPECT_TRUE(Logged(mark, c.eraseLog)) << c.eraseLog;
  }
  EXPECT_TRUE(mService->IsCachedForTesting(nsCString(hub.c_str())));
  EXPECT_TRUE(mService->IsCachedForTesting(nsCString(User("pinned").c_str())));
  EXPECT_FALSE(mService->IsCachedForTesting(nsCString(User("plain").c_str())));
  // The calls with the short name "gone" did not touch the entry, which is stored under the full
  // id.
  EXPECT_TRUE(mService->IsCachedForTesting(nsCString(User("gone").c_str())));

  // An invalidation takes effect after its interval: the entry is then
  // gone for readers, and a second invalidation does not restart it.
  Cache(User("later"), false);
  ASSERT_EQ(mService->InvalidateHostInfoStructure(User("later").c_str(), 900000), NS_OK);
  Advance(600000);
  ASSERT_EQ(mService->InvalidateHostInfoStructure(User("later").c_str(), 900000), NS_OK);
  nsCOMPtr<ovIHostInfoStructure> s;
  EXPECT_EQ(mService->GetCachedHostInfoStructure("later", getter_AddRefs(s)), NS_OK);
  // Counted from the first invalidation, 600000 + 300001 = 900001 ms have passed, just over the
  // 900000. Had the second call restarted the interval, the entry would have lived until 1500000
  // ms.
  Advance(300001);
  EXPECT_EQ(mService->GetCachedHostInfoStructure("later", getter_AddRefs(s)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_FALSE(mService->IsCachedForTesting(nsCString(User("later").c_str())));

  // Purging removes running invalidations at once, except for addresses.
  Cache(User("purged"), false);
  Cache("10.0.0.1:1@internet", false);
  ASSERT_EQ(mService->InvalidateHostInfoStructure(User("purged").c_str(), 900000), NS_OK);
  ASSERT_EQ(mService->InvalidateHostInfoStructure("10.0.0.1:1@internet", 900000), NS_OK);
  // Works without moving the clock: "purged" still had its full 900000 ms to go and is removed all
  // the same.
  ASSERT_EQ(mService->PurgeInvalidated(), NS_OK);
  EXPECT_FALSE(mService->IsCachedForTesting(nsCString(User("purged").c_str())));
  EXPECT_TRUE(mService->IsCachedForTesting(nsCString("10.0.0.1:1@internet")));
}

// Every 3 hours expired entries leave the cache; address names stay and
// only lose their invalidation.
TEST_F(HostInfoServiceTest, CleanupKeepsInternetEntries) {
  Start({"r1@answer.test"}, true);
  Cache(User("old"), false);
  Cache(User("young"), false);
  Cache("10.0.0.2:2@internet", false);
  ASSERT_EQ(mService->InvalidateHostInfoStructure(User("old").c_str(), 1000), NS_OK);
  ASSERT_EQ(mService->InvalidateHostInfoStructure("10.0.0.2:2@internet", 1000), NS_OK);
  // Stops one second before the cleanup at 10800000 ms, so that "young" is invalidated just ahead
  // of it. The next step ends at 10800001 ms: "old" expired long ago, while "young" has used up
  // only about 1001 of its 900000 ms and has to survive this run.
  Advance(10800000 - 1000);
  ASSERT_EQ(mService->InvalidateHostInfoStructure(User("young").c_str(), 900000), NS_OK);
  Advance(1001);
  ASSERT_TRUE(WaitFor([&] { return !mService->IsCachedForTesting(nsCString(User("old").c_str())); }));
  EXPECT_TRUE(mService->IsCachedForTesting(nsCString(User("young").c_str())));
  EXPECT_TRUE(mService->IsCachedForTesting(nsCString("10.0.0.2:2@internet")));
  // The address's invalidation was cleared: purging keeps it anyway, but
  // a new invalidation starts from now.
  ASSERT_EQ(mService->InvalidateHostInfoStructure("10.0.0.2:2@internet", 5000), NS_OK);
  nsCOMPtr<ovIHostInfoStructure> s;
  // Readable only because the cleanup cleared the old invalidation. With the old 1000 ms still
  // set, the new call would have changed nothing and the entry would count as expired.
  EXPECT_EQ(mService->GetCachedHostInfoStructure("10.0.0.2:2@internet", getter_AddRefs(s)), NS_OK);
  // The next run comes 3 hours later.
  Advance(900001);
  // The step before took "young" past its 900000 ms; this one reaches the next cleanup, which then
  // removes it.
  Advance(10800000);
  ASSERT_TRUE(WaitFor([&] { return !mService->IsCachedForTesting(nsCString(User("young").c_str())); }));
}

TEST_F(HostInfoServiceTest, ShutdownTellsEveryPendingCallerOnce) {
  Start({"r1@answer.test"});
  std::vector<nsCOMPtr<Caller>> callers;
  // Covers each way of waiting: p1 to p5 are running, p6 and p7 wait for a place, another caller
  // joins p7, and an upload is added below.
  for (const char* name : {"p1", "p2", "p3", "p4", "p5", "p6", "p7"}) callers.push_back(Ask(name, name));
  callers.push_back(Ask("p7", "p7 again"));
  nsCOMPtr<ovIHostInfoStructure> mine;
  {
    nsCOMPtr<ovIHostInfoStructureMutable> view;
    ASSERT_EQ(mService->EditThisHostInfoStructure(PR_FALSE, getter_AddRefs(view)), NS_OK);
    view->GetHostInfoStructure(getter_AddRefs(mine));
  }
  nsCOMPtr<Caller> upload = new Caller("upload");
  ASSERT_EQ(mService->UploadHostInfoStructure(mine, upload), NS_OK);
  nsCOMPtr<TestResolver> resolver = ResolverNamed("r1@answer.test");
  // Taken before Shutdown, as closing the resolver removes its listener. It is needed for the late
  // reports at the end.
  nsCOMPtr<ovIHostInfoResolverListener> listener = resolver->Listener();
  ASSERT_EQ(mService->Shutdown(), NS_OK);
  for (const auto& caller : callers) EXPECT_EQ(caller->mCalls.load(), 1);
  EXPECT_EQ(upload->mCalls.load(), 1);
  // Running, waiting and joined queries and the upload all end with the same code.
  for (const Answer& a : Caller::Answers()) EXPECT_EQ(a.status, NS_ERROR_NOT_AVAILABLE) << a.tag;
  EXPECT_TRUE(HasEvent("r1@answer.test Close"));
  // Late reports find nothing.
  EXPECT_EQ(listener->OnQueryResult(User("p1").c_str(), NS_OK, nullptr), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(listener->OnUploadResult(NS_OK, 5), NS_ERROR_NOT_AVAILABLE);
  for (const auto& caller : callers) EXPECT_EQ(caller->mCalls.load(), 1);
  // A second Shutdown succeeds and calls nobody again; TearDown relies on this, too.
  EXPECT_EQ(mService->Shutdown(), NS_OK);
}

// Listeners run with the service's lock released (they call it back), and
// answers race new questions, deletions and editors on several threads.
TEST_F(HostInfoServiceTest, AnswersRaceQuestionsAcrossThreads) {
  Start({"r1@answer.test"});
  constexpr int kRounds = 300;
  std::atomic<int> answered{0};
  std::atomic<bool> stop{false};
  auto askAll = [&](int aThread) {
    for (int i = 0; i < kRounds; ++i) {
      // Three threads share seven names, so questions join one another's queries, find cached
      // entries, or wait because more than five names are open.
      std::string name = "t" + std::to_string(i % 7);
      nsCOMPtr<Caller> caller = new Caller(name);
      nsCOMPtr<ovHostInfoService> service = mService;
      // Calls the service from inside the answer, which would hang if the service still held its
      // lock while telling its listeners. The lambda holds its own reference to the service, and
      // must be set before the question is asked.
      caller->mThen = [service, name, &answered] {
        nsCOMPtr<ovIHostInfoStructure> s;
        service->GetCachedHostInfoStructure(name.c_str(), getter_AddRefs(s));
        ++answered;
      };
      nsresult rv = mService->GetHostInfoStructure(name.c_str(), caller);
      // A refused caller is not called back, so it is counted here; otherwise the total could not
      // be reached.
      if (NS_FAILED(rv)) ++answered;
      // Thread 0 deletes entries and thread 1 lets them expire after 1 ms, so names keep dropping
      // out of the cache and have to be resolved again. Thread 2 only asks.
      if (aThread == 0 && i % 5 == 0) mService->DeleteHostInfoStructure(User(name).c_str());
      if (aThread == 1 && i % 3 == 0) mService->InvalidateHostInfoStructure(User(name).c_str(), 1);
    }
  };
  std::thread answerer([&] {
    // Reports for all seven names in turn, straight to the service and whether or not anyone is
    // waiting. A report for a name without a query is refused, and that result is ignored on
    // purpose.
    while (!stop.load()) {
      for (int n = 0; n < 7; ++n) {
        std::string peer = User("t" + std::to_string(n));
        nsCOMPtr<ovIHostInfoStructure> snapshot;
        {
          nsCOMPtr<ovIHostInfoStructureMutable> view;
          if (NS_FAILED(mService->EditHostInfoStructure(peer.c_str(), getter_AddRefs(view)))) continue;
          nsCOMPtr<ovIIPAddress> address;
          OV_CreateIPAddressFromString(nsCString("10.0.0.7:7"), PR_TRUE, getter_AddRefs(address));
          view->SetGlobalAddress(address);
          view->GetHostInfoStructure(getter_AddRefs(snapshot));
        }
        mService->OnQueryResult(peer.c_str(), NS_OK, snapshot);
      }
    }
  });
  std::thread a(askAll, 0), b(askAll, 1), c(askAll, 2);
  a.join();
  b.join();
  c.join();
  // 3 threads with 300 rounds each make 900 answers. The answering thread has to keep running
  // during this wait, because questions can still be open after the asking threads have ended;
  // only then is it stopped.
  EXPECT_TRUE(WaitFor([&] { return answered.load() == 3 * kRounds; }));
  stop = true;
  answerer.join();
  // Checked once more when no thread is left to answer: a caller told twice would push the count
  // above 900.
  EXPECT_EQ(answered.load(), 3 * kRounds);
}

}  // namespace
