/*
 * Carries out the prompt interface by turning each call's UTF-16 arguments into a UTF-8 request,
 * handing it to mAnswers and writing the reply back to the caller's pointers. Answer blocks until
 * the dialog is over. A cancelled dialog is a success code with an unconfirmed result, not an
 * error, and leaves the caller's strings as they were. The parent window has no influence on the
 * dialog.
 */
#include "nsPromptService.h"

#include <new>

#include "nsIDOMWindow.h"
#include "nsMemory.h"
#include "nsPlatformComponents.h"
#include "nsSecretBuffer.h"
#include "nsString.h"

#define OV_LOG_MODULE "prompt"

namespace {

// A null text becomes an empty one, so optional titles and defaults need no test at the call.
std::string ToUTF8(const PRUnichar* aText) {
  if (!aText) return std::string();
  nsCString utf8;
  CopyUTF16toUTF8(nsString(aText), utf8);
  return std::string(utf8.View());
}

// Replaces an in/out string with a fresh nsMemory copy of aUTF8.
nsresult Store(PRUnichar** aSlot, const std::string& aUTF8) {
  // The copy is made before the old string is freed, so running out of memory leaves the caller's
  // value intact.
  PRUnichar* copy = ToNewUnicode(NS_ConvertUTF8toUTF16(nsCString(aUTF8)));
  if (!copy) return NS_ERROR_OUT_OF_MEMORY;
  if (*aSlot) nsMemory::Free(*aSlot);
  *aSlot = copy;
  return NS_OK;
}

// The same for a secret: converted straight from its buffer, and the old
// value wiped before it is freed.
nsresult StoreSecret(PRUnichar** aSlot, const nsSecretBuffer& aSecret) {
  // Copied first here too: on failure the slot still holds the old secret.
  char16_t* copy = NS_SecretToNewUTF16(aSecret);
  if (!copy) return NS_ERROR_OUT_OF_MEMORY;
  NS_FreeSecretUTF16(*aSlot);
  *aSlot = copy;
  return NS_OK;
}

nsPromptRequest MakeRequest(nsPromptAnswer::Kind aKind, const PRUnichar* aTitle, const PRUnichar* aText,
                            const PRUnichar* aCheckMsg, PRBool* aCheckState) {
  nsPromptRequest request;
  request.kind = aKind;
  request.title = ToUTF8(aTitle);
  request.text = ToUTF8(aText);
  // A check box needs both a text and a place for its state. StoreCheck relies on this: hasCheck
  // implies that the pointer is not null.
  request.hasCheck = aCheckMsg && aCheckState;
  if (request.hasCheck) request.checkMsg = ToUTF8(aCheckMsg);
  return request;
}

// No state pointer counts as unchecked.
bool CheckState(PRBool* aCheckState) { return aCheckState && *aCheckState; }

void StoreCheck(const nsPromptRequest& aRequest, const nsPromptReply& aReply, PRBool* aCheckState) {
  if (aRequest.hasCheck) *aCheckState = aReply.checkState ? PR_TRUE : PR_FALSE;
}

// An empty label means that the button does not exist, which is how the answer sources recognize
// it. A blank custom title therefore gets a substitute, or its button could not be chosen.
std::string ButtonLabel(PRUint32 aCode, const PRUnichar* aCustom) {
  switch (aCode) {
    case nsIPrompt::BUTTON_TITLE_OK: return "OK";
    case nsIPrompt::BUTTON_TITLE_CANCEL: return "Cancel";
    case nsIPrompt::BUTTON_TITLE_YES: return "Yes";
    case nsIPrompt::BUTTON_TITLE_NO: return "No";
    case nsIPrompt::BUTTON_TITLE_SAVE: return "Save";
    case nsIPrompt::BUTTON_TITLE_DONT_SAVE: return "Don't Save";
    case nsIPrompt::BUTTON_TITLE_REVERT: return "Revert";
    case nsIPrompt::BUTTON_TITLE_IS_STRING: {
      std::string label = ToUTF8(aCustom);
      return label.empty() ? std::string("(untitled)") : label;
    }
    default: return std::string();  // no button at this position
  }
}

}  // namespace

NS_IMPL_ISUPPORTS(nsPromptService, nsIPromptService)

NS_IMETHODIMP
nsPromptService::Alert(nsIDOMWindow* aParent, const PRUnichar* aDialogTitle, const PRUnichar* aText) {
  return AlertCheck(aParent, aDialogTitle, aText, nullptr, nullptr);
}

NS_IMETHODIMP
nsPromptService::AlertCheck(nsIDOMWindow* aParent, const PRUnichar* aDialogTitle, const PRUnichar* aText,
                            const PRUnichar* aCheckMsg, PRBool* aCheckState) {
  nsPromptRequest request = MakeRequest(nsPromptAnswer::eAlert, aDialogTitle, aText, aCheckMsg, aCheckState);
  nsPromptReply reply;
  mAnswers.Answer(request, CheckState(aCheckState), reply);
  // Stored without looking at confirmed, unlike in the other dialogs: an alert has nothing to
  // refuse, and one that nobody answered returns the state it was given.
  StoreCheck(request, reply, aCheckState);
  return NS_OK;
}

NS_IMETHODIMP
nsPromptService::Confirm(nsIDOMWindow* aParent, const PRUnichar* aDialogTitle, const PRUnichar* aText,
                         PRBool* aConfirmed) {
  return ConfirmCheck(aParent, aDialogTitle, aText, nullptr, nullptr, aConfirmed);
}

NS_IMETHODIMP
nsPromptService::ConfirmCheck(nsIDOMWindow* aParent, const PRUnichar* aDialogTitle, const PRUnichar* aText,
                              const PRUnichar* aCheckMsg, PRBool* aCheckState, PRBool* aConfirmed) {
  NS_ENSURE_ARG_POINTER(aConfirmed);
  nsPromptRequest request = MakeRequest(nsPromptAnswer::eConfirm, aDialogTitle, aText, aCheckMsg, aCheckState);
  nsPromptReply reply;
  mAnswers.Answer(request, CheckState(aCheckState), reply);
  *aConfirmed = reply.confirmed ? PR_TRUE : PR_FALSE;
  // A refused dialog leaves the caller's check state alone, even if a script line carried one.
  if (reply.confirmed) StoreCheck(request, reply, aCheckState);
  return NS_OK;
}

NS_IMETHODIMP
nsPromptService::ConfirmEx(nsIDOMWindow* aParent, const PRUnichar* aDialogTitle, const PRUnichar* aText,
                           PRUint32 aButtonFlags, const PRUnichar* aButton0Title, const PRUnichar* aButton1Title,
                           const PRUnichar* aButton2Title, const PRUnichar* aCheckMsg, PRBool* aCheckState,
                           PRInt32* aButtonPressed) {
  NS_ENSURE_ARG_POINTER(aButtonPressed);
  nsPromptRequest request = MakeRequest(nsPromptAnswer::eButton, aDialogTitle, aText, aCheckMsg, aCheckState);
  const PRUnichar* custom[3] = {aButton0Title, aButton1Title, aButton2Title};
  // Each button has one byte of the flags, the lowest for button 0: flags of 0x030201 give the
  // codes 1, 2 and 3. All three positions are pushed, absent ones as empty labels, so an index
  // into choices is the button's number.
  for (PRUint32 pos = 0; pos < 3; ++pos)
    request.choices.push_back(ButtonLabel((aButtonFlags >> (8 * pos)) & 0xff, custom[pos]));
  nsPromptReply reply;
  // A dialog that is cancelled or cannot be answered reports button 1, so the caller cannot tell
  // it from a press of that button.
  mAnswers.Answer(request, CheckState(aCheckState), reply);
  *aButtonPressed = reply.confirmed ? reply.number : 1;
  if (reply.confirmed) StoreCheck(request, reply, aCheckState);
  return NS_OK;
}

NS_IMETHODIMP
nsPromptService::Prompt(nsIDOMWindow* aParent, const PRUnichar* aDialogTitle, const PRUnichar* aText,
                        PRUnichar** aValue, const PRUnichar* aCheckMsg, PRBool* aCheckState, PRBool* aConfirmed) {
  NS_ENSURE_ARG_POINTER(aValue);
  NS_ENSURE_ARG_POINTER(aConfirmed);
  nsPromptRequest request = MakeRequest(nsPromptAnswer::ePrompt, aDialogTitle, aText, aCheckMsg, aCheckState);
  // The caller's string, which may be null, becomes the default offered on the terminal. A script
  // line replaces it, even with an empty value.
  request.value = ToUTF8(*aValue);
  nsPromptReply reply;
  mAnswers.Answer(request, CheckState(aCheckState), reply);
  *aConfirmed = PR_FALSE;
  // The result is false by now and turns true only after everything is stored, so a failed copy
  // does not look like a confirmed dialog.
  if (!reply.confirmed) return NS_OK;
  nsresult rv = Store(aValue, reply.value);
  NS_ENSURE_SUCCESS(rv, rv);
  StoreCheck(request, reply, aCheckState);
  *aConfirmed = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP
nsPromptService::PromptUsernameAndPassword(nsIDOMWindow* aParent, const PRUnichar* aDialogTitle,
                                           const PRUnichar* aText, PRUnichar** aUsername, PRUnichar** aPassword,
                                           const PRUnichar* aCheckMsg, PRBool* aCheckState, PRBool* aConfirmed) {
  NS_ENSURE_ARG_POINTER(aUsername);
  NS_ENSURE_ARG_POINTER(aPassword);
  NS_ENSURE_ARG_POINTER(aConfirmed);
  nsPromptRequest request = MakeRequest(nsPromptAnswer::eLogin, aDialogTitle, aText, aCheckMsg, aCheckState);
  // Only the user name is offered as a default; a password passed in is not put into the request.
  request.value = ToUTF8(*aUsername);
  nsPromptReply reply;
  mAnswers.Answer(request, CheckState(aCheckState), reply);
  *aConfirmed = PR_FALSE;
  if (!reply.confirmed) return NS_OK;
  nsresult rv = Store(aUsername, reply.value);
  NS_ENSURE_SUCCESS(rv, rv);
  // If this copy fails, the new user name is already stored beside the old password; the error
  // code and the false result tell the caller not to use the pair.
  rv = StoreSecret(aPassword, reply.secret);
  NS_ENSURE_SUCCESS(rv, rv);
  StoreCheck(request, reply, aCheckState);
  *aConfirmed = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP
nsPromptService::PromptPassword(nsIDOMWindow* aParent, const PRUnichar* aDialogTitle, const PRUnichar* aText,
                                PRUnichar** aPassword, const PRUnichar* aCheckMsg, PRBool* aCheckState,
                                PRBool* aConfirmed) {
  NS_ENSURE_ARG_POINTER(aPassword);
  NS_ENSURE_ARG_POINTER(aConfirmed);
  nsPromptRequest request = MakeRequest(nsPromptAnswer::ePassword, aDialogTitle, aText, aCheckMsg, aCheckState);
  nsPromptReply reply;
  mAnswers.Answer(request, CheckState(aCheckState), reply);
  *aConfirmed = PR_FALSE;
  if (!reply.confirmed) return NS_OK;
  // The old password served only as the slot to fill; it was not offered to the user.
  nsresult rv = StoreSecret(aPassword, reply.secret);
  NS_ENSURE_SUCCESS(rv, rv);
  StoreCheck(request, reply, aCheckState);
  *aConfirmed = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP
nsPromptService::Select(nsIDOMWindow* aParent, const PRUnichar* aDialogTitle, const PRUnichar* aText,
                        PRUint32 aCount, const PRUnichar** aSelectList, PRInt32* aOutSelection,
                        PRBool* aConfirmed) {
  NS_ENSURE_ARG_POINTER(aOutSelection);
  NS_ENSURE_ARG_POINTER(aConfirmed);
  // A null list is accepted for a count of zero. Such a dialog has no valid choice, so any number
  // given cancels it.
  NS_ENSURE_TRUE(aSelectList || aCount == 0, NS_ERROR_INVALID_POINTER);
  nsPromptRequest request = MakeRequest(nsPromptAnswer::eSelect, aDialogTitle, aText, nullptr, nullptr);
  for (PRUint32 i = 0; i < aCount; ++i) request.choices.push_back(ToUTF8(aSelectList[i]));
  nsPromptReply reply;
  mAnswers.Answer(request, false, reply);
  *aConfirmed = reply.confirmed ? PR_TRUE : PR_FALSE;
  // Written only on a confirmed choice, so a selection set by the caller beforehand survives a
  // cancel.
  if (reply.confirmed) *aOutSelection = reply.number;
  return NS_OK;
}

// Defines the constructor function that the component entry below refers to, so the service can be
// created by its class or contract ID.
NS_GENERIC_FACTORY_CONSTRUCTOR(nsPromptService)
NS_PLATFORM_COMPONENT(PromptService, "Prompt Service", NS_PROMPTSERVICE_CID, NS_PROMPTSERVICE_CONTRACTID,
                      nsPromptServiceConstructor);
