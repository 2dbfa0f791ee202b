/*
 * Finds the directories and modules of a run and starts the services that depend on them.
 * ResolvePaths must come first: it makes the directory provider that the runtime is started with
 * and the extension file that StartServices registers. The host then loads the modules, runs the
 * command line and, once the profile is announced, calls StartSecurity. StopServices gives back
 * the held objects while the runtime is still up.
 */
#include "ovHostSetup.h"

#include <limits.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "nsCommandLineUtils.h"
#include "nsComponentManagerUtils.h"
#include "nsExtensionManager.h"
#include "nsHostDirectoryProvider.h"
#include "nsILocalFile.h"
#include "nsIPrefService.h"
#include "nsNetUtil.h"
#include "nsPromptAnswers.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovILocation.h"
#include "ovSplashScreen.h"

namespace {

namespace fs = std::filesystem;

// On success the caller owns the reference that aResult receives; on failure aResult is left
// untouched.
nsresult NewFile(const std::string& aPath, nsIFile** aResult) {
  nsCOMPtr<nsILocalFile> file;
  nsresult rv = NS_NewNativeLocalFile(nsCString(aPath), PR_TRUE, getter_AddRefs(file));
  if (NS_FAILED(rv)) return rv;
  *aResult = file.forget().take();
  return NS_OK;
}

std::string ExecutableDir(const char* aArgv0) {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so one byte of the buffer is kept free for it.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n > 0) {
    buf[n] = '\0';
    return fs::path(buf).parent_path().string();
  }
  // Without a readable /proc entry the directory comes from argv[0], taken from the current
  // directory: "host/ovhost" started in /b gives /b/host.
  return fs::absolute(fs::path(aArgv0)).parent_path().string();
}

// The first candidate that exists, else the first.
std::string FirstExisting(std::initializer_list<fs::path> aCandidates) {
  for (const fs::path& p : aCandidates) {
    // With an error code, exists does not throw: a candidate that cannot be examined counts as
    // missing and the next one is tried.
    std::error_code ec;
    if (fs::exists(p, ec)) return fs::weakly_canonical(p, ec).string();
  }
  // A path that does not exist is returned on purpose, so that the caller's own check fails and
  // its message names the place looked at.
  return aCandidates.begin()->string();
}

}  // namespace

// Defined here and not in the header, where the interfaces held by the nsCOMPtr members are only
// declared and could not be released.
ovHostSetup::ovHostSetup() = default;
ovHostSetup::~ovHostSetup() = default;

bool ovHostSetup::ResolvePaths(const char* aArgv0, const ovHostOptions& aOptions, std::string& aError) {
  mOwningThread.Assert("ovHostSetup::ResolvePaths");
  std::error_code ec;
  fs::create_directories(aOptions.profile, ec);
  if (ec || !fs::is_directory(aOptions.profile)) {
    aError = "cannot use the profile directory " + aOptions.profile + ": " + ec.message();
    return false;
  }
  // The NSS databases and prefs live here: keep the profile private.
  chmod(aOptions.profile.c_str(), 0700);
  // canonical needs an existing path, so this follows the creation. The result is absolute and
  // free of symbolic links, so it does not depend on the current directory later.
  mProfile = fs::canonical(aOptions.profile, ec).string();

  std::string exeDir = ExecutableDir(aArgv0);
  mAppDir = exeDir;
  fs::path exe(exeDir);
  // Build tree: build/<preset>/host/ovhost; installed: <prefix>/bin/ovhost.
  mExtension = aOptions.extension.empty()
                   ? FirstExisting({exe / OV_INSTALLED_EXTENSION_DIR, fs::path(OV_SOURCE_EXTENSION_DIR)})
                   : aOptions.extension;
  if (!fs::is_directory(mExtension, ec)) {
    aError = "the extension directory " + mExtension + " does not exist";
    return false;
  }
  mExtension = fs::canonical(mExtension, ec).string();
  mModules = aOptions.modules;
  // With the program in build/<preset>/host, the first candidate is
  // build/<preset>/module/libovelandi.so. A module given by option replaces this default and is
  // not added to it.
  if (mModules.empty())
    mModules.push_back(
        FirstExisting({exe / "../module/libovelandi.so", exe / OV_INSTALLED_LIB_DIR / "libovelandi.so"}));
  // Checked before the runtime starts, so a mistyped module ends the run early with a plain
  // message.
  for (const std::string& module : mModules) {
    if (!fs::exists(module, ec)) {
      aError = "the module " + module + " does not exist";
      return false;
    }
  }
  nsCOMPtr<nsIFile> profile, app, extension;
  if (NS_FAILED(NewFile(mProfile, getter_AddRefs(profile))) || NS_FAILED(NewFile(mAppDir, getter_AddRefs(app))) ||
      NS_FAILED(NewFile(mExtension, getter_AddRefs(extension)))) {
    aError = "cannot represent the profile, application or extension directory as files";
    return false;
  }
  // Kept for StartServices, which registers this directory and maps the chrome root to it.
  mExtensionFile = extension;
  mProvider = new nsHostDirectoryProvider(profile, app, {extension});
  return true;
}

// The steps stop at the first failure: aError then names the step, the later ones are not tried,
// and the host loads no modules.
nsresult ovHostSetup::StartServices(const ovHostOptions& aOptions, std::string& aError) {
  mOwningThread.Assert("ovHostSetup::StartServices");
  nsresult rv;
  if (!aOptions.answers.empty()) {
    std::string why;
    rv = nsPromptAnswers::Global().SetAnswersFile(aOptions.answers.c_str(), &why);
    if (NS_FAILED(rv)) {
      aError = "cannot use the answers file " + aOptions.answers + ": " + why;
      return rv;
    }
  }
  rv = NS_RegisterExtension(NS_LITERAL_STRING(OV_EXTENSION_ID), NS_LITERAL_STRING("0.1"),
                            NS_LITERAL_STRING("Ovelandi"), mExtensionFile);
  if (NS_FAILED(rv)) {
    aError = "cannot register the extension directory";
    return rv;
  }
  // chrome://ovelandi/... maps into the extension directory.
  rv = NS_SetChromeRoot(NS_LITERAL_CSTRING("ovelandi"), mExtensionFile);
  if (NS_FAILED(rv)) {
    aError = "cannot map chrome://ovelandi/ to the extension directory";
    return rv;
  }
  rv = ovRegisterSplashScreen();
  if (NS_FAILED(rv)) {
    aError = "cannot register the update splash screen";
    return rv;
  }
  nsCOMPtr<nsIPrefService> prefs = do_GetService("@mozilla.org/preferences-service;1", &rv);
  if (NS_FAILED(rv)) {
    aError = "no preferences service";
    return rv;
  }
  // Null asks for the profile's own preferences file. The service finds it through the directory
  // provider, which is why the runtime must have been started with that.
  rv = prefs->ReadUserPrefs(nullptr);
  if (NS_FAILED(rv)) {
    aError = "cannot read the preferences of the profile";
    return rv;
  }
  return NS_OK;
}

nsresult ovHostSetup::StartSecurity(std::string& aError) {
  mOwningThread.Assert("ovHostSetup::StartSecurity");
  nsresult rv;
  // Asking for the service is what starts it. The local reference ends with this method, while the
  // service manager keeps the service alive.
  nsCOMPtr<nsISupports> psm = do_GetService("@mozilla.org/psm;1", &rv);
  if (NS_FAILED(rv)) aError = "the security manager did not open the profile's NSS databases";
  return rv;
}

// The handlers receive the words that ovParseHostOptions left over, and the host's current
// directory as it is at this call.
nsresult ovHostSetup::RunCommandLine(const ovHostOptions& aOptions) {
  mOwningThread.Assert("ovHostSetup::RunCommandLine");
  nsCOMPtr<nsIFile> cwd;
  std::error_code ec;
  NewFile(fs::current_path(ec).string(), getter_AddRefs(cwd));
  return NS_RunCommandLineHandlers(aOptions.args, cwd);
}

// The setup object lives until main returns, after the runtime is shut down. Without this call its
// references would be released only then.
void ovHostSetup::StopServices() {
  mOwningThread.Assert("ovHostSetup::StopServices");
  mExtensionFile = nullptr;
  mProvider = nullptr;
}
