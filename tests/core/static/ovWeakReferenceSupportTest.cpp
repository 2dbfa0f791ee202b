// The weak-reference base. Lock ownership faults (a lock destroyed twice or
// never) show up as AddressSanitizer / LeakSanitizer reports of this
// binary; the races are run under ThreadSanitizer too.
#include "core/static/ovWeakReferenceSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIWeakReferenceUtils.h"

namespace {

#define OV_ITESTVALUE_IID \
  { 0x3f0c6a52, 0x9d1e, 0x4b7a, { 0x8c, 0x44, 0x2e, 0x61, 0x0b, 0x7d, 0x95, 0x13 } }
// Asked for where the referent answers nothing.
constexpr nsIID kUnknownIID = {0x0c2b9e77, 0x51a4, 0x4f0e, {0x9b, 0x1d, 0x7a, 0x33, 0xe8, 0x02, 0x6c, 0x5f}};

// Has an IID of its own, so a query can ask for the referent in particular.
class ovITestValue : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ITESTVALUE_IID)
  NS_IMETHOD_(PRUint32) Value() = 0;
};

constexpr PRUint32 kAlive = 0x600dcafe;

// The count starts at 0, so whoever makes one must hold a reference before other code takes and
// drops one, or that drop destroys it. The destruction counter belongs to the test and must
// outlive the object.
class TestReferent : public ovITestValue, public ovWeakReferenceSupport {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT

  explicit TestReferent(std::atomic<int>* aDestroyed) : mDestroyed(aDestroyed) {}
  // Released during destruction: must not destroy the object again.
  nsCOMPtr<nsISupports> mSelfDuringDestruction;

  NS_IMETHOD_(PRUint32) Value() override { return mValue.load(); }

 protected:
  TestReferent(std::atomic<int>* aDestroyed, WithoutLock aTag)
      : ovWeakReferenceSupport(aTag), mDestroyed(aDestroyed) {}

 protected:
  // The order matters: the value is cleared first, so a thread that resolved the object from here
  // on would read 0. The count then goes up and down once more, which must not start a second
  // destruction; that would leave the counter at 2, not 1.
  ~TestReferent() override {
    mValue = 0;  // a caller that sees this got a dying object
    // AddRef and Release from inside the destructor.
    nsCOMPtr<ovITestValue> again(this);
    again = nullptr;
    ++*mDestroyed;
  }

 private:
  std::atomic<int>* mDestroyed;
  std::atomic<PRUint32> mValue{kAlive};
};

OV_IMPL_QUERY_INTERFACE_WEAKREFERENCE(TestReferent, ovITestValue)

nsrefcnt CountOf(nsISupports* aObject) {
  // Release returns the count left after it, so the pair reports the count and leaves it
  // unchanged. The caller must already hold a reference: from 0, the Release would destroy the
  // object.
  aObject->AddRef();
  return aObject->Release();
}

nsCOMPtr<nsIWeakReference> WeakOf(nsISupports* aObject) {
  // The result is null both when the interface is missing and when GetWeakReference fails, so
  // tests that check the error code call GetWeakReference themselves.
  nsCOMPtr<nsISupportsWeakReference> support = do_QueryInterface(aObject);
  nsCOMPtr<nsIWeakReference> weak;
  if (support) support->GetWeakReference(getter_AddRefs(weak));
  return weak;
}

TEST(ovWeakReferenceSupport, AnswersItsInterfacesWithOneIdentity) {
  std::atomic<int> destroyed{0};
  nsCOMPtr<ovITestValue> referent = new TestReferent(&destroyed);
  nsCOMPtr<nsISupports> identity = do_QueryInterface(referent);
  nsCOMPtr<nsISupportsWeakReference> support = do_QueryInterface(referent);
  ASSERT_TRUE(identity && support);
  // COM identity: a query for nsISupports must give the same pointer whichever interface it starts
  // from.
  nsCOMPtr<nsISupports> identityViaSupport = do_QueryInterface(support);
  EXPECT_EQ(identity.get(), identityViaSupport.get());
  // A non-null marker, so the null checked below must have been written by the failing query.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(referent->QueryInterface(kUnknownIID, &none), NS_NOINTERFACE);
  EXPECT_EQ(none, nullptr);

  nsCOMPtr<nsIWeakReference> weak = WeakOf(referent);
  ASSERT_TRUE(weak);
  nsCOMPtr<nsISupports> weakIdentity = do_QueryInterface(weak);
  EXPECT_TRUE(weakIdentity);
  // The weak reference is an object of its own; the referent's interfaces are reached through
  // QueryReferent.
  EXPECT_EQ(weak->QueryInterface(NS_GET_IID(ovITestValue), &none), NS_NOINTERFACE);
}

TEST(ovWeakReferenceSupport, CountsReferencesUnderItsLock) {
  std::atomic<int> destroyed{0};
  // A plain pointer, so the count moves by the explicit calls below: 0 to 1, 2, back to 1, then 0.
  TestReferent* raw = new TestReferent(&destroyed);
  EXPECT_EQ(raw->AddRef(), 1u);
  EXPECT_EQ(raw->AddRef(), 2u);
  EXPECT_EQ(raw->Release(), 1u);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(raw->Release(), 0u);
  EXPECT_EQ(destroyed, 1);  // once, although the destructor took a reference
}

TEST(ovWeakReferenceSupport, HandsOutOneWeakReferenceWhileItIsHeld) {
  std::atomic<int> destroyed{0};
  nsCOMPtr<ovITestValue> referent = new TestReferent(&destroyed);
  nsCOMPtr<nsIWeakReference> first = WeakOf(referent);
  nsCOMPtr<nsIWeakReference> second = WeakOf(referent);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(CountOf(referent), 1u) << "a weak reference is not a reference";
  // first and second each hold the same object, hence 2; separate weak references would give 1.
  EXPECT_EQ(CountOf(first), 2u);
}

TEST(ovWeakReferenceSupport, QueryReferentGivesAReferenceOfItsOwn) {
  std::atomic<int> destroyed{0};
  nsCOMPtr<ovITestValue> referent = new TestReferent(&destroyed);
  nsCOMPtr<nsIWeakReference> weak = WeakOf(referent);
  ASSERT_TRUE(weak);
  nsCOMPtr<ovITestValue> strong = do_QueryReferent(weak);
  ASSERT_TRUE(strong);
  EXPECT_EQ(strong.get(), referent.get());
  // One for referent and one for strong; dropping referent leaves 1, so the object must survive on
  // strong alone.
  EXPECT_EQ(CountOf(referent), 2u);
  referent = nullptr;
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(strong->Value(), kAlive);
}

TEST(ovWeakReferenceSupport, QueryReferentForAnUnknownInterfaceLeavesTheCount) {
  std::atomic<int> destroyed{0};
  nsCOMPtr<ovITestValue> referent = new TestReferent(&destroyed);
  nsCOMPtr<nsIWeakReference> weak = WeakOf(referent);
  ASSERT_TRUE(weak);
  // Taken beforehand, so a reference the failed query added and did not give back would show as a
  // difference.
  nsrefcnt before = CountOf(referent);
  void* result = reinterpret_cast<void*>(1);
  EXPECT_EQ(weak->QueryReferent(kUnknownIID, &result), NS_NOINTERFACE);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(CountOf(referent), before);
  EXPECT_EQ(destroyed, 0);
}

TEST(ovWeakReferenceSupport, TheWeakReferenceOutlivesItsReferent) {
  std::atomic<int> destroyed{0};
  nsCOMPtr<ovITestValue> referent = new TestReferent(&destroyed);
  nsCOMPtr<nsIWeakReference> weak = WeakOf(referent);
  ASSERT_TRUE(weak);
  referent = nullptr;
  EXPECT_EQ(destroyed, 1);
  // Asked twice: the first failure must leave the weak reference usable and its answer the same.
  for (int i = 0; i < 2; ++i) {
    void* result = reinterpret_cast<void*>(1);
    EXPECT_EQ(weak->QueryReferent(NS_GET_IID(ovITestValue), &result), NS_ERROR_NULL_POINTER);
    EXPECT_EQ(result, nullptr);
  }
  weak = nullptr;  // destroys the lock it took over (a leak or double free would be reported)
}

TEST(ovWeakReferenceSupport, AReleasedWeakReferenceIsMadeAgainOnRequest) {
  std::atomic<int> destroyed{0};
  nsCOMPtr<ovITestValue> referent = new TestReferent(&destroyed);
  nsCOMPtr<nsIWeakReference> weak = WeakOf(referent);
  ASSERT_TRUE(weak);
  weak = nullptr;  // the referent keeps its lock
  weak = WeakOf(referent);
  ASSERT_TRUE(weak);
  // weak is the sole holder, so 1. The address is not compared with the old one, since the
  // allocator may reuse it.
  EXPECT_EQ(CountOf(weak), 1u) << "a fresh weak reference";
  nsCOMPtr<ovITestValue> strong = do_QueryReferent(weak);
  EXPECT_EQ(strong.get(), referent.get());
  strong = nullptr;
  referent = nullptr;
  EXPECT_EQ(destroyed, 1);
  void* result = nullptr;
  EXPECT_EQ(weak->QueryReferent(NS_GET_IID(ovITestValue), &result), NS_ERROR_NULL_POINTER);
}

TEST(ovWeakReferenceSupport, NullOutPointerIsRefused) {
  std::atomic<int> destroyed{0};
  nsCOMPtr<ovITestValue> referent = new TestReferent(&destroyed);
  nsCOMPtr<nsISupportsWeakReference> support = do_QueryInterface(referent);
  EXPECT_EQ(support->GetWeakReference(nullptr), NS_ERROR_NULL_POINTER);
  nsCOMPtr<nsIWeakReference> weak = WeakOf(referent);
  EXPECT_EQ(weak->QueryReferent(NS_GET_IID(ovITestValue), nullptr), NS_ERROR_NULL_POINTER);
}

// Reaches the protected constructor, whose tag gives a base that counts references but has no weak
// reference to offer.
class LocklessReferent final : public TestReferent {
 public:
  explicit LocklessReferent(std::atomic<int>* aDestroyed) : TestReferent(aDestroyed, WithoutLock{}) {}
};

TEST(ovWeakReferenceSupport, WithoutALockCountsButHandsOutNoWeakReference) {
  std::atomic<int> destroyed{0};
  nsCOMPtr<ovITestValue> referent = new LocklessReferent(&destroyed);
  EXPECT_EQ(CountOf(referent), 1u);
  nsCOMPtr<nsISupportsWeakReference> support = do_QueryInterface(referent);
  ASSERT_TRUE(support);
  nsIWeakReference* weak = reinterpret_cast<nsIWeakReference*>(1);
  EXPECT_EQ(support->GetWeakReference(&weak), NS_NOINTERFACE);
  EXPECT_EQ(weak, nullptr);
  // support is a strong reference too; while it is held, dropping referent would leave the count
  // at 1 and destroyed at 0.
  support = nullptr;
  referent = nullptr;
  EXPECT_EQ(destroyed, 1);
}

// Threads resolve the weak reference while the last strong reference goes
// away: each either gets a live object or NS_ERROR_NULL_POINTER.
TEST(ovWeakReferenceSupportRace, ResolvingRacesTheLastRelease) {
  constexpr int kRounds = 100;
  constexpr int kResolvers = 3;
  std::atomic<int> destroyed{0};
  std::atomic<int> dying{0}, resolved{0}, gone{0};
  for (int round = 0; round < kRounds; ++round) {
    TestReferent* raw = new TestReferent(&destroyed);
    raw->AddRef();
    nsCOMPtr<nsIWeakReference> weak = WeakOf(static_cast<ovITestValue*>(raw));
    ASSERT_TRUE(weak);
    // Three resolvers and this thread: all 4 must arrive before any goes on, which brings the
    // release close to the first queries.
    std::barrier start(kResolvers + 1);
    std::vector<std::thread> resolvers;
    for (int t = 0; t < kResolvers; ++t) {
      resolvers.emplace_back([&] {
        start.arrive_and_wait();
        // Ends once the query yields null, which the main thread's Release brings about. Until
        // then strong may become the last reference, so the object can also be destroyed on a
        // resolver's thread.
        for (;;) {
          nsCOMPtr<ovITestValue> strong = do_QueryReferent(weak);
          if (!strong) {
            ++gone;
            return;
          }
          if (strong->Value() != kAlive) ++dying;
          ++resolved;
        }
      });
    }
    start.arrive_and_wait();
    raw->Release();
    // The threads use this round's locals by reference, so they must end before those go out of
    // scope.
    for (std::thread& t : resolvers) t.join();
  }
  EXPECT_EQ(dying, 0);
  // 100 rounds make 100 objects, each destroyed once; 3 resolvers per round each leave through the
  // null answer once, 300 in all.
  EXPECT_EQ(destroyed, kRounds);
  EXPECT_EQ(gone, kRounds * kResolvers);
}

// Holders copy and drop their references without the lock while others
// resolve the weak reference; the holders' last Releases race each other
// and the resolvers: the object dies exactly once, and no resolver ever
// sees it dying.
TEST(ovWeakReferenceSupportRace, CopiesAndResolversRaceTheLastRelease) {
  constexpr int kRounds = 200;
  constexpr int kHolders = 3;
  constexpr int kResolvers = 2;
  constexpr int kCopies = 200;
  std::atomic<int> destroyed{0};
  std::atomic<int> dying{0}, gone{0};
  for (int round = 0; round < kRounds; ++round) {
    TestReferent* raw = new TestReferent(&destroyed);
    // One reference per holder, taken before any thread starts, so the count is 3 and no holder
    // relies on another's.
    for (int h = 0; h < kHolders; ++h) raw->AddRef();
    nsCOMPtr<nsIWeakReference> weak = WeakOf(static_cast<ovITestValue*>(raw));
    ASSERT_TRUE(weak);
    std::barrier start(kHolders + kResolvers);
    std::vector<std::thread> threads;
    for (int h = 0; h < kHolders; ++h) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kCopies; ++i) {
          // The holder's own reference is still there, so this pair cannot bring the count to 0.
          raw->AddRef();
          if (raw->Value() != kAlive) ++dying;
          raw->Release();
        }
        // The thread may not touch raw after this: the object may be destroyed by this Release or
        // by another thread's.
        raw->Release();  // this holder's own reference
      });
    }
    for (int r = 0; r < kResolvers; ++r) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        for (;;) {
          nsCOMPtr<ovITestValue> strong = do_QueryReferent(weak);
          if (!strong) {
            ++gone;
            return;
          }
          if (strong->Value() != kAlive) ++dying;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    // Checked after the joins of each round, so a missed or repeated destruction stops the test
    // where it happened.
    ASSERT_EQ(destroyed, round + 1);
  }
  EXPECT_EQ(dying, 0);
  EXPECT_EQ(gone, kRounds * kResolvers);
}

// The referent and its weak reference die at the same moment on two
// threads: whichever goes last destroys the shared lock, exactly once.
TEST(ovWeakReferenceSupportRace, ReferentAndWeakReferenceDieTogether) {
  constexpr int kRounds = 500;
  std::atomic<int> destroyed{0};
  for (int round = 0; round < kRounds; ++round) {
    TestReferent* raw = new TestReferent(&destroyed);
    raw->AddRef();
    // A plain pointer, so the one reference handed out is given back by the other thread's
    // explicit Release.
    nsIWeakReference* weak = nullptr;
    ASSERT_EQ(raw->GetWeakReference(&weak), NS_OK);
    std::barrier start(2);
    std::thread other([&] {
      start.arrive_and_wait();
      weak->Release();
    });
    start.arrive_and_wait();
    // The count is 1 here, so this destroys the referent while the other thread drops the last
    // reference to its weak reference.
    raw->Release();
    other.join();
  }
  EXPECT_EQ(destroyed, kRounds);
}

// Weak references are dropped and asked for again on several threads while
// the referent lives: a weak reference on its way out is never handed out
// again.
TEST(ovWeakReferenceSupportRace, GetWeakReferenceRacesItsRelease) {
  constexpr int kThreads = 4;
  constexpr int kIterations = 3000;
  std::atomic<int> destroyed{0};
  nsCOMPtr<ovITestValue> referent = new TestReferent(&destroyed);
  std::atomic<int> wrong{0};
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < kIterations; ++i) {
        // weak ends with each pass, so when no other thread holds it, its last release can meet
        // another thread's request; 4 threads of 3000 passes make 12000 requests.
        nsCOMPtr<nsIWeakReference> weak = WeakOf(referent);
        nsCOMPtr<ovITestValue> strong = do_QueryReferent(weak);
        // referent is non-null throughout, so a null answer counts as wrong too.
        if (strong.get() != referent.get()) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  // Waits for the joins, since the threads read referent. The destruction shows that no query left
  // a strong reference behind.
  referent = nullptr;
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
