// The observe subscriber against the platform's real observer service and
// category manager, with logging open so the failure lines can be read.
#include "core/static/ovObserveSubscriber.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsICategoryManager.h"
#include "nsIComponentManager.h"
#include "nsIObserverService.h"
#include "nsISimpleEnumerator.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "tests/module/ovModuleTestSupport.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::LoggedTexts;
using ovtest::ModuleEnvironment;

// Differs from the NS_ERROR_FAILURE that a full table gives, so a test can tell that Observe
// handed back the callback's own result.
constexpr nsresult kCallbackFailure = NS_ERROR_FILE_ACCESS_DENIED;

// The owner a component would be: it records each callback and can be told
// to fail one topic, or to look at the observer service from inside one.
struct Owner {
  std::vector<std::string> calls;
  // Record compares this with the topic it was called for and returns kCallbackFailure on a match.
  std::string failTopic;
  // Runs inside the callback, after the call is recorded and before its result is chosen. When
  // unset it is skipped.
  std::function<void(const char*)> during;
};

nsCOMPtr<nsIObserverService> Observers() { return do_GetService(NS_OBSERVERSERVICE_CONTRACTID); }

// Whether aObserver is among the live observers of aTopic.
bool IsObserving(nsIObserver* aObserver, const char* aTopic) {
  nsCOMPtr<nsISimpleEnumerator> observers;
  // A topic whose observers can't be enumerated counts as not observed, so a check that expects
  // false passes here too.
  if (NS_FAILED(Observers()->EnumerateObservers(aTopic, getter_AddRefs(observers)))) return false;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(observers->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> element;
    observers->GetNext(getter_AddRefs(element));
    // The enumerator hands out nsISupports pointers. They are queried for nsIObserver first, so
    // that the comparison below is between pointers to the same interface.
    nsCOMPtr<nsIObserver> observer = do_QueryInterface(element);
    if (observer.get() == aObserver) return true;
  }
  return false;
}

// The tag makes one function body serve as several distinct callbacks. Record<2> called for
// xpcom-startup records "2:xpcom-startup", which shows both which subscription was reached and
// with which topic.
template <int Tag>
nsresult Record(void* aOwner, nsISupports*, const char* aTopic, const PRUnichar*) {
  Owner* owner = static_cast<Owner*>(aOwner);
  owner->calls.push_back(std::to_string(Tag) + ":" + aTopic);
  if (owner->during) owner->during(aTopic);
  return owner->failTopic == aTopic ? kCallbackFailure : NS_OK;
}

// A stand-alone subscriber that counts its destruction.
class CountedSubscriber final : public ovObserveSubscriber {
 public:
  // The counter belongs to the test and must outlive the subscriber, because the destructor writes
  // to it.
  explicit CountedSubscriber(int* aDestroyed) : mDestroyed(aDestroyed) {}

 private:
  // Being private, the destructor can't be called by a test directly; the object has to go through
  // Release.
  ~CountedSubscriber() override { ++*mDestroyed; }
  int* mDestroyed;
};

// The fixture hands the address of mOwner to its subscribers as a bare pointer, so none of them
// may still be registered when the fixture is destroyed. TearDown sees to that for those made with
// Make.
class ObserveSubscriberTest : public ::testing::Test {
 protected:
  // Subscribes in the order of the list, which the dispatch and logging tests depend on. A second
  // reference goes into mMade, so the subscriber lives until the fixture ends even after the
  // test's own pointer is gone.
  nsCOMPtr<ovObserveSubscriber> Make(std::initializer_list<std::pair<const char*, ovObserveCallback>> aTopics) {
    nsCOMPtr<ovObserveSubscriber> subscriber = new ovObserveSubscriber();
    // EXPECT is used because the ASSERT macros return without a value and can't stand in a
    // function that returns one.
    for (const auto& [topic, callback] : aTopics) EXPECT_EQ(subscriber->Subscribe(topic, &mOwner, callback), NS_OK);
    mMade.push_back(subscriber);
    return subscriber;
  }
  // Observing xpcom-shutdown marks a subscriber that was started and not yet shut down. The topic
  // is passed straight to that subscriber instead of being sent through the observer service, so
  // no other observer of xpcom-shutdown is told that the platform is closing.
  void TearDown() override {
    // Take every test subscriber off the observer service.
    for (auto& subscriber : mMade)
      if (IsObserving(subscriber, "xpcom-shutdown")) subscriber->Observe(nullptr, "xpcom-shutdown", nullptr);
  }
  // Gives the present length of the log. A test takes it just before the step it looks at and
  // passes it to LoggedSince, which keeps lines of earlier steps and tests out of the comparison.
  size_t Mark() const { return ModuleEnvironment::Runtime().LogText().size(); }
  std::vector<std::string> LoggedSince(size_t aMark) const {
    return LoggedTexts(ModuleEnvironment::Runtime().LogSince(aMark), "observersubscriber");
  }

  // Declared before mMade and therefore destroyed after it, so the references to the subscribers
  // are dropped while their owner still exists.
  Owner mOwner;
  std::vector<nsCOMPtr<ovObserveSubscriber>> mMade;
};

TEST_F(ObserveSubscriberTest, StartupRegistersTheOtherTopicsBeforeItsOwnCallback) {
  // The startup topic stands between the two others, so a registration that merely followed the
  // list would leave ovtest-b missing when the callback runs.
  nsCOMPtr<ovObserveSubscriber> subscriber =
      Make({{"ovtest-a", Record<1>}, {"xpcom-startup", Record<2>}, {"ovtest-b", Record<3>}});
  std::vector<std::string> seenDuringStartup;
  // Called from Record<2> while Observe is still running, so it captures what was registered at
  // that very moment. Other topics return early, which keeps the later notifications from adding
  // to the list.
  mOwner.during = [&](const char* aTopic) {
    if (std::string(aTopic) != "xpcom-startup") return;
    for (const char* topic : {"ovtest-a", "ovtest-b", "xpcom-shutdown", "xpcom-startup"})
      if (IsObserving(subscriber, topic)) seenDuringStartup.push_back(topic);
  };
  EXPECT_FALSE(IsObserving(subscriber, "ovtest-a")) << "nothing before xpcom-startup";

  ASSERT_EQ(subscriber->Observe(nullptr, "xpcom-startup", nullptr), NS_OK);
  EXPECT_EQ(mOwner.calls, (std::vector<std::string>{"2:xpcom-startup"}));
  // The loop also looks for xpcom-startup, and its absence here is part of the check: the
  // subscriber is not expected to register for the topic that started it.
  EXPECT_EQ(seenDuringStartup, (std::vector<std::string>{"ovtest-a", "ovtest-b", "xpcom-shutdown"}));

  // The topics are notified in the reverse of their subscription order, so the recorded calls must
  // follow the notifications and not the table.
  ASSERT_EQ(Observers()->NotifyObservers(nullptr, "ovtest-b", u"data"), NS_OK);
  ASSERT_EQ(Observers()->NotifyObservers(nullptr, "ovtest-a", nullptr), NS_OK);
  EXPECT_EQ(mOwner.calls, (std::vector<std::string>{"2:xpcom-startup", "3:ovtest-b", "1:ovtest-a"}));
}

TEST_F(ObserveSubscriberTest, ShutdownIsAlwaysObservedAndRemovesEverything) {
  // Nothing is subscribed to xpcom-shutdown here, yet the subscriber is expected to register for
  // it, since that is how it learns when to take itself off.
  nsCOMPtr<ovObserveSubscriber> subscriber = Make({{"ovtest-c", Record<1>}});
  ASSERT_EQ(subscriber->Observe(nullptr, "xpcom-startup", nullptr), NS_OK);
  EXPECT_TRUE(IsObserving(subscriber, "xpcom-shutdown"));
  EXPECT_TRUE(mOwner.calls.empty()) << "xpcom-startup has no callback here";

  // Delivered with no callback: success, and the subscriber is off both.
  EXPECT_EQ(subscriber->Observe(nullptr, "xpcom-shutdown", nullptr), NS_OK);
  EXPECT_FALSE(IsObserving(subscriber, "xpcom-shutdown"));
  EXPECT_FALSE(IsObserving(subscriber, "ovtest-c"));
  // The result is left unchecked because the point is the empty call list below, not what the
  // service answers for a topic nobody observes.
  Observers()->NotifyObservers(nullptr, "ovtest-c", nullptr);
  EXPECT_TRUE(mOwner.calls.empty());
}

TEST_F(ObserveSubscriberTest, TheShutdownCallbackRunsAfterTheRemoval) {
  nsCOMPtr<ovObserveSubscriber> subscriber = Make({{"xpcom-shutdown", Record<1>}, {"ovtest-d", Record<2>}});
  // Starts as true, so the test also fails if the callback is not run at all.
  bool stillObserving = true;
  mOwner.during = [&](const char*) {
    // Both topics are probed from within the callback. Checking after Observe has returned could
    // not tell whether the removal came before or after the call.
    stillObserving = IsObserving(subscriber, "ovtest-d") || IsObserving(subscriber, "xpcom-shutdown");
  };
  ASSERT_EQ(subscriber->Observe(nullptr, "xpcom-startup", nullptr), NS_OK);
  ASSERT_EQ(subscriber->Observe(nullptr, "xpcom-shutdown", nullptr), NS_OK);
  EXPECT_EQ(mOwner.calls, (std::vector<std::string>{"1:xpcom-shutdown"}));
  EXPECT_FALSE(stillObserving);
}

TEST_F(ObserveSubscriberTest, ASubscriberNeverStartedObservesNothing) {
  nsCOMPtr<ovObserveSubscriber> subscriber = Make({{"ovtest-e", Record<1>}});
  // Subscribing fills the subscriber's own table and nothing more. Until it receives xpcom-startup
  // the observer service doesn't know it, so this notification must not reach Record<1>.
  Observers()->NotifyObservers(nullptr, "ovtest-e", nullptr);
  EXPECT_TRUE(mOwner.calls.empty());
  EXPECT_FALSE(IsObserving(subscriber, "xpcom-shutdown"));
}

TEST_F(ObserveSubscriberTest, DispatchGoesToTheFirstCallbackOfATopicOnly) {
  // ovtest-f is in the table twice, with Record<1> ahead of Record<3>. Only the entry "1:ovtest-f"
  // is expected, so the second subscription is accepted but not reached.
  nsCOMPtr<ovObserveSubscriber> subscriber =
      Make({{"ovtest-f", Record<1>}, {"ovtest-g", Record<2>}, {"ovtest-f", Record<3>}});
  struct Case {
    const char* topic;
    std::vector<std::string> calls;
  } cases[] = {
      {"ovtest-f", {"1:ovtest-f"}},
      {"ovtest-g", {"2:ovtest-g"}},
      {"OVTEST-F", {}},  // topics compare case-sensitively
      {"ovtest-unsubscribed", {}},
  };
  for (const Case& c : cases) {
    // The owner's list grows over calls, so it is emptied to let each case compare its own calls
    // alone.
    mOwner.calls.clear();
    // Observe is called directly, without a startup, since dispatch needs just the table. A topic
    // without a callback is a success too, not an error.
    EXPECT_EQ(subscriber->Observe(nullptr, c.topic, nullptr), NS_OK) << c.topic;
    EXPECT_EQ(mOwner.calls, c.calls) << c.topic;
  }
}

TEST_F(ObserveSubscriberTest, AFailingCallbackIsLoggedWithEverySubscribedTopic) {
  nsCOMPtr<ovObserveSubscriber> subscriber =
      Make({{"ovtest-h", Record<1>}, {"ovtest-fail", Record<2>}, {"xpcom-shutdown", Record<3>}});
  mOwner.failTopic = "ovtest-fail";
  size_t mark = Mark();
  // The code from the callback is expected to come back unchanged from Observe.
  EXPECT_EQ(subscriber->Observe(nullptr, "ovtest-fail", u"x"), kCallbackFailure);
  // One line names the failed topic, followed by one line per subscription in table order. The
  // list repeats the failed topic itself, and names xpcom-shutdown because it was subscribed here
  // explicitly.
  EXPECT_EQ(LoggedSince(mark), (std::vector<std::string>{
                                   "@ERROR: Failed calling generic observer subscription method with topic ovtest-fail",
                                   "Subscribed also to topic ovtest-h",
                                   "Subscribed also to topic ovtest-fail",
                                   "Subscribed also to topic xpcom-shutdown",
                               }));
  // A callback that succeeds logs nothing.
  mark = Mark();
  EXPECT_EQ(subscriber->Observe(nullptr, "ovtest-h", nullptr), NS_OK);
  EXPECT_TRUE(LoggedSince(mark).empty());
}

TEST_F(ObserveSubscriberTest, AFailingStartupCallbackIsReturnedAfterTheRegistration) {
  nsCOMPtr<ovObserveSubscriber> subscriber = Make({{"xpcom-startup", Record<1>}, {"ovtest-i", Record<2>}});
  mOwner.failTopic = "xpcom-startup";
  EXPECT_EQ(subscriber->Observe(nullptr, "xpcom-startup", nullptr), kCallbackFailure);
  // The failure doesn't undo the registration: the subscriber remains on the observer service and
  // TearDown has to remove it.
  EXPECT_TRUE(IsObserving(subscriber, "ovtest-i"));
}

TEST_F(ObserveSubscriberTest, TheTableHoldsThirtyTwoCallbacks) {
  nsCOMPtr<ovObserveSubscriber> subscriber = Make({});
  std::vector<std::string> topics;
  // Makes 33 names, numbered 0 to 32, one more than the table takes. Index 31 is the last accepted
  // and index 32 the one refused.
  for (int i = 0; i < 33; ++i) topics.push_back("ovtest-many-" + std::to_string(i));
  for (int i = 0; i < 32; ++i) ASSERT_EQ(subscriber->Subscribe(topics[i].c_str(), &mOwner, Record<1>), NS_OK) << i;
  size_t mark = Mark();
  // Record<2> is given here and Record<1> to the others, so a call that came through the refused
  // entry would show up with its own tag.
  EXPECT_EQ(subscriber->Subscribe(topics[32].c_str(), &mOwner, Record<2>), NS_ERROR_FAILURE);
  // A refused subscription must leave the count as it was.
  EXPECT_EQ(subscriber->CallbackCount(), 32u);
  std::vector<std::string> logged = LoggedSince(mark);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("@ERROR: "), std::string::npos);
  EXPECT_NE(logged[0].find("ovtest-many-32"), std::string::npos);

  EXPECT_EQ(subscriber->Observe(nullptr, topics[31].c_str(), nullptr), NS_OK);
  // The refused topic behaves like one that was not subscribed: success and no call. That is why
  // the list below holds the call for index 31 alone.
  EXPECT_EQ(subscriber->Observe(nullptr, topics[32].c_str(), nullptr), NS_OK);
  EXPECT_EQ(mOwner.calls, (std::vector<std::string>{"1:ovtest-many-31"}));
  // Registration covers exactly the 32 and xpcom-shutdown.
  ASSERT_EQ(subscriber->Observe(nullptr, "xpcom-startup", nullptr), NS_OK);
  EXPECT_TRUE(IsObserving(subscriber, topics[0].c_str()));
  EXPECT_TRUE(IsObserving(subscriber, topics[31].c_str()));
  EXPECT_FALSE(IsObserving(subscriber, topics[32].c_str()));
}

TEST_F(ObserveSubscriberTest, SubscribeRefusesMissingArguments) {
  nsCOMPtr<ovObserveSubscriber> subscriber = Make({});
  EXPECT_EQ(subscriber->Subscribe(nullptr, &mOwner, Record<1>), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(subscriber->Subscribe("ovtest-j", &mOwner, nullptr), NS_ERROR_NULL_POINTER);
  // Both refusals come before anything is stored, so the table is still empty.
  EXPECT_EQ(subscriber->CallbackCount(), 0u);
}

TEST_F(ObserveSubscriberTest, StandingAloneItCountsAndAnswersItsOwnQuery) {
  int destroyed = 0;
  // Held as a raw pointer so that the test can count by hand. The first AddRef must give 1, so a
  // new object starts at zero.
  ovObserveSubscriber* raw = new CountedSubscriber(&destroyed);
  EXPECT_EQ(raw->AddRef(), 1u);
  // The two queries add a reference each, which brings the count from 1 to 3.
  nsCOMPtr<nsIObserver> observer = do_QueryInterface(static_cast<nsIObserver*>(raw));
  nsCOMPtr<nsISupports> identity = do_QueryInterface(static_cast<nsIObserver*>(raw));
  EXPECT_EQ(observer.get(), static_cast<nsIObserver*>(raw));
  // A query for nsISupports has to give the same pointer whatever interface it is asked through,
  // because XPCOM compares objects by it.
  EXPECT_EQ(identity.get(), static_cast<nsISupports*>(raw));
  // A non-null value that must not survive the call: a failed query has to set the result to null,
  // and starting from null would prove nothing.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(raw->QueryInterface(NS_GET_IID(nsIObserverService), &other), NS_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // Both smart pointers must let go before the Release below. That takes the count from 3 to 1, so
  // the last Release gives 0 and destroys the object; raw must not be used after it.
  observer = nullptr;
  identity = nullptr;
  EXPECT_EQ(raw->Release(), 0u);
  EXPECT_EQ(destroyed, 1);
}

#define OV_ITESTCOMPONENT_IID \
  { 0x7d2f90c4, 0x1b6e, 0x4a53, { 0xb8, 0x0e, 0x5c, 0x21, 0x9a, 0x47, 0xd3, 0x6f } }

// A second interface beside nsIObserver, so that the test can query from one to the other on the
// same object.
class ovITestComponent : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ITESTCOMPONENT_IID)
};

// A component that embeds the subscriber, as the start-up components do:
// one count and one query for the whole object.
class StartupComponent final : public ovObserveSubscriber, public ovITestComponent {
 public:
  // Declares AddRef, Release and QueryInterface anew in the most derived class. They override
  // those inherited through both bases, so a reference taken through either one changes the same
  // count.
  NS_DECL_ISUPPORTS

  StartupComponent(int* aDestroyed, std::vector<std::string>* aLog) : mDestroyed(aDestroyed), mLog(aLog) {
    // Passes this as the owner. It reaches OnTopic as void*, and the cast there must name
    // StartupComponent again: with two bases, a pointer to one of them may have a different
    // address.
    Subscribe("ovtest-k", this, OnTopic);
    Subscribe("xpcom-shutdown", this, OnTopic);
  }

 private:
  ~StartupComponent() override { ++*mDestroyed; }
  static nsresult OnTopic(void* aOwner, nsISupports*, const char* aTopic, const PRUnichar*) {
    StartupComponent* self = static_cast<StartupComponent*>(aOwner);
    self->mLog->push_back(aTopic);
    // The counter lies outside the object, so the log tells whether the destructor had already run
    // when the callback was reached.
    self->mLog->push_back(*self->mDestroyed ? "dead" : "alive");
    return NS_OK;
  }
  int* mDestroyed;
  std::vector<std::string>* mLog;
};

// Both interfaces are listed, which is what lets the test go from ovITestComponent to nsIObserver
// and back to the same pointer.
NS_IMPL_ISUPPORTS(StartupComponent, ovITestComponent, nsIObserver)

TEST_F(ObserveSubscriberTest, TheObserverServiceKeepsAStartedComponentUntilShutdown) {
  int destroyed = 0;
  std::vector<std::string> log;
  nsIObserver* observer = nullptr;  // not a reference: the observer service holds it
  {
    nsCOMPtr<ovITestComponent> component = new StartupComponent(&destroyed, &log);
    nsCOMPtr<nsIObserver> asObserver = do_QueryInterface(component);
    ASSERT_TRUE(asObserver);
    nsCOMPtr<ovITestComponent> back = do_QueryInterface(asObserver);
    EXPECT_EQ(back.get(), component.get());
    ASSERT_EQ(asObserver->Observe(nullptr, "xpcom-startup", nullptr), NS_OK);
    // Copies the bare address without a reference. The three smart pointers let go at the end of
    // this block, so from there on the object lives on the references the observer service took at
    // startup.
    observer = asObserver;
  }
  EXPECT_EQ(destroyed, 0);
  // Delivered through the service and not by a direct call, which shows that the component is
  // still registered after the test has dropped it.
  Observers()->NotifyObservers(nullptr, "ovtest-k", nullptr);
  // Removing itself drops the last reference; the callback still runs on a
  // live object and the object goes only when Observe is done.
  EXPECT_EQ(observer->Observe(nullptr, "xpcom-shutdown", nullptr), NS_OK);
  // Destroyed once, and by now: the count is read only after Observe has returned. The pointer in
  // observer is dead from here on.
  EXPECT_EQ(destroyed, 1);
  // Two entries per callback, the topic and then the state. An "alive" after xpcom-shutdown means
  // the object outlasted its own removal.
  EXPECT_EQ(log, (std::vector<std::string>{"ovtest-k", "alive", "xpcom-shutdown", "alive"}));
}

// A component manager that is not also the service manager.
class NotAServiceManager final : public nsIComponentManager {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSICOMPONENTMANAGER

 private:
  ~NotAServiceManager() = default;
};

// With nsIComponentManager the one interface listed, a query for the service manager fails with
// NS_NOINTERFACE, which is the code the hooks are expected to return.
NS_IMPL_ISUPPORTS(NotAServiceManager, nsIComponentManager)
NS_IMETHODIMP NotAServiceManager::GetClassObject(REFNSCID, REFNSIID, void**) { return NS_ERROR_NOT_IMPLEMENTED; }
// The methods answer with a code other than NS_NOINTERFACE, so a hook that failed on one of these
// calls instead of on the query would be noticed.
NS_IMETHODIMP NotAServiceManager::GetClassObjectByContractID(const char*, REFNSIID, void**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP NotAServiceManager::CreateInstance(REFNSCID, nsISupports*, REFNSIID, void**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP NotAServiceManager::CreateInstanceByContractID(const char*, nsISupports*, REFNSIID, void**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

class RegistrationHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NS_GetComponentManager(getter_AddRefs(mManager)), NS_OK);
    mCategories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
    ASSERT_TRUE(mCategories);
    // Puts a foreign entry into the three categories. It must still be there after a hook pair has
    // run, which shows that unregistering removes its own entry and not the category.
    for (const char* category : kCategories)
      ASSERT_EQ(mCategories->AddCategoryEntry(category, "ovtest-neighbour", "@ovelandi/test/neighbour;1", PR_TRUE,
                                              PR_TRUE, nullptr),
                NS_OK);
  }
  // Removes both names from the three categories, so that a test that stopped halfway leaves
  // nothing for the next. The results are ignored because an entry may well be gone already.
  void TearDown() override {
    for (const char* category : kCategories) {
      mCategories->DeleteCategoryEntry(category, "ovtest-neighbour", PR_TRUE);
      mCategories->DeleteCategoryEntry(category, kRow.mDescription, PR_TRUE);
    }
  }
  // The entry's value, or "" when it is absent.
  std::string Entry(const char* aCategory, const char* aName) {
    char* value = nullptr;
    if (NS_FAILED(mCategories->GetCategoryEntry(aCategory, aName, &value)) || !value) return "";
    std::string text(value);
    // The category manager returns an allocated string that the caller must free, so it is copied
    // into text first.
    nsMemory::Free(value);
    return text;
  }

  // No hook pair is expected to write to app-startup. It is here to catch an entry that goes into
  // one category too many.
  static constexpr const char* kCategories[] = {"xpcom-startup", "command-line-handler", "app-startup"};
  // The description serves as the entry's name and the contract ID as its value, so these two
  // fields decide what the tests find in a category.
  static constexpr nsModuleComponentInfo kRow = {
      "ovtest-hooked-row", {0x51e0d3a8, 0x6c2f, 0x4b19, {0x93, 0x7a, 0x0d, 0x4e, 0xb2, 0x65, 0x18, 0xc7}},
      "@ovelandi/test/hooked;1"};
  nsCOMPtr<nsIComponentManager> mManager;
  nsCOMPtr<nsICategoryManager> mCategories;
};

TEST_F(RegistrationHooksTest, EachHookPairTouchesExactlyItsCategories) {
  struct Case {
    const char* name;
    NSRegisterSelfProcPtr registerSelf;
    NSUnregisterSelfProcPtr unregisterSelf;
    // The categories in which the entry must appear after registering. The remaining ones of
    // kCategories must stay without it.
    std::vector<std::string> categories;
  } cases[] = {
      {"startup", ovObserveSubscriber::RegisterSelf, ovObserveSubscriber::UnregisterSelf, {"xpcom-startup"}},
      {"command line", ovObserveSubscriber::RegisterSelfCommandLine, ovObserveSubscriber::UnregisterSelfCommandLine,
       {"xpcom-startup", "command-line-handler"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An old entry of the same name is replaced.
    ASSERT_EQ(mCategories->AddCategoryEntry("xpcom-startup", kRow.mDescription, "old", PR_TRUE, PR_TRUE, nullptr),
              NS_OK);
    // The stale value "old" was put into xpcom-startup because both pairs write there. Finding the
    // contract ID afterwards proves a replacement, since keeping the old entry would still read
    // "old".
    ASSERT_EQ(c.registerSelf(mManager, nullptr, "loc", "native", &kRow), NS_OK);
    for (const char* category : kCategories) {
      // For the "startup" case this is true for xpcom-startup alone; for "command line" it is true
      // for command-line-handler as well.
      bool expected = std::find(c.categories.begin(), c.categories.end(), category) != c.categories.end();
      EXPECT_EQ(Entry(category, kRow.mDescription), expected ? kRow.mContractID : "") << category;
    }
    // Also clears the way for the second case, which starts with its own "old" entry.
    ASSERT_EQ(c.unregisterSelf(mManager, nullptr, "loc", &kRow), NS_OK);
    for (const char* category : kCategories) {
      EXPECT_EQ(Entry(category, kRow.mDescription), "") << category;
      EXPECT_EQ(Entry(category, "ovtest-neighbour"), "@ovelandi/test/neighbour;1") << category;
    }
  }
}

TEST_F(RegistrationHooksTest, FailuresAreReturnedAndLeaveNoEntry) {
  nsCOMPtr<nsIComponentManager> notServices = new NotAServiceManager();
  // Three kinds of failure follow: a manager that can't be queried for the service manager, a null
  // manager and a null row.
  EXPECT_EQ(ovObserveSubscriber::RegisterSelf(notServices, nullptr, "loc", "native", &kRow), NS_NOINTERFACE);
  EXPECT_EQ(ovObserveSubscriber::RegisterSelfCommandLine(notServices, nullptr, "loc", "native", &kRow),
            NS_NOINTERFACE);
  EXPECT_EQ(ovObserveSubscriber::UnregisterSelfCommandLine(notServices, nullptr, "loc", &kRow), NS_NOINTERFACE);
  EXPECT_EQ(ovObserveSubscriber::RegisterSelf(nullptr, nullptr, "loc", "native", &kRow), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(ovObserveSubscriber::RegisterSelf(mManager, nullptr, "loc", "native", nullptr), NS_ERROR_NULL_POINTER);
  // Confirms that a hook which returned an error had not written to a category first.
  for (const char* category : kCategories) EXPECT_EQ(Entry(category, kRow.mDescription), "") << category;
}

}  // namespace
