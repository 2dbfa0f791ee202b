// The prompt that answers NSS's master-password request with a password it
// was given (see include/ovIInternalPasswordPrompt.h).
#ifndef OV_SECURITY_SRC_OVINTERNALPASSWORDPROMPT_H_
#define OV_SECURITY_SRC_OVINTERNALPASSWORDPROMPT_H_

#include "nsIInterfaceRequestor.h"
#include "nsIPrompt.h"
#include "nsISupports.h"
#include "nsSecretBuffer.h"
#include "nsString.h"
#include "ovIInternalPasswordPrompt.h"

class ovInternalPasswordPrompt final : public nsIPrompt,
                                       public nsIInterfaceRequestor,
                                       public ovIInternalPasswordPrompt {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIPROMPT
  NS_DECL_NSIINTERFACEREQUESTOR
  OV_DECL_OVIINTERNALPASSWORDPROMPT

  // NSS asks again after each wrong password; the fourth request is
  // cancelled, which ends the login.
  static constexpr PRUint32 kMaxAnswers = 3;

  ovInternalPasswordPrompt() = default;

 private:
  ~ovInternalPasswordPrompt() = default;

  // UTF-8, as NSS gets it back from the platform's callback.
  nsSecretBuffer mPassword;
  PRUint32 mAnswers = 0;
};

#endif  // OV_SECURITY_SRC_OVINTERNALPASSWORDPROMPT_H_
