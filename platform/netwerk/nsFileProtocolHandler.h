// The "file" scheme: URLs of the no-authority kind, file channels.
#ifndef OV_PLATFORM_NETWERK_NSFILEPROTOCOLHANDLER_H_
#define OV_PLATFORM_NETWERK_NSFILEPROTOCOLHANDLER_H_

#include "nsIFileProtocolHandler.h"
#include "nsNetCID.h"

class nsFileProtocolHandler final : public nsIFileProtocolHandler {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIPROTOCOLHANDLER
  NS_DECL_NSIFILEPROTOCOLHANDLER

  nsFileProtocolHandler() = default;

 private:
  ~nsFileProtocolHandler() override = default;
};

#endif  // OV_PLATFORM_NETWERK_NSFILEPROTOCOLHANDLER_H_
