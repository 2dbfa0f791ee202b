// The handler the IO service falls back to for a scheme that has no
// handler of its own ("@mozilla.org/network/protocol;1?name=default"). It
// makes simple URIs and opens no channel (NS_ERROR_UNKNOWN_PROTOCOL).
// ExternalAppExistsForScheme answers from a table of the schemes the host
// hands to outside applications: http, https, ftp and mailto unless the
// host changes it with NS_SetExternalAppForScheme (any thread; schemes
// compare without regard to case).
#ifndef OV_PLATFORM_NSIEXTERNALPROTOCOLHANDLER_H_
#define OV_PLATFORM_NSIEXTERNALPROTOCOLHANDLER_H_

#include "nsIProtocolHandler.h"
#include "nsString.h"

#define NS_IEXTERNALPROTOCOLHANDLER_IID \
  { 0x667eabc8, 0xa432, 0x4982, { 0xaf, 0xf8, 0x3d, 0x27, 0x83, 0xcb, 0x1d, 0x6b } }

class nsIExternalProtocolHandler : public nsIProtocolHandler {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IEXTERNALPROTOCOLHANDLER_IID)

  NS_IMETHOD ExternalAppExistsForScheme(const nsACString& aScheme, PRBool* aResult) = 0;
};

#define NS_DECL_NSIEXTERNALPROTOCOLHANDLER \
  NS_IMETHOD ExternalAppExistsForScheme(const nsACString& aScheme, PRBool* aResult) override;

void NS_SetExternalAppForScheme(const nsACString& aScheme, PRBool aExists);

#endif  // OV_PLATFORM_NSIEXTERNALPROTOCOLHANDLER_H_
