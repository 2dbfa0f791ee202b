// The local user's identity, `@ovelandi/security/user-credentials;1`: the
// NSS nickname of the user certificate and its private key, the users'
// domain (also the nickname of the authority that issues user
// certificates), the user id (the certificate's common name, name "@"
// domain) and a password kept in memory for sign-up and login.
//
// Init stores nickname and domain; when the certificate already exists it
// takes the user id from it and wipes the password. GetUserName before
// Init is NS_ERROR_NOT_INITIALIZED; GetUserId swallows lookup failures and
// answers an empty id. HashPassword replaces the password by the Base64
// SHA-1 digest without its final "=" (27 characters). Passwords are wiped
// in memory before they are dropped. One instance is shared: every
// operation may be called on any thread (the object's lock guards its
// strings, also the user id that GetUserId and GetUserName fill lazily).
#ifndef OV_INCLUDE_OVIUSERCREDENTIALS_H_
#define OV_INCLUDE_OVIUSERCREDENTIALS_H_

#include "nsISupports.h"
#include "nsString.h"

#define OV_USERCREDENTIALS_CONTRACTID "@ovelandi/security/user-credentials;1"
#define OV_USERCREDENTIALS_CID \
  { 0xfb0491ca, 0xc874, 0x40bd, { 0xa2, 0xf0, 0xcb, 0x62, 0x82, 0xde, 0x29, 0x1a } }

#define OV_IUSERCREDENTIALS_IID \
  { 0xf96d34be, 0x2ced, 0x43e4, { 0xa2, 0xbc, 0x94, 0x77, 0xce, 0x7d, 0x96, 0xd7 } }

class ovIUserCredentials : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IUSERCREDENTIALS_IID)

  NS_IMETHOD Init(const nsACString& aNickname, const nsACString& aDomain) = 0;
  // The part of the user id before "@".
  NS_IMETHOD GetUserName(nsACString& aName) = 0;
  // Empty clears the user id (the next read reloads it from the certificate).
  NS_IMETHOD SetUserName(const nsACString& aName) = 0;
  // A copy the caller frees with nsMemory::Free; "" when none is held.
  NS_IMETHOD GetPassword(char** aPassword) = 0;
  NS_IMETHOD SetPassword(const char* aPassword) = 0;
  NS_IMETHOD GetNickname(nsACString& aNickname) = 0;
  NS_IMETHOD GetDomain(nsACString& aDomain) = 0;
  // The first alternative name of the user certificate.
  NS_IMETHOD GetAltName(nsACString& aAltName) = 0;
  NS_IMETHOD GetUserId(nsACString& aUserId) = 0;
  NS_IMETHOD HashPassword() = 0;
};

#define OV_DECL_OVIUSERCREDENTIALS                                                \
  NS_IMETHOD Init(const nsACString& aNickname, const nsACString& aDomain) override; \
  NS_IMETHOD GetUserName(nsACString& aName) override;                             \
  NS_IMETHOD SetUserName(const nsACString& aName) override;                       \
  NS_IMETHOD GetPassword(char** aPassword) override;                              \
  NS_IMETHOD SetPassword(const char* aPassword) override;                         \
  NS_IMETHOD GetNickname(nsACString& aNickname) override;                         \
  NS_IMETHOD GetDomain(nsACString& aDomain) override;                             \
  NS_IMETHOD GetAltName(nsACString& aAltName) override;                           \
  NS_IMETHOD GetUserId(nsACString& aUserId) override;                             \
  NS_IMETHOD HashPassword() override;

#endif  // OV_INCLUDE_OVIUSERCREDENTIALS_H_
