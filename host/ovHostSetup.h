// What ovhost sets up around the component runtime: the profile and
// extension directories (through its directory provider), the prompt
// answers, preferences, the chrome root, the location component, the
// security manager, and the command-line handlers.
#ifndef OV_HOST_OVHOSTSETUP_H_
#define OV_HOST_OVHOSTSETUP_H_

#include <string>

#include "nsCOMPtr.h"
#include "nsOwningThread.h"
#include "ovHostOptions.h"

class nsIDirectoryServiceProvider;
class nsIFile;

// Made and used on the host's UI (main) thread only.
class ovHostSetup {
 public:
  ovHostSetup();
  ~ovHostSetup();

  // Makes the profile directory if missing and picks the defaults of the
  // extension directory and module next to the program.
  bool ResolvePaths(const char* aArgv0, const ovHostOptions& aOptions, std::string& aError);
  const std::string& ProfileDir() const { return mProfile; }
  const std::string& ExtensionDir() const { return mExtension; }
  const std::vector<std::string>& ModulePaths() const { return mModules; }

  // Answers "ProfD", "ProfDS", "Desk", "Pers", the application directory
  // and the list of extension directories. No reference added.
  nsIDirectoryServiceProvider* DirectoryProvider() const { return mProvider; }

  // After the runtime is up: answers file, preferences, chrome root,
  // location component. aError says what failed.
  nsresult StartServices(const ovHostOptions& aOptions, std::string& aError);
  // Opens the security manager (the profile's NSS databases); between
  // "profile-do-change" and "profile-after-change".
  nsresult StartSecurity(std::string& aError);
  // Hands the remaining arguments to the "command-line-handler" entries.
  nsresult RunCommandLine(const ovHostOptions& aOptions);
  // Before the runtime shuts down: drops what the host holds.
  void StopServices();

 private:
  std::string mProfile;
  std::string mExtension;
  std::vector<std::string> mModules;
  std::string mAppDir;
  nsCOMPtr<nsIDirectoryServiceProvider> mProvider;
  nsCOMPtr<nsIFile> mExtensionFile;
  nsOwningThread mOwningThread;  // the UI thread, which makes it
};

#endif  // OV_HOST_OVHOSTSETUP_H_
