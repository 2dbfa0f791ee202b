// The IO service (see nsIIOService.h). It keeps no handler cache of its
// own: the service manager holds each handler once it has been made.
#ifndef OV_PLATFORM_NETWERK_NSIOSERVICE_H_
#define OV_PLATFORM_NETWERK_NSIOSERVICE_H_

#include <atomic>
#include <string>

#include "nsCOMPtr.h"
#include "nsIIOService.h"
#include "nsIProtocolHandler.h"
#include "nsNetCID.h"

class nsIOService final : public nsIIOService {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIIOSERVICE

  nsIOService() = default;

 private:
  ~nsIOService() override = default;

  // The scheme's handler, or the default one when it has none.
  nsresult GetHandlerOrDefault(const std::string& aScheme, nsIProtocolHandler** aResult);

  std::atomic<bool> mOffline{false};
};

#endif  // OV_PLATFORM_NETWERK_NSIOSERVICE_H_
