// Stands in for the user interface's `@ovelandi/chat/UI-service;1`:
// records every link click as "target/command" and answers with a result
// the test sets. Main thread.
#ifndef OV_TESTS_CHAT_SRC_CHATUISERVICEDOUBLE_H_
#define OV_TESTS_CHAT_SRC_CHATUISERVICEDOUBLE_H_

#include <string>
#include <vector>

#include "ovIChatUIService.h"

namespace chattest {

class ChatUIServiceDouble final : public ovIChatUIService {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init() override {
    ++mInits;
    return NS_OK;
  }
  NS_IMETHOD PropagateLinkClick(const nsACString& aTarget, PRInt32 aCommand) override {
    mClicks.push_back(nsCString(aTarget).get() + std::string("/") + std::to_string(aCommand));
    return mClickResult;
  }

  std::vector<std::string> mClicks;
  nsresult mClickResult = NS_OK;
  int mInits = 0;

 private:
  ~ChatUIServiceDouble() = default;
};

}  // namespace chattest

#endif  // OV_TESTS_CHAT_SRC_CHATUISERVICEDOUBLE_H_
