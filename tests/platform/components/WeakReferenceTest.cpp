#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "ComponentsTestSupport.h"
#include "nsIWeakReferenceUtils.h"
#include "nsISupportsPrimitives.h"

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

}  // namespace
