/*
 * Gives the rest of the program its COM entry to the preferences: it finds the files, while the
 * shared nsPrefTable holds the values and does the reading and saving. Init loads the defaults
 * before the user file, because the table checks user values against the defaults as it reads
 * them, and "profile-do-change" repeats the same order for a new profile. The nsIPrefBranch
 * methods are passed on to mRoot, a branch with an empty prefix on the same table, so a change
 * made through the service and one made through another branch meet in one place.
 */
#include "nsPrefService.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "nsDirectoryServiceDefs.h"
#include "nsIDirectoryService.h"
#include "nsIFile.h"
#include "nsIObserverService.h"
#include "nsISimpleEnumerator.h"
#include "nsPlatformComponents.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"

#define OV_LOG_MODULE "prefs"

namespace {

// Observe reloads on the first topic and flushes on the other two. A topic added here also needs a
// case there, or it is received and ignored.
const char* const kObservedTopics[] = {"profile-do-change", "profile-before-change", "xpcom-shutdown"};

// aPath is written only on success, so callers must look at the result before using it.
nsresult NativePath(nsIFile* aFile, std::string& aPath) {
  nsCString path;
  nsresult rv = aFile->GetNativePath(path);
  if (NS_FAILED(rv)) return rv;
  aPath = path.Storage();
  return NS_OK;
}

// "*.js" files of <aDir>/defaults/preferences, in name order.
void AppendDefaultsOf(nsIFile* aDir, std::vector<std::string>& aFiles) {
  std::string dir;
  // aDir is null when an entry of the extension list is not an nsIFile; such an entry just adds no
  // files.
  if (!aDir || NS_FAILED(NativePath(aDir, dir))) return;
  dir += "/defaults/preferences";
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // The length test keeps size() - 3 from wrapping around and drops "." and "..", as well as a
    // file named just ".js". "a.js" has 4 characters and passes; "a.JS" does not, since the
    // comparison is case-sensitive.
    if (name.size() <= 3 || name.compare(name.size() - 3, 3, ".js") != 0) continue;
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts, while a directory called
    // "x.js" does not.
    if (stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
  }
  closedir(d);
  // readdir promises no order, yet the order matters: ReadDefaults lets the later file win. The
  // comparison is by bytes, so "10.js" comes before "9.js", and the value in "9.js" stands.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) aFiles.push_back(dir + "/" + n);
}

}  // namespace

NS_IMPL_ISUPPORTS(nsPrefService, nsIPrefService, nsIPrefBranch, nsIPrefBranch2, nsIPrefBranchInternal, nsIObserver,
                  nsISupportsWeakReference)

nsPrefService::nsPrefService() : mTable(std::make_shared<nsPrefTable>()) {
  mRoot = new nsPrefBranch(mTable, "", false);
}

nsPrefService::~nsPrefService() {
  // Branches may keep the table alive longer; what changed is saved now.
  mTable->Flush();
  // Observers hold the branches they were added on, which hold the table.
  mTable->DropObservers();
}

// Returns NS_OK even without a profile or an observer service, so that the defaults can still be
// served. Without a profile path the table has no user file: values set until then live in memory
// only, and the next ReadUser replaces them.
nsresult nsPrefService::Init() {
  mTable->ReadDefaults(DefaultFiles());
  std::string path;
  if (NS_SUCCEEDED(ProfilePrefsPath(path))) {
    nsresult rv = mTable->ReadUser(path);
    // After a failed read the table has no file to save to, so the file that could not be read is
    // not overwritten with an empty set of values.
    if (NS_FAILED(rv))
      NS_LogPlatformMessage(2, OV_LOG_MODULE, __FILE__, __LINE__, this, 3,
                            "Cannot read %s (0x%08x): user preferences are not kept", path.c_str(), rv);
  }
  nsresult rv;
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
  if (observers) {
    // PR_TRUE asks for a weak hold, which nsSupportsWeakReference makes possible; the observer
    // service then does not keep this object alive.
    for (const char* topic : kObservedTopics) observers->AddObserver(this, topic, PR_TRUE);
  } else {
    NS_WARNING("No observer service: profile changes will not reach the preferences");
  }
  return NS_OK;
}

// The order of the list is the order of precedence, lowest first: application files, then those of
// each extension directory as enumerated. An extension can therefore replace an application
// default. A directory that cannot be found shortens the list and is not an error.
std::vector<std::string> nsPrefService::DefaultFiles() {
  std::vector<std::string> files;
  nsresult rv;
  nsCOMPtr<nsIProperties> dirs = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID, &rv);
  if (!dirs) return files;
  nsCOMPtr<nsIFile> app;
  if (NS_SUCCEEDED(dirs->Get(NS_APP_RESOURCE_APP_DIR, NS_GET_IID(nsIFile), getter_AddRefs(app))))
    AppendDefaultsOf(app, files);
  nsCOMPtr<nsISimpleEnumerator> extensions;
  if (NS_SUCCEEDED(dirs->Get(NS_XRE_EXTENSIONS_DIR_LIST, NS_GET_IID(nsISimpleEnumerator),
                             getter_AddRefs(extensions)))) {
    PRBool more = PR_FALSE;
    while (NS_SUCCEEDED(extensions->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> element;
      if (NS_FAILED(extensions->GetNext(getter_AddRefs(element)))) break;
      nsCOMPtr<nsIFile> dir = do_QueryInterface(element);
      AppendDefaultsOf(dir, files);
    }
  }
  return files;
}

nsresult nsPrefService::ProfilePrefsPath(std::string& aPath) {
  nsresult rv;
  nsCOMPtr<nsIProperties> dirs = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIFile> profile;
  rv = dirs->Get(NS_APP_USER_PROFILE_50_DIR, NS_GET_IID(nsIFile), getter_AddRefs(profile));
  if (NS_FAILED(rv)) return rv;
  rv = NativePath(profile, aPath);
  if (NS_FAILED(rv)) return rv;
  aPath += "/prefs.js";
  return NS_OK;
}

// nsIPrefService

NS_IMETHODIMP nsPrefService::ReadUserPrefs(nsIFile* aFile) {
  // A null aFile means prefs.js of the current profile. The file read replaces all user values
  // rather than adding to them, and it becomes the file that later changes are saved to.
  std::string path;
  nsresult rv = aFile ? NativePath(aFile, path) : ProfilePrefsPath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  return mTable->ReadUser(path);
}

// ClearAll also forgets the user file, so nothing is saved on its own until ReadUserPrefs or a
// profile change names one again. Observers can hear of a preference twice, once when it vanishes
// and once when its default returns.
NS_IMETHODIMP nsPrefService::ResetPrefs() {
  mTable->ClearAll();
  mTable->ReadDefaults(DefaultFiles());
  return NS_OK;
}

// The user file stays the target here, so removing any user value leads to that file being
// rewritten without them.
NS_IMETHODIMP nsPrefService::ResetUserPrefs() {
  mTable->ClearAllUser();
  return NS_OK;
}

// With a null aFile the empty path makes the table write its own user file. Any other file
// receives a copy only: later changes still go to the user file.
NS_IMETHODIMP nsPrefService::SavePrefFile(nsIFile* aFile) {
  std::string path;
  if (aFile) {
    nsresult rv = NativePath(aFile, path);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return mTable->Save(path);
}

NS_IMETHODIMP nsPrefService::GetBranch(const char* aPrefRoot, nsIPrefBranch** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // The root branch is shared, while a non-empty prefix gets a new branch object on each call.
  // Either way the caller owns one reference.
  if (!aPrefRoot || !*aPrefRoot) {
    *aResult = mRoot;
    NS_ADDREF(*aResult);
    return NS_OK;
  }
  *aResult = new nsPrefBranch(mTable, aPrefRoot, false);
  NS_ADDREF(*aResult);
  return NS_OK;
}

NS_IMETHODIMP nsPrefService::GetDefaultBranch(const char* aPrefRoot, nsIPrefBranch** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = new nsPrefBranch(mTable, aPrefRoot, true);
  NS_ADDREF(*aResult);
  return NS_OK;
}

// nsIObserver

NS_IMETHODIMP nsPrefService::Observe(nsISupports* aSubject, const char* aTopic, const PRUnichar* aData) {
  NS_ENSURE_ARG_POINTER(aTopic);
  std::string topic = aTopic;
  if (topic == "profile-do-change") {
    mTable->ReadDefaults(DefaultFiles());
    std::string path;
    nsresult rv = ProfilePrefsPath(path);
    // Without a profile directory the earlier user values and their file stay in place; only the
    // defaults have been read again.
    NS_ENSURE_SUCCESS(rv, rv);
    return mTable->ReadUser(path);
  }
  // Changes still waiting for the saver are written now, on this thread.
  if (topic == "profile-before-change" || topic == "xpcom-shutdown") return mTable->Flush();
  return NS_OK;
}

// The root branch, through the service itself.

NS_IMETHODIMP nsPrefService::GetRoot(char** aRoot) { return mRoot->GetRoot(aRoot); }
NS_IMETHODIMP nsPrefService::GetPrefType(const char* aPrefName, PRInt32* aResult) {
  return mRoot->GetPrefType(aPrefName, aResult);
}
NS_IMETHODIMP nsPrefService::GetBoolPref(const char* aPrefName, PRBool* aResult) {
  return mRoot->GetBoolPref(aPrefName, aResult);
}
NS_IMETHODIMP nsPrefService::SetBoolPref(const char* aPrefName, PRBool aValue) {
  return mRoot->SetBoolPref(aPrefName, aValue);
}
NS_IMETHODIMP nsPrefService::GetCharPref(const char* aPrefName, char** aResult) {
  return mRoot->GetCharPref(aPrefName, aResult);
}
NS_IMETHODIMP nsPrefService::SetCharPref(const char* aPrefName, const char* aValue) {
  return mRoot->SetCharPref(aPrefName, aValue);
}
NS_IMETHODIMP nsPrefService::GetIntPref(const char* aPrefName, PRInt32* aResult) {
  return mRoot->GetIntPref(aPrefName, aResult);
}
NS_IMETHODIMP nsPrefService::SetIntPref(const char* aPrefName, PRInt32 aValue) {
  return mRoot->SetIntPref(aPrefName, aValue);
}
NS_IMETHODIMP nsPrefService::GetComplexValue(const char* aPrefName, REFNSIID aType, void** aValue) {
  return mRoot->GetComplexValue(aPrefName, aType, aValue);
}
NS_IMETHODIMP nsPrefService::SetComplexValue(const char* aPrefName, REFNSIID aType, nsISupports* aValue) {
  return mRoot->SetComplexValue(aPrefName, aType, aValue);
}
NS_IMETHODIMP nsPrefService::ClearUserPref(const char* aPrefName) { return mRoot->ClearUserPref(aPrefName); }
NS_IMETHODIMP nsPrefService::LockPref(const char* aPrefName) { return mRoot->LockPref(aPrefName); }
NS_IMETHODIMP nsPrefService::PrefHasUserValue(const char* aPrefName, PRBool* aResult) {
  return mRoot->PrefHasUserValue(aPrefName, aResult);
}
NS_IMETHODIMP nsPrefService::PrefIsLocked(const char* aPrefName, PRBool* aResult) {
  return mRoot->PrefIsLocked(aPrefName, aResult);
}
NS_IMETHODIMP nsPrefService::UnlockPref(const char* aPrefName) { return mRoot->UnlockPref(aPrefName); }
NS_IMETHODIMP nsPrefService::DeleteBranch(const char* aStartingAt) { return mRoot->DeleteBranch(aStartingAt); }
NS_IMETHODIMP nsPrefService::GetChildList(const char* aStartingAt, PRUint32* aCount, char*** aChildArray) {
  return mRoot->GetChildList(aStartingAt, aCount, aChildArray);
}
NS_IMETHODIMP nsPrefService::ResetBranch(const char* aStartingAt) { return mRoot->ResetBranch(aStartingAt); }
// The subject of these notifications is the root branch object.
NS_IMETHODIMP nsPrefService::AddObserver(const char* aDomain, nsIObserver* aObserver, PRBool aHoldWeak) {
  return mRoot->AddObserver(aDomain, aObserver, aHoldWeak);
}
// Has to go through the same mRoot as AddObserver, since the table finds an entry by its subject
// as well as by prefix and observer.
NS_IMETHODIMP nsPrefService::RemoveObserver(const char* aDomain, nsIObserver* aObserver) {
  return mRoot->RemoveObserver(aDomain, aObserver);
}

// Init runs from the factory, which already holds a reference, and not from the C++ constructor.
// There the count is still zero, and a service that takes and releases a reference to this object
// would delete it.
NS_GENERIC_FACTORY_CONSTRUCTOR_INIT(nsPrefService, Init)
NS_PLATFORM_COMPONENT(PrefService, "Preferences Service", NS_PREFSERVICE_CID, NS_PREFSERVICE_CONTRACTID,
                      nsPrefServiceConstructor);
