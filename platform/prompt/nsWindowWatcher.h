// The headless window watcher: remembers the active window the host sets
// and makes prompters that answer through the prompt service
// ("@mozilla.org/embedcomp/prompt-service;1", looked up per prompter so a
// replacement registered later is used). Thread-safe.
#ifndef OV_PLATFORM_PROMPT_NSWINDOWWATCHER_H_
#define OV_PLATFORM_PROMPT_NSWINDOWWATCHER_H_

#include <mutex>

#include "nsCOMPtr.h"
#include "nsIDOMWindow.h"
#include "nsIWindowWatcher.h"

#define NS_WINDOWWATCHER_CID \
  { 0x4e499043, 0x431d, 0x463e, { 0x9f, 0xf3, 0x43, 0x14, 0x01, 0x6f, 0x2d, 0x24 } }

class nsWindowWatcher final : public nsIWindowWatcher {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIWINDOWWATCHER

  nsWindowWatcher() = default;

 private:
  ~nsWindowWatcher() = default;

  std::mutex mLock;
  nsCOMPtr<nsIDOMWindow> mActiveWindow;
};

#endif  // OV_PLATFORM_PROMPT_NSWINDOWWATCHER_H_
