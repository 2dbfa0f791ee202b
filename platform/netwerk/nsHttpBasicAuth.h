// The "basic" HTTP authenticator (RFC 7617): "Basic " and the Base64 of the
// UTF-8 user name, ":" and password. Every challenge invalidates the
// identity sent before it; credentials are reusable.
#ifndef OV_PLATFORM_NETWERK_NSHTTPBASICAUTH_H_
#define OV_PLATFORM_NETWERK_NSHTTPBASICAUTH_H_

#include "nsIHttpAuthenticator.h"

#define NS_HTTPBASICAUTH_CID \
  { 0x7d681b96, 0xab70, 0x4f4e, { 0xbd, 0x6a, 0xf8, 0x66, 0x27, 0x75, 0xdc, 0x62 } }

class nsHttpBasicAuth final : public nsIHttpAuthenticator {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIHTTPAUTHENTICATOR
  nsHttpBasicAuth() = default;

 private:
  ~nsHttpBasicAuth() = default;
};

#endif  // OV_PLATFORM_NETWERK_NSHTTPBASICAUTH_H_
