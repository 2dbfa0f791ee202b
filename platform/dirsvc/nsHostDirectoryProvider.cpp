/*
 * Answers directory keys from folders the host supplies: a profile, an application directory and a
 * list of extension directories. GetFile serves the single keys and GetFiles the list; neither
 * hands out the stored objects themselves. The mutex lets SetProfileDirectory replace the profile
 * while other threads ask. NS_RegisterHostDirectories creates a provider and puts it at the front
 * of the directory service's chain.
 */
#include "nsHostDirectoryProvider.h"

#include <cstring>

#include "nsDirectoryServiceDefs.h"
#include "nsEnumeratorUtils.h"
#include "nsServiceManagerUtils.h"

#define OV_LOG_MODULE "dirsvc"

namespace {

// A folder the host did not give becomes NS_ERROR_NOT_AVAILABLE, which sends the directory service
// on to its next provider.
nsresult CloneInto(nsIFile* aFile, nsIFile** aResult) {
  if (!aFile) return NS_ERROR_NOT_AVAILABLE;
  return aFile->Clone(aResult);
}

}  // namespace

NS_IMPL_ISUPPORTS(nsHostDirectoryProvider, nsIDirectoryServiceProvider2, nsIDirectoryServiceProvider)

nsHostDirectoryProvider::nsHostDirectoryProvider(nsIFile* aProfile, nsIFile* aApplication,
                                                 std::vector<nsCOMPtr<nsIFile>> aExtensions)
    : mProfile(aProfile), mApplication(aApplication), mExtensions(std::move(aExtensions)) {}

void nsHostDirectoryProvider::SetProfileDirectory(nsIFile* aProfile) {
  std::lock_guard<std::mutex> lock(mLock);
  mProfile = aProfile;
}

// Answers are never marked persistent, so the directory service does not cache them and a new
// profile directory shows up on the next Get.
NS_IMETHODIMP nsHostDirectoryProvider::GetFile(const char* aProp, PRBool* aPersistent, nsIFile** aResult) {
  NS_ENSURE_ARG_POINTER(aProp);
  NS_ENSURE_ARG_POINTER(aPersistent);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  *aPersistent = PR_FALSE;
  nsCOMPtr<nsIFile> profile, application;
  {
    // Only the pointers are copied under the lock; the file calls below work on these references.
    std::lock_guard<std::mutex> lock(mLock);
    profile = mProfile;
    application = mApplication;
  }
  if (!strcmp(aProp, NS_APP_USER_PROFILE_50_DIR) || !strcmp(aProp, NS_APP_PROFILE_DIR_STARTUP))
    return CloneInto(profile, aResult);
  // The root is the folder that holds the profile: /data/profiles/main gives /data/profiles. A
  // profile without a parent counts as not available.
  if (!strcmp(aProp, NS_APP_USER_PROFILES_ROOT_DIR)) {
    if (!profile) return NS_ERROR_NOT_AVAILABLE;
    nsCOMPtr<nsIFile> parent;
    nsresult rv = profile->GetParent(getter_AddRefs(parent));
    if (NS_FAILED(rv) || !parent) return NS_ERROR_NOT_AVAILABLE;
    *aResult = parent.forget().take();
    return NS_OK;
  }
  if (!strcmp(aProp, NS_APP_RESOURCE_APP_DIR)) return CloneInto(application, aResult);
  return NS_ERROR_NOT_AVAILABLE;
}

NS_IMETHODIMP nsHostDirectoryProvider::GetFiles(const char* aProp, nsISimpleEnumerator** aResult) {
  NS_ENSURE_ARG_POINTER(aProp);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (strcmp(aProp, NS_XRE_EXTENSIONS_DIR_LIST) != 0) return NS_ERROR_NOT_AVAILABLE;
  std::vector<nsCOMPtr<nsISupports>> files;
  std::lock_guard<std::mutex> lock(mLock);
  for (const nsCOMPtr<nsIFile>& dir : mExtensions) {
    nsCOMPtr<nsIFile> copy;
    // One failed clone fails the whole call, so a caller does not receive a partial list.
    nsresult rv = dir->Clone(getter_AddRefs(copy));
    NS_ENSURE_SUCCESS(rv, rv);
    files.push_back(nsCOMPtr<nsISupports>(copy.get()));
  }
  return NS_NewArrayEnumerator(aResult, std::move(files));
}

nsresult NS_RegisterHostDirectories(nsIFile* aProfile, nsIFile* aApplication,
                                    const std::vector<nsCOMPtr<nsIFile>>& aExtensions,
                                    nsIDirectoryServiceProvider** aResult) {
  nsresult rv;
  nsCOMPtr<nsIDirectoryService> service = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIDirectoryServiceProvider> provider = new nsHostDirectoryProvider(aProfile, aApplication, aExtensions);
  rv = service->RegisterProvider(provider);
  NS_ENSURE_SUCCESS(rv, rv);
  // aResult is optional. When given, it receives a reference the caller must release, and which it
  // can use to unregister the provider.
  if (aResult) *aResult = provider.forget().take();
  return NS_OK;
}
