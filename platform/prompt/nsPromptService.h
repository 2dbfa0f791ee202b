// The headless prompt service: every dialog is answered by an answers
// source (nsPromptAnswers: the host's answers file, else the terminal,
// else cancelled). A cancelled ConfirmEx answers button 1, the position a
// closed dialog presses on this platform; a cancelled Select leaves the
// selection as it was.
#ifndef OV_PLATFORM_PROMPT_NSPROMPTSERVICE_H_
#define OV_PLATFORM_PROMPT_NSPROMPTSERVICE_H_

#include "nsIPromptService.h"
#include "nsPromptAnswers.h"

#define NS_PROMPTSERVICE_CID \
  { 0xbf68d3e6, 0x2079, 0x48d8, { 0xa4, 0xc0, 0x52, 0x5a, 0xf5, 0xb7, 0x32, 0xc0 } }

class nsPromptService final : public nsIPromptService {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIPROMPTSERVICE

  nsPromptService() : mAnswers(nsPromptAnswers::Global()) {}
  // For a source of one's own (tests, embedders with a script per window).
  explicit nsPromptService(nsPromptAnswers& aAnswers) : mAnswers(aAnswers) {}

 private:
  ~nsPromptService() = default;

  nsPromptAnswers& mAnswers;
};

#endif  // OV_PLATFORM_PROMPT_NSPROMPTSERVICE_H_
