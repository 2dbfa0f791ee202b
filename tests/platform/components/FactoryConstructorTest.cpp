/*
 * Checks the constructor functions that the generic-factory macros generate, for a class without
 * an Init step and for one whose Init can fail. One table drives both: each row runs with zeroed
 * global counters, and the numbers of objects built, initialised and destroyed are then compared
 * with what the row expects. The counters are plain ints shared by both classes, so rows must run
 * one after another.
 */
#include <gtest/gtest.h>

#include "nsCOMPtr.h"
#include "nsIGenericFactory.h"
#include "nsIObserver.h"

namespace {

int gConstructed = 0;
int gDestroyed = 0;
int gInitCalls = 0;
nsresult gInitResult = NS_OK;

class PlainThing final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char*, const PRUnichar*) override { return NS_OK; }
  PlainThing() { ++gConstructed; }

 private:
  ~PlainThing() override { ++gDestroyed; }
};
NS_IMPL_ISUPPORTS(PlainThing, nsIObserver)

class InitThing final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char*, const PRUnichar*) override { return NS_OK; }
  InitThing() { ++gConstructed; }
  nsresult Init() {
    ++gInitCalls;
    // Init runs with the factory's reference held: a failure must not leak it.
    EXPECT_EQ(mRefCnt, 1u);
    return gInitResult;
  }

 private:
  ~InitThing() override { ++gDestroyed; }
};
NS_IMPL_ISUPPORTS(InitThing, nsIObserver)

NS_GENERIC_FACTORY_CONSTRUCTOR(PlainThing)
NS_GENERIC_FACTORY_CONSTRUCTOR_INIT(InitThing, Init)

TEST(FactoryConstructorTest, PlainAndInitKinds) {
  // Built before the loop, so its own construction is wiped from the counters when the first row
  // zeroes them. It outlives the rows, so its destruction isn't counted either.
  nsCOMPtr<nsIObserver> outerObject = new PlainThing();
  struct Case {
    const char* name;
    NSConstructorProcPtr constructor;
    bool outer;
    const nsIID* iid;
    nsresult initResult;
    nsresult expected;
    int constructed;  // objects built by the call
    int inits;
  };
  const Case cases[] = {
      {"plain", PlainThingConstructor, false, &NS_GET_IID(nsIObserver), NS_OK, NS_OK, 1, 0},
      {"plain, aggregated", PlainThingConstructor, true, &NS_GET_IID(nsIObserver), NS_OK, NS_ERROR_NO_AGGREGATION,
       0, 0},
      {"plain, unanswered interface", PlainThingConstructor, false, &NS_GET_IID(nsIFactory), NS_OK, NS_NOINTERFACE,
       1, 0},
      {"init", InitThingConstructor, false, &NS_GET_IID(nsIObserver), NS_OK, NS_OK, 1, 1},
      {"init fails", InitThingConstructor, false, &NS_GET_IID(nsIObserver), NS_ERROR_NOT_AVAILABLE,
       NS_ERROR_NOT_AVAILABLE, 1, 1},
      {"init, aggregated", InitThingConstructor, true, &NS_GET_IID(nsIObserver), NS_OK, NS_ERROR_NO_AGGREGATION, 0,
       0},
      {"init, unanswered interface", InitThingConstructor, false, &NS_GET_IID(nsIFactory), NS_OK, NS_NOINTERFACE, 1,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gConstructed = gDestroyed = gInitCalls = 0;
    gInitResult = c.initResult;
    // The non-null start value means the null check on failing rows passes only if the constructor
    // itself cleared the out-parameter.
    void* result = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(c.constructor(c.outer ? outerObject.get() : nullptr, *c.iid, &result), c.expected);
    EXPECT_EQ(gConstructed, c.constructed);
    EXPECT_EQ(gInitCalls, c.inits);
    if (NS_SUCCEEDED(c.expected)) {
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(gDestroyed, 0);
      auto* made = static_cast<nsIObserver*>(result);
      EXPECT_EQ(made->Release(), 0u) << "the caller holds the only reference";
      EXPECT_EQ(gDestroyed, 1);
    } else {
      EXPECT_EQ(result, nullptr);
      // The aggregated rows expect 0 built and 0 destroyed; the row with a failing Init expects 1
      // and 1, so the object must go before the call returns.
      EXPECT_EQ(gDestroyed, c.constructed) << "a failed construction leaves no object behind";
    }
  }
}

}  // namespace
