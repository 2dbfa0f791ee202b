// Start-up and shutdown of the runtime, the process-wide accessors and the
// list of built-in platform components.
#include <mutex>
#include <prthread.h>

#include "nsCOMPtr.h"
#include "nsComponentManagerImpl.h"
#include "nsComponentManagerUtils.h"
#include "nsICategoryManager.h"
#include "nsIObserver.h"
#include "nsISimpleEnumerator.h"
#include "nsISupportsPrimitives.h"
#include "nsMemory.h"
#include "nsPlatformComponents.h"
#include "nsServiceManagerUtils.h"
#include "nsThreadUtils.h"
#include "nsXPCOM.h"

// Starts and stops the one component manager of the process and forwards the global NS_ functions
// to it. Start-up fills a new manager with a factory for the built-in entries that have a
// constructor, and only then publishes it through SetRunning; the accessors find it with Get and
// answer NS_ERROR_NOT_INITIALIZED when there is none. Shutdown empties the manager while it is
// still published, then withdraws it and drops the start-up reference. The last function builds on
// the same services to start whatever a category lists.
#define OV_LOG_MODULE "components"

namespace {

std::mutex gInitLock;  // start-up and shutdown only
// Both pointers are borrowed: no reference is added, so whoever calls NS_InitXPCOM2 must keep the
// objects alive until shutdown clears them.
nsIDirectoryServiceProvider* gAppDirectoryProvider = nullptr;
nsIFile* gBinDirectory = nullptr;

// Factory over one built-in entry; the entries are static.
class nsPlatformComponentFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIFACTORY
  explicit nsPlatformComponentFactory(const nsPlatformComponentEntry* aEntry) : mEntry(aEntry) {}

 private:
  ~nsPlatformComponentFactory() override = default;
  const nsPlatformComponentEntry* mEntry;
};

NS_IMPL_ISUPPORTS(nsPlatformComponentFactory, nsIFactory)

NS_IMETHODIMP nsPlatformComponentFactory::CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsresult rv = mEntry->mConstructor(aOuter, aIID, aResult);
  // A constructor may have written to the result before it failed; callers get null with any
  // error.
  if (NS_FAILED(rv)) *aResult = nullptr;
  return rv;
}

// Locking has nothing to do here, since the constructors are built in and there is no separate
// library to keep loaded.
NS_IMETHODIMP nsPlatformComponentFactory::LockFactory(PRBool) { return NS_OK; }

// Walks the built-in table in list order. A failed registration is logged and does not stop the
// rest, so the result is NS_OK in any case.
nsresult RegisterPlatformComponents(nsComponentManagerImpl* aManager) {
  for (size_t i = 0; i < kPlatformComponentCount; ++i) {
    const nsPlatformComponentEntry* entry = kPlatformComponents[i];
    // An entry without a constructor gets no factory, as CreateInstance would call through a null
    // pointer.
    if (!entry->mConstructor) continue;
    // Holds the factory across the call; if the manager takes no reference, the factory goes away
    // at the end of this round.
    nsCOMPtr<nsIFactory> factory = new nsPlatformComponentFactory(entry);
    nsresult rv = aManager->RegisterFactory(entry->mCID, entry->mDescription, entry->mContractID, factory);
    if (NS_FAILED(rv)) {
      // Two built-ins with one CID is a build mistake; say so and go on.
      NS_LogPlatformMessage(2, OV_LOG_MODULE, __FILE__, __LINE__, nullptr, 3,
                            "built-in component \"%s\" (%s) not registered: 0x%08x",
                            entry->mDescription ? entry->mDescription : "",
                            entry->mContractID ? entry->mContractID : "", rv);
    }
  }
  return NS_OK;
}

}  // namespace

// The list header is included twice with a different row macro, first to declare the entries and
// then to collect their addresses, so it must not have an include guard. A new row also needs a
// matching kPlatformComponent_ definition, or the link fails.
#define NS_PLATFORM_COMPONENT_ROW(_ident) extern const nsPlatformComponentEntry kPlatformComponent_##_ident;
#include "nsPlatformComponentList.h"
#undef NS_PLATFORM_COMPONENT_ROW

const nsPlatformComponentEntry* const kPlatformComponents[] = {
#define NS_PLATFORM_COMPONENT_ROW(_ident) &kPlatformComponent_##_ident,
#include "nsPlatformComponentList.h"
#undef NS_PLATFORM_COMPONENT_ROW
};
// Follows the list by itself: three rows of 8-byte pointers give 24 / 8 = 3.
const size_t kPlatformComponentCount = sizeof(kPlatformComponents) / sizeof(kPlatformComponents[0]);

// Both pointer arguments and aResult may be null. A second call fails until NS_ShutdownXPCOM has
// withdrawn the running manager.
nsresult NS_InitXPCOM2(nsIServiceManager** aResult, nsIFile* aBinDirectory,
                       nsIDirectoryServiceProvider* aAppFileLocationProvider) {
  if (aResult) *aResult = nullptr;
  std::lock_guard<std::mutex> lock(gInitLock);
  if (nsComponentManagerImpl::Get()) return NS_ERROR_ALREADY_INITIALIZED;
  // The calling thread becomes the main thread, so start-up has to be called from the thread meant
  // for that role.
  NS_SetMainThread(PR_GetCurrentThread());
  gBinDirectory = aBinDirectory;
  gAppDirectoryProvider = aAppFileLocationProvider;

  nsComponentManagerImpl* manager = new nsComponentManagerImpl();
  manager->AddRef();  // the running manager's own reference, dropped by shutdown
  // Registered before SetRunning, so nobody can get hold of a half-filled manager. Get still
  // answers null here, which is why the manager is passed in.
  RegisterPlatformComponents(manager);
  nsComponentManagerImpl::SetRunning(manager);
  if (aResult) {
    *aResult = static_cast<nsIServiceManager*>(manager);
    // The caller's own reference, separate from the start-up one and to be released by the caller.
    manager->AddRef();
  }
  return NS_OK;
}

// The argument is ignored; a service manager reference held by the caller stays the caller's to
// release.
nsresult NS_ShutdownXPCOM(nsIServiceManager*) {
  // Held while services are torn down, and not recursive: a service destructor may use the
  // accessors, which don't take this lock, but must not call start-up or shutdown.
  std::lock_guard<std::mutex> lock(gInitLock);
  nsComponentManagerImpl* manager = nsComponentManagerImpl::Get();
  if (!manager) return NS_ERROR_NOT_INITIALIZED;
  // Still reachable while the services go: their destructors may ask for
  // older services.
  manager->Shutdown();
  // Withdrawn before the Release below, so Get cannot hand out a manager that is being destroyed.
  // References still held elsewhere keep the object itself alive past this function.
  nsComponentManagerImpl::SetRunning(nullptr);
  gAppDirectoryProvider = nullptr;
  gBinDirectory = nullptr;
  manager->Release();
  return NS_OK;
}

// On success the caller owns a reference. With no manager running, the result is set to null
// before the error is returned.
nsresult NS_GetComponentManager(nsIComponentManager** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsComponentManagerImpl* manager = nsComponentManagerImpl::Get();
  *aResult = manager;
  if (!manager) return NS_ERROR_NOT_INITIALIZED;
  manager->AddRef();
  return NS_OK;
}

nsresult NS_GetServiceManager(nsIServiceManager** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsComponentManagerImpl* manager = nsComponentManagerImpl::Get();
  *aResult = manager;
  if (!manager) return NS_ERROR_NOT_INITIALIZED;
  manager->AddRef();
  return NS_OK;
}

nsresult NS_GetComponentRegistrar(nsIComponentRegistrar** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsComponentManagerImpl* manager = nsComponentManagerImpl::Get();
  *aResult = manager;
  if (!manager) return NS_ERROR_NOT_INITIALIZED;
  manager->AddRef();
  return NS_OK;
}

// Returned without an added reference; null outside the time between start-up and shutdown, or
// when none was given.
nsIDirectoryServiceProvider* NS_GetAppDirectoryProvider() { return gAppDirectoryProvider; }
nsIFile* NS_GetBinDirectory() { return gBinDirectory; }

// Expects the enclosing function to name its out parameter aResult, and returns from that function
// on both paths. The result is cleared first, so it is null even when no manager runs; a null
// aResult is passed on to the manager.
#define OV_WITH_MANAGER(_call)                                     \
  do {                                                             \
    if (aResult) *aResult = nullptr;                               \
    nsComponentManagerImpl* manager = nsComponentManagerImpl::Get(); \
    if (!manager) return NS_ERROR_NOT_INITIALIZED;                 \
    return manager->_call;                                         \
  } while (0)

nsresult NS_GetServiceByContractID(const char* aContractID, REFNSIID aIID, void** aResult) {
  OV_WITH_MANAGER(GetServiceByContractID(aContractID, aIID, aResult));
}
nsresult NS_GetServiceByCID(REFNSCID aClass, REFNSIID aIID, void** aResult) {
  OV_WITH_MANAGER(GetService(aClass, aIID, aResult));
}
nsresult NS_CreateInstanceByContractID(const char* aContractID, nsISupports* aOuter, REFNSIID aIID,
                                       void** aResult) {
  OV_WITH_MANAGER(CreateInstanceByContractID(aContractID, aOuter, aIID, aResult));
}
nsresult NS_CreateInstanceByCID(REFNSCID aClass, nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  OV_WITH_MANAGER(CreateInstance(aClass, aOuter, aIID, aResult));
}
nsresult NS_GetClassObjectByContractID(const char* aContractID, REFNSIID aIID, void** aResult) {
  OV_WITH_MANAGER(GetClassObjectByContractID(aContractID, aIID, aResult));
}
nsresult NS_GetClassObjectByCID(REFNSCID aClass, REFNSIID aIID, void** aResult) {
  OV_WITH_MANAGER(GetClassObject(aClass, aIID, aResult));
}
nsresult NS_LoadModuleLibrary(const char* aPath, nsIModule** aResult) {
  OV_WITH_MANAGER(LoadModuleLibrary(aPath, aResult));
}

#undef OV_WITH_MANAGER

// Written out instead of using the macro above, because there is no aResult to clear.
nsresult NS_AutoRegisterModuleLibrary(const char* aPath) {
  nsComponentManagerImpl* manager = nsComponentManagerImpl::Get();
  if (!manager) return NS_ERROR_NOT_INITIALIZED;
  return manager->AutoRegisterLibrary(aPath);
}

nsresult NS_AutoUnregisterModuleLibrary(const char* aPath) {
  nsComponentManagerImpl* manager = nsComponentManagerImpl::Get();
  if (!manager) return NS_ERROR_NOT_INITIALIZED;
  return manager->AutoUnregisterLibrary(aPath);
}

// Turns each entry name into a contract ID, gets that service and, if a topic is given, notifies
// it. One bad entry does not stop the others: if the second and third of four fail, the fourth is
// still started and the second's error is returned.
nsresult NS_CreateServicesFromCategory(const char* aCategory, nsISupports* aOrigin, const char* aObserverTopic) {
  NS_ENSURE_ARG_POINTER(aCategory);
  nsresult rv;
  nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> entries;
  rv = categories->EnumerateCategory(aCategory, getter_AddRefs(entries));
  NS_ENSURE_SUCCESS(rv, rv);
  nsresult first = NS_OK;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> element;
    // Ends the walk without recording an error; the result then covers only the entries already
    // handled.
    if (NS_FAILED(entries->GetNext(getter_AddRefs(element)))) break;
    nsCOMPtr<nsISupportsCString> name = do_QueryInterface(element);
    if (!name) continue;
    nsCString entry;
    name->GetData(entry);
    char* contractID = nullptr;
    rv = categories->GetCategoryEntry(aCategory, entry.get(), &contractID);
    // Not counted as a failure, so first stays as it was.
    if (NS_FAILED(rv)) continue;  // deleted meanwhile
    nsCOMPtr<nsISupports> service = do_GetService(contractID, &rv);
    // Without a topic, getting the service is all that is wanted, and it need not be an observer.
    if (NS_SUCCEEDED(rv) && aObserverTopic) {
      nsCOMPtr<nsIObserver> observer = do_QueryInterface(service, &rv);
      // Overwrites rv, so the check below covers a service that could not be had, one that is no
      // nsIObserver and one whose Observe failed.
      if (NS_SUCCEEDED(rv)) rv = observer->Observe(aOrigin, aObserverTopic, u"");
    }
    if (NS_FAILED(rv)) {
      NS_LogPlatformMessage(2, OV_LOG_MODULE, __FILE__, __LINE__, nullptr, 3,
                            "category %s entry \"%s\" (%s) failed: 0x%08x", aCategory, entry.get(), contractID, rv);
      if (NS_SUCCEEDED(first)) first = rv;
    }
    // Freed only here because the message above still prints it.
    nsMemory::Free(contractID);
  }
  return first;
}
