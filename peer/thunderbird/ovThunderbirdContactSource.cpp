/*
 * Answers Import by pairing a new request object with a new search run. The directory to search
 * from is worked out on first use by FillSearch and kept in mSearch; later imports reuse it, and
 * each run clones its entries. If FillSearch fails, the list stays empty and the next Import tries
 * again.
 */
#include "peer/thunderbird/ovThunderbirdContactSource.h"

#include <cstdlib>

#include "nsComponentManagerUtils.h"
#include "nsDirectoryServiceDefs.h"
#include "nsIDirectoryService.h"
#include "nsILocalFile.h"
#include "nsServiceManagerUtils.h"
#include "ovIContactImportRequest.h"
#include "ovLog.h"

#define OV_LOG_MODULE "contactimport"

namespace {

void LogClimbStopped(PRUint32 aLevel) {
  OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Failed while trying to level up to start directory, staying at %u level",
                 unsigned(aLevel));
}

}  // namespace

NS_IMPL_ISUPPORTS(ovThunderbirdContactSource, ovIContactSource)

NS_IMETHODIMP ovThunderbirdContactSource::GetParameter(const nsACString&, nsACString&) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovThunderbirdContactSource::SetParameter(const nsACString&, const nsACString&) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovThunderbirdContactSource::IsAvailable(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP ovThunderbirdContactSource::GetName(nsACString& aName) {
  aName.AssignLiteral("Thunderbird");
  return NS_OK;
}

// Climbs one parent at a time. From /home/u/.app/profiles with home /home/u and three levels it
// stops at /home/u after two; with a null aHome it would reach /home. If aFrom is already the
// home, it is returned unchanged.
nsCOMPtr<nsIFile> ovThunderbirdContactSource::StartDirectory(nsIFile* aFrom, nsIFile* aHome, PRUint32 aLevels) {
  nsCOMPtr<nsIFile> current = aFrom;
  for (PRUint32 level = 0; level < aLevels; ++level) {
    PRBool atHome = PR_FALSE;
    if (aHome && NS_SUCCEEDED(current->Equals(aHome, &atHome)) && atHome) break;
    nsCOMPtr<nsIFile> parent;
    if (NS_FAILED(current->GetParent(getter_AddRefs(parent))) || !parent) {
      LogClimbStopped(level);
      break;
    }
    current = parent;
  }
  return current;
}

nsresult ovThunderbirdContactSource::FillSearch() {
  nsresult rv;
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFile> root;
  rv = directories->Get(NS_APP_USER_PROFILES_ROOT_DIR, NS_GET_IID(nsIFile), getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(root, NS_ERROR_FAILURE);
  // The user's home bounds the climb: above it lie other users' trees.
  nsCOMPtr<nsIFile> home;
  if (const char* path = getenv("HOME"); path && *path) {
    nsCOMPtr<nsILocalFile> local;
    if (NS_SUCCEEDED(NS_NewNativeLocalFile(nsCString(path), PR_TRUE, getter_AddRefs(local)))) home = local.get();
  }
  // Both without "." and ".." steps, so that the climb meets $HOME on
  // the way up.
  nsCOMPtr<nsIFile> start;
  // Normalize rewrites the file object in place, so it is applied to a copy and the directory
  // service's object stays as it was.
  rv = root->Clone(getter_AddRefs(start));
  NS_ENSURE_SUCCESS(rv, rv);
  start->Normalize();
  if (home) home->Normalize();
  root = start;
  ovContactSearchEntry entry;
  entry.mDirectory = StartDirectory(root, home, kLevelsUp);
  // With as many levels down as up, a full climb of three still reaches the profiles root itself,
  // at depth 0.
  entry.mDepth = kDepth;
  mSearch->push_back(entry);
  return NS_OK;
}

NS_IMETHODIMP ovThunderbirdContactSource::Import(nsISupports* aDataSource, ovIContactImportRequest** aResult) {
  NS_ENSURE_TRUE_LOGGED(aDataSource, "aDataSource", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_NULL_POINTER);
  *aResult = nullptr;
  if (!mSearch) mSearch = std::make_unique<ovContactSearchList>();
  nsresult rv;
  if (mSearch->empty()) {
    rv = FillSearch();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovIContactImportRequestSink> sink = do_CreateInstance(OV_CONTACTIMPORTREQUEST_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIContactImportRequestImp> requestImp = new ovThunderbirdContactImportRequestImp(*mSearch);
  NS_ENSURE_TRUE_LOGGED(requestImp, "requestImp", NS_ERROR_OUT_OF_MEMORY);
  // Ties the two together: the sink receives the run, this source and the caller's data source.
  // Import does not call Start itself.
  rv = sink->Init(requestImp, this, aDataSource);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIContactImportRequest> request = do_QueryInterface(sink, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = request.forget().take();
  return NS_OK;
}
