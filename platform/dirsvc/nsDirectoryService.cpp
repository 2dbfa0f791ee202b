/*
 * Maps string keys to nsIFile objects. Get looks first among values stored by Set, then among
 * persistent answers kept from providers, and then asks the provider chain, newest registration
 * first and the system provider last. One mutex guards both maps and the provider list, but it is
 * released before a provider is asked, because Chain hands out a copied list. Registering or
 * unregistering a provider empties the kept answers and leaves the Set values alone. Requests for
 * an enumerator bypass both maps.
 */
#include "nsDirectoryService.h"

#include <algorithm>

#include "nsISimpleEnumerator.h"
#include "nsMemory.h"
#include "nsPlatformComponents.h"
#include "nsString.h"
#include "nsSystemDirectoryProvider.h"
#include "nsXPCOM.h"

#define OV_LOG_MODULE "dirsvc"

NS_IMPL_ISUPPORTS(nsDirectoryService, nsIDirectoryService, nsIProperties)

nsDirectoryService::nsDirectoryService() : mSystem(new nsSystemDirectoryProvider()) {}

// The factory constructor at the end of the file names this as its init step. Having no
// application provider is normal: the chain then starts with the system provider alone.
nsresult nsDirectoryService::Start() {
  if (nsIDirectoryServiceProvider* app = NS_GetAppDirectoryProvider()) return RegisterProvider(app);
  return NS_OK;
}

// The copy holds strong references, so a provider unregistered during a walk stays alive until the
// walk ends. If A and then B were registered, the result is B, A, system.
std::vector<nsCOMPtr<nsIDirectoryServiceProvider>> nsDirectoryService::Chain() {
  std::lock_guard<std::mutex> lock(mLock);
  std::vector<nsCOMPtr<nsIDirectoryServiceProvider>> chain = mProviders;
  chain.push_back(mSystem);
  return chain;
}

NS_IMETHODIMP nsDirectoryService::Get(const char* aProp, REFNSIID aIID, void** aResult) {
  NS_ENSURE_ARG_POINTER(aProp);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;

  // Lists are not merged: the first provider that succeeds with a non-null enumerator supplies the
  // whole answer, and nothing is cached.
  if (aIID.Equals(NS_GET_IID(nsISimpleEnumerator))) {
    for (const auto& provider : Chain()) {
      // Providers with only the single-file interface, such as the system provider, are skipped
      // here.
      nsCOMPtr<nsIDirectoryServiceProvider2> lists = do_QueryInterface(provider);
      if (!lists) continue;
      nsCOMPtr<nsISimpleEnumerator> files;
      if (NS_SUCCEEDED(lists->GetFiles(aProp, getter_AddRefs(files))) && files)
        return files->QueryInterface(aIID, aResult);
    }
    return NS_ERROR_FAILURE;
  }

  nsCOMPtr<nsIFile> known;
  {
    // The lock covers only the lookup; known holds its own reference, so cloning can run unlocked
    // even if the entry is erased meanwhile.
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mSet.find(aProp);
    if (it != mSet.end()) {
      known = it->second;
    } else if ((it = mCached.find(aProp)) != mCached.end()) {
      known = it->second;
    }
  }
  if (known) {
    // Callers may change what they get: they get a copy.
    nsCOMPtr<nsIFile> copy;
    nsresult rv = known->Clone(getter_AddRefs(copy));
    NS_ENSURE_SUCCESS(rv, rv);
    return copy->QueryInterface(aIID, aResult);
  }

  for (const auto& provider : Chain()) {
    PRBool persistent = PR_FALSE;
    nsCOMPtr<nsIFile> file;
    // Success with a null file counts the same as failure: the next provider is asked.
    if (NS_FAILED(provider->GetFile(aProp, &persistent, getter_AddRefs(file))) || !file) continue;
    if (persistent) {
      // The caller receives file itself and may change it, so the cache needs a separate clone. If
      // cloning fails, the answer is still returned and the next Get asks the providers again.
      nsCOMPtr<nsIFile> kept;
      if (NS_SUCCEEDED(file->Clone(getter_AddRefs(kept)))) {
        std::lock_guard<std::mutex> lock(mLock);
        // emplace leaves an existing entry alone, so when two threads resolve the same key at
        // once, the first stored answer stays.
        mCached.emplace(aProp, kept);
      }
    }
    return file->QueryInterface(aIID, aResult);
  }
  return NS_ERROR_FAILURE;
}

// Stores a clone, so later changes to the caller's object do not reach the map. A null value, or
// one that is not an nsIFile, gives NS_ERROR_INVALID_ARG.
NS_IMETHODIMP nsDirectoryService::Set(const char* aProp, nsISupports* aValue) {
  NS_ENSURE_ARG_POINTER(aProp);
  nsCOMPtr<nsIFile> file = do_QueryInterface(aValue);
  NS_ENSURE_TRUE(file, NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsIFile> kept;
  nsresult rv = file->Clone(getter_AddRefs(kept));
  NS_ENSURE_SUCCESS(rv, rv);
  std::lock_guard<std::mutex> lock(mLock);
  // Set does not overwrite. A key already answered persistently is refused too, so a Get can make
  // a later Set of the same key fail until Undefine removes the entry.
  if (mSet.count(aProp) || mCached.count(aProp)) return NS_ERROR_FAILURE;
  mSet.emplace(aProp, kept);
  return NS_OK;
}

// Removes the stored value only; a provider that knows the key can still answer the next Get.
NS_IMETHODIMP nsDirectoryService::Undefine(const char* aProp) {
  NS_ENSURE_ARG_POINTER(aProp);
  // Locals are destroyed in reverse order, so this must stay declared before the lock guard.
  nsCOMPtr<nsIFile> dropped;  // released outside the lock
  std::lock_guard<std::mutex> lock(mLock);
  auto it = mSet.find(aProp);
  if (it != mSet.end()) {
    dropped = it->second;
    mSet.erase(it);
    return NS_OK;
  }
  it = mCached.find(aProp);
  if (it != mCached.end()) {
    dropped = it->second;
    mCached.erase(it);
    return NS_OK;
  }
  return NS_ERROR_FAILURE;
}

// Runs a full Get, so it may ask providers and fill the cache. A failure of any kind, including a
// null key, reads as PR_FALSE with NS_OK.
NS_IMETHODIMP nsDirectoryService::Has(const char* aProp, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsCOMPtr<nsIFile> file;
  *aResult = NS_SUCCEEDED(Get(aProp, NS_GET_IID(nsIFile), getter_AddRefs(file))) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

// Lists only keys that were set or cached, in sorted order; keys a provider could answer but has
// not been asked for are absent.
NS_IMETHODIMP nsDirectoryService::GetKeys(PRUint32* aCount, char*** aKeys) {
  NS_ENSURE_ARG_POINTER(aCount);
  NS_ENSURE_ARG_POINTER(aKeys);
  std::vector<std::string> keys;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (const auto& [k, v] : mSet) keys.push_back(k);
    // A key can be in both maps when Set runs while Get is waiting on a provider for it; it is
    // listed once.
    for (const auto& [k, v] : mCached)
      if (!mSet.count(k)) keys.push_back(k);
  }
  std::sort(keys.begin(), keys.end());
  char** array = static_cast<char**>(nsMemory::Alloc(sizeof(char*) * keys.size()));
  if (!array) return NS_ERROR_OUT_OF_MEMORY;
  for (size_t i = 0; i < keys.size(); ++i) {
    array[i] = ToNewCString(nsCString(keys[i]));
    if (!array[i]) {
      // Frees the strings made so far and the array: a failure at i = 2 frees entries 0 and 1. The
      // out parameters are still unwritten.
      NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(i, array);
      return NS_ERROR_OUT_OF_MEMORY;
    }
  }
  *aCount = PRUint32(keys.size());
  *aKeys = array;
  return NS_OK;
}

NS_IMETHODIMP nsDirectoryService::Init() { return NS_OK; }

// Registering a provider again moves it to the front instead of adding it twice.
NS_IMETHODIMP nsDirectoryService::RegisterProvider(nsIDirectoryServiceProvider* aProvider) {
  NS_ENSURE_ARG_POINTER(aProvider);
  // Takes over the cached files by swap, and is declared before the lock so that they are released
  // after unlocking.
  std::map<std::string, nsCOMPtr<nsIFile>> dropped;
  std::lock_guard<std::mutex> lock(mLock);
  auto it = std::find(mProviders.begin(), mProviders.end(), aProvider);
  if (it != mProviders.end()) mProviders.erase(it);
  mProviders.insert(mProviders.begin(), aProvider);
  // The newcomer is asked first from now on, also for keys answered before.
  dropped.swap(mCached);
  return NS_OK;
}

NS_IMETHODIMP nsDirectoryService::UnregisterProvider(nsIDirectoryServiceProvider* aProvider) {
  NS_ENSURE_ARG_POINTER(aProvider);
  nsCOMPtr<nsIDirectoryServiceProvider> removed;
  std::map<std::string, nsCOMPtr<nsIFile>> dropped;
  std::lock_guard<std::mutex> lock(mLock);
  auto it = std::find(mProviders.begin(), mProviders.end(), aProvider);
  if (it == mProviders.end()) return NS_ERROR_FAILURE;
  // Keeps the provider alive past the erase, so a last release, which may run its destructor,
  // happens after unlocking.
  removed = *it;
  mProviders.erase(it);
  // Cached entries do not record which provider gave them, so all of them go.
  dropped.swap(mCached);
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR_INIT(nsDirectoryService, Start)
NS_PLATFORM_COMPONENT(DirectoryService, "Directory Service", NS_DIRECTORY_SERVICE_CID,
                      NS_DIRECTORY_SERVICE_CONTRACTID, nsDirectoryServiceConstructor);
