// The password manager, "@mozilla.org/passwordmanager;1" (a service):
// saved logins by host text (any text: a site, or a password realm such
// as "proxy:3128 (realm)") and user name. Kept in the profile's
// "signons.txt" (mode 0600), each user name and password encrypted with
// the profile's NSS key (secret decoder ring), read at first use and
// rewritten at each change (a key database without a PIN gets the empty
// one, the "no master password" state). Without a profile or NSS the
// logins live in memory only; a change that cannot be written fails. Strings are UTF-16; passwords are held in wiped buffers.
// Any thread.
//
// AddUser replaces the password of an existing (host, user). RemoveUser:
// NS_ERROR_NOT_AVAILABLE when there is no such entry.
// FindPasswordEntry: the first entry matching every non-empty argument
// (empty host, user or password match anything); nsMemory copies out (the
// password to be freed with NS_FreeSecretUTF16); NS_ERROR_NOT_AVAILABLE
// when none matches.
#ifndef OV_PLATFORM_NSIPASSWORDMANAGER_H_
#define OV_PLATFORM_NSIPASSWORDMANAGER_H_

#include "nsISupports.h"
#include "nsString.h"

#define NS_PASSWORDMANAGER_CONTRACTID "@mozilla.org/passwordmanager;1"
#define NS_IPASSWORDMANAGER_IID \
  { 0xbf4766aa, 0x2373, 0x4e5f, { 0x8c, 0x39, 0x98, 0xb8, 0xea, 0xde, 0xa9, 0xaf } }

class nsIPasswordManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IPASSWORDMANAGER_IID)

  NS_IMETHOD AddUser(const nsACString& aHost, const nsAString& aUser, const nsAString& aPassword) = 0;
  NS_IMETHOD RemoveUser(const nsACString& aHost, const nsAString& aUser) = 0;
  NS_IMETHOD FindPasswordEntry(const nsAString& aHostURI, const nsAString& aUsername, const nsAString& aPassword,
                               nsAString& aHostURIFound, PRUnichar** aUsernameFound,
                               PRUnichar** aPasswordFound) = 0;
};

#define NS_DECL_NSIPASSWORDMANAGER                                                                          \
  NS_IMETHOD AddUser(const nsACString& aHost, const nsAString& aUser, const nsAString& aPassword) override; \
  NS_IMETHOD RemoveUser(const nsACString& aHost, const nsAString& aUser) override;                          \
  NS_IMETHOD FindPasswordEntry(const nsAString& aHostURI, const nsAString& aUsername,                       \
                               const nsAString& aPassword, nsAString& aHostURIFound,                        \
                               PRUnichar** aUsernameFound, PRUnichar** aPasswordFound) override;

#endif  // OV_PLATFORM_NSIPASSWORDMANAGER_H_
