// The "http" scheme: URLs with a host, channels that make one plain GET.
#ifndef OV_PLATFORM_NETWERK_NSHTTPPROTOCOLHANDLER_H_
#define OV_PLATFORM_NETWERK_NSHTTPPROTOCOLHANDLER_H_

#include "nsIProtocolHandler.h"
#include "nsNetCID.h"

class nsHttpProtocolHandler final : public nsIProtocolHandler {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIPROTOCOLHANDLER

  nsHttpProtocolHandler() = default;

 private:
  ~nsHttpProtocolHandler() override = default;
};

#endif  // OV_PLATFORM_NETWERK_NSHTTPPROTOCOLHANDLER_H_
