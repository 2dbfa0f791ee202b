// The handler the IO service falls back to for a scheme that has no
// handler of its own ("@mozilla.org/network/protocol;1?name=default"). It
// makes simple URIs and opens no channel (NS_ERROR_UNKNOWN_PROTOCOL). This
// platform launches no outside applications, so ExternalAppExistsForScheme
// answers false.
#ifndef OV_PLATFORM_NSIEXTERNALPROTOCOLHANDLER_H_
#define OV_PLATFORM_NSIEXTERNALPROTOCOLHANDLER_H_

#include "nsIProtocolHandler.h"

#define NS_IEXTERNALPROTOCOLHANDLER_IID \
  { 0x667eabc8, 0xa432, 0x4982, { 0xaf, 0xf8, 0x3d, 0x27, 0x83, 0xcb, 0x1d, 0x6b } }

class nsIExternalProtocolHandler : public nsIProtocolHandler {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IEXTERNALPROTOCOLHANDLER_IID)

  NS_IMETHOD ExternalAppExistsForScheme(const nsACString& aScheme, PRBool* aResult) = 0;
};

#define NS_DECL_NSIEXTERNALPROTOCOLHANDLER \
  NS_IMETHOD ExternalAppExistsForScheme(const nsACString& aScheme, PRBool* aResult) override;

#endif  // OV_PLATFORM_NSIEXTERNALPROTOCOLHANDLER_H_
