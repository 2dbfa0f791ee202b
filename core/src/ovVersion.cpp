/*
 * Keeps the version and locale texts, filled at "ovelandi-loaded" and emptied at
 * "ovelandi-unloaded". Loaded sets the built-in version, reads the locale preference and adds the
 * suffix; TakeExtensionVersion then replaces the whole version text if its lookup succeeds.
 * GetVersion hands out the current text, but reports a failed lookup to its first caller. The lock
 * is not held across calls to the services.
 */
#include "core/src/ovVersion.h"

#include "nsCOMPtr.h"
#include "core/src/ovLocks.h"
#include "nsIExtensionManager.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsThreadUtils.h"
#include "ovILocation.h"
#include "ovLog.h"

#define OV_LOG_MODULE "version"

const char ovVersion::kBuiltInVersion[] = "0.60rc27";
const char ovVersion::kBuildSuffix[] = "hc";
const char ovVersion::kDefaultLocale[] = "en-US";

ovVersion::ovVersion() {
  // The handlers are static, so the object travels along as the owner and they cast it back.
  Subscribe("ovelandi-loaded", this, &ovVersion::OnLoaded);
  Subscribe("ovelandi-unloaded", this, &ovVersion::OnUnloaded);
}

NS_IMPL_ADDREF(ovVersion)
NS_IMPL_RELEASE(ovVersion)
NS_INTERFACE_MAP_BEGIN(ovVersion)
  NS_INTERFACE_MAP_ENTRY(ovIVersion)
  NS_INTERFACE_MAP_ENTRY(nsIObserver)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, ovIVersion)
NS_INTERFACE_MAP_END

nsresult ovVersion::OnLoaded(void* aOwner, nsISupports*, const char*, const PRUnichar*) {
  return static_cast<ovVersion*>(aOwner)->Loaded();
}

nsresult ovVersion::OnUnloaded(void* aOwner, nsISupports*, const char*, const PRUnichar*) {
  static_cast<ovVersion*>(aOwner)->Unloaded();
  return NS_OK;
}

nsresult ovVersion::Loaded() {
  {
    ovMutexLock lock(mLock);
    // Set before any service is asked, so there is a version text even when the preferences cannot
    // be reached. Assigning anew also keeps a second load from doubling the suffix.
    mVersion.Assign(kBuiltInVersion);
  }
  nsresult rv;
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString locale;
  nsCOMPtr<nsIPrefBranch> branch;
  if (NS_SUCCEEDED(prefs->GetBranch("general.useragent.", getter_AddRefs(branch))) && branch) {
    char* value = nullptr;
    if (NS_SUCCEEDED(branch->GetCharPref("locale", &value)) && value) locale.Assign(value);
    nsMemory::Free(value);
  }
  if (locale.IsEmpty()) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Cannot derermine useragent locale, use default value");
    locale.Assign(kDefaultLocale);
  }
  {
    ovMutexLock lock(mLock);
    mLocale = locale;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Ovelandi version is %s, locale is %s", mVersion.get(),
                mLocale.get());
    // Added after the log line, which therefore shows 0.60rc27 while callers get 0.60rc27hc,
    // unless the lookup replaces it.
    mVersion.Append(kBuildSuffix);
  }
  // Here, on the UI thread, rather than in the first GetVersion, which may
  // come from any thread and would have to wait for the UI thread.
  TakeExtensionVersion();
  return NS_OK;
}

void ovVersion::Unloaded() {
  ovMutexLock lock(mLock);
  mVersion.Truncate();
  mLocale.Truncate();
}

nsresult ovVersion::LookUpExtensionVersion(nsACString& aVersion) {
  nsresult rv;
  nsCOMPtr<nsIExtensionManager> extensions = do_GetService(NS_EXTENSIONMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIUpdateItem> item;
  rv = extensions->GetItemForID(NS_LITERAL_STRING(OV_EXTENSION_ID), getter_AddRefs(item));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(item, NS_ERROR_NOT_AVAILABLE);
  nsString version;
  rv = item->GetVersion(version);
  NS_ENSURE_SUCCESS(rv, rv);
  // An item without a version tells nothing; the built-in text stays.
  NS_ENSURE_TRUE(!version.IsEmpty(), NS_ERROR_NOT_AVAILABLE);
  CopyUTF16toUTF8(version, aVersion);
  return NS_OK;
}

void ovVersion::TakeExtensionVersion() {
  nsCString version;
  // The lookup runs before the lock is taken, so threads reading the strings do not wait for the
  // extension manager.
  nsresult rv = LookUpExtensionVersion(version);
  ovMutexLock lock(mLock);
  mLookedUp = true;
  mLookUpResult = rv;
  // The failure is recorded for GetVersion, and the text set earlier stays.
  if (NS_FAILED(rv)) return;
  mVersion = version;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Ovelandi version by ext manager is %s", mVersion.get());
}

NS_IMETHODIMP ovVersion::GetVersion(nsACString& aVersion) {
  bool firstCall;
  {
    // Reading and clearing the flag under one lock lets just one caller be the first.
    ovMutexLock lock(mLock);
    firstCall = mFirstCall;
    mFirstCall = false;
  }
  if (firstCall) {
    bool lookedUp;
    {
      ovMutexLock lock(mLock);
      lookedUp = mLookedUp;
    }
    // Before "ovelandi-loaded" only the UI thread may ask the extension
    // manager; other threads get what is known without waiting.
    if (!lookedUp && NS_IsMainThread()) TakeExtensionVersion();
    ovMutexLock lock(mLock);
    // After a failed lookup the first call returns this error; the second skips the block and gets
    // the built-in text.
    if (mLookedUp && NS_FAILED(mLookUpResult)) return mLookUpResult;
  }
  ovMutexLock lock(mLock);
  aVersion.Assign(mVersion);
  return NS_OK;
}

NS_IMETHODIMP ovVersion::GetLocale(nsACString& aLocale) {
  ovMutexLock lock(mLock);
  // Empty means not loaded yet or already unloaded, since Loaded falls back to the default locale.
  if (mLocale.IsEmpty()) return NS_ERROR_FAILURE;
  aLocale.Assign(mLocale);
  return NS_OK;
}
