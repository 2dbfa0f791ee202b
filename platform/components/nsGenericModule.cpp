/*
 * Turns a static table of component rows into a module and its factories. The module runs its
 * constructor hook on first use, then walks the table to register or unregister each row, or to
 * find the row for one class. Factories are made on demand, one object per request, and forward
 * creation to the constructor function in their row. Modules and factories keep pointers into the
 * table instead of copies, so the table has to outlive them.
 */
#include "nsGenericModule.h"

#include "nsIComponentManager.h"
#include "nsIComponentRegistrar.h"

#define OV_LOG_MODULE "components"

// ---- nsGenericFactory ----

NS_IMPL_ISUPPORTS(nsGenericFactory, nsIGenericFactory, nsIFactory)

nsGenericFactory::nsGenericFactory(const nsModuleComponentInfo* aInfo, nsIModule* aOwner)
    : mInfo(aInfo), mOwner(aOwner) {}

nsGenericFactory::~nsGenericFactory() {
  // Uses the row that is current at this point: after SetComponentInfo, the hook of the newer row
  // runs and not that of the row given at construction.
  if (mInfo && mInfo->mFactoryDestructor) mInfo->mFactoryDestructor();
}

NS_IMETHODIMP nsGenericFactory::CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // A row may lack a constructor and still be registered; the gap shows only here, when an
  // instance is requested.
  if (!mInfo || !mInfo->mConstructor) return NS_ERROR_FACTORY_NOT_LOADED;
  nsresult rv = mInfo->mConstructor(aOuter, aIID, aResult);
  if (NS_FAILED(rv)) *aResult = nullptr;
  return rv;
}

NS_IMETHODIMP nsGenericFactory::LockFactory(PRBool) { return NS_OK; }

NS_IMETHODIMP nsGenericFactory::SetComponentInfo(const nsModuleComponentInfo* aInfo) {
  mInfo = aInfo;
  return NS_OK;
}

NS_IMETHODIMP nsGenericFactory::GetComponentInfo(const nsModuleComponentInfo** aInfo) {
  NS_ENSURE_ARG_POINTER(aInfo);
  *aInfo = mInfo;
  return NS_OK;
}

// Makes a factory with no owning module, for callers that bring their own component row.
nsresult NS_NewGenericFactory(nsIGenericFactory** aResult, const nsModuleComponentInfo* aInfo) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = new nsGenericFactory(aInfo, nullptr);
  (*aResult)->AddRef();
  return NS_OK;
}

// ---- nsGenericModule ----

NS_IMPL_ISUPPORTS(nsGenericModule, nsIModule)

nsGenericModule::nsGenericModule(const nsModuleInfo* aInfo) : mInfo(aInfo) {}

nsGenericModule::~nsGenericModule() {
  // Also after a failed constructor: whatever it set up before failing is
  // the destructor's to undo.
  if (mInitialized && mInfo->mDtor) mInfo->mDtor(this);
}

nsresult nsGenericModule::Initialize() {
  // Recursive because the constructor hook may call back into this module on the same thread,
  // which would otherwise lock itself out. Other threads wait here until the hook has returned.
  std::lock_guard<std::recursive_mutex> lock(mInitLock);
  // The hook runs once and its outcome sticks: after a failure each later call returns the same
  // error without a retry. A call from inside the hook gets mInitResult as it stands before the
  // hook has returned.
  if (mInitialized || mInitializing) return mInitResult;  // mInitializing: the constructor calls back
  mInitializing = true;
  if (mInfo->mCtor) mInitResult = mInfo->mCtor(this);
  mInitializing = false;
  // Set after a failure as well, since the destructor uses this flag to decide whether the
  // destructor hook is due.
  mInitialized = true;
  if (NS_FAILED(mInitResult))
    NS_LogPlatformMessage(2, OV_LOG_MODULE, __FILE__, __LINE__, this, 3, "constructor of module %s failed: 0x%08x",
                          mInfo->mModuleName ? mInfo->mModuleName : "?", mInitResult);
  return mInitResult;
}

// Does not check aRow; the callers loop below mCount. Passing this module as owner ties the
// factory to the module whose row it uses.
nsresult nsGenericModule::FactoryFor(PRUint32 aRow, nsIGenericFactory** aResult) {
  *aResult = new nsGenericFactory(&mInfo->mComponents[aRow], this);
  (*aResult)->AddRef();
  return NS_OK;
}

NS_IMETHODIMP nsGenericModule::GetClassObject(nsIComponentManager*, REFNSCID aClass, REFNSIID aIID,
                                              void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // Comes before the table is searched, so even a request for an unknown class runs the
  // constructor hook and may return its error.
  nsresult rv = Initialize();
  if (NS_FAILED(rv)) return rv;
  for (PRUint32 row = 0; row < mInfo->mCount; ++row) {
    if (!mInfo->mComponents[row].mCID.Equals(aClass)) continue;
    nsCOMPtr<nsIGenericFactory> factory;
    FactoryFor(row, getter_AddRefs(factory));
    return factory->QueryInterface(aIID, aResult);
  }
  return NS_ERROR_FACTORY_NOT_REGISTERED;
}

NS_IMETHODIMP nsGenericModule::RegisterSelf(nsIComponentManager* aCompMgr, nsIFile* aLocation,
                                            const char* aLoaderStr, const char* aType) {
  NS_ENSURE_ARG_POINTER(aCompMgr);
  nsresult rv = Initialize();
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIComponentRegistrar> registrar = do_QueryInterface(aCompMgr, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  for (PRUint32 row = 0; row < mInfo->mCount; ++row) {
    const nsModuleComponentInfo& info = mInfo->mComponents[row];
    nsCOMPtr<nsIGenericFactory> factory;
    FactoryFor(row, getter_AddRefs(factory));
    // Rows go in table order, and the first failure ends the loop with its code.
    // NS_ERROR_FACTORY_EXISTS, for a CID that is already registered, counts as such a failure.
    rv = registrar->RegisterFactory(info.mCID, info.mDescription, info.mContractID, factory);
    if (NS_FAILED(rv)) {
      NS_LogPlatformMessage(2, OV_LOG_MODULE, __FILE__, __LINE__, this, 3,
                            "registering \"%s\" (%s) failed: 0x%08x", info.mDescription ? info.mDescription : "",
                            info.mContractID ? info.mContractID : "", rv);
      return rv;
    }
    // The hook runs after its own row is registered, so it can already use that class through
    // aCompMgr.
    if (info.mRegisterSelfProc) {
      rv = info.mRegisterSelfProc(aCompMgr, aLocation, aLoaderStr, aType, &info);
      if (NS_FAILED(rv)) {
        NS_LogPlatformMessage(2, OV_LOG_MODULE, __FILE__, __LINE__, this, 3,
                              "registration hook of \"%s\" failed: 0x%08x",
                              info.mDescription ? info.mDescription : "", rv);
        return rv;
      }
    }
  }
  return NS_OK;
}

NS_IMETHODIMP nsGenericModule::UnregisterSelf(nsIComponentManager* aCompMgr, nsIFile* aLocation,
                                              const char* aLoaderStr) {
  NS_ENSURE_ARG_POINTER(aCompMgr);
  nsresult rv = Initialize();
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIComponentRegistrar> registrar = do_QueryInterface(aCompMgr, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsresult first = NS_OK;
  // Reverse of registration; every row is tried, the first failure reported.
  for (PRUint32 row = mInfo->mCount; row-- > 0;) {
    const nsModuleComponentInfo& info = mInfo->mComponents[row];
    if (info.mUnregisterSelfProc) {
      rv = info.mUnregisterSelfProc(aCompMgr, aLocation, aLoaderStr, &info);
      if (NS_FAILED(rv) && NS_SUCCEEDED(first)) first = rv;
    }
    nsCOMPtr<nsIFactory> factory;
    // Asks for the registered factory because UnregisterFactory compares pointers and a newly made
    // one would not match. A class that is no longer registered is skipped without counting as a
    // failure.
    if (NS_SUCCEEDED(aCompMgr->GetClassObject(info.mCID, NS_GET_IID(nsIFactory), getter_AddRefs(factory)))) {
      rv = registrar->UnregisterFactory(info.mCID, factory);
      if (NS_FAILED(rv) && NS_SUCCEEDED(first)) first = rv;
    }
  }
  return first;
}

NS_IMETHODIMP nsGenericModule::CanUnload(nsIComponentManager*, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;  // libraries stay until shutdown
  return NS_OK;
}

// Only stores aInfo; the constructor hook waits for the first call that needs the module. An empty
// table is allowed, but a nonzero count with no rows is refused, as the loops would read through
// null.
nsresult NS_NewGenericModule2(const nsModuleInfo* aInfo, nsIModule** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_ARG_POINTER(aInfo);
  if (aInfo->mCount && !aInfo->mComponents) return NS_ERROR_INVALID_ARG;
  *aResult = new nsGenericModule(aInfo);
  (*aResult)->AddRef();
  return NS_OK;
}
