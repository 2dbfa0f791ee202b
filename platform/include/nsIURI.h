// A URI: an immutable-looking but settable name of a resource. Texts are
// UTF-8 with the URI's own escaping; the URL text is the whole URI in its
// normal form (lower-case scheme and host, no default port, no dot
// segments), so two URIs are equal exactly when their specs are.
// Setters that would make the URI malformed fail with
// NS_ERROR_MALFORMED_URI and leave it unchanged. A URI without a host
// (a simple "scheme:path" URI) fails the host, port and user getters.
#ifndef OV_PLATFORM_NSIURI_H_
#define OV_PLATFORM_NSIURI_H_

#include "nsISupports.h"
#include "nsString.h"

#define NS_IURI_IID \
  { 0xd9571382, 0xbb67, 0x4b60, { 0xb4, 0x8f, 0xf9, 0xc3, 0x86, 0xbd, 0x0d, 0x61 } }

class nsIURI : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IURI_IID)

  NS_IMETHOD GetSpec(nsACString& aSpec) = 0;
  NS_IMETHOD SetSpec(const nsACString& aSpec) = 0;
  // Scheme, "://", user information and host-port: what a relative
  // reference starting with "/" keeps.
  NS_IMETHOD GetPrePath(nsACString& aPrePath) = 0;
  NS_IMETHOD GetScheme(nsACString& aScheme) = 0;
  NS_IMETHOD SetScheme(const nsACString& aScheme) = 0;
  // "user:password", as escaped in the URL text.
  NS_IMETHOD GetUserPass(nsACString& aUserPass) = 0;
  NS_IMETHOD SetUserPass(const nsACString& aUserPass) = 0;
  NS_IMETHOD GetUsername(nsACString& aUsername) = 0;
  NS_IMETHOD SetUsername(const nsACString& aUsername) = 0;
  NS_IMETHOD GetPassword(nsACString& aPassword) = 0;
  NS_IMETHOD SetPassword(const nsACString& aPassword) = 0;
  // Host and port as written in the URL text ("[::1]:8080").
  NS_IMETHOD GetHostPort(nsACString& aHostPort) = 0;
  NS_IMETHOD SetHostPort(const nsACString& aHostPort) = 0;
  // Host without IPv6 brackets.
  NS_IMETHOD GetHost(nsACString& aHost) = 0;
  NS_IMETHOD SetHost(const nsACString& aHost) = 0;
  // -1 when the URI names no port or the scheme's default one.
  NS_IMETHOD GetPort(PRInt32* aPort) = 0;
  NS_IMETHOD SetPort(PRInt32 aPort) = 0;
  // Everything after the host-port: path, "?query" and "#ref".
  NS_IMETHOD GetPath(nsACString& aPath) = 0;
  NS_IMETHOD SetPath(const nsACString& aPath) = 0;
  NS_IMETHOD Equals(nsIURI* aOther, PRBool* aResult) = 0;
  // Compares the scheme ignoring ASCII case.
  NS_IMETHOD SchemeIs(const char* aScheme, PRBool* aResult) = 0;
  NS_IMETHOD Clone(nsIURI** aResult) = 0;
  // Resolves a reference against this URI (RFC 3986 section 5); an
  // absolute reference comes back as it was given.
  NS_IMETHOD Resolve(const nsACString& aRelativePath, nsACString& aResult) = 0;
  // The URL text with anything outside ASCII escaped.
  NS_IMETHOD GetAsciiSpec(nsACString& aAsciiSpec) = 0;
  NS_IMETHOD GetAsciiHost(nsACString& aAsciiHost) = 0;
  // The charset the URI was made with (informational; texts are UTF-8).
  NS_IMETHOD GetOriginCharset(nsACString& aOriginCharset) = 0;
};

#define NS_DECL_NSIURI                                                         \
  NS_IMETHOD GetSpec(nsACString& aSpec) override;                              \
  NS_IMETHOD SetSpec(const nsACString& aSpec) override;                        \
  NS_IMETHOD GetPrePath(nsACString& aPrePath) override;                        \
  NS_IMETHOD GetScheme(nsACString& aScheme) override;                          \
  NS_IMETHOD SetScheme(const nsACString& aScheme) override;                    \
  NS_IMETHOD GetUserPass(nsACString& aUserPass) override;                      \
  NS_IMETHOD SetUserPass(const nsACString& aUserPass) override;                \
  NS_IMETHOD GetUsername(nsACString& aUsername) override;                      \
  NS_IMETHOD SetUsername(const nsACString& aUsername) override;                \
  NS_IMETHOD GetPassword(nsACString& aPassword) override;                      \
  NS_IMETHOD SetPassword(const nsACString& aPassword) override;                \
  NS_IMETHOD GetHostPort(nsACString& aHostPort) override;                      \
  NS_IMETHOD SetHostPort(const nsACString& aHostPort) override;                \
  NS_IMETHOD GetHost(nsACString& aHost) override;                              \
  NS_IMETHOD SetHost(const nsACString& aHost) override;                        \
  NS_IMETHOD GetPort(PRInt32* aPort) override;                                 \
  NS_IMETHOD SetPort(PRInt32 aPort) override;                                  \
  NS_IMETHOD GetPath(nsACString& aPath) override;                              \
  NS_IMETHOD SetPath(const nsACString& aPath) override;                        \
  NS_IMETHOD Equals(nsIURI* aOther, PRBool* aResult) override;                 \
  NS_IMETHOD SchemeIs(const char* aScheme, PRBool* aResult) override;          \
  NS_IMETHOD Clone(nsIURI** aResult) override;                                 \
  NS_IMETHOD Resolve(const nsACString& aRelativePath, nsACString& aResult) override; \
  NS_IMETHOD GetAsciiSpec(nsACString& aAsciiSpec) override;                    \
  NS_IMETHOD GetAsciiHost(nsACString& aAsciiHost) override;                    \
  NS_IMETHOD GetOriginCharset(nsACString& aOriginCharset) override;

// Passes every operation to _to (an expression such as mInner->).
#define NS_FORWARD_NSIURI(_to)                                                                          \
  NS_IMETHOD GetSpec(nsACString& aSpec) override { return _to GetSpec(aSpec); }                         \
  NS_IMETHOD SetSpec(const nsACString& aSpec) override { return _to SetSpec(aSpec); }                   \
  NS_IMETHOD GetPrePath(nsACString& aPrePath) override { return _to GetPrePath(aPrePath); }             \
  NS_IMETHOD GetScheme(nsACString& aScheme) override { return _to GetScheme(aScheme); }                 \
  NS_IMETHOD SetScheme(const nsACString& aScheme) override { return _to SetScheme(aScheme); }           \
  NS_IMETHOD GetUserPass(nsACString& aUserPass) override { return _to GetUserPass(aUserPass); }         \
  NS_IMETHOD SetUserPass(const nsACString& aUserPass) override { return _to SetUserPass(aUserPass); }   \
  NS_IMETHOD GetUsername(nsACString& aUsername) override { return _to GetUsername(aUsername); }         \
  NS_IMETHOD SetUsername(const nsACString& aUsername) override { return _to SetUsername(aUsername); }   \
  NS_IMETHOD GetPassword(nsACString& aPassword) override { return _to GetPassword(aPassword); }         \
  NS_IMETHOD SetPassword(const nsACString& aPassword) override { return _to SetPassword(aPassword); }   \
  NS_IMETHOD GetHostPort(nsACString& aHostPort) override { return _to GetHostPort(aHostPort); }         \
  NS_IMETHOD SetHostPort(const nsACString& aHostPort) override { return _to SetHostPort(aHostPort); }   \
  NS_IMETHOD GetHost(nsACString& aHost) override { return _to GetHost(aHost); }                         \
  NS_IMETHOD SetHost(const nsACString& aHost) override { return _to SetHost(aHost); }                   \
  NS_IMETHOD GetPort(PRInt32* aPort) override { return _to GetPort(aPort); }                            \
  NS_IMETHOD SetPort(PRInt32 aPort) override { return _to SetPort(aPort); }                             \
  NS_IMETHOD GetPath(nsACString& aPath) override { return _to GetPath(aPath); }                         \
  NS_IMETHOD SetPath(const nsACString& aPath) override { return _to SetPath(aPath); }                   \
  NS_IMETHOD Equals(nsIURI* aOther, PRBool* aResult) override { return _to Equals(aOther, aResult); }   \
  NS_IMETHOD SchemeIs(const char* aScheme, PRBool* aResult) override { return _to SchemeIs(aScheme, aResult); } \
  NS_IMETHOD Clone(nsIURI** aResult) override { return _to Clone(aResult); }                            \
  NS_IMETHOD Resolve(const nsACString& aRelativePath, nsACString& aResult) override {                   \
    return _to Resolve(aRelativePath, aResult);                                                         \
  }                                                                                                     \
  NS_IMETHOD GetAsciiSpec(nsACString& aAsciiSpec) override { return _to GetAsciiSpec(aAsciiSpec); }     \
  NS_IMETHOD GetAsciiHost(nsACString& aAsciiHost) override { return _to GetAsciiHost(aAsciiHost); }     \
  NS_IMETHOD GetOriginCharset(nsACString& aOriginCharset) override { return _to GetOriginCharset(aOriginCharset); }

#endif  // OV_PLATFORM_NSIURI_H_
