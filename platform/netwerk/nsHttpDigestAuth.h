// The "digest" HTTP authenticator (RFC 7616): algorithms MD5 and MD5-sess,
// quality of protection "auth" or none (RFC 2069 style). The session state
// is an nsISupportsCString holding the nonce count and the nonce it counts
// ("<count> <nonce>"), so a nonce reused by a later request counts on; a
// challenge with "stale=true" keeps the identity. MD5 runs on NSS, which
// must be open (the security manager opens it).
#ifndef OV_PLATFORM_NETWERK_NSHTTPDIGESTAUTH_H_
#define OV_PLATFORM_NETWERK_NSHTTPDIGESTAUTH_H_

#include <string>
#include <string_view>

#include "nsIHttpAuthenticator.h"

#define NS_HTTPDIGESTAUTH_CID \
  { 0x22ba584b, 0x7cbd, 0x4723, { 0xb4, 0x36, 0x06, 0x68, 0xd1, 0xf9, 0x0e, 0x0e } }

// The parameters of one Digest challenge.
struct nsDigestChallenge {
  std::string realm;
  std::string nonce;
  std::string opaque;
  std::string algorithm;  // as sent; empty means MD5
  bool sess = false;      // MD5-sess
  bool hasOpaque = false;
  bool stale = false;
  bool qopAuth = false;   // "auth" offered
  bool qopOther = false;  // only qualities other than "auth" offered
};

// What one response needs besides the challenge.
struct nsDigestRequest {
  std::string method;
  std::string uri;
  std::string cnonce;
  PRUint32 nonceCount = 1;
};

class nsSecretBuffer;

class nsHttpDigestAuth final : public nsIHttpAuthenticator {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIHTTPAUTHENTICATOR
  nsHttpDigestAuth() = default;

  // Parses "Digest" and its comma-separated parameters (tokens or quoted
  // strings with backslash escapes). NS_ERROR_INVALID_ARG for another
  // scheme, a malformed list, a missing nonce or an unknown algorithm.
  static nsresult ParseChallenge(std::string_view aChallenge, nsDigestChallenge& aOut);
  // The whole "Digest ..." value for these parts (UTF-8 user and password).
  static nsresult BuildResponse(const nsDigestChallenge& aChallenge, const nsDigestRequest& aRequest,
                                std::string_view aUser, const nsSecretBuffer& aPassword, std::string& aOut);

 private:
  ~nsHttpDigestAuth() = default;
};

#endif  // OV_PLATFORM_NETWERK_NSHTTPDIGESTAUTH_H_
