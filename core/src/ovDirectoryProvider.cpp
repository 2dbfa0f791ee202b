/*
 * Answers the directory service's lookups from two tables, where an explicit entry wins over a
 * default one. Preference changes run through Observe into ApplyPreference, which ends either in
 * SetBothKeys (explicit entries) or in UseDefaultDirectory (default entries), and GetFile reads
 * the outcome. mProviderLock spans the handling of one preference and mTablesLock is taken inside
 * it for the table change alone, so the order is always provider lock first. Directories are
 * cloned on their way in and out, so no caller shares a file object with the tables.
 */
#include "core/src/ovDirectoryProvider.h"

#include <cstring>

#include "core/src/ovLocks.h"
#include "nsDirectoryServiceDefs.h"
#include "nsILocalFile.h"
#include "nsIPrefBranch2.h"
#include "nsIPrefService.h"
#include "nsIProperties.h"
#include "nsIStringBundle.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovLog.h"

#define OV_LOG_MODULE "dirprovider"

namespace {
const char kPreferenceDomain[] = "ovelandi.download";
const char kBrowserBranch[] = "browser.download.";
const char kFolderName[] = "ovelandi";
}  // namespace

const char ovDirectoryProvider::kDownloadBundleURL[] = "chrome://mozapps/locale/downloads/downloads.properties";

ovDirectoryProvider::ovDirectoryProvider() {
  // The callback is a static function, so this object travels along as the owner pointer, which
  // OnPreStartup casts back.
  Subscribe("ovelandi-pre-startup", this, &ovDirectoryProvider::OnPreStartup);
}

// More than one base leads to nsISupports, so the map names the one to use. Object identity in
// XPCOM rests on a query for nsISupports giving the same pointer each time.
NS_IMPL_ADDREF(ovDirectoryProvider)
NS_IMPL_RELEASE(ovDirectoryProvider)
NS_INTERFACE_MAP_BEGIN(ovDirectoryProvider)
  NS_INTERFACE_MAP_ENTRY(ovIDirectoryProvider)
  NS_INTERFACE_MAP_ENTRY(nsIObserver)
  NS_INTERFACE_MAP_ENTRY(nsIDirectoryServiceProvider)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, ovIDirectoryProvider)
NS_INTERFACE_MAP_END

nsresult ovDirectoryProvider::OnPreStartup(void* aOwner, nsISupports*, const char*, const PRUnichar*) {
  return static_cast<ovDirectoryProvider*>(aOwner)->PreStartup();
}

// The first failing step ends the method and leaves the earlier ones in force: a provider that
// could not observe preferences stays registered.
nsresult ovDirectoryProvider::PreStartup() {
  nsresult rv;
  nsCOMPtr<nsIDirectoryService> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = directories->RegisterProvider(this);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIPrefBranch2> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The domain is a prefix, so a change to either download preference is reported. PR_FALSE asks
  // for a strong reference, which spares this class the weak reference interface.
  rv = prefs->AddObserver(kPreferenceDomain, this, PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  // One call covers both preferences at startup, since the flag's branch reads the download
  // directory itself when the flag is off.
  return ApplyPreference(OV_PREF_USE_DEFAULT_DIR);
}

NS_IMETHODIMP ovDirectoryProvider::Observe(nsISupports* aSubject, const char* aTopic, const PRUnichar* aData) {
  if (!aTopic || strcmp(aTopic, NS_PREFBRANCH_PREFCHANGE_TOPIC_ID) != 0)
    return ovObserveSubscriber::Observe(aSubject, aTopic, aData);
  nsresult rv;
  // The query only checks that the subject is a preference branch; ApplyPreference reads the
  // values from the preference service.
  nsCOMPtr<nsIPrefBranch> branch = do_QueryInterface(aSubject, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The observer sits on the root branch, so the name arrives in full and can be compared with the
  // OV_PREF_ names. Missing data becomes an empty name, which matches neither and does nothing.
  NS_LossyConvertUTF16toASCII name(aData ? aData : u"");
  return ApplyPreference(name.get());
}

nsresult ovDirectoryProvider::ApplyPreference(const char* aName) {
  NS_ENSURE_ARG_POINTER(aName);
  const bool isFlag = strcmp(aName, OV_PREF_USE_DEFAULT_DIR) == 0;
  const bool isDirectory = strcmp(aName, OV_PREF_DOWNLOAD_DIR) == 0;
  if (!isFlag && !isDirectory) return NS_OK;

  // Held until the tables are updated, so two changes arriving together are applied one after the
  // other and values read for one cannot be mixed with the writes of the other.
  ovMutexLock lock(mProviderLock);
  nsresult rv;
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsILocalFile> chosen;
  // With the flag true or unreadable, the default directory is used. With it false, the chosen
  // directory is used if it can be read, and otherwise the default again, without an error for the
  // unreadable directory.
  if (isFlag) {
    PRBool useDefault = PR_TRUE;
    if (NS_FAILED(prefs->GetBoolPref(OV_PREF_USE_DEFAULT_DIR, &useDefault))) useDefault = PR_TRUE;
    if (!useDefault &&
        NS_SUCCEEDED(prefs->GetComplexValue(OV_PREF_DOWNLOAD_DIR, NS_GET_IID(nsILocalFile), getter_AddRefs(chosen))) &&
        chosen)
      return SetBothKeys(chosen);
    return UseDefaultDirectory();
  }

  rv = prefs->GetComplexValue(OV_PREF_DOWNLOAD_DIR, NS_GET_IID(nsILocalFile), getter_AddRefs(chosen));
  if (NS_FAILED(rv) || !chosen) {
    // A successful read that gave no file would otherwise be returned as success from this failure
    // branch.
    if (NS_SUCCEEDED(rv)) rv = NS_ERROR_NOT_AVAILABLE;
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Cannot read %s (0x%08x), downloads go to the default directory",
                 OV_PREF_DOWNLOAD_DIR, rv);
    // The chosen directory is gone: keeping it would send downloads where
    // the user no longer wants them.
    UseDefaultDirectory();
    return rv;
  }
  return SetBothKeys(chosen);
}

// Each key gets a clone of its own from SetDirectory. A failure at the second key leaves the first
// one already changed.
nsresult ovDirectoryProvider::SetBothKeys(nsIFile* aDirectory) {
  nsresult rv = SetDirectory(NS_LITERAL_CSTRING(OV_DOWNLOAD_TEMP_DIR), aDirectory);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = SetDirectory(NS_LITERAL_CSTRING(OV_DOWNLOAD_FINAL_DIR), aDirectory);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovDirectoryProvider::UseDefaultDirectory() {
  nsCOMPtr<nsIFile> directory;
  // Worked out before any table is touched: when it fails, the former entries stay in use.
  nsresult rv = GetDefaultDownloadDirectory(getter_AddRefs(directory));
  NS_ENSURE_SUCCESS(rv, rv);
  for (const char* key : {OV_DOWNLOAD_TEMP_DIR, OV_DOWNLOAD_FINAL_DIR}) {
    nsCOMPtr<nsIFile> clone;
    rv = directory->Clone(getter_AddRefs(clone));
    NS_ENSURE_SUCCESS(rv, rv);
    // Taken anew for each key, so that the cloning runs outside the lock. The insertion and the
    // erasure below must share one hold.
    ovMutexLock lock(mTablesLock);
    mDefault.insert_or_assign(std::string(key), clone);
    // A directory chosen earlier would hide the default for good.
    mExplicit.erase(std::string(key));
  }
  return NS_OK;
}

// Dropping the default entry means the key has nothing to fall back on until UseDefaultDirectory
// or SetDefaultDirectory fills it again.
NS_IMETHODIMP ovDirectoryProvider::SetDirectory(const nsACString& aKey, nsIFile* aDirectory) {
  NS_ENSURE_ARG_POINTER(aDirectory);
  nsCOMPtr<nsIFile> clone;
  nsresult rv = aDirectory->Clone(getter_AddRefs(clone));
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mTablesLock);
  mExplicit.insert_or_assign(std::string(aKey.View()), clone);
  mDefault.erase(std::string(aKey.View()));
  return NS_OK;
}

// Unlike SetDirectory, this leaves the other table alone: while an explicit entry exists for the
// key, GetFile keeps returning that one.
NS_IMETHODIMP ovDirectoryProvider::SetDefaultDirectory(const nsACString& aKey, nsIFile* aDirectory) {
  NS_ENSURE_ARG_POINTER(aDirectory);
  nsCOMPtr<nsIFile> clone;
  nsresult rv = aDirectory->Clone(getter_AddRefs(clone));
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mTablesLock);
  mDefault.insert_or_assign(std::string(aKey.View()), clone);
  return NS_OK;
}

// Follows the browser's own download settings and adds a subfolder. A folderList of 0 gives
// desktop/ovelandi; 1, also used when the preference is unreadable, gives documents/<localized
// name>/ovelandi; any other value gives the directory in "dir" plus ovelandi. Only the path is put
// together here, no folder is created.
NS_IMETHODIMP ovDirectoryProvider::GetDefaultDownloadDirectory(nsIFile** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsresult rv;
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIPrefBranch> browser;
  // Names read from this branch are relative to its root, so "folderList" stands for
  // browser.download.folderList.
  rv = prefs->GetBranch(kBrowserBranch, getter_AddRefs(browser));
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt32 folderList = 1;
  if (NS_FAILED(browser->GetIntPref("folderList", &folderList))) folderList = 1;

  nsCOMPtr<nsIFile> directory;
  if (folderList == 0 || folderList == 1) {
    nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = directories->Get(folderList == 0 ? NS_OS_DESKTOP_DIR : NS_OS_DOCUMENTS_DIR, NS_GET_IID(nsIFile),
                          getter_AddRefs(directory));
    NS_ENSURE_SUCCESS(rv, rv);
    if (folderList == 1) {
      nsCOMPtr<nsIStringBundleService> bundles = do_GetService(NS_STRINGBUNDLE_CONTRACTID, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<nsIStringBundle> bundle;
      rv = bundles->CreateBundle(kDownloadBundleURL, getter_AddRefs(bundle));
      NS_ENSURE_SUCCESS(rv, rv);
      PRUnichar* text = nullptr;
      rv = bundle->GetStringFromName(u"myDownloads", &text);
      NS_ENSURE_SUCCESS(rv, rv);
      nsString folder;
      // The string bundle hands over an allocated buffer; adopting it lets the string free it on
      // each way out.
      folder.Adopt(text);
      rv = directory->Append(folder);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  } else {
    nsCOMPtr<nsILocalFile> chosen;
    rv = browser->GetComplexValue("dir", NS_GET_IID(nsILocalFile), getter_AddRefs(chosen));
    NS_ENSURE_SUCCESS(rv, rv);
    directory = chosen;
  }
  // Guards against a lookup that reported success without giving a file.
  NS_ENSURE_TRUE(directory, NS_ERROR_FAILURE);
  rv = directory->AppendNative(NS_LITERAL_CSTRING(kFolderName));
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = directory.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovDirectoryProvider::GetFile(const char* aProp, PRBool* aPersistent, nsIFile** aResult) {
  NS_ENSURE_ARG_POINTER(aProp);
  NS_ENSURE_ARG_POINTER(aPersistent);
  NS_ENSURE_ARG_POINTER(aResult);
  // Not persistent: the directory service asks again each time, so a
  // changed preference shows at once.
  *aPersistent = PR_FALSE;
  *aResult = nullptr;
  // Holds a reference of its own, so the clone can be made after the lock is released even if the
  // table entry is replaced meanwhile.
  nsCOMPtr<nsIFile> directory;
  {
    ovMutexLock lock(mTablesLock);
    auto chosen = mExplicit.find(aProp);
    if (chosen != mExplicit.end()) {
      directory = chosen->second;
    } else {
      auto fallback = mDefault.find(aProp);
      if (fallback != mDefault.end()) directory = fallback->second;
    }
  }
  // Unknown keys go on to the directory service's other providers.
  if (!directory) return NS_ERROR_NOT_AVAILABLE;
  // A file object can be changed by its holder, for example by appending a name, so the caller
  // gets a copy and the table's entry stays as it was.
  nsresult rv = directory->Clone(aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
