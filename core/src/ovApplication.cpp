/*
 * Registers the application component to be called at XPCOM startup and passes the startup and
 * shutdown topics to its two hooks. Registration writes a category entry that names the
 * component's contract ID, and unregistration deletes it. Both reach the category manager through
 * the component manager they are given.
 */
#include "core/src/ovApplication.h"

#include <cstring>

#include "nsCOMPtr.h"
#include "nsICategoryManager.h"
#include "nsIComponentManager.h"
#include "nsIServiceManager.h"
#include "ovLog.h"

#define OV_LOG_MODULE "application"

namespace {

// Adding and deleting must use the same category and entry name, or unregistering would leave the
// entry behind.
const char kCategory[] = "xpcom-startup";
const char kEntry[] = "Application";

// Checks live here rather than in the static hooks, which have no object
// to name in a failure line.
nsresult GetCategoryManager(nsIComponentManager* aCompMgr, nsICategoryManager** aResult) {
  NS_ENSURE_ARG_POINTER(aCompMgr);
  nsresult rv;
  // The component manager object is asked for its service manager interface, so no global lookup
  // is needed.
  nsCOMPtr<nsIServiceManager> services = do_QueryInterface(aCompMgr, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = services->GetServiceByContractID(NS_CATEGORYMANAGER_CONTRACTID, NS_GET_IID(nsICategoryManager),
                                        reinterpret_cast<void**>(aResult));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult AddEntry(nsIComponentManager* aCompMgr) {
  nsCOMPtr<nsICategoryManager> categories;
  nsresult rv = GetCategoryManager(aCompMgr, getter_AddRefs(categories));
  NS_ENSURE_SUCCESS(rv, rv);
  // The two PR_TRUE flags are persist and replace: the entry outlasts this session, and
  // registering again overwrites it instead of failing. The null argument declines the previous
  // value.
  rv = categories->AddCategoryEntry(kCategory, kEntry, OV_APPLICATION_CONTRACTID, PR_TRUE, PR_TRUE, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult DeleteEntry(nsIComponentManager* aCompMgr) {
  nsCOMPtr<nsICategoryManager> categories;
  nsresult rv = GetCategoryManager(aCompMgr, getter_AddRefs(categories));
  NS_ENSURE_SUCCESS(rv, rv);
  // PR_TRUE also removes the persistent entry, which would otherwise come back in a later session.
  rv = categories->DeleteCategoryEntry(kCategory, kEntry, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

}  // namespace

// Both base interfaces derive from nsISupports, so the map has to name one of them for that query;
// answering with the same one each time keeps the object's XPCOM identity stable.
NS_IMPL_ADDREF(ovApplication)
NS_IMPL_RELEASE(ovApplication)
NS_INTERFACE_MAP_BEGIN(ovApplication)
  NS_INTERFACE_MAP_ENTRY(ovIApplication)
  NS_INTERFACE_MAP_ENTRY(nsIObserver)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, ovIApplication)
NS_INTERFACE_MAP_END

nsresult ovApplication::RegisterSelf(nsIComponentManager* aCompMgr, nsIFile*, const char*, const char*,
                                     const nsModuleComponentInfo*) {
  return AddEntry(aCompMgr);
}

nsresult ovApplication::UnregisterSelf(nsIComponentManager* aCompMgr, nsIFile*, const char*,
                                       const nsModuleComponentInfo*) {
  return DeleteEntry(aCompMgr);
}

// A null or unknown topic is ignored with success. The result of OnStart goes back to the sender,
// while OnStop has none to give.
NS_IMETHODIMP ovApplication::Observe(nsISupports*, const char* aTopic, const PRUnichar*) {
  if (!aTopic) return NS_OK;
  if (strcmp(aTopic, "xpcom-startup") == 0) return OnStart();
  if (strcmp(aTopic, "xpcom-shutdown") == 0) OnStop();
  return NS_OK;
}

// Virtual, so a derived class can put its work here; a failure it returns comes out of Observe.
nsresult ovApplication::OnStart() { return NS_OK; }

void ovApplication::OnStop() {}
