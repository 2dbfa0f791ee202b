#include <gtest/gtest.h>

#include <atomic>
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

// Threads resolve and drop weak references while the referent lives, and
// the weak reference is handed out and released concurrently.
TEST(WeakReferenceTest, ConcurrentResolveAndRelease) {
  nsRefPtr<Referent> object = new Referent();
  std::vector<std::thread> threads;
  std::atomic<int> resolved{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        nsCOMPtr<nsIWeakReference> weak = do_GetWeakReference(static_cast<nsIObserver*>(object));
        nsCOMPtr<nsIObserver> strong = do_QueryReferent(weak);
        if (strong) ++resolved;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(resolved.load(), 6 * 2000);
  EXPECT_EQ(object->Count(), 1u);
  EXPECT_FALSE(object->HasWeakReferences());
}

}  // namespace
