/*
 * Answers directory keys from the process and its environment. GetFile picks a path string for the
 * key with the helpers above it, then turns it into an nsIFile. In the helpers an empty string
 * means no path was found, which GetFile reports as NS_ERROR_NOT_AVAILABLE.
 */
#include "nsSystemDirectoryProvider.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nsCOMPtr.h"
#include "nsDirectoryServiceDefs.h"
#include "nsIFile.h"
#include "nsILocalFile.h"

#define OV_LOG_MODULE "dirsvc"

namespace {

// A relative or unset HOME is ignored in favour of the user's entry in the password database.
std::string HomePath() {
  const char* home = getenv("HOME");
  if (home && *home == '/') return home;
  passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

std::string ProcessDirPath() {
  char buf[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length n.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return "";
  std::string path(buf, size_t(n));
  size_t slash = path.rfind('/');
  // /usr/bin/app gives /usr/bin. For /app the slash is at 0 and a plain substr would be empty, so
  // the root is returned explicitly.
  return slash == 0 ? "/" : path.substr(0, slash);
}

// An absolute path from the environment, else home + aFallback.
std::string UserDirPath(const char* aVariable, const char* aFallback) {
  const char* value = getenv(aVariable);
  if (value && *value == '/') return value;
  // With the variable unset or relative and a home of /home/u, the fallback "Desktop" gives
  // /home/u/Desktop.
  std::string home = HomePath();
  return home.empty() ? "" : home + "/" + aFallback;
}

}  // namespace

NS_IMPL_ISUPPORTS(nsSystemDirectoryProvider, nsIDirectoryServiceProvider)

NS_IMETHODIMP nsSystemDirectoryProvider::GetFile(const char* aProp, PRBool* aPersistent, nsIFile** aResult) {
  NS_ENSURE_ARG_POINTER(aProp);
  NS_ENSURE_ARG_POINTER(aPersistent);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  *aPersistent = PR_TRUE;
  std::string path;
  if (!strcmp(aProp, NS_OS_HOME_DIR)) {
    path = HomePath();
  } else if (!strcmp(aProp, NS_OS_TEMP_DIR)) {
    const char* tmp = getenv("TMPDIR");
    path = tmp && *tmp == '/' ? tmp : "/tmp";
  } else if (!strcmp(aProp, NS_OS_CURRENT_WORKING_DIR)) {
    // The working directory can change while the process runs, so this is the one key whose answer
    // is marked not persistent.
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof(buf))) path = buf;
    *aPersistent = PR_FALSE;
  } else if (!strcmp(aProp, NS_XPCOM_CURRENT_PROCESS_DIR) || !strcmp(aProp, NS_APP_RESOURCE_APP_DIR)) {
    path = ProcessDirPath();
  } else if (!strcmp(aProp, NS_OS_DESKTOP_DIR)) {
    path = UserDirPath("XDG_DESKTOP_DIR", "Desktop");
  } else if (!strcmp(aProp, NS_OS_DOCUMENTS_DIR)) {
    path = UserDirPath("XDG_DOCUMENTS_DIR", "Documents");
  } else {
    return NS_ERROR_NOT_AVAILABLE;
  }
  if (path.empty()) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<nsILocalFile> file;
  nsresult rv = NS_NewNativeLocalFile(nsCString(path), PR_TRUE, getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  // The query adds the caller's reference before file drops its own on return.
  return file->QueryInterface(NS_GET_IID(nsIFile), reinterpret_cast<void**>(aResult));
}
