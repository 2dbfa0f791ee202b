#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ComponentsTestSupport.h"
#include "nsIWeakReferenceUtils.h"
#include "nsISupportsPrimitives.h"
#include "nsWeakReference.h"

using ovtest::RecordingObserver;

namespace {

// Exposes the count and the base's protected helpers.
class Referent final : public nsIObserver, public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char*, const PRUnichar*) override { return NS_OK; }
  nsrefcnt Count() const { return mRefCnt; }
  using nsSupportsWeakReference::ClearWeakReferences;
  using nsSupportsWeakReference::HasWeakReferences;

 private:
  ~Referent() override = default;
};
NS_IMPL_ISUPPORTS(Referent, nsIObserver, nsISupportsWeakReference)

TEST(WeakReferenceTest, OneWeakReferenceWhileHeld) {
  nsRefPtr<Referent> object = new Referent();
  EXPECT_FALSE(object->HasWeakReferences()) << "made on first request only";
  nsCOMPtr<nsIWeakReference> first = do_GetWeakReference(static_cast<nsIObserver*>(object));
  nsCOMPtr<nsIWeakReference> second = do_GetWeakReference(static_cast<nsIObserver*>(object));
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(object->Count(), 1u) << "a weak reference holds no strong one";

  // Dropping every weak reference lets a later request make a new one that
  // works just the same.
  first = nullptr;
  second = nullptr;
  EXPECT_FALSE(object->HasWeakReferences());
  nsCOMPtr<nsIWeakReference> fresh;
  ASSERT_EQ(object->GetWeakReference(getter_AddRefs(fresh)), NS_OK);
  nsCOMPtr<nsIObserver> resolved = do_QueryReferent(fresh);
  EXPECT_EQ(resolved.get(), static_cast<nsIObserver*>(object));
}

TEST(WeakReferenceTest, QueryReferentCases) {
  nsRefPtr<Referent> object = new Referent();
  nsCOMPtr<nsIWeakReference> weak;
  ASSERT_EQ(NS_GetWeakReference(static_cast<nsIObserver*>(object), getter_AddRefs(weak)), NS_OK);

  struct Case {
    const char* name;
    const nsIID* iid;
    nsresult expected;
  };
  for (const Case& c : {Case{"answered", &NS_GET_IID(nsIObserver), NS_OK},
                        Case{"identity", &NS_GET_IID(nsISupports), NS_OK},
                        Case{"unanswered", &NS_GET_IID(nsISupportsCString), NS_NOINTERFACE}}) {
    SCOPED_TRACE(c.name);
    void* result = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(weak->QueryReferent(*c.iid, &result), c.expected);
    if (NS_SUCCEEDED(c.expected)) {
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(object->Count(), 2u);
      static_cast<nsISupports*>(result)->Release();
    } else {
      EXPECT_EQ(result, nullptr);
    }
    EXPECT_EQ(object->Count(), 1u) << "the referent's count is as it was";
  }

  // Cut off while alive, and after death.
  object->ClearWeakReferences();
  nsresult rv = NS_OK;
  nsCOMPtr<nsIObserver> gone = do_QueryReferent(weak, &rv);
  EXPECT_EQ(rv, NS_ERROR_NULL_POINTER);
  EXPECT_FALSE(gone);

  ASSERT_EQ(object->GetWeakReference(getter_AddRefs(weak)), NS_OK);
  object = nullptr;
  gone = do_QueryReferent(weak, &rv);
  EXPECT_EQ(rv, NS_ERROR_NULL_POINTER);
  EXPECT_FALSE(gone);
  weak = nullptr;  // outliving its referent, it goes cleanly on its own
}

TEST(WeakReferenceTest, ArgumentAndSupportErrors) {
  nsRefPtr<Referent> object = new Referent();
  EXPECT_EQ(object->GetWeakReference(nullptr), NS_ERROR_NULL_POINTER);

  // An object without weak-reference support.
  nsRefPtr<ovtest::PlainObserver> plain = new ovtest::PlainObserver();
  nsresult rv = NS_OK;
  nsCOMPtr<nsIWeakReference> none = do_GetWeakReference(static_cast<nsIObserver*>(plain), &rv);
  EXPECT_EQ(rv, NS_NOINTERFACE);
  EXPECT_FALSE(none);
  none = do_GetWeakReference(nullptr, &rv);
  EXPECT_EQ(rv, NS_ERROR_NULL_POINTER);
  nsCOMPtr<nsIObserver> fromNull = do_QueryReferent(nullptr, &rv);
  EXPECT_EQ(rv, NS_ERROR_NULL_POINTER);
  EXPECT_FALSE(fromNull);
}

// Knows when its destructor has begun, so a resolver can tell a live
// referent from a dying one.
class Mortal final : public nsIObserver, public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char*, const PRUnichar*) override {
    return mDying.load() ? NS_ERROR_UNEXPECTED : NS_OK;
  }
  std::atomic<bool> mDying{false};

 private:
  ~Mortal() override { mDying = true; }
};
NS_IMPL_ISUPPORTS(Mortal, nsIObserver, nsISupportsWeakReference)

// The last Release races QueryReferent: a producer publishes the weak
// reference of a fresh object and drops the object at once, while a
// resolver turns whatever weak reference it finds into a strong one. The
// resolver must get a live object or nothing, never one being destroyed,
// and asking the live one for its weak reference gives the same object.
TEST(WeakReferenceTest, LastReleaseRacesQueryReferent) {
  constexpr int kPairs = 2;
  constexpr int kRounds = 100000;  // per pair
  struct Slot {
    std::mutex lock;
    nsCOMPtr<nsIWeakReference> weak;
  };
  std::vector<Slot> slots(kPairs);
  std::atomic<int> producing{kPairs};
  std::atomic<int> dying{0};
  std::atomic<long> resolved{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < kPairs; ++p) {
    Slot& slot = slots[p];
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        nsRefPtr<Mortal> object = new Mortal();
        nsCOMPtr<nsIWeakReference> weak = do_GetWeakReference(static_cast<nsIObserver*>(object));
        {
          std::lock_guard<std::mutex> hold(slot.lock);
          slot.weak = weak;
        }
        // Now and then wait until the resolver has had a go: on a loaded
        // machine the whole run can otherwise pass before it is scheduled.
        if (i % 4096 == 0) {
          long seen = resolved.load();
          auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
          while (resolved.load() == seen && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        }
        object = nullptr;  // the last strong reference, while the resolver may be resolving
      }
      --producing;
    });
    threads.emplace_back([&] {
      while (producing.load() > 0) {
        nsCOMPtr<nsIWeakReference> weak;
        {
          std::lock_guard<std::mutex> hold(slot.lock);
          weak = slot.weak;
        }
        nsCOMPtr<nsIObserver> strong = do_QueryReferent(weak);
        if (!strong) continue;
        ++resolved;
        if (NS_FAILED(strong->Observe(nullptr, "alive?", nullptr))) ++dying;
        // Asked again while the producer drops its copy: still the one weak reference.
        nsCOMPtr<nsIWeakReference> again = do_GetWeakReference(strong);
        if (again != weak) ++dying;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(dying.load(), 0) << "a weak reference handed out a referent whose count had reached zero, or a second weak reference";
  // Not a check of the race, only that the resolvers did run against live objects.
  EXPECT_GT(resolved.load(), 0);
}


// Knows whether it is still alive, and says so through a flag that
// outlives it.
class Watched final : public nsIObserver, public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  explicit Watched(std::atomic<bool>* aDestroyed) : mDestroyed(aDestroyed) {}
  NS_IMETHOD Observe(nsISupports*, const char*, const PRUnichar*) override {
    return mDying.load() ? NS_ERROR_UNEXPECTED : NS_OK;
  }
  using nsSupportsWeakReference::ClearWeakReferences;
  std::atomic<bool> mDying{false};

 private:
  ~Watched() override {
    mDying = true;
    mDestroyed->store(true);
  }
  std::atomic<bool>* mDestroyed;
};
NS_IMPL_ISUPPORTS(Watched, nsIObserver, nsISupportsWeakReference)

void OnAnotherThread(const std::function<void()>& aStep) { std::thread(aStep).join(); }

// While a holder holds an object, every way its last reference can go
// leaves it alive until the holder drops it; the holder's Drop then
// destroys it, and a later Hold finds it gone.
TEST(WeakReferenceTest, AHeldObjectLivesUntilTheHolderDropsIt) {
  struct Case {
    const char* name;
    bool cutOff;        // ClearWeakReferences before the last Release
    bool otherThread;   // where the object's owner lets it go
  };
  for (const Case& c : {Case{"last Release here", false, false}, Case{"last Release elsewhere", false, true},
                        Case{"cut off, then released here", true, false},
                        Case{"cut off and released elsewhere", true, true}}) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> destroyed{false};
    nsRefPtr<Watched> owner = new Watched(&destroyed);
    nsIObserver* observer = owner;
    nsCOMPtr<nsIWeakReference> weak = do_GetWeakReference(observer);
    const ns_impl::WeakLiveness* alive = ns_impl::CanHoldWeakly(weak, observer);
    ASSERT_TRUE(alive);
    {
      ns_impl::WeakHolder holder;
      ASSERT_TRUE(holder.Hold(weak, alive, observer));
      auto letGo = [&] {
        if (c.cutOff) owner->ClearWeakReferences();
        owner = nullptr;
      };
      if (c.otherThread)
        OnAnotherThread(letGo);
      else
        letGo();
      EXPECT_FALSE(destroyed.load()) << "gone while held";
      EXPECT_EQ(observer->Observe(nullptr, "alive?", nullptr), NS_OK);
      holder.Drop();
      EXPECT_TRUE(destroyed.load()) << "the hold kept it alive for ever";
      EXPECT_FALSE(holder.Hold(weak, alive, observer)) << "held after death";
    }
    nsCOMPtr<nsIObserver> resolved = do_QueryReferent(weak);
    EXPECT_FALSE(resolved);
  }
}

// Walks nest (an observer notifying from inside its notification); the
// deeper ones have no slot of their own and hold by reference instead.
// Each level holds another object, lets its owner go and must still find
// it alive until that level drops it.
TEST(WeakReferenceTest, NestedHoldersKeepTheirObjects) {
  constexpr int kLevels = 7;
  std::atomic<bool> destroyed[kLevels];
  nsRefPtr<Watched> owners[kLevels];
  nsCOMPtr<nsIWeakReference> weaks[kLevels];
  const ns_impl::WeakLiveness* alive[kLevels];
  for (int i = 0; i < kLevels; ++i) {
    destroyed[i] = false;
    owners[i] = new Watched(&destroyed[i]);
    weaks[i] = do_GetWeakReference(static_cast<nsIObserver*>(owners[i]));
    alive[i] = ns_impl::CanHoldWeakly(weaks[i], static_cast<nsIObserver*>(owners[i]));
    ASSERT_TRUE(alive[i]);
  }
  std::function<void(int)> level = [&](int i) {
    if (i == kLevels) return;
    SCOPED_TRACE(i);
    nsIObserver* observer = owners[i];
    ns_impl::WeakHolder holder;
    ASSERT_TRUE(holder.Hold(weaks[i], alive[i], observer));
    OnAnotherThread([&] { owners[i] = nullptr; });
    level(i + 1);
    EXPECT_FALSE(destroyed[i].load());
    EXPECT_EQ(observer->Observe(nullptr, "alive?", nullptr), NS_OK);
    holder.Drop();
    EXPECT_TRUE(destroyed[i].load());
  };
  level(0);
  for (int i = 0; i < kLevels; ++i) EXPECT_TRUE(destroyed[i].load()) << i;
}

// A holder on each of several threads holds whatever object a producer
// last published and uses it while the producer drops it, in a tight
// loop; every other object is cut off before its last Release. A holder
// must find each object alive or not at all, never one being destroyed.
TEST(WeakReferenceTest, LastReleaseRacesHolders) {
  constexpr int kHolders = 3;
  constexpr int kRounds = 60000;
  struct Published {
    nsCOMPtr<nsIWeakReference> weak;
    const ns_impl::WeakLiveness* alive = nullptr;
    nsIObserver* observer = nullptr;
  };
  std::mutex lock;
  Published published;
  std::atomic<bool> producing{true};
  std::atomic<int> dying{0};
  std::atomic<long> held{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    std::atomic<bool> destroyed{false};
    for (int i = 0; i < kRounds; ++i) {
      nsRefPtr<Watched> object = new Watched(&destroyed);
      nsIObserver* observer = object;
      nsCOMPtr<nsIWeakReference> weak = do_GetWeakReference(observer);
      const ns_impl::WeakLiveness* alive = ns_impl::CanHoldWeakly(weak, observer);
      EXPECT_TRUE(alive);
      {
        std::lock_guard<std::mutex> hold(lock);
        published.weak = weak;
        published.alive = alive;
        published.observer = observer;
      }
      if (i % 4096 == 0) {
        long seen = held.load();
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (held.load() == seen && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      }
      if (i % 2) object->ClearWeakReferences();
      object = nullptr;  // the last strong reference, while holders may hold it
    }
    producing = false;
  });
  for (int h = 0; h < kHolders; ++h)
    threads.emplace_back([&] {
      while (producing.load()) {
        Published mine;
        {
          std::lock_guard<std::mutex> hold(lock);
          mine = published;
        }
        if (!mine.weak) continue;
        ns_impl::WeakHolder holder;
        if (!holder.Hold(mine.weak, mine.alive, mine.observer)) continue;
        ++held;
        // Long enough for the producer's Release to land inside.
        for (int spin = 0; spin < 50; ++spin)
          if (NS_FAILED(mine.observer->Observe(nullptr, "alive?", nullptr))) ++dying;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(dying.load(), 0) << "a holder used an object being destroyed";
  // Not a check of the race, only that holders did run against live objects.
  EXPECT_GT(held.load(), 0);
}

}  // namespace
