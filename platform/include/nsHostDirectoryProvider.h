// The host application's directories, as a directory service provider:
// "ProfD" and "ProfDS" (the profile), "DefProfRt" (the profile's parent),
// "resource:app" (the application directory, when given) and the list
// "XREExtDL" (the extension directories, in the order given). Every answer
// is a fresh clone and not persistent. The host hands one to
// NS_InitXPCOM2 as its application provider, or registers it with
// NS_RegisterHostDirectories.
#ifndef OV_PLATFORM_NSHOSTDIRECTORYPROVIDER_H_
#define OV_PLATFORM_NSHOSTDIRECTORYPROVIDER_H_

#include <mutex>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIDirectoryService.h"
#include "nsIFile.h"

class nsHostDirectoryProvider final : public nsIDirectoryServiceProvider2 {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIDIRECTORYSERVICEPROVIDER
  NS_DECL_NSIDIRECTORYSERVICEPROVIDER2

  // Any may be null / empty; what is absent is not answered.
  nsHostDirectoryProvider(nsIFile* aProfile, nsIFile* aApplication, std::vector<nsCOMPtr<nsIFile>> aExtensions);

  void SetProfileDirectory(nsIFile* aProfile);

 private:
  ~nsHostDirectoryProvider() override = default;

  std::mutex mLock;
  nsCOMPtr<nsIFile> mProfile;
  nsCOMPtr<nsIFile> mApplication;
  std::vector<nsCOMPtr<nsIFile>> mExtensions;
};

// Registers a new host provider with the directory service (asked before
// the providers registered earlier).
nsresult NS_RegisterHostDirectories(nsIFile* aProfile, nsIFile* aApplication,
                                    const std::vector<nsCOMPtr<nsIFile>>& aExtensions,
                                    nsIDirectoryServiceProvider** aResult = nullptr);

#endif  // OV_PLATFORM_NSHOSTDIRECTORYPROVIDER_H_
