// nsIPrompt for one parent window: each dialog is the prompt service's,
// with that window as its parent. Made by the window watcher.
#ifndef OV_PLATFORM_PROMPT_NSPROMPTER_H_
#define OV_PLATFORM_PROMPT_NSPROMPTER_H_

#include "nsCOMPtr.h"
#include "nsIDOMWindow.h"
#include "nsIPrompt.h"
#include "nsIPromptService.h"

class nsPrompter final : public nsIPrompt {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIPROMPT

  nsPrompter(nsIDOMWindow* aParent, nsIPromptService* aService) : mParent(aParent), mService(aService) {}

 private:
  ~nsPrompter() = default;

  nsCOMPtr<nsIDOMWindow> mParent;
  nsCOMPtr<nsIPromptService> mService;
};

#endif  // OV_PLATFORM_PROMPT_NSPROMPTER_H_
