/*
 * Passes login and password dialogs on to the prompt service for the stored parent window, with a
 * remember box only when the caller asks for permanent saving. The dialog runs first; its result
 * is stored only if the call succeeded, the user confirmed and the box was checked. What happens
 * while storing is not reported: the caller sees the dialog's result alone.
 */
#include "nsAuthPrompter.h"

#include "nsIPasswordManager.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"

#define OV_LOG_MODULE "prompt"

NS_IMPL_ISUPPORTS(nsAuthPrompter, nsIAuthPrompt)

namespace {

const PRUnichar kRememberText[] = u"Use Password Manager to remember this password.";

// The realm is the key of the stored entry, so nothing is saved without one. A missing password
// manager is skipped silently too.
void Remember(const PRUnichar* aRealm, const PRUnichar* aUser, const PRUnichar* aPassword) {
  if (!aRealm || !*aRealm) return;
  nsresult rv;
  nsCOMPtr<nsIPasswordManager> manager = do_GetService(NS_PASSWORDMANAGER_CONTRACTID, &rv);
  if (!manager) return;
  nsCString realm;
  CopyUTF16toUTF8(nsString(aRealm), realm);
  manager->AddUser(realm, nsString(aUser ? aUser : u""), nsString(aPassword ? aPassword : u""));
}

}  // namespace

NS_IMETHODIMP
nsAuthPrompter::PromptUsernameAndPassword(const PRUnichar* aDialogTitle, const PRUnichar* aText,
                                          const PRUnichar* aPasswordRealm, PRUint32 aSavePassword,
                                          PRUnichar** aUser, PRUnichar** aPassword, PRBool* aConfirmed) {
  NS_ENSURE_ARG_POINTER(aConfirmed);
  const bool offerSave = aSavePassword == SAVE_PASSWORD_PERMANENTLY;
  // Starts unchecked, and stays so when no box text is passed, since the service then shows no
  // box.
  PRBool remember = PR_FALSE;
  nsresult rv = mService->PromptUsernameAndPassword(mParent, aDialogTitle, aText, aUser, aPassword,
                                                    offerSave ? kRememberText : nullptr, &remember, aConfirmed);
  NS_ENSURE_SUCCESS(rv, rv);
  if (*aConfirmed && offerSave && remember) Remember(aPasswordRealm, *aUser, *aPassword);
  return NS_OK;
}

NS_IMETHODIMP
nsAuthPrompter::PromptPassword(const PRUnichar* aDialogTitle, const PRUnichar* aText,
                               const PRUnichar* aPasswordRealm, PRUint32 aSavePassword, PRUnichar** aPassword,
                               PRBool* aConfirmed) {
  NS_ENSURE_ARG_POINTER(aConfirmed);
  const bool offerSave = aSavePassword == SAVE_PASSWORD_PERMANENTLY;
  PRBool remember = PR_FALSE;
  nsresult rv = mService->PromptPassword(mParent, aDialogTitle, aText, aPassword,
                                         offerSave ? kRememberText : nullptr, &remember, aConfirmed);
  NS_ENSURE_SUCCESS(rv, rv);
  // This dialog asks for no user name, so the entry gets an empty one.
  if (*aConfirmed && offerSave && remember) Remember(aPasswordRealm, u"", *aPassword);
  return NS_OK;
}
