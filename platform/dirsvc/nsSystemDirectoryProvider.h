// The directory service's last provider: directories of the process and
// the user's environment (see nsDirectoryServiceDefs.h), and
// "resource:app" as the executable's directory when no host provider
// names the application directory.
#ifndef OV_PLATFORM_DIRSVC_NSSYSTEMDIRECTORYPROVIDER_H_
#define OV_PLATFORM_DIRSVC_NSSYSTEMDIRECTORYPROVIDER_H_

#include "nsIDirectoryService.h"

class nsSystemDirectoryProvider final : public nsIDirectoryServiceProvider {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIDIRECTORYSERVICEPROVIDER

 private:
  ~nsSystemDirectoryProvider() override = default;
};

#endif  // OV_PLATFORM_DIRSVC_NSSYSTEMDIRECTORYPROVIDER_H_
