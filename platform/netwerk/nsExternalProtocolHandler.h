// The fallback handler for schemes without one (see
// nsIExternalProtocolHandler.h): URIs yes, channels no.
#ifndef OV_PLATFORM_NETWERK_NSEXTERNALPROTOCOLHANDLER_H_
#define OV_PLATFORM_NETWERK_NSEXTERNALPROTOCOLHANDLER_H_

#include "nsIExternalProtocolHandler.h"
#include "nsNetCID.h"

class nsExternalProtocolHandler final : public nsIExternalProtocolHandler {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIPROTOCOLHANDLER
  NS_DECL_NSIEXTERNALPROTOCOLHANDLER

  nsExternalProtocolHandler() = default;

 private:
  ~nsExternalProtocolHandler() override = default;
};

#endif  // OV_PLATFORM_NETWERK_NSEXTERNALPROTOCOLHANDLER_H_
