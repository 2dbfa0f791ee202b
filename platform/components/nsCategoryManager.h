// "@mozilla.org/categorymanager;1": categories of named string entries,
// in memory only. Ordered maps give the sorted enumerations directly.
#ifndef OV_PLATFORM_NSCATEGORYMANAGER_H_
#define OV_PLATFORM_NSCATEGORYMANAGER_H_

#include <map>
#include <mutex>
#include <string>

#include "nsICategoryManager.h"

class nsCategoryManager final : public nsICategoryManager {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSICATEGORYMANAGER

  nsCategoryManager() = default;

 private:
  ~nsCategoryManager() override = default;

  using Category = std::map<std::string, std::string, std::less<>>;
  std::mutex mLock;
  std::map<std::string, Category, std::less<>> mCategories;
};

#endif  // OV_PLATFORM_NSCATEGORYMANAGER_H_
