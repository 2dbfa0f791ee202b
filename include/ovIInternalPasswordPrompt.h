// The internal password prompt, `@ovelandi/prototype/internal-password-prompt;1`:
// answers NSS's master-password request without showing anything. It is
// handed the password first (UTF-8), then passed to PK11_Authenticate as
// the window context; the platform's password callback asks it for
// nsIPrompt and calls PromptPassword, which answers the password (as
// UTF-16, so that every character reaches NSS unchanged in UTF-8) at most
// three times and then cancels, ending NSS's retries. Every other nsIPrompt
// method is NS_ERROR_NOT_IMPLEMENTED. One thread (the login's).
#ifndef OV_INCLUDE_OVIINTERNALPASSWORDPROMPT_H_
#define OV_INCLUDE_OVIINTERNALPASSWORDPROMPT_H_

#include "nsISupports.h"
#include "nsString.h"

#define OV_INTERNALPASSWORDPROMPT_CONTRACTID "@ovelandi/prototype/internal-password-prompt;1"
#define OV_INTERNALPASSWORDPROMPT_CID \
  { 0xcd42728f, 0x4ebb, 0x4db3, { 0xa5, 0x5c, 0x13, 0x7f, 0x10, 0x59, 0xe7, 0xc2 } }

#define OV_IINTERNALPASSWORDPROMPT_IID \
  { 0x2970923b, 0xd51a, 0x4527, { 0xa9, 0x78, 0xfb, 0x42, 0xf3, 0xaf, 0xb4, 0x2d } }

class ovIInternalPasswordPrompt : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IINTERNALPASSWORDPROMPT_IID)

  // Does not reset the number of answers given.
  NS_IMETHOD SetPassword(const nsACString& aPasswordUTF8) = 0;
};

#define OV_DECL_OVIINTERNALPASSWORDPROMPT NS_IMETHOD SetPassword(const nsACString& aPasswordUTF8) override;

#endif  // OV_INCLUDE_OVIINTERNALPASSWORDPROMPT_H_
