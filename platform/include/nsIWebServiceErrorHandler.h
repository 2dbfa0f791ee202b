// Told about failures found while a schema is resolved or loaded, with the
// failure code and a text for people. Its result is ignored.
#ifndef OV_PLATFORM_NSIWEBSERVICEERRORHANDLER_H_
#define OV_PLATFORM_NSIWEBSERVICEERRORHANDLER_H_

#include "nsISupports.h"
#include "nsString.h"

#define NS_IWEBSERVICEERRORHANDLER_IID \
  { 0x2bb7edf6, 0x3e4b, 0x447c, { 0x9b, 0x39, 0xd7, 0x3c, 0x9a, 0xb7, 0x17, 0x9c } }

class nsIWebServiceErrorHandler : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IWEBSERVICEERRORHANDLER_IID)

  NS_IMETHOD OnError(nsresult aStatus, const nsAString& aStatusMessage) = 0;
};

#define NS_DECL_NSIWEBSERVICEERRORHANDLER \
  NS_IMETHOD OnError(nsresult aStatus, const nsAString& aStatusMessage) override;

#endif  // OV_PLATFORM_NSIWEBSERVICEERRORHANDLER_H_
