/*
 * Clears the user name and password through one routine, both when they are replaced and when the
 * identity is destroyed.
 */
#include "p2p/tcp/httpproxy/ovHTTPProxyIdentity.h"

#include "nsSecretBuffer.h"

NS_IMPL_ISUPPORTS(ovHTTPProxyIdentity, ovHTTPProxyIdentity)

ovHTTPProxyIdentity::ovHTTPProxyIdentity(const nsACString& aRealm, const std::u16string& aDomain,
                                         const std::u16string& aUser, const std::u16string& aPassword)
    : mRealm(aRealm), mDomain(aDomain), mUser(aUser), mPassword(aPassword) {}

ovHTTPProxyIdentity::~ovHTTPProxyIdentity() { Wipe(); }

void ovHTTPProxyIdentity::Wipe() {
  // The overwrite must come before clear(), which resets the size that gives the byte count: 8
  // characters wipe 16 bytes.
  nsSecretBuffer::Wipe(mUser.data(), mUser.size() * sizeof(char16_t));
  nsSecretBuffer::Wipe(mPassword.data(), mPassword.size() * sizeof(char16_t));
  mUser.clear();
  mPassword.clear();
}

void ovHTTPProxyIdentity::SetUserAndPassword(const std::u16string& aUser, const std::u16string& aPassword) {
  // The arguments must not refer to this object's own strings, since Wipe empties those before the
  // copy.
  Wipe();
  mUser = aUser;
  mPassword = aPassword;
}

bool ovHTTPProxyIdentity::Equals(const ovHTTPProxyIdentity& aOther) const {
  if (!mRealm.Equals(aOther.mRealm) || mUser != aOther.mUser || mPassword != aOther.mPassword) return false;
  // An empty domain matches any other, so "" equals both "A" and "B" although those two differ.
  return mDomain.empty() || aOther.mDomain.empty() || mDomain == aOther.mDomain;
}
