/*
 * Tests the component manager: registering factories, creating instances, handing out services
 * that are made once, and starting and stopping the runtime. Most tests register a FunctionFactory
 * whose lambda builds a TestThing, then look at the returned codes, the factory's call counter and
 * a log of destroyed objects. Callbacks run while an object is built or destroyed let the tests
 * ask for services at those awkward moments. The last test works without the fixture because it
 * needs a runtime that is not yet started.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ComponentsTestSupport.h"
#include "nsIGenericFactory.h"
#include "nsIMutableArray.h"
#include "nsIObserverService.h"
#include "nsISimpleEnumerator.h"
#include "nsISupportsPrimitives.h"
#include "nsMemory.h"
#include "nsThreadUtils.h"

using ovtest::FunctionFactory;
using ovtest::MakeTestCID;
using ovtest::RecordingObserver;

namespace {

// A service-like object that logs its destruction and may run code when it
// is constructed or destroyed.
class TestThing final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char*, const PRUnichar*) override { return NS_OK; }

  // The log may be null when a test does not care about destruction. It is only borrowed, so it
  // must outlive the object.
  TestThing(std::string aName, std::vector<std::string>* aLog, std::function<void()> aOnDestroy = {})
      : mName(std::move(aName)), mLog(aLog), mOnDestroy(std::move(aOnDestroy)) {}

 private:
  // The name is logged before the callback runs, so anything the callback causes to be destroyed
  // appears later in the log.
  ~TestThing() override {
    if (mLog) mLog->push_back(mName);
    if (mOnDestroy) mOnDestroy();
  }
  std::string mName;
  std::vector<std::string>* mLog;
  std::function<void()> mOnDestroy;
};
NS_IMPL_ISUPPORTS(TestThing, nsIObserver)

// A factory making TestThings, running aDuring inside construction.
nsCOMPtr<FunctionFactory> ThingFactory(std::string aName, std::vector<std::string>* aLog = nullptr,
                                       std::function<void()> aDuring = {}) {
  // The captures are copies because the factory is used after this function has returned. Only the
  // pointer to the log is copied, so the vector itself must outlive the things made.
  return new FunctionFactory([=](nsISupports* aOuter, REFNSIID aIID, void** aResult) -> nsresult {
    *aResult = nullptr;
    if (aOuter) return NS_ERROR_NO_AGGREGATION;
    // Runs before the object exists, so a service request made here comes while this one is still
    // under construction.
    if (aDuring) aDuring();
    nsCOMPtr<nsIObserver> thing = new TestThing(aName, aLog);
    // On success the caller gets its own reference and the local one is dropped. If the interface
    // is refused, the local reference was the only one and the thing is destroyed here.
    return thing->QueryInterface(aIID, aResult);
  });
}

// The log sink is a plain function that cannot capture anything, so it finds its target through
// this global. While it is null, lines are dropped.
std::vector<std::string>* gLogLines = nullptr;
void CaptureLog(PRUint32, const char* aModule, const char*, PRInt32, const void*, PRUint32, const char* aText) {
  if (gLogLines) gLogLines->push_back(std::string(aModule) + ": " + aText);
}

class ComponentManagerTest : public ovtest::RuntimeTest {
 protected:
  // Registers the factory under a new class ID and returns that ID. Two calls with the same
  // contract ID therefore make two classes competing for one name.
  nsCID Register(const char* aContractID, nsIFactory* aFactory) {
    nsCID cid = MakeTestCID();
    EXPECT_EQ(mRegistrar->RegisterFactory(cid, "test thing", aContractID, aFactory), NS_OK);
    return cid;
  }
};

// Runs each failing way to get an object through one table. Unknown classes, aggregation and an
// interface the object lacks must each give their own code, whether asked by class ID or by
// contract ID.
TEST_F(ComponentManagerTest, LookupAndAggregationErrors) {
  nsCOMPtr<FunctionFactory> factory = ThingFactory("registered");
  const nsCID cid = Register("@test/registered;1", factory);
  const nsCID unknown = MakeTestCID();
  nsCOMPtr<nsISupports> outer = new TestThing("outer", nullptr);
  const nsIID& iid = NS_GET_IID(nsIObserver);

  struct Case {
    const char* name;
    std::function<nsresult(void**)> call;
    nsresult expected;
  };
  const Case cases[] = {
      {"create unknown CID", [&](void** r) { return mManager->CreateInstance(unknown, nullptr, iid, r); },
       NS_ERROR_FACTORY_NOT_REGISTERED},
      {"create unknown contract",
       [&](void** r) { return mManager->CreateInstanceByContractID("@test/none;1", nullptr, iid, r); },
       NS_ERROR_FACTORY_NOT_REGISTERED},
      {"service unknown CID", [&](void** r) { return mServiceManager->GetService(unknown, iid, r); },
       NS_ERROR_FACTORY_NOT_REGISTERED},
      {"service unknown contract",
       [&](void** r) { return mServiceManager->GetServiceByContractID("@test/none;1", iid, r); },
       NS_ERROR_FACTORY_NOT_REGISTERED},
      {"class object unknown CID", [&](void** r) { return mManager->GetClassObject(unknown, iid, r); },
       NS_ERROR_FACTORY_NOT_REGISTERED},
      {"class object unknown contract",
       [&](void** r) { return mManager->GetClassObjectByContractID("@test/none;1", iid, r); },
       NS_ERROR_FACTORY_NOT_REGISTERED},
      {"aggregate by CID", [&](void** r) { return mManager->CreateInstance(cid, outer, iid, r); },
       NS_ERROR_NO_AGGREGATION},
      {"aggregate by contract",
       [&](void** r) { return mManager->CreateInstanceByContractID("@test/registered;1", outer, iid, r); },
       NS_ERROR_NO_AGGREGATION},
      {"unanswered interface",
       [&](void** r) { return mManager->CreateInstance(cid, nullptr, NS_GET_IID(nsIFactory), r); },
       NS_NOINTERFACE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as a non-null address, so the check below proves that a failed call clears the
    // result.
    void* result = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(c.call(&result), c.expected);
    EXPECT_EQ(result, nullptr);
  }
  // These two values are fixed by COM, where they are CLASS_E_NOAGGREGATION and
  // REGDB_E_CLASSNOTREG.
  EXPECT_EQ(NS_ERROR_NO_AGGREGATION, 0x80040110u);
  EXPECT_EQ(NS_ERROR_FACTORY_NOT_REGISTERED, 0x80040154u);
  // Only the unanswered-interface case reached the factory.
  EXPECT_EQ(factory->mCalls.load(), 1);

  nsresult rv = NS_OK;
  // The helper reports its failure through rv and leaves the pointer null.
  nsCOMPtr<nsIObserver> viaHelper = do_CreateInstance("@test/none;1", &rv);
  EXPECT_EQ(rv, NS_ERROR_FACTORY_NOT_REGISTERED);
  EXPECT_FALSE(viaHelper);
  viaHelper = do_CreateInstance("@test/registered;1", &rv);
  EXPECT_EQ(rv, NS_OK);
  EXPECT_TRUE(viaHelper);
}

TEST_F(ComponentManagerTest, LaterContractIDRegistrationWins) {
  std::vector<std::string> log;
  const nsCID first = Register("@test/shared;1", ThingFactory("first", &log));
  const nsCID second = Register("@test/shared;1", ThingFactory("second", &log));

  { nsCOMPtr<nsIObserver> made = do_CreateInstance("@test/shared;1"); }
  // The instance was destroyed at the end of the block above and logged its name, which shows
  // whose factory made it.
  ASSERT_EQ(log, std::vector<std::string>{"second"});

  // The class ID comes back as an allocated copy that the caller frees, as does the contract ID
  // string below.
  nsCID* mapped = nullptr;
  ASSERT_EQ(mRegistrar->ContractIDToCID("@test/shared;1", &mapped), NS_OK);
  EXPECT_TRUE(mapped->Equals(second));
  nsMemory::Free(mapped);

  char* name = nullptr;
  ASSERT_EQ(mRegistrar->CIDToContractID(second, &name), NS_OK);
  EXPECT_STREQ(name, "@test/shared;1");
  nsMemory::Free(name);
  // The first class lost its only contract ID but is still there by CID.
  EXPECT_EQ(mRegistrar->CIDToContractID(first, &name), NS_ERROR_FACTORY_NOT_REGISTERED);
  { nsCOMPtr<nsIObserver> made = do_CreateInstance(first); }
  EXPECT_EQ(log, (std::vector<std::string>{"second", "first"}));

  // Unregistering needs the factory that was registered, so it is fetched from the manager first.
  nsCOMPtr<nsIFactory> secondFactory;
  ASSERT_EQ(mManager->GetClassObject(second, NS_GET_IID(nsIFactory), getter_AddRefs(secondFactory)), NS_OK);
  ASSERT_EQ(mRegistrar->UnregisterFactory(second, secondFactory), NS_OK);
  PRBool registered = PR_TRUE;
  EXPECT_EQ(mRegistrar->IsContractIDRegistered("@test/shared;1", &registered), NS_OK);
  // The contract ID does not fall back to the first class when the second goes; it is simply no
  // longer registered.
  EXPECT_FALSE(registered);
  EXPECT_EQ(mRegistrar->IsCIDRegistered(second, &registered), NS_OK);
  EXPECT_FALSE(registered);
  EXPECT_EQ(mRegistrar->IsCIDRegistered(first, &registered), NS_OK);
  EXPECT_TRUE(registered);
}

TEST_F(ComponentManagerTest, RegistrationConflicts) {
  nsCOMPtr<FunctionFactory> factory = ThingFactory("a");
  nsCOMPtr<FunctionFactory> other = ThingFactory("b");
  const nsCID cid = Register("@test/a;1", factory);

  // A class ID that already has a factory cannot be given another one.
  EXPECT_EQ(mRegistrar->RegisterFactory(cid, "again", "@test/again;1", other), NS_ERROR_FACTORY_EXISTS);
  PRBool registered = PR_TRUE;
  mRegistrar->IsContractIDRegistered("@test/again;1", &registered);
  EXPECT_FALSE(registered) << "a refused registration must leave no contract ID behind";

  // The factory passed must be the registered one. A different one is refused and the class stays.
  EXPECT_EQ(mRegistrar->UnregisterFactory(cid, other), NS_ERROR_FACTORY_NOT_REGISTERED);
  mRegistrar->IsCIDRegistered(cid, &registered);
  EXPECT_TRUE(registered);

  // A null factory adds a contract ID for a class already there.
  EXPECT_EQ(mRegistrar->RegisterFactory(cid, nullptr, "@test/alias;1", nullptr), NS_OK);
  nsCOMPtr<nsIObserver> viaAlias = do_CreateInstance("@test/alias;1");
  EXPECT_TRUE(viaAlias);
  EXPECT_EQ(mRegistrar->RegisterFactory(MakeTestCID(), nullptr, "@test/alias2;1", nullptr),
            NS_ERROR_FACTORY_NOT_REGISTERED);

  // Unregistering removes every contract ID naming the class.
  EXPECT_EQ(mRegistrar->UnregisterFactory(cid, factory), NS_OK);
  for (const char* contract : {"@test/a;1", "@test/alias;1"}) {
    mRegistrar->IsContractIDRegistered(contract, &registered);
    EXPECT_FALSE(registered) << contract;
  }
}

// Walks both lists that the registrar offers and checks that a class registered here is found in
// each. The contract IDs must also include one the runtime registers itself.
TEST_F(ComponentManagerTest, EnumeratesRegistrations) {
  const nsCID cid = Register("@test/listed;1", ThingFactory("listed"));
  bool sawContract = false;
  bool sawBuiltin = false;
  nsCOMPtr<nsISimpleEnumerator> contracts;
  ASSERT_EQ(mRegistrar->EnumerateContractIDs(getter_AddRefs(contracts)), NS_OK);
  PRBool more = PR_FALSE;
  nsCString previous;
  while (NS_SUCCEEDED(contracts->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> element;
    ASSERT_EQ(contracts->GetNext(getter_AddRefs(element)), NS_OK);
    nsCOMPtr<nsISupportsCString> name = do_QueryInterface(element);
    ASSERT_TRUE(name);
    nsCString text;
    name->GetData(text);
    // The strict comparison demands ascending order and also rules out duplicates. The empty
    // starting value sorts before any real contract ID.
    EXPECT_TRUE(previous < text) << previous.get() << " before " << text.get();
    previous = text;
    sawContract |= text.EqualsLiteral("@test/listed;1");
    sawBuiltin |= text.EqualsLiteral("@mozilla.org/observer-service;1");
  }
  EXPECT_TRUE(sawContract);
  EXPECT_TRUE(sawBuiltin);

  bool sawCID = false;
  nsCOMPtr<nsISimpleEnumerator> cids;
  ASSERT_EQ(mRegistrar->EnumerateCIDs(getter_AddRefs(cids)), NS_OK);
  while (NS_SUCCEEDED(cids->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> element;
    cids->GetNext(getter_AddRefs(element));
    nsCOMPtr<nsISupportsID> id = do_QueryInterface(element);
    ASSERT_TRUE(id);
    nsID* value = nullptr;
    // GetData hands out an allocated copy of the ID, which is freed in each round.
    id->GetData(&value);
    ASSERT_TRUE(value);
    sawCID |= value->Equals(cid);
    nsMemory::Free(value);
  }
  EXPECT_TRUE(sawCID);
}

TEST_F(ComponentManagerTest, ServiceIsMadeOnce) {
  nsCOMPtr<FunctionFactory> factory = ThingFactory("service");
  const nsCID cid = Register("@test/service;1", factory);

  PRBool made = PR_TRUE;
  // Asking whether the service exists must not create it: the answer here is still no.
  EXPECT_EQ(mServiceManager->IsServiceInstantiatedByContractID("@test/service;1", NS_GET_IID(nsIObserver), &made),
            NS_OK);
  EXPECT_FALSE(made);

  // A first request for an interface the service lacks fails, but the
  // service is made once all the same.
  nsresult rv;
  nsCOMPtr<nsIFactory> wrong = do_GetService("@test/service;1", &rv);
  EXPECT_EQ(rv, NS_NOINTERFACE);
  EXPECT_FALSE(wrong);
  nsCOMPtr<nsIObserver> first = do_GetService("@test/service;1", &rv);
  ASSERT_EQ(rv, NS_OK);
  nsCOMPtr<nsIObserver> second = do_GetService("@test/service;1");
  nsCOMPtr<nsIObserver> byCID = do_GetService(cid);
  nsCOMPtr<nsISupports> asSupports;
  ASSERT_EQ(CallGetService("@test/service;1", static_cast<nsISupports**>(getter_AddRefs(asSupports))), NS_OK);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(first.get(), byCID.get());
  // Pointers to different interfaces of one object may differ in address, so identity is compared
  // through SameCOMIdentity rather than by get().
  EXPECT_TRUE(SameCOMIdentity(first, asSupports));
  // One call covers all the requests above, including the first one, which failed for want of the
  // interface.
  EXPECT_EQ(factory->mCalls.load(), 1);

  EXPECT_EQ(mServiceManager->IsServiceInstantiated(cid, NS_GET_IID(nsIObserver), &made), NS_OK);
  EXPECT_TRUE(made);
  // The question is about a service and an interface together, so a service that exists but lacks
  // the interface gives false.
  EXPECT_EQ(mServiceManager->IsServiceInstantiated(cid, NS_GET_IID(nsIFactory), &made), NS_OK);
  EXPECT_FALSE(made) << "the service does not answer nsIFactory";

  // Instances stay separate from the service.
  nsCOMPtr<nsIObserver> instance = do_CreateInstance(cid);
  EXPECT_NE(instance.get(), first.get());
}

// A failure while a service is built must not be remembered: the next request has to call the
// factory again.
TEST_F(ComponentManagerTest, FailedServiceConstructionIsRetried) {
  int attempts = 0;
  nsCOMPtr<FunctionFactory> factory =
      new FunctionFactory([&](nsISupports*, REFNSIID aIID, void** aResult) -> nsresult {
        *aResult = nullptr;
        // Only the first attempt fails. The counter is captured by reference, so it lasts from one
        // call to the next.
        if (++attempts == 1) return NS_ERROR_OUT_OF_MEMORY;
        nsCOMPtr<nsIObserver> thing = new TestThing("late", nullptr);
        return thing->QueryInterface(aIID, aResult);
      });
  const nsCID cid = Register("@test/flaky;1", factory);
  nsresult rv;
  nsCOMPtr<nsIObserver> service = do_GetService("@test/flaky;1", &rv);
  EXPECT_EQ(rv, NS_ERROR_OUT_OF_MEMORY);
  EXPECT_FALSE(service);
  PRBool made = PR_TRUE;
  // After the failed attempt the manager must not count the service as made.
  mServiceManager->IsServiceInstantiated(cid, NS_GET_IID(nsISupports), &made);
  EXPECT_FALSE(made);
  service = do_GetService("@test/flaky;1", &rv);
  EXPECT_EQ(rv, NS_OK);
  EXPECT_TRUE(service);
}

// A service asked for while it is still being built cannot be handed out. The inner request must
// fail with NS_ERROR_NOT_AVAILABLE instead of recursing, and the outer one must still succeed. The
// second case reaches the same point through another service.
TEST_F(ComponentManagerTest, RecursiveServiceFailsCleanly) {
  std::vector<std::string> lines;
  gLogLines = &lines;
  // The previous sink is kept so that it can be put back at the end, before the local vector goes
  // away.
  nsLogSink previous = NS_SetLogSink(CaptureLog);

  struct Case {
    const char* name;
    bool throughOther;
  };
  for (const Case& c : {Case{"asks for itself", false}, Case{"asks through another service", true}}) {
    SCOPED_TRACE(c.name);
    lines.clear();
    std::string self = std::string("@test/recursive-") + (c.throughOther ? "a" : "self") + ";1";
    std::string other = "@test/recursive-b;1";
    nsresult innerRv = NS_OK;
    int innerCalls = 0;
    // Returns a callback that asks for a service and expects to be refused. The contract ID is
    // captured by value because the parameter is gone when the callback runs; the counters are
    // captured by reference, so these factories must not run after this round of the loop.
    auto askFor = [&](const std::string& aContract) {
      return [&, aContract] {
        ++innerCalls;
        nsCOMPtr<nsIObserver> inner = do_GetService(aContract.c_str(), &innerRv);
        EXPECT_FALSE(inner);
      };
    };
    if (c.throughOther) {
      // a's construction asks for b, whose construction asks for a.
      Register(self.c_str(), ThingFactory("a", nullptr, [&, other] {
                 nsresult rv;
                 nsCOMPtr<nsIObserver> b = do_GetService(other.c_str(), &rv);
                 // b itself is made successfully, even though its own request for a was refused on
                 // the way.
                 EXPECT_EQ(rv, NS_OK);
               }));
      Register(other.c_str(), ThingFactory("b", nullptr, askFor(self)));
    } else {
      Register(self.c_str(), ThingFactory("self", nullptr, askFor(self)));
    }

    nsresult rv;
    nsCOMPtr<nsIObserver> service = do_GetService(self.c_str(), &rv);
    EXPECT_EQ(rv, NS_OK);
    EXPECT_EQ(innerCalls, 1);
    EXPECT_EQ(innerRv, NS_ERROR_NOT_AVAILABLE);
    nsCOMPtr<nsIObserver> again = do_GetService(self.c_str());
    // The later request must give the object made by the outer call, which shows that the refused
    // inner one left no second instance behind.
    EXPECT_EQ(again.get(), service.get());
    EXPECT_EQ(innerCalls, 1) << "a made service is not constructed again";
    bool logged = false;
    // The wording of the log is left open; it is enough that one captured line contains the
    // contract ID.
    for (const std::string& line : lines) logged |= line.find(self) != std::string::npos;
    EXPECT_TRUE(logged) << "the refused request is logged with the service's name";
  }
  NS_SetLogSink(previous);
  gLogLines = nullptr;
}

// The classes are registered as a, b, c but the services are made as b, a, c. The expected release
// order c, a, b is therefore the reverse of creation and cannot be mistaken for the reverse of
// registration.
TEST_F(ComponentManagerTest, ShutdownReleasesServicesNewestFirst) {
  std::vector<std::string> log;
  Register("@test/a;1", ThingFactory("a", &log));
  Register("@test/b;1", ThingFactory("b", &log));
  nsresult olderRv = NS_ERROR_FAILURE;
  bool olderSame = false;
  // A raw pointer that is only compared. A counted one would keep b alive past shutdown and its
  // name would be missing from the log.
  nsIObserver* bService = nullptr;
  // c's destructor still reaches b, which is older.
  Register("@test/c;1", new FunctionFactory([&](nsISupports*, REFNSIID aIID, void** aResult) -> nsresult {
             nsCOMPtr<nsIObserver> thing = new TestThing("c", &log, [&] {
               // Runs during shutdown, when c is being destroyed. b was made earlier and is
               // released later, so the same object must still be handed out.
               nsCOMPtr<nsIObserver> b = do_GetService("@test/b;1", &olderRv);
               olderSame = b.get() == bService;
             });
             return thing->QueryInterface(aIID, aResult);
           }));
  for (const char* contract : {"@test/b;1", "@test/a;1", "@test/c;1"}) {
    nsCOMPtr<nsIObserver> service = do_GetService(contract);
    ASSERT_TRUE(service) << contract;
    if (!strcmp(contract, "@test/b;1")) bService = service;
  }
  // Nothing may be destroyed yet: the loop has dropped its own references, so the manager is what
  // keeps the services alive.
  EXPECT_TRUE(log.empty());
  // The fixture lets go of its manager references before the runtime is shut down.
  mRegistrar = nullptr;
  mManager = nullptr;
  ShutdownRuntime();
  EXPECT_EQ(log, (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(olderRv, NS_OK);
  EXPECT_TRUE(olderSame);
}

// Follows the runtime through its states: not started, running, stopped and started again. Calls
// made before the start or after the stop must fail with NS_ERROR_NOT_INITIALIZED.
TEST(RuntimeStateTest, InitAndShutdown) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsISupports> early = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
  EXPECT_EQ(rv, NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(NS_ShutdownXPCOM(nullptr), NS_ERROR_NOT_INITIALIZED);

  int marker = 0;
  // The provider is only an address to recognise. It may be stored and compared, but a call
  // through it would go wrong because there is no such object behind it.
  auto* provider = reinterpret_cast<nsIDirectoryServiceProvider*>(&marker);
  nsCOMPtr<nsIServiceManager> manager;
  ASSERT_EQ(NS_InitXPCOM2(getter_AddRefs(manager), nullptr, provider), NS_OK);
  EXPECT_EQ(NS_GetAppDirectoryProvider(), provider);
  // Starting twice without a shutdown in between is refused.
  EXPECT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_ERROR_ALREADY_INITIALIZED);
  EXPECT_TRUE(NS_IsMainThread());
  bool otherIsMain = true;
  // The thread is joined at once, so its answer is written before it is read. The start value of
  // true proves that the thread changed it.
  std::thread([&] { otherIsMain = NS_IsMainThread(); }).join();
  EXPECT_FALSE(otherIsMain);

  // The manager answers all three faces, as registration hooks expect.
  nsCOMPtr<nsIComponentManager> asManager = do_QueryInterface(manager);
  nsCOMPtr<nsIComponentRegistrar> asRegistrar = do_QueryInterface(manager);
  EXPECT_TRUE(asManager);
  EXPECT_TRUE(asRegistrar);
  // Going to another interface and back must give the very pointer that the start-up call
  // returned.
  nsCOMPtr<nsIServiceManager> back = do_QueryInterface(asManager);
  EXPECT_EQ(back.get(), manager.get());

  EXPECT_EQ(NS_ShutdownXPCOM(manager), NS_OK);
  // Shutdown also forgets the provider, so a later start does not inherit it.
  EXPECT_EQ(NS_GetAppDirectoryProvider(), nullptr);
  nsCOMPtr<nsIComponentManager> after;
  EXPECT_EQ(NS_GetComponentManager(getter_AddRefs(after)), NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<nsISupports> late = do_CreateInstance(NS_ARRAY_CONTRACTID, &rv);
  EXPECT_EQ(rv, NS_ERROR_NOT_INITIALIZED);
  // A second start-up gets a fresh registry.
  ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
  nsCOMPtr<nsISupports> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
  EXPECT_EQ(rv, NS_OK);
  // The service reference is released while the runtime is still up.
  observers = nullptr;
  EXPECT_EQ(NS_ShutdownXPCOM(nullptr), NS_OK);
}

}  // namespace
