// One HTTP authentication scheme,
// "@mozilla.org/network/http-authenticator;1?scheme=<lower-case scheme>"
// (built in: "basic", RFC 7617, and "digest", RFC 7616 with MD5 or
// MD5-sess and qop "auth"). Stateless services: whatever an exchange
// keeps between calls lives in the session state (per identity) and the
// continuation state (per exchange) the caller passes back each time.
// Any thread.
//
// ChallengeReceived: *aInvalidatesIdentity tells whether this challenge
// means the identity last sent was refused (a stale Digest nonce does not).
// GenerateCredentials: the "Authorization" or "Proxy-Authorization" value
// for aChannel's request (nsMemory string, the caller frees it; it carries
// the password in encoded form, so the caller wipes it when done).
// NS_ERROR_INVALID_ARG for a challenge the scheme cannot answer (a Digest
// algorithm or quality of protection other than those above).
#ifndef OV_PLATFORM_NSIHTTPAUTHENTICATOR_H_
#define OV_PLATFORM_NSIHTTPAUTHENTICATOR_H_

#include "nsISupports.h"

class nsIHttpChannel;

#define NS_HTTP_AUTHENTICATOR_CONTRACTID_PREFIX "@mozilla.org/network/http-authenticator;1?scheme="
#define NS_IHTTPAUTHENTICATOR_IID \
  { 0x53a6eca9, 0xdc87, 0x460e, { 0xbe, 0x36, 0x8d, 0xb7, 0x03, 0x6d, 0xf0, 0x06 } }

class nsIHttpAuthenticator : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IHTTPAUTHENTICATOR_IID)

  enum : PRUint32 {
    REQUEST_BASED = 1 << 0,
    CONNECTION_BASED = 1 << 1,
    REUSABLE_CREDENTIALS = 1 << 2,
    REUSABLE_CHALLENGE = 1 << 3,
    IDENTITY_IGNORED = 1 << 10,
    IDENTITY_INCLUDES_DOMAIN = 1 << 11,
  };

  NS_IMETHOD ChallengeReceived(nsIHttpChannel* aChannel, const char* aChallenge, PRBool aProxyAuth,
                               nsISupports** aSessionState, nsISupports** aContinuationState,
                               PRBool* aInvalidatesIdentity) = 0;
  NS_IMETHOD GenerateCredentials(nsIHttpChannel* aChannel, const char* aChallenge, PRBool aProxyAuth,
                                 const PRUnichar* aDomain, const PRUnichar* aUser, const PRUnichar* aPassword,
                                 nsISupports** aSessionState, nsISupports** aContinuationState,
                                 char** aResult) = 0;
  NS_IMETHOD GetAuthFlags(PRUint32* aFlags) = 0;
};

#define NS_DECL_NSIHTTPAUTHENTICATOR                                                                   \
  NS_IMETHOD ChallengeReceived(nsIHttpChannel* aChannel, const char* aChallenge, PRBool aProxyAuth,    \
                               nsISupports** aSessionState, nsISupports** aContinuationState,          \
                               PRBool* aInvalidatesIdentity) override;                                 \
  NS_IMETHOD GenerateCredentials(nsIHttpChannel* aChannel, const char* aChallenge, PRBool aProxyAuth,  \
                                 const PRUnichar* aDomain, const PRUnichar* aUser,                     \
                                 const PRUnichar* aPassword, nsISupports** aSessionState,              \
                                 nsISupports** aContinuationState, char** aResult) override;           \
  NS_IMETHOD GetAuthFlags(PRUint32* aFlags) override;

#endif  // OV_PLATFORM_NSIHTTPAUTHENTICATOR_H_
