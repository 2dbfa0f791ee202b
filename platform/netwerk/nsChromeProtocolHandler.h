// The "chrome" scheme and its mapping onto package directories (see
// nsIChromeRegistry.h). Roots and the locale may be set from any thread.
#ifndef OV_PLATFORM_NETWERK_NSCHROMEPROTOCOLHANDLER_H_
#define OV_PLATFORM_NETWERK_NSCHROMEPROTOCOLHANDLER_H_

#include <map>
#include <mutex>
#include <string>

#include "nsCOMPtr.h"
#include "nsIChromeRegistry.h"
#include "nsIFile.h"
#include "nsIProtocolHandler.h"
#include "nsNetCID.h"

class nsChromeProtocolHandler final : public nsIProtocolHandler, public nsIChromeRegistry {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIPROTOCOLHANDLER
  NS_DECL_NSICHROMEREGISTRY

  nsChromeProtocolHandler() = default;

 private:
  ~nsChromeProtocolHandler() override = default;

  // The package's root directory: the one set, else the first extension
  // directory of the directory service.
  nsresult GetPackageRoot(const std::string& aPackage, nsIFile** aResult);

  std::mutex mLock;
  std::map<std::string, nsCOMPtr<nsIFile>> mRoots;
  std::string mLocale = "en-US";
};

#endif  // OV_PLATFORM_NETWERK_NSCHROMEPROTOCOLHANDLER_H_
