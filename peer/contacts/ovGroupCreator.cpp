/*
 * Seeds an empty contact list with two groups, trying once per run. Init subscribes to the
 * pre-registration topic; Observe drops that subscription on the first call, asks HasGroups
 * whether a PeerList is stored, and calls CreateDefaultGroups only when none is. The object has no
 * fields of its own: the dropped subscription is what keeps it from running again.
 */
#include "peer/contacts/ovGroupCreator.h"

#include <cstring>

#include "nsCOMPtr.h"
#include "nsIObserverService.h"
#include "nsISimpleEnumerator.h"
#include "nsIStringBundle.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceFactory.h"
#include "ovIResourceQuery.h"
#include "ovIRegistrationClientService.h"
#include "ovLog.h"
#include "ovModuleServices.h"
#include "resource/src/ovResourceQuery.h"

#define OV_LOG_MODULE "registration"

namespace {

// Keys in the peer string bundle, in creation order. CreateDefaultGroups sizes its array and its
// loop with a literal 2, which must follow this count.
const char* const kGroupKeys[] = {"FriendsGroup", "FamilyGroup"};

}  // namespace

NS_IMPL_ISUPPORTS(ovGroupCreator, nsIObserver)

ovGroupCreator::ovGroupCreator() = default;

nsresult ovGroupCreator::Init() {
  nsresult rv;
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // PR_FALSE asks for a strong reference, so the observer service keeps this object alive until
  // Observe removes it.
  rv = observers->AddObserver(this, OV_PEER_PRE_REGISTRATION, PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovGroupCreator::Observe(nsISupports*, const char* aTopic, const PRUnichar*) {
  if (!aTopic || strcmp(aTopic, OV_PEER_PRE_REGISTRATION) != 0) return NS_OK;
  // Looked at once per run.
  nsresult rv;
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // RemoveObserver may release the last reference, and the calls below still use this object.
  nsCOMPtr<nsIObserver> kungFuDeathGrip(this);
  // Unsubscribing comes before the work, so an error below ends the attempt for this run and a
  // repeated topic cannot make the groups twice.
  observers->RemoveObserver(this, OV_PEER_PRE_REGISTRATION);
  bool exists = false;
  rv = HasGroups(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  if (exists) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN,
                "There are some peer groups in the database, bypass process of creation default groups");
    return NS_OK;
  }
  rv = CreateDefaultGroups();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovGroupCreator::HasGroups(bool* aResult) {
  nsresult rv;
  nsCOMPtr<ovIResourceDescManager> manager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceQuery> query;
  nsCOMPtr<ovIQueryClause> root;
  rv = OV_NewResourceQueryOfType(manager, nsCString("PeerList"), getter_AddRefs(query), getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> groups;
  rv = database->ExecuteQuery(query, getter_AddRefs(groups));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  // One stored PeerList of any name is enough, so the enumeration is only asked whether it has a
  // first element.
  rv = groups->HasMoreElements(&more);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = more;
  return NS_OK;
}

nsresult ovGroupCreator::CreateDefaultGroups() {
  nsresult rv;
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStringBundleService> bundles = do_GetService(NS_STRINGBUNDLE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStringBundle> bundle;
  rv = bundles->CreateBundle(OV_PEER_BUNDLE_URL, getter_AddRefs(bundle));
  NS_ENSURE_SUCCESS(rv, rv);
  // Both names first: a missing key makes no group at all.
  nsCString names[2];
  for (int i = 0; i < 2; ++i) {
    PRUnichar* text = nullptr;
    rv = bundle->GetStringFromName(NS_ConvertUTF8toUTF16(kGroupKeys[i]).get(), &text);
    if (NS_SUCCEEDED(rv) && !text) rv = NS_ERROR_FAILURE;
    if (NS_SUCCEEDED(rv)) CopyUTF16toUTF8(nsString(text), names[i]);
    // The bundle allocates the string for its caller, so it is freed before the status check below
    // can return.
    if (text) nsMemory::Free(text);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  for (const nsCString& name : names) {
    nsCOMPtr<ovIResource> group;
    rv = factory->CreateResourceByName(nsCString(OV_RESOURCE_NS), nsCString("PeerList"), getter_AddRefs(group));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = group->SetProperty(nsCString("Name"), name);
    NS_ENSURE_SUCCESS(rv, rv);
    // Each group is stored on its own: if the second one fails, the first stays in the database.
    rv = source->Persist(group);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}
