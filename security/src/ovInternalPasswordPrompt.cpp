/*
 * Answers password requests with a password stored beforehand, so no dialog is shown. SetPassword
 * stores it, GetInterface lets a caller that wants a prompt get one from this same object, and
 * PromptPassword hands out a fresh copy up to kMaxAnswers times before it reports a cancel. The
 * remaining nsIPrompt methods only return NS_ERROR_NOT_IMPLEMENTED.
 */
#include "security/src/ovInternalPasswordPrompt.h"

#include <new>

#include "nsMemory.h"
#include "security/src/ovCryptoConstructors.h"

#define OV_LOG_MODULE "security"

NS_IMPL_ISUPPORTS(ovInternalPasswordPrompt, nsIPrompt, nsIInterfaceRequestor, ovIInternalPasswordPrompt)

NS_IMETHODIMP
ovInternalPasswordPrompt::SetPassword(const nsACString& aPasswordUTF8) {
  // Through UTF-16 and back to UTF-8 in the platform's callback: every
  // character reaches NSS as the bytes the user's password is made of.
  try {
    // A new password does not reset mAnswers: the limit counts over the object's whole life.
    mPassword.Assign(aPasswordUTF8.BeginReading(), aPasswordUTF8.Length());
  } catch (const std::bad_alloc&) {
    // No C++ exception may cross an XPCOM call, so it becomes a result code here.
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

NS_IMETHODIMP
ovInternalPasswordPrompt::GetInterface(REFNSIID aIID, void** aResult) { return QueryInterface(aIID, aResult); }

NS_IMETHODIMP
ovInternalPasswordPrompt::PromptPassword(const PRUnichar* aDialogTitle, const PRUnichar* aText,
                                         PRUnichar** aPassword, const PRUnichar* aCheckMsg, PRBool* aCheckState,
                                         PRBool* aConfirmed) {
  NS_ENSURE_ARG_POINTER(aPassword);
  NS_ENSURE_ARG_POINTER(aConfirmed);
  if (mAnswers >= kMaxAnswers) {
    // As if the user had cancelled: NSS stops asking.
    *aConfirmed = PR_FALSE;
    return NS_OK;
  }
  nsCString utf8(mPassword.CString(), PRUint32(mPassword.Length()));
  nsString wide;
  CopyUTF8toUTF16(utf8, wide);
  nsSecretBuffer::Wipe(utf8.BeginWriting(), utf8.Length());
  PRUnichar* copy = ToNewUnicode(wide);
  // Wiped ahead of the null check, so that running out of memory does not leave the plain copy
  // behind. Length counts UTF-16 units: 8 ASCII characters take 16 bytes.
  nsSecretBuffer::Wipe(wide.BeginWriting(), wide.Length() * sizeof(PRUnichar));
  NS_ENSURE_TRUE(copy, NS_ERROR_OUT_OF_MEMORY);
  // aPassword is in and out: it must arrive null or as an nsMemory block, which is freed only once
  // its replacement exists.
  if (*aPassword) nsMemory::Free(*aPassword);
  *aPassword = copy;
  *aConfirmed = PR_TRUE;
  // Only a delivered answer counts; a failed allocation does not use one up.
  ++mAnswers;
  return NS_OK;
}

NS_IMETHODIMP
ovInternalPasswordPrompt::Alert(const PRUnichar*, const PRUnichar*) { return NS_ERROR_NOT_IMPLEMENTED; }

// The stubs leave their out parameters unwritten, so a caller must look at the result before
// reading them.
NS_IMETHODIMP
ovInternalPasswordPrompt::AlertCheck(const PRUnichar*, const PRUnichar*, const PRUnichar*, PRBool*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP
ovInternalPasswordPrompt::Confirm(const PRUnichar*, const PRUnichar*, PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP
ovInternalPasswordPrompt::ConfirmCheck(const PRUnichar*, const PRUnichar*, const PRUnichar*, PRBool*, PRBool*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP
ovInternalPasswordPrompt::ConfirmEx(const PRUnichar*, const PRUnichar*, PRUint32, const PRUnichar*,
                                    const PRUnichar*, const PRUnichar*, const PRUnichar*, PRBool*, PRInt32*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP
ovInternalPasswordPrompt::Prompt(const PRUnichar*, const PRUnichar*, PRUnichar**, const PRUnichar*, PRBool*,
                                 PRBool*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP
ovInternalPasswordPrompt::PromptUsernameAndPassword(const PRUnichar*, const PRUnichar*, PRUnichar**, PRUnichar**,
                                                    const PRUnichar*, PRBool*, PRBool*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP
ovInternalPasswordPrompt::Select(const PRUnichar*, const PRUnichar*, PRUint32, const PRUnichar**, PRInt32*,
                                 PRBool*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

OV_CRYPTO_CONSTRUCTOR(ovInternalPasswordPrompt)
