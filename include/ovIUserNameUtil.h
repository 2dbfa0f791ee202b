// User identities of the form name@domain, `@ovelandi/user-name-util;1`.
// The full identity is the name, then "@" and the domain when there is one;
// it is at most OV_USER_ID_MAX_LENGTH bytes of UTF-8. Names are stored with
// their white space compressed; nothing is validated until Validate.
//
// Forbidden in a name (and in ComposeName's local part): ` ~ ! @ # $ % ^ &
// * + = | \ { } [ ] : , ; " ' < > ? / and U+00A7.
//
// Parse: the text before the first "@" is the name (empty: NS_ERROR_FAILURE),
// the rest the domain (another "@" in it: NS_ERROR_FAILURE); without "@"
// the whole text is the name. ComposeName makes "local@name.domain", with
// aTruncate shortened to fit (cut at UTF-8 character boundaries, each cut
// part ending in "~"). IsInDomain answers NS_OK when the identity's domain
// is aDomain or ends in "." followed by it, NS_ERROR_FAILURE when not,
// NS_ERROR_NOT_AVAILABLE without a domain. Validate tests the name:
// OV_ERROR_USER_NAME_INVALID_CHAR, then OV_ERROR_USER_NAME_TOO_LONG. One
// thread at a time.
#ifndef OV_INCLUDE_OVIUSERNAMEUTIL_H_
#define OV_INCLUDE_OVIUSERNAMEUTIL_H_

#include "nsISupports.h"
#include "nsString.h"
#include "ovCoreErrors.h"

#define OV_USERNAMEUTIL_CONTRACTID "@ovelandi/user-name-util;1"

#define OV_USER_ID_MAX_LENGTH 64

#define OV_IUSERNAMEUTIL_IID \
  { 0x486d9d0c, 0x821e, 0x435d, { 0xb1, 0x4d, 0x8b, 0x36, 0x0d, 0xbc, 0x97, 0xb0 } }

class ovIUserNameUtil : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IUSERNAMEUTIL_IID)

  NS_IMETHOD Parse(const nsACString& aIdentity) = 0;
  NS_IMETHOD Set(const nsACString& aName, const nsACString& aDomain) = 0;
  // [prefix "."] name "." domain; NS_ERROR_NOT_AVAILABLE without both.
  NS_IMETHOD GetDottedForm(const nsACString& aPrefix, nsACString& aResult) = 0;
  NS_IMETHOD ComposeName(const nsACString& aLocalPart, PRBool aTruncate, nsACString& aResult) = 0;
  NS_IMETHOD GetName(nsACString& aName) = 0;
  NS_IMETHOD GetDomain(nsACString& aDomain) = 0;
  NS_IMETHOD GetFullId(nsACString& aFullId) = 0;
  NS_IMETHOD IsInDomain(const nsACString& aDomain) = 0;
  NS_IMETHOD Validate() = 0;
};

#define OV_DECL_OVIUSERNAMEUTIL                                                                  \
  NS_IMETHOD Parse(const nsACString& aIdentity) override;                                        \
  NS_IMETHOD Set(const nsACString& aName, const nsACString& aDomain) override;                   \
  NS_IMETHOD GetDottedForm(const nsACString& aPrefix, nsACString& aResult) override;             \
  NS_IMETHOD ComposeName(const nsACString& aLocalPart, PRBool aTruncate, nsACString& aResult) override; \
  NS_IMETHOD GetName(nsACString& aName) override;                                                \
  NS_IMETHOD GetDomain(nsACString& aDomain) override;                                            \
  NS_IMETHOD GetFullId(nsACString& aFullId) override;                                            \
  NS_IMETHOD IsInDomain(const nsACString& aDomain) override;                                     \
  NS_IMETHOD Validate() override;

#endif  // OV_INCLUDE_OVIUSERNAMEUTIL_H_
