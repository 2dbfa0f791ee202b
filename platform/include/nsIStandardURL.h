// Set-up of the platform's standard URL ("@mozilla.org/network/standard-url;1")
// by a protocol handler: the URL type fixes how the authority is read.
//   URLTYPE_STANDARD      "scheme://[user@]host[:port]/path", host may be empty
//   URLTYPE_AUTHORITY     as STANDARD, but a host is required
//   URLTYPE_NO_AUTHORITY  "scheme:/path" or "scheme:///path"; always written
//                         with "//" (the file: form)
// An explicit port equal to aDefaultPort is dropped (GetPort answers -1).
// With a base URI, aSpec is first resolved against it.
#ifndef OV_PLATFORM_NSISTANDARDURL_H_
#define OV_PLATFORM_NSISTANDARDURL_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIURI;

#define NS_ISTANDARDURL_IID \
  { 0x2ce0d5e7, 0xb43a, 0x43ef, { 0x9c, 0x17, 0xe3, 0xa3, 0x71, 0xbf, 0xca, 0x7e } }

class nsIStandardURL : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISTANDARDURL_IID)

  enum : PRUint32 { URLTYPE_STANDARD = 1, URLTYPE_AUTHORITY = 2, URLTYPE_NO_AUTHORITY = 3 };

  NS_IMETHOD Init(PRUint32 aUrlType, PRInt32 aDefaultPort, const nsACString& aSpec,
                  const char* aOriginCharset, nsIURI* aBaseURI) = 0;
};

#define NS_DECL_NSISTANDARDURL                                                              \
  NS_IMETHOD Init(PRUint32 aUrlType, PRInt32 aDefaultPort, const nsACString& aSpec,         \
                  const char* aOriginCharset, nsIURI* aBaseURI) override;

#endif  // OV_PLATFORM_NSISTANDARDURL_H_
