#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ComponentsTestSupport.h"
#include "WeakObserverChurn.h"
#include "nsIObserverService.h"
#include "nsISimpleEnumerator.h"

using ovtest::PlainObserver;
using ovtest::RecordingObserver;

namespace {

class ObserverServiceTest : public ovtest::RuntimeTest {
 protected:
  void SetUp() override {
    ovtest::RuntimeTest::SetUp();
    nsresult rv;
    mObservers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
  }
  void TearDown() override {
    mObservers = nullptr;
    ovtest::RuntimeTest::TearDown();
  }
  int CountObservers(const char* aTopic) {
    nsCOMPtr<nsISimpleEnumerator> e;
    EXPECT_EQ(mObservers->EnumerateObservers(aTopic, getter_AddRefs(e)), NS_OK);
    int count = 0;
    PRBool more = PR_FALSE;
    while (NS_SUCCEEDED(e->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      e->GetNext(getter_AddRefs(next));
      nsCOMPtr<nsIObserver> observer = do_QueryInterface(next);
      EXPECT_TRUE(observer);
      ++count;
    }
    return count;
  }
  nsCOMPtr<nsIObserverService> mObservers;
};

TEST_F(ObserverServiceTest, RegistrationOrderAndTopicsAreKept) {
  std::vector<std::string> log;
  nsCOMPtr<nsIObserver> a = new RecordingObserver("a", &log);
  nsCOMPtr<nsIObserver> b = new RecordingObserver("b", &log);
  nsCOMPtr<nsIObserver> c = new RecordingObserver("c", &log);
  mObservers->AddObserver(c, "t", PR_FALSE);
  mObservers->AddObserver(a, "t", PR_TRUE);
  mObservers->AddObserver(b, "t", PR_FALSE);
  mObservers->AddObserver(a, "t", PR_FALSE);  // already there: one entry
  mObservers->AddObserver(b, "other", PR_FALSE);

  EXPECT_EQ(mObservers->NotifyObservers(nullptr, "t", u"payload"), NS_OK);
  EXPECT_EQ(log, (std::vector<std::string>{"c:t", "a:t", "b:t"}));
  EXPECT_EQ(static_cast<RecordingObserver*>(a.get())->mData, std::vector<std::u16string>{u"payload"});
  log.clear();
  mObservers->NotifyObservers(nullptr, "other", nullptr);
  EXPECT_EQ(log, std::vector<std::string>{"b:other"});
  EXPECT_EQ(static_cast<RecordingObserver*>(b.get())->mData.back(), u"<null>");
  log.clear();
  EXPECT_EQ(mObservers->NotifyObservers(nullptr, "nobody-listens", nullptr), NS_OK);
  EXPECT_TRUE(log.empty());

  struct RemoveCase {
    nsIObserver* observer;
    const char* topic;
    nsresult expected;
  };
  for (const RemoveCase& rc : {RemoveCase{a, "t", NS_OK}, RemoveCase{a, "t", NS_ERROR_FAILURE},
                               RemoveCase{c, "other", NS_ERROR_FAILURE}, RemoveCase{c, "unknown", NS_ERROR_FAILURE}}) {
    EXPECT_EQ(mObservers->RemoveObserver(rc.observer, rc.topic), rc.expected) << rc.topic;
  }
  mObservers->NotifyObservers(nullptr, "t", nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"c:t", "b:t"}));
}

TEST_F(ObserverServiceTest, ObserversMayRemoveObserversWhileNotified) {
  std::vector<std::string> log;
  nsRefPtr<RecordingObserver> first = new RecordingObserver("first", &log);
  nsRefPtr<RecordingObserver> quitter = new RecordingObserver("quitter", &log);
  nsRefPtr<RecordingObserver> victim = new RecordingObserver("victim", &log);
  nsRefPtr<RecordingObserver> last = new RecordingObserver("last", &log);
  // The quitter removes itself and the victim, and holds the only strong
  // reference to itself through the service.
  quitter->mOnObserve = [&](RecordingObserver* aSelf, const char* aTopic) {
    EXPECT_EQ(mObservers->RemoveObserver(aSelf, aTopic), NS_OK);
    EXPECT_EQ(mObservers->RemoveObserver(victim, aTopic), NS_OK);
  };
  for (RecordingObserver* o : {first.get(), quitter.get(), victim.get(), last.get()})
    mObservers->AddObserver(o, "t", PR_FALSE);
  const int live = RecordingObserver::sLive;
  quitter = nullptr;

  mObservers->NotifyObservers(nullptr, "t", nullptr);
  // The round runs over the list as it was when it started.
  EXPECT_EQ(log, (std::vector<std::string>{"first:t", "quitter:t", "victim:t", "last:t"}));
  EXPECT_EQ(RecordingObserver::sLive, live - 1) << "the removed quitter is released after the round";
  log.clear();
  mObservers->NotifyObservers(nullptr, "t", nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"first:t", "last:t"}));
}

TEST_F(ObserverServiceTest, DeadWeakObserversAreSkippedAndDropped) {
  std::vector<std::string> log;
  nsCOMPtr<nsIObserver> strong = new RecordingObserver("strong", &log);
  nsCOMPtr<nsIObserver> weak = new RecordingObserver("weak", &log);
  nsCOMPtr<nsIObserver> dying = new RecordingObserver("dying", &log);
  mObservers->AddObserver(strong, "t", PR_FALSE);
  mObservers->AddObserver(weak, "t", PR_TRUE);
  mObservers->AddObserver(dying, "t", PR_TRUE);
  EXPECT_EQ(CountObservers("t"), 3);

  const int live = RecordingObserver::sLive;
  dying = nullptr;
  EXPECT_EQ(RecordingObserver::sLive, live - 1) << "a weak observer is not kept alive by the service";
  EXPECT_EQ(CountObservers("t"), 2);
  mObservers->NotifyObservers(nullptr, "t", nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"strong:t", "weak:t"}));

  // The weak observer is still known by identity: removal works, re-adding
  // a live weak one is not a duplicate of the dead one.
  EXPECT_EQ(mObservers->RemoveObserver(weak, "t"), NS_OK);
  weak = nullptr;
  strong = nullptr;
  EXPECT_EQ(CountObservers("t"), 1) << "the strong observer is held by the service";

  // An observer without weak support asked to be held weakly is held strongly.
  nsRefPtr<PlainObserver> plain = new PlainObserver();
  EXPECT_EQ(mObservers->AddObserver(plain, "plain", PR_TRUE), NS_OK);
  nsIObserver* raw = plain.get();
  plain = nullptr;
  mObservers->NotifyObservers(nullptr, "plain", nullptr);
  EXPECT_EQ(static_cast<PlainObserver*>(raw)->mCalls.load(), 1);
  EXPECT_EQ(mObservers->RemoveObserver(raw, "plain"), NS_OK);
}

// An observer with a weak reference of its own making, so the test can
// see when the service lets go of the weak reference.
class CountedWeakReference final : public nsIWeakReference {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD QueryReferent(REFNSIID aIID, void** aResult) override {
    *aResult = nullptr;
    return mReferent ? mReferent->QueryInterface(aIID, aResult) : NS_ERROR_NULL_POINTER;
  }
  explicit CountedWeakReference(nsISupports* aReferent) : mReferent(aReferent) { ++sLive; }
  nsISupports* mReferent;
  static int sLive;

 private:
  ~CountedWeakReference() override { --sLive; }
};
int CountedWeakReference::sLive = 0;
NS_IMPL_ISUPPORTS(CountedWeakReference, nsIWeakReference)

class OwnWeakObserver final : public nsIObserver, public nsISupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char*, const PRUnichar*) override { return NS_OK; }
  NS_IMETHOD GetWeakReference(nsIWeakReference** aResult) override {
    if (!mWeak) mWeak = new CountedWeakReference(static_cast<nsIObserver*>(this));
    *aResult = mWeak;
    mWeak->AddRef();
    return NS_OK;
  }

 private:
  ~OwnWeakObserver() override {
    if (mWeak) mWeak->mReferent = nullptr;
  }
  nsRefPtr<CountedWeakReference> mWeak;
};
NS_IMPL_ISUPPORTS(OwnWeakObserver, nsIObserver, nsISupportsWeakReference)

TEST_F(ObserverServiceTest, NotifyingPrunesDeadWeakObservers) {
  nsCOMPtr<nsIObserver> observer = new OwnWeakObserver();
  ASSERT_EQ(mObservers->AddObserver(observer, "prune", PR_TRUE), NS_OK);
  ASSERT_EQ(CountedWeakReference::sLive, 1);
  observer = nullptr;
  EXPECT_EQ(CountedWeakReference::sLive, 1) << "the service still holds the weak reference";
  mObservers->NotifyObservers(nullptr, "prune", nullptr);
  EXPECT_EQ(CountedWeakReference::sLive, 0) << "a dead weak observer is dropped by the next notification";
}

std::vector<std::string>* gTrace = nullptr;
void RecordTrace(const char* aTopic, const PRUnichar* aData, PRUint32 aDepth) {
  std::string data;
  for (const PRUnichar* p = aData; p && *p; ++p) data.push_back(char(*p));
  gTrace->push_back(std::string(aTopic) + "|" + (aData ? data : "<null>") + "|" + std::to_string(aDepth));
}

TEST_F(ObserverServiceTest, TraceHookSeesEveryNotificationWithItsDepth) {
  std::vector<std::string> trace;
  gTrace = &trace;
  nsObserverTraceHook previous = NS_SetObserverTraceHook(RecordTrace);
  nsRefPtr<RecordingObserver> relay = new RecordingObserver("relay");
  relay->mOnObserve = [&](RecordingObserver*, const char* aTopic) {
    if (std::string(aTopic) == "outer") mObservers->NotifyObservers(nullptr, "inner", u"x");
  };
  mObservers->AddObserver(relay, "outer", PR_FALSE);
  mObservers->NotifyObservers(nullptr, "outer", u"hello");
  mObservers->NotifyObservers(nullptr, "unobserved", nullptr);
  EXPECT_EQ(NS_SetObserverTraceHook(previous), RecordTrace);
  mObservers->NotifyObservers(nullptr, "after", nullptr);
  gTrace = nullptr;
  EXPECT_EQ(trace, (std::vector<std::string>{"outer|hello|1", "inner|x|2", "unobserved|<null>|1"}));
  mObservers->RemoveObserver(relay, "outer");
}

class Counter final : public nsIObserver, public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char*, const PRUnichar*) override {
    ++mCalls;
    return NS_OK;
  }
  std::atomic<int> mCalls{0};

 private:
  ~Counter() override = default;
};
NS_IMPL_ISUPPORTS(Counter, nsIObserver, nsISupportsWeakReference)

// Threads notify while another adds and removes observers; every observer
// of the stable set, strong or weak, sees every round. The churned ones
// are strong, weak and removed, or weak and dropped without removal, so
// their last reference goes while notifiers resolve them.
TEST_F(ObserverServiceTest, ConcurrentNotifyAndChange) {
  std::vector<nsRefPtr<Counter>> stable;
  for (int i = 0; i < 4; ++i) {
    stable.emplace_back(new Counter());
    mObservers->AddObserver(stable.back(), "busy", i % 2 ? PR_TRUE : PR_FALSE);
  }
  constexpr int kNotifiers = 4;
  constexpr int kRounds = 500;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kNotifiers; ++t)
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) mObservers->NotifyObservers(nullptr, "busy", nullptr);
    });
  std::thread churn([&] {
    for (int i = 0; !stop; ++i) {
      nsRefPtr<Counter> transient = new Counter();
      EXPECT_EQ(mObservers->AddObserver(transient, "busy", i % 3 ? PR_TRUE : PR_FALSE), NS_OK);
      if (i % 3 != 2) {
        EXPECT_EQ(mObservers->RemoveObserver(transient, "busy"), NS_OK);
      }
    }
  });
  for (auto& t : threads) t.join();
  stop = true;
  churn.join();
  for (auto& counter : stable) {
    EXPECT_EQ(counter->mCalls.load(), kNotifiers * kRounds);
    mObservers->RemoveObserver(counter, "busy");
  }
}

// Removals leave holes that later changes squeeze out; the order of the
// rest stays that of registration, re-added observers going last.
TEST_F(ObserverServiceTest, OrderSurvivesRemovalsAndReAdds) {
  std::vector<std::string> log;
  std::vector<nsRefPtr<RecordingObserver>> observers;
  for (int i = 0; i < 200; ++i) {
    observers.emplace_back(new RecordingObserver(std::to_string(i), &log));
    ASSERT_EQ(mObservers->AddObserver(observers.back(), "order", i % 2 ? PR_TRUE : PR_FALSE), NS_OK);
  }
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) {
    if (i % 3 == 0)
      ASSERT_EQ(mObservers->RemoveObserver(observers[i], "order"), NS_OK);
    else
      expected.push_back(std::to_string(i) + ":order");
  }
  for (int i = 0; i < 200; i += 6) {
    ASSERT_EQ(mObservers->AddObserver(observers[i], "order", PR_FALSE), NS_OK);
    ASSERT_EQ(mObservers->AddObserver(observers[i], "order", PR_TRUE), NS_OK) << "already there";
    expected.push_back(std::to_string(i) + ":order");
  }
  mObservers->NotifyObservers(nullptr, "order", nullptr);
  EXPECT_EQ(log, expected);
  EXPECT_EQ(CountObservers("order"), int(expected.size()));
  for (auto& o : observers) mObservers->RemoveObserver(o, "order");
  EXPECT_EQ(CountObservers("order"), 0);
  EXPECT_EQ(mObservers->RemoveObserver(observers[1], "order"), NS_ERROR_FAILURE);
}

// Short-lived weak observers of a topic that never fires do not pile up:
// adding sweeps the dead ones out once they have doubled.
TEST_F(ObserverServiceTest, DeadWeakObserversDoNotPileUpWithoutNotifications) {
  nsCOMPtr<nsIObserver> keeper = new OwnWeakObserver();
  ASSERT_EQ(mObservers->AddObserver(keeper, "quiet", PR_TRUE), NS_OK);
  int most = 0;
  for (int i = 0; i < 10000; ++i) {
    nsCOMPtr<nsIObserver> shortLived = new OwnWeakObserver();
    ASSERT_EQ(mObservers->AddObserver(shortLived, "quiet", PR_TRUE), NS_OK);
    most = std::max(most, CountedWeakReference::sLive);
  }
  EXPECT_LT(most, 200) << "dead weak observers held by the service";
  EXPECT_EQ(CountObservers("quiet"), 1) << "the live one stays";
  EXPECT_EQ(mObservers->RemoveObserver(keeper, "quiet"), NS_OK);
  mObservers->NotifyObservers(nullptr, "quiet", nullptr);
}

// An observer allocated where a dead weak one lived (the allocator hands
// the same block out again) is a new observer: registered, notified and
// removable, before any notification has pruned the dead entry.
TEST_F(ObserverServiceTest, ANewObserverAtADeadOnesAddressIsRegistered) {
  std::vector<std::string> log;
  nsRefPtr<RecordingObserver> first = new RecordingObserver("first", &log);
  ASSERT_EQ(mObservers->AddObserver(first, "reuse", PR_TRUE), NS_OK);
  void* address = first.get();
  first = nullptr;
  nsRefPtr<RecordingObserver> second;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    second = new RecordingObserver("second", &log);
    if (static_cast<void*>(second.get()) == address) break;
    second = nullptr;
  }
  // A sanitizer's allocator never reuses at once; a release build does.
  if (!second) second = new RecordingObserver("second", &log);
  RecordProperty("address_reused", static_cast<void*>(second.get()) == address ? "yes" : "no");

  for (PRBool weak : {PR_TRUE, PR_FALSE}) {
    SCOPED_TRACE(weak ? "held weakly" : "held strongly");
    log.clear();
    ASSERT_EQ(mObservers->AddObserver(second, "reuse", weak), NS_OK);
    EXPECT_EQ(CountObservers("reuse"), 1);
    mObservers->NotifyObservers(nullptr, "reuse", nullptr);
    EXPECT_EQ(log, std::vector<std::string>{"second:reuse"});
    EXPECT_EQ(mObservers->RemoveObserver(second, "reuse"), NS_OK);
    EXPECT_EQ(mObservers->RemoveObserver(second, "reuse"), NS_ERROR_FAILURE);
    nsRefPtr<RecordingObserver> doomed = new RecordingObserver("doomed", &log);
    ASSERT_EQ(mObservers->AddObserver(doomed, "reuse", PR_TRUE), NS_OK);
  }
}

// Knows when its destructor has begun, so a notifier can tell a live
// observer from a dying one.
class MortalObserver final : public nsIObserver, public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char*, const PRUnichar*) override {
    if (mDying.load()) ++sDyingCalls;
    return NS_OK;
  }
  std::atomic<bool> mDying{false};
  static std::atomic<int> sDyingCalls;

 private:
  ~MortalObserver() override { mDying = true; }
};
std::atomic<int> MortalObserver::sDyingCalls{0};
NS_IMPL_ISUPPORTS(MortalObserver, nsIObserver, nsISupportsWeakReference)

// Notifiers race the last Release of weak observers that are added and
// dropped at once, without removal: a notification reaches a live
// observer or skips it, never one whose count reached zero.
TEST_F(ObserverServiceTest, NotificationRacesTheLastReleaseOfAWeakObserver) {
  constexpr int kProducers = 2;
  constexpr int kNotifiers = 2;
  constexpr int kRounds = 50000;  // per producer
  std::atomic<int> producing{kProducers};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        nsCOMPtr<nsIObserver> observer = new MortalObserver();
        EXPECT_EQ(mObservers->AddObserver(observer, "mortal", PR_TRUE), NS_OK);
        observer = nullptr;  // the last reference, while notifiers may hold the entry
      }
      --producing;
    });
  for (int n = 0; n < kNotifiers; ++n)
    threads.emplace_back([&] {
      while (producing.load() > 0) mObservers->NotifyObservers(nullptr, "mortal", nullptr);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(MortalObserver::sDyingCalls.load(), 0) << "an observer was notified after its count reached zero";
  mObservers->NotifyObservers(nullptr, "mortal", nullptr);
  EXPECT_EQ(CountObservers("mortal"), 0);
}

// An object whose nsIObserver is a tear-off of its own, made per query and
// gone when released, while the object and its weak reference live on.
class TearOffOwner final : public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  std::atomic<int> mCalls{0};

 private:
  ~TearOffOwner() override = default;
};

class ObserverTearOff final : public nsIObserver {
 public:
  explicit ObserverTearOff(TearOffOwner* aOwner) : mOwner(aOwner) {}
  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aResult) override {
    if (aIID.Equals(NS_GET_IID(nsIObserver))) {
      AddRef();
      *aResult = static_cast<nsIObserver*>(this);
      return NS_OK;
    }
    return mOwner->QueryInterface(aIID, aResult);
  }
  NS_IMETHOD_(nsrefcnt) AddRef() override { return ++mRefCnt; }
  NS_IMETHOD_(nsrefcnt) Release() override {
    nsrefcnt count = --mRefCnt;
    if (count == 0) delete this;
    return count;
  }
  NS_IMETHOD Observe(nsISupports*, const char*, const PRUnichar*) override {
    ++mOwner->mCalls;
    return NS_OK;
  }

 private:
  ~ObserverTearOff() = default;
  nsAutoRefCnt mRefCnt;
  nsRefPtr<TearOffOwner> mOwner;
};

NS_IMETHODIMP TearOffOwner::QueryInterface(REFNSIID aIID, void** aResult) {
  if (aIID.Equals(NS_GET_IID(nsIObserver))) {
    nsIObserver* tearOff = new ObserverTearOff(this);
    tearOff->AddRef();
    *aResult = tearOff;
    return NS_OK;
  }
  if (aIID.Equals(NS_GET_IID(nsISupportsWeakReference)) || aIID.Equals(NS_GET_IID(nsISupports))) {
    AddRef();
    *aResult = static_cast<nsISupportsWeakReference*>(this);
    return NS_OK;
  }
  *aResult = nullptr;
  return NS_NOINTERFACE;
}
NS_IMPL_ADDREF(TearOffOwner)
NS_IMPL_RELEASE(TearOffOwner)

// The observer registered weakly is a tear-off that dies after
// registration; its owner lives, so each notification reaches a fresh
// tear-off rather than the one registered.
TEST_F(ObserverServiceTest, AWeakTearOffObserverIsQueriedAfresh) {
  nsRefPtr<TearOffOwner> owner = new TearOffOwner();
  {
    nsCOMPtr<nsIObserver> tearOff = do_QueryInterface(static_cast<nsISupportsWeakReference*>(owner));
    ASSERT_TRUE(tearOff);
    ASSERT_EQ(mObservers->AddObserver(tearOff, "torn", PR_TRUE), NS_OK);
  }
  mObservers->NotifyObservers(nullptr, "torn", nullptr);
  mObservers->NotifyObservers(nullptr, "torn", nullptr);
  EXPECT_EQ(owner->mCalls.load(), 2);
  owner = nullptr;
  mObservers->NotifyObservers(nullptr, "torn", nullptr);
  EXPECT_EQ(CountObservers("torn"), 0);
}


// Records its Observe and its destruction in one log, with the thread
// that destroyed it; Observe may run a step of the test at its midpoint.
class SteppedObserver final : public nsIObserver, public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  SteppedObserver(std::vector<std::string>* aLog, std::thread::id* aDestroyedOn)
      : mLog(aLog), mDestroyedOn(aDestroyedOn) {}
  NS_IMETHOD Observe(nsISupports*, const char*, const PRUnichar*) override {
    mLog->push_back("observe");
    if (mStep) std::exchange(mStep, nullptr)();
    mLog->push_back(mDying ? "observe ends dead" : "observe ends");
    return NS_OK;
  }
  using nsSupportsWeakReference::ClearWeakReferences;
  std::function<void()> mStep;

 private:
  ~SteppedObserver() override {
    mDying = true;
    mLog->push_back("destroyed");
    *mDestroyedOn = std::this_thread::get_id();
  }
  std::vector<std::string>* mLog;
  std::thread::id* mDestroyedOn;
  bool mDying = false;
};
NS_IMPL_ISUPPORTS(SteppedObserver, nsIObserver, nsISupportsWeakReference)

// A weak observer whose last reference goes while it is notified - on
// another thread, by itself, or after its weak reference was cut off -
// lives until its Observe returns, and dies on the notifying thread.
TEST_F(ObserverServiceTest, AWeakObserverLetGoWhileNotifiedLivesUntilItReturns) {
  struct Case {
    const char* name;
    bool removeFirst;   // removed from the topic before its owner lets go
    bool cutOff;        // its weak references cut off before that
    bool otherThread;   // the owner lets go on another thread
  };
  for (const Case& c : {Case{"let go elsewhere", false, false, true},
                        Case{"removes itself and lets go", true, false, false},
                        Case{"removed and let go elsewhere", true, false, true},
                        Case{"cut off and let go elsewhere", false, true, true}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    std::thread::id destroyedOn;
    nsCOMPtr<nsIObserver> owner = new SteppedObserver(&log, &destroyedOn);
    auto* observer = static_cast<SteppedObserver*>(owner.get());
    ASSERT_EQ(mObservers->AddObserver(owner, "let-go", PR_TRUE), NS_OK);
    observer->mStep = [&] {
      auto letGo = [&] {
        if (c.removeFirst) {
          EXPECT_EQ(mObservers->RemoveObserver(observer, "let-go"), NS_OK);
        }
        if (c.cutOff) observer->ClearWeakReferences();
        owner = nullptr;
      };
      if (c.otherThread)
        std::thread(letGo).join();
      else
        letGo();
    };
    mObservers->NotifyObservers(nullptr, "let-go", nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"observe", "observe ends", "destroyed"}));
    EXPECT_EQ(destroyedOn, std::this_thread::get_id());
    mObservers->NotifyObservers(nullptr, "let-go", nullptr);
    EXPECT_EQ(CountObservers("let-go"), 0);
  }
}

// Four threads notify a topic in a tight loop while producers add weak
// observers and let them go at once.
TEST_F(ObserverServiceTest, ObserversLetGoWhileFourThreadsNotify) {
  ovtest::WeakObserverChurn churn;
  churn.rounds = 30000;
  churn.add = [&](nsIObserver* aObserver) { return mObservers->AddObserver(aObserver, "crowd", PR_TRUE); };
  churn.remove = [&](nsIObserver* aObserver) { return mObservers->RemoveObserver(aObserver, "crowd"); };
  churn.tell = [&](int) { mObservers->NotifyObservers(nullptr, "crowd", nullptr); };
  ovtest::RunWeakObserverChurn(churn);
  EXPECT_EQ(ovtest::SlowMortalObserver::sDyingCalls.load(), 0) << "an observer was notified while being destroyed";
  mObservers->NotifyObservers(nullptr, "crowd", nullptr);
  EXPECT_EQ(CountObservers("crowd"), 0);
}

}  // namespace
