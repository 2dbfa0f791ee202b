// The HTTP authentication cache, "@mozilla.org/network/http-auth-manager;1"
// (a service): identities (domain, user name, password) by scheme, host,
// port, authentication type, realm and path, for the life of the process
// only. Strings are UTF-16 and null-terminated; null reads as empty.
// GetAuthIdentity hands out nsMemory copies (the caller frees them, the
// password with NS_FreeSecretUTF16) or NS_ERROR_NOT_AVAILABLE when nothing
// is cached. Passwords are held in wiped buffers. Any thread.
#ifndef OV_PLATFORM_NSIHTTPAUTHMANAGER_H_
#define OV_PLATFORM_NSIHTTPAUTHMANAGER_H_

#include "nsISupports.h"
#include "nsString.h"

#define NS_HTTPAUTHMANAGER_CONTRACTID "@mozilla.org/network/http-auth-manager;1"
#define NS_IHTTPAUTHMANAGER_IID \
  { 0x4cd4ae73, 0x3e3e, 0x46ab, { 0x8d, 0x28, 0x04, 0xce, 0x60, 0x0f, 0xad, 0xf7 } }

class nsIHttpAuthManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IHTTPAUTHMANAGER_IID)

  NS_IMETHOD GetAuthIdentity(const nsACString& aScheme, const nsACString& aHost, PRInt32 aPort,
                             const nsACString& aAuthType, const nsACString& aRealm, const nsACString& aPath,
                             PRUnichar** aUserDomain, PRUnichar** aUserName, PRUnichar** aUserPassword) = 0;
  NS_IMETHOD SetAuthIdentity(const nsACString& aScheme, const nsACString& aHost, PRInt32 aPort,
                             const nsACString& aAuthType, const nsACString& aRealm, const nsACString& aPath,
                             const PRUnichar* aUserDomain, const PRUnichar* aUserName,
                             const PRUnichar* aUserPassword) = 0;
  NS_IMETHOD ClearAll() = 0;
};

#define NS_DECL_NSIHTTPAUTHMANAGER                                                                         \
  NS_IMETHOD GetAuthIdentity(const nsACString& aScheme, const nsACString& aHost, PRInt32 aPort,            \
                             const nsACString& aAuthType, const nsACString& aRealm, const nsACString& aPath, \
                             PRUnichar** aUserDomain, PRUnichar** aUserName, PRUnichar** aUserPassword)     \
      override;                                                                                            \
  NS_IMETHOD SetAuthIdentity(const nsACString& aScheme, const nsACString& aHost, PRInt32 aPort,            \
                             const nsACString& aAuthType, const nsACString& aRealm, const nsACString& aPath, \
                             const PRUnichar* aUserDomain, const PRUnichar* aUserName,                      \
                             const PRUnichar* aUserPassword) override;                                      \
  NS_IMETHOD ClearAll() override;

#endif  // OV_PLATFORM_NSIHTTPAUTHMANAGER_H_
