// The string bundle service: opens .properties files by URL through the IO
// service and shares the bundles made.
#ifndef OV_PLATFORM_INTL_NSSTRINGBUNDLESERVICE_H_
#define OV_PLATFORM_INTL_NSSTRINGBUNDLESERVICE_H_

#include <map>
#include <mutex>
#include <string>

#include "nsCOMPtr.h"
#include "nsIStringBundle.h"

class nsStringBundleService final : public nsIStringBundleService {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSISTRINGBUNDLESERVICE

 private:
  ~nsStringBundleService() override = default;

  std::mutex mLock;
  std::map<std::string, nsCOMPtr<nsIStringBundle>> mBundles;
};

#endif  // OV_PLATFORM_INTL_NSSTRINGBUNDLESERVICE_H_
