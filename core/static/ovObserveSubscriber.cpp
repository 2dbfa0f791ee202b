/*
 * Routes observer notifications to plain function callbacks kept in two parallel arrays that
 * Subscribe fills and that share one index. Subscriptions must be in place before "xpcom-startup"
 * arrives, because AddObservers walks the table at that moment and a later topic would not be
 * registered. Observe first does the registration work of the two life topics and then looks for a
 * callback, so an owner may bind those topics as well. The static hooks write and delete the
 * category entries that get the component called at start-up.
 */
#include "core/static/ovObserveSubscriber.h"

#include <cstring>

#include "nsCOMPtr.h"
#include "nsICategoryManager.h"
#include "nsIComponentManager.h"
#include "nsIObserverService.h"
#include "nsIServiceManager.h"
#include "nsServiceManagerUtils.h"
#include "ovLog.h"

#define OV_LOG_MODULE "observersubscriber"

namespace {

const char kStartupTopic[] = "xpcom-startup";
const char kShutdownTopic[] = "xpcom-shutdown";
// The same text as the start-up topic, but used as the name of a category.
const char kStartupCategory[] = "xpcom-startup";
const char kCommandLineCategory[] = "command-line-handler";

// Life topics are left out of the table walks: start-up arrives through the category entry, and
// shutdown is registered once separately, so an owner that binds it does not add a second
// registration.
bool IsLifeTopic(const nsCString& aTopic) {
  return aTopic.EqualsLiteral(kStartupTopic) || aTopic.EqualsLiteral(kShutdownTopic);
}

// The category manager, through the service manager that the component
// manager of the registration is.
nsresult GetCategoryManager(nsIComponentManager* aCompMgr, nsICategoryManager** aResult) {
  NS_ENSURE_ARG_POINTER(aCompMgr);
  nsresult rv;
  nsCOMPtr<nsIServiceManager> services = do_QueryInterface(aCompMgr, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The service arrives with a reference already added, which the callers take over through
  // getter_AddRefs.
  rv = services->GetServiceByContractID(NS_CATEGORYMANAGER_CONTRACTID, NS_GET_IID(nsICategoryManager),
                                        reinterpret_cast<void**>(aResult));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult AddEntry(nsIComponentManager* aCompMgr, const char* aCategory, const nsModuleComponentInfo* aInfo) {
  NS_ENSURE_ARG_POINTER(aInfo);
  nsCOMPtr<nsICategoryManager> categories;
  nsresult rv = GetCategoryManager(aCompMgr, getter_AddRefs(categories));
  NS_ENSURE_SUCCESS(rv, rv);
  // The two flags make the entry persistent and let it replace one of the same name, so
  // registering a row twice leaves one entry. The null says that the replaced value is not wanted.
  rv = categories->AddCategoryEntry(aCategory, aInfo->mDescription, aInfo->mContractID, PR_TRUE, PR_TRUE, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult DeleteEntry(nsIComponentManager* aCompMgr, const char* aCategory, const nsModuleComponentInfo* aInfo) {
  NS_ENSURE_ARG_POINTER(aInfo);
  nsCOMPtr<nsICategoryManager> categories;
  nsresult rv = GetCategoryManager(aCompMgr, getter_AddRefs(categories));
  NS_ENSURE_SUCCESS(rv, rv);
  // The entry is found by the row's description alone, so the description must be the same as when
  // the row was registered.
  rv = categories->DeleteCategoryEntry(aCategory, aInfo->mDescription, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

}  // namespace

ovObserveSubscriber::ovObserveSubscriber() : mCallbacks{}, mCallbackCount(0), mOwner(nullptr) {}

ovObserveSubscriber::~ovObserveSubscriber() = default;

NS_IMPL_ISUPPORTS(ovObserveSubscriber, nsIObserver)

nsresult ovObserveSubscriber::Subscribe(const char* aTopic, void* aOwner, ovObserveCallback aCallback) {
  NS_ENSURE_ARG_POINTER(aTopic);
  NS_ENSURE_ARG_POINTER(aCallback);
  // mCallbackCount is also the next free index, so this test has to come before the writes: at 32
  // the index would lie past both arrays.
  if (mCallbackCount >= OV_OBSERVE_SUBSCRIBER_MAX_CALLBACKS) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Subscription table full (%u entries), topic %s refused",
                 unsigned(OV_OBSERVE_SUBSCRIBER_MAX_CALLBACKS), aTopic);
    return NS_ERROR_FAILURE;
  }
  // One owner serves the whole table: the latest Subscribe decides what earlier callbacks receive
  // too.
  mOwner = aOwner;
  mTopics[mCallbackCount].Assign(aTopic);
  mCallbacks[mCallbackCount] = aCallback;
  ++mCallbackCount;
  return NS_OK;
}

nsresult ovObserveSubscriber::AddObservers(nsIObserverService* aObservers) {
  nsresult rv;
  for (PRUint32 i = 0; i < mCallbackCount; ++i) {
    if (IsLifeTopic(mTopics[i])) continue;
    // PR_FALSE asks for a strong reference, so the observer service keeps this object alive until
    // RemoveObservers. A failure returns at once and leaves the earlier registrations in place.
    rv = aObservers->AddObserver(this, mTopics[i].get(), PR_FALSE);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Registered even when the table is empty, because this topic is what triggers the removal of
  // the strong references.
  rv = aObservers->AddObserver(this, kShutdownTopic, PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Mirrors AddObservers and must skip the same topics: removing an observer that was not added
// fails, and the first failure ends the walk with the remaining registrations still in place.
nsresult ovObserveSubscriber::RemoveObservers(nsIObserverService* aObservers) {
  nsresult rv;
  for (PRUint32 i = 0; i < mCallbackCount; ++i) {
    if (IsLifeTopic(mTopics[i])) continue;
    rv = aObservers->RemoveObserver(this, mTopics[i].get());
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = aObservers->RemoveObserver(this, kShutdownTopic);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovObserveSubscriber::Observe(nsISupports* aSubject, const char* aTopic, const PRUnichar* aData) {
  NS_ENSURE_ARG_POINTER(aTopic);
  // Removing the last observer registration may drop the last reference
  // to the owner while its shutdown callback is still to run.
  nsCOMPtr<nsIObserver> kungFuDeathGrip(this);
  nsresult rv;
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  if (strcmp(aTopic, kStartupTopic) == 0) {
    rv = AddObservers(observers);
    NS_ENSURE_SUCCESS(rv, rv);
  } else if (strcmp(aTopic, kShutdownTopic) == 0) {
    // Runs before the callback lookup, so when the removal fails a bound shutdown callback is not
    // called.
    rv = RemoveObservers(observers);
    NS_ENSURE_SUCCESS(rv, rv);
  }

  for (PRUint32 i = 0; i < mCallbackCount; ++i) {
    if (!mTopics[i].Equals(aTopic)) continue;
    rv = mCallbacks[i](mOwner, aSubject, aTopic, aData);
    if (NS_FAILED(rv)) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Failed calling generic observer subscription method with topic %s",
                   aTopic);
      // The owner is only a void pointer here, so the list of its topics is what helps to tell
      // which component failed.
      for (PRUint32 j = 0; j < mCallbackCount; ++j)
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Subscribed also to topic %s", mTopics[j].get());
    }
    // The callback's own result goes back to the notifier, also when it is a failure that was just
    // logged.
    return rv;
  }
  // A topic without a callback is a success, as for an owner that did not bind "xpcom-startup".
  return NS_OK;
}

// The hooks are static members, where a failed check would name a member
// without an object: the checks live in the helpers above.
nsresult ovObserveSubscriber::RegisterSelf(nsIComponentManager* aCompMgr, nsIFile*, const char*, const char*,
                                           const nsModuleComponentInfo* aInfo) {
  return AddEntry(aCompMgr, kStartupCategory, aInfo);
}

nsresult ovObserveSubscriber::RegisterSelfCommandLine(nsIComponentManager* aCompMgr, nsIFile*, const char*,
                                                      const char*, const nsModuleComponentInfo* aInfo) {
  nsresult rv = AddEntry(aCompMgr, kStartupCategory, aInfo);
  if (NS_FAILED(rv)) return rv;
  // When this second entry fails, the first one stays registered and the caller gets the error.
  return AddEntry(aCompMgr, kCommandLineCategory, aInfo);
}

nsresult ovObserveSubscriber::UnregisterSelf(nsIComponentManager* aCompMgr, nsIFile*, const char*,
                                             const nsModuleComponentInfo* aInfo) {
  return DeleteEntry(aCompMgr, kStartupCategory, aInfo);
}

nsresult ovObserveSubscriber::UnregisterSelfCommandLine(nsIComponentManager* aCompMgr, nsIFile*, const char*,
                                                        const nsModuleComponentInfo* aInfo) {
  nsresult rv = DeleteEntry(aCompMgr, kStartupCategory, aInfo);
  if (NS_FAILED(rv)) return rv;
  return DeleteEntry(aCompMgr, kCommandLineCategory, aInfo);
}
