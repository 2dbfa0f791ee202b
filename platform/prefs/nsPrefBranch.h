// One branch of the preference tree: a root prefix over the shared table,
// reading either the visible values or (for GetDefaultBranch) the defaults.
#ifndef OV_PLATFORM_PREFS_NSPREFBRANCH_H_
#define OV_PLATFORM_PREFS_NSPREFBRANCH_H_

#include <memory>
#include <string>

#include "nsIPrefBranch2.h"
#include "nsPrefTable.h"
#include "nsWeakReference.h"

class nsPrefBranch final : public nsIPrefBranchInternal, public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIPREFBRANCH
  NS_DECL_NSIPREFBRANCH2

  nsPrefBranch(std::shared_ptr<nsPrefTable> aTable, const char* aRoot, bool aDefault);

 private:
  ~nsPrefBranch() override = default;
  nsresult FullName(const char* aName, std::string& aFull) const;

  std::shared_ptr<nsPrefTable> mTable;
  std::string mRoot;
  bool mDefault;
};

#endif  // OV_PLATFORM_PREFS_NSPREFBRANCH_H_
