// The directory service (see nsIDirectoryService.h for the order in which
// providers are asked and what is cached).
#ifndef OV_PLATFORM_DIRSVC_NSDIRECTORYSERVICE_H_
#define OV_PLATFORM_DIRSVC_NSDIRECTORYSERVICE_H_

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIDirectoryService.h"
#include "nsIFile.h"

class nsDirectoryService final : public nsIDirectoryService, public nsIProperties {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIPROPERTIES
  NS_DECL_NSIDIRECTORYSERVICE

  nsDirectoryService();
  // Puts the application provider given to NS_InitXPCOM2 into the chain.
  nsresult Start();

 private:
  ~nsDirectoryService() override = default;
  std::vector<nsCOMPtr<nsIDirectoryServiceProvider>> Chain();

  std::mutex mLock;
  std::map<std::string, nsCOMPtr<nsIFile>> mSet;     // Set by callers
  std::map<std::string, nsCOMPtr<nsIFile>> mCached;  // persistent answers
  std::vector<nsCOMPtr<nsIDirectoryServiceProvider>> mProviders;  // asked first to last
  nsCOMPtr<nsIDirectoryServiceProvider> mSystem;
};

#endif  // OV_PLATFORM_DIRSVC_NSDIRECTORYSERVICE_H_
