// nsIAuthPrompt for one parent window: each dialog is the prompt service's;
// a confirmed login with its "remember" box checked goes to the password
// manager under the password realm. Made by the window watcher.
#ifndef OV_PLATFORM_PROMPT_NSAUTHPROMPTER_H_
#define OV_PLATFORM_PROMPT_NSAUTHPROMPTER_H_

#include "nsCOMPtr.h"
#include "nsIAuthPrompt.h"
#include "nsIDOMWindow.h"
#include "nsIPromptService.h"

class nsAuthPrompter final : public nsIAuthPrompt {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIAUTHPROMPT

  nsAuthPrompter(nsIDOMWindow* aParent, nsIPromptService* aService) : mParent(aParent), mService(aService) {}

 private:
  ~nsAuthPrompter() = default;

  nsCOMPtr<nsIDOMWindow> mParent;
  nsCOMPtr<nsIPromptService> mService;
};

#endif  // OV_PLATFORM_PROMPT_NSAUTHPROMPTER_H_
