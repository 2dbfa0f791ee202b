// Dialogs that ask for credentials under a password realm (a text naming
// the place, such as "proxy:3128 (realm)"), made by the window watcher's
// GetNewAuthPrompter. Same string ownership as nsIPrompt; the password out
// is freed with NS_FreeSecretUTF16.
//
// PromptUsernameAndPassword with SAVE_PASSWORD_PERMANENTLY shows a check
// box "Use Password Manager to remember this password."; when the user
// confirms with it checked, the login is saved in the password manager
// under the realm. SAVE_PASSWORD_NEVER and SAVE_PASSWORD_FOR_SESSION save
// nothing. A cancelled dialog is *aConfirmed false and success.
#ifndef OV_PLATFORM_NSIAUTHPROMPT_H_
#define OV_PLATFORM_NSIAUTHPROMPT_H_

#include "nsISupports.h"

#define NS_IAUTHPROMPT_IID \
  { 0x21ba8f10, 0xa1de, 0x42fb, { 0x87, 0x48, 0x6d, 0xa1, 0x3b, 0xa9, 0xad, 0x45 } }

class nsIAuthPrompt : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IAUTHPROMPT_IID)

  enum : PRUint32 { SAVE_PASSWORD_NEVER = 0, SAVE_PASSWORD_FOR_SESSION = 1, SAVE_PASSWORD_PERMANENTLY = 2 };

  NS_IMETHOD PromptUsernameAndPassword(const PRUnichar* aDialogTitle, const PRUnichar* aText,
                                       const PRUnichar* aPasswordRealm, PRUint32 aSavePassword, PRUnichar** aUser,
                                       PRUnichar** aPassword, PRBool* aConfirmed) = 0;
  NS_IMETHOD PromptPassword(const PRUnichar* aDialogTitle, const PRUnichar* aText, const PRUnichar* aPasswordRealm,
                            PRUint32 aSavePassword, PRUnichar** aPassword, PRBool* aConfirmed) = 0;
};

#define NS_DECL_NSIAUTHPROMPT                                                                                   \
  NS_IMETHOD PromptUsernameAndPassword(const PRUnichar* aDialogTitle, const PRUnichar* aText,                  \
                                       const PRUnichar* aPasswordRealm, PRUint32 aSavePassword,                \
                                       PRUnichar** aUser, PRUnichar** aPassword, PRBool* aConfirmed) override; \
  NS_IMETHOD PromptPassword(const PRUnichar* aDialogTitle, const PRUnichar* aText,                             \
                            const PRUnichar* aPasswordRealm, PRUint32 aSavePassword, PRUnichar** aPassword,    \
                            PRBool* aConfirmed) override;

#endif  // OV_PLATFORM_NSIAUTHPROMPT_H_
