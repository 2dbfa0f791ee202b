// One set of proxy credentials: realm (UTF-8), domain, user name and
// password (UTF-16), and the authenticator's session state for it. The
// user name and password are overwritten with zeros when replaced and
// when the identity goes. Not thread-safe: one mechanism (or the prompt
// that made it) uses an identity at a time.
#ifndef OV_P2P_TCP_HTTPPROXY_OVHTTPPROXYIDENTITY_H_
#define OV_P2P_TCP_HTTPPROXY_OVHTTPPROXYIDENTITY_H_

#include <string>

#include "nsCOMPtr.h"
#include "nsISupports.h"
#include "nsString.h"

#define OV_HTTPPROXYIDENTITY_IID \
  { 0x5b1e0f3a, 0x7c2d, 0x4e61, { 0x9a, 0x4f, 0x2d, 0x83, 0x6b, 0x10, 0xc7, 0x95 } }

class ovHTTPProxyIdentity final : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_HTTPPROXYIDENTITY_IID)
  NS_DECL_THREADSAFE_ISUPPORTS

  ovHTTPProxyIdentity() = default;
  ovHTTPProxyIdentity(const nsACString& aRealm, const std::u16string& aDomain, const std::u16string& aUser,
                      const std::u16string& aPassword);

  const nsCString& Realm() const { return mRealm; }
  const std::u16string& Domain() const { return mDomain; }
  const std::u16string& User() const { return mUser; }
  const std::u16string& Password() const { return mPassword; }
  void SetRealm(const nsACString& aRealm) { mRealm.Assign(aRealm); }
  void SetDomain(const std::u16string& aDomain) { mDomain = aDomain; }
  void SetUserAndPassword(const std::u16string& aUser, const std::u16string& aPassword);
  nsISupports* SessionState() const { return mSessionState; }
  void SetSessionState(nsISupports* aState) { mSessionState = aState; }

  // Same realm, user name and password, and the same domain unless
  // either domain is empty.
  bool Equals(const ovHTTPProxyIdentity& aOther) const;

 private:
  ~ovHTTPProxyIdentity();
  void Wipe();

  nsCString mRealm;
  std::u16string mDomain;
  std::u16string mUser;
  std::u16string mPassword;
  nsCOMPtr<nsISupports> mSessionState;
};

#endif  // OV_P2P_TCP_HTTPPROXY_OVHTTPPROXYIDENTITY_H_
