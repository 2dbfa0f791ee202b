/*
 * Turns each nsIPrompt call into the nsIPromptService call of the same name, with the stored
 * window put in front of the caller's arguments and the service's nsresult handed back unchanged.
 * Arguments are neither checked nor copied on the way, so null handling and the filling of out
 * parameters are up to the service. The prompter holds references to both window and service for
 * its whole life. The service is called without a null test, so whoever constructs a prompter must
 * pass a real one.
 */
#include "nsPrompter.h"

// The destructor is private, so a prompter has to live on the heap and ends through the Release
// defined here.
NS_IMPL_ISUPPORTS(nsPrompter, nsIPrompt)

NS_IMETHODIMP
nsPrompter::Alert(const PRUnichar* aDialogTitle, const PRUnichar* aText) {
  return mService->Alert(mParent, aDialogTitle, aText);
}

NS_IMETHODIMP
nsPrompter::AlertCheck(const PRUnichar* aDialogTitle, const PRUnichar* aText, const PRUnichar* aCheckMsg,
                       PRBool* aCheckState) {
  return mService->AlertCheck(mParent, aDialogTitle, aText, aCheckMsg, aCheckState);
}

NS_IMETHODIMP
nsPrompter::Confirm(const PRUnichar* aDialogTitle, const PRUnichar* aText, PRBool* aConfirmed) {
  return mService->Confirm(mParent, aDialogTitle, aText, aConfirmed);
}

NS_IMETHODIMP
nsPrompter::ConfirmCheck(const PRUnichar* aDialogTitle, const PRUnichar* aText, const PRUnichar* aCheckMsg,
                         PRBool* aCheckState, PRBool* aConfirmed) {
  return mService->ConfirmCheck(mParent, aDialogTitle, aText, aCheckMsg, aCheckState, aConfirmed);
}

NS_IMETHODIMP
nsPrompter::ConfirmEx(const PRUnichar* aDialogTitle, const PRUnichar* aText, PRUint32 aButtonFlags,
                      const PRUnichar* aButton0Title, const PRUnichar* aButton1Title, const PRUnichar* aButton2Title,
                      const PRUnichar* aCheckMsg, PRBool* aCheckState, PRInt32* aButtonPressed) {
  // With nsPromptService a cancelled dialog also reports 1, so this value alone does not tell a
  // cancel from a press of button 1.
  return mService->ConfirmEx(mParent, aDialogTitle, aText, aButtonFlags, aButton0Title, aButton1Title, aButton2Title,
                             aCheckMsg, aCheckState, aButtonPressed);
}

NS_IMETHODIMP
nsPrompter::Prompt(const PRUnichar* aDialogTitle, const PRUnichar* aText, PRUnichar** aValue,
                   const PRUnichar* aCheckMsg, PRBool* aCheckState, PRBool* aConfirmed) {
  // The caller's own aValue pointer goes through, so a string the service stores there reaches the
  // caller directly and the prompter never owns it.
  return mService->Prompt(mParent, aDialogTitle, aText, aValue, aCheckMsg, aCheckState, aConfirmed);
}

NS_IMETHODIMP
nsPrompter::PromptPassword(const PRUnichar* aDialogTitle, const PRUnichar* aText, PRUnichar** aPassword,
                           const PRUnichar* aCheckMsg, PRBool* aCheckState, PRBool* aConfirmed) {
  return mService->PromptPassword(mParent, aDialogTitle, aText, aPassword, aCheckMsg, aCheckState, aConfirmed);
}

NS_IMETHODIMP
nsPrompter::PromptUsernameAndPassword(const PRUnichar* aDialogTitle, const PRUnichar* aText, PRUnichar** aUsername,
                                      PRUnichar** aPassword, const PRUnichar* aCheckMsg, PRBool* aCheckState,
                                      PRBool* aConfirmed) {
  return mService->PromptUsernameAndPassword(mParent, aDialogTitle, aText, aUsername, aPassword, aCheckMsg,
                                             aCheckState, aConfirmed);
}

NS_IMETHODIMP
nsPrompter::Select(const PRUnichar* aDialogTitle, const PRUnichar* aText, PRUint32 aCount,
                   const PRUnichar** aSelectList, PRInt32* aOutSelection, PRBool* aConfirmed) {
  // With nsPromptService a cancel leaves *aOutSelection alone: a caller that starts it at 2 still
  // reads 2, so aConfirmed has to be looked at first.
  return mService->Select(mParent, aDialogTitle, aText, aCount, aSelectList, aOutSelection, aConfirmed);
}
