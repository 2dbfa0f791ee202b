// The preferences service: owner of the shared table, the root branch and
// the files (see nsIPrefService.h for where values come from).
#ifndef OV_PLATFORM_PREFS_NSPREFSERVICE_H_
#define OV_PLATFORM_PREFS_NSPREFSERVICE_H_

#include <memory>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "nsIPrefBranch2.h"
#include "nsIPrefService.h"
#include "nsPrefBranch.h"
#include "nsPrefTable.h"
#include "nsWeakReference.h"

class nsPrefService final : public nsIPrefService,
                            public nsIPrefBranchInternal,
                            public nsIObserver,
                            public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIPREFSERVICE
  NS_DECL_NSIPREFBRANCH
  NS_DECL_NSIPREFBRANCH2
  NS_DECL_NSIOBSERVER

  nsPrefService();
  nsresult Init();

 private:
  ~nsPrefService() override;
  // The defaults files of the application and extension directories.
  std::vector<std::string> DefaultFiles();
  nsresult ProfilePrefsPath(std::string& aPath);

  std::shared_ptr<nsPrefTable> mTable;
  nsRefPtr<nsPrefBranch> mRoot;
};

#endif  // OV_PLATFORM_PREFS_NSPREFSERVICE_H_
