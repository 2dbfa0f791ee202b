/*
 * Drives ovApplication three ways: through Observe on a counting subclass, through the component
 * made by its contract ID, and through the static registration functions against the real category
 * manager. The first shows which topics reach the start and stop hooks and whose result comes
 * back. The second checks object identity and that the observer service does not list the object.
 * The third changes the process-wide startup category and removes its entry again.
 */
#include <string>

#include "FilesTestSupport.h"
#include "core/src/ovApplication.h"
#include "nsComponentManagerUtils.h"
#include "nsICategoryManager.h"
#include "nsIComponentManager.h"
#include "nsIObserverService.h"
#include "nsISimpleEnumerator.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovIApplication.h"

namespace {

// Counts what the hooks see, to show that the component calls them.
class CountingApplication final : public ovApplication {
 public:
  // The count goes up before the result is returned, so a refused start counts as well.
  nsresult OnStart() override {
    ++starts;
    return startResult;
  }
  void OnStop() override { ++stops; }
  int starts = 0;
  int stops = 0;
  nsresult startResult = NS_OK;
};

TEST(ApplicationTest, TopicsRunTheHooks) {
  nsRefPtr<CountingApplication> app = new CountingApplication();
  // One object passes through all rows, so starts and stops are running totals: the failing second
  // start still takes starts from 1 to 2. The shutdown row keeps the failing startResult and
  // expects NS_OK, because OnStop has no result to pass on.
  struct Case {
    const char* topic;
    nsresult startResult;
    nsresult result;
    int starts;
    int stops;
  } cases[] = {
      {"xpcom-startup", NS_OK, NS_OK, 1, 0},
      {"xpcom-startup", NS_ERROR_ABORT, NS_ERROR_ABORT, 2, 0},
      {"xpcom-shutdown", NS_ERROR_ABORT, NS_OK, 2, 1},
      {"profile-after-change", NS_OK, NS_OK, 2, 1},
  };
  for (const Case& c : cases) {
    app->startResult = c.startResult;
    EXPECT_EQ(app->Observe(nullptr, c.topic, nullptr), c.result) << c.topic;
    EXPECT_EQ(app->starts, c.starts) << c.topic;
    EXPECT_EQ(app->stops, c.stops) << c.topic;
  }
}

TEST(ApplicationTest, AnswersItsInterfacesAndListensToNothing) {
  nsresult rv;
  nsCOMPtr<ovIApplication> app = do_CreateInstance(OV_APPLICATION_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  nsCOMPtr<nsIObserver> observer = do_QueryInterface(app);
  ASSERT_TRUE(observer);
  // Identity is compared through nsISupports, since two interface pointers to one object may
  // differ in address.
  EXPECT_TRUE(SameCOMIdentity(app, observer));
  EXPECT_EQ(observer->Observe(nullptr, "xpcom-startup", nullptr), NS_OK);
  EXPECT_EQ(observer->Observe(nullptr, "xpcom-shutdown", nullptr), NS_OK);
  // Not an observer of any topic of the observer service.
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  for (const char* topic : {"xpcom-startup", "xpcom-shutdown"}) {
    nsCOMPtr<nsISimpleEnumerator> listeners;
    ASSERT_EQ(observers->EnumerateObservers(topic, getter_AddRefs(listeners)), NS_OK);
    PRBool more = PR_FALSE;
    while (NS_SUCCEEDED(listeners->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> listener;
      listeners->GetNext(getter_AddRefs(listener));
      EXPECT_FALSE(SameCOMIdentity(listener, app)) << topic;
    }
  }
}

TEST(ApplicationTest, HooksMakeAndDeleteTheStartupEntry) {
  static const nsModuleComponentInfo kRow = {"Ovelandi Application", OV_APPLICATION_CID, OV_APPLICATION_CONTRACTID,
                                             nullptr, ovApplication::RegisterSelf, ovApplication::UnregisterSelf};
  nsCOMPtr<nsIComponentManager> manager;
  ASSERT_EQ(NS_GetComponentManager(getter_AddRefs(manager)), NS_OK);
  nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
  ASSERT_TRUE(categories);
  // The stale value under the same name makes sure RegisterSelf replaces an entry, not just adds
  // one where none exists.
  ASSERT_EQ(categories->AddCategoryEntry("xpcom-startup", "Application", "@stale;1", PR_TRUE, PR_TRUE, nullptr),
            NS_OK);
  ASSERT_EQ(ovApplication::RegisterSelf(manager, nullptr, nullptr, nullptr, &kRow), NS_OK);
  char* value = nullptr;
  ASSERT_EQ(categories->GetCategoryEntry("xpcom-startup", "Application", &value), NS_OK);
  EXPECT_STREQ(value, OV_APPLICATION_CONTRACTID);
  // GetCategoryEntry hands over an allocated copy that the caller frees.
  nsMemory::Free(value);
  ASSERT_EQ(ovApplication::UnregisterSelf(manager, nullptr, nullptr, &kRow), NS_OK);
  value = nullptr;
  EXPECT_EQ(categories->GetCategoryEntry("xpcom-startup", "Application", &value), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(ovApplication::RegisterSelf(nullptr, nullptr, nullptr, nullptr, &kRow), NS_ERROR_INVALID_POINTER);
}

}  // namespace
