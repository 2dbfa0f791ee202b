// Keeps track of the host's windows and makes prompters for them. Headless:
// it opens no windows; the active window is whatever the host last set
// (null at start), and a prompter for any parent, null included, answers
// through the prompt service.
#ifndef OV_PLATFORM_NSIWINDOWWATCHER_H_
#define OV_PLATFORM_NSIWINDOWWATCHER_H_

#include "nsISupports.h"

class nsIDOMWindow;
class nsIAuthPrompt;
class nsIPrompt;

#define NS_WINDOWWATCHER_CONTRACTID "@mozilla.org/embedcomp/window-watcher;1"
#define NS_IWINDOWWATCHER_IID \
  { 0xa126ad9f, 0x416b, 0x49d4, { 0xba, 0xa2, 0x00, 0x66, 0x5f, 0xd2, 0xf2, 0xc2 } }

class nsIWindowWatcher : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IWINDOWWATCHER_IID)

  // A new prompter whose dialogs name aParent (may be null) as parent.
  NS_IMETHOD GetNewPrompter(nsIDOMWindow* aParent, nsIPrompt** aResult) = 0;
  // A new credentials prompter (see nsIAuthPrompt.h), same parent rule.
  NS_IMETHOD GetNewAuthPrompter(nsIDOMWindow* aParent, nsIAuthPrompt** aResult) = 0;
  NS_IMETHOD GetActiveWindow(nsIDOMWindow** aActiveWindow) = 0;
  NS_IMETHOD SetActiveWindow(nsIDOMWindow* aActiveWindow) = 0;
};

#define NS_DECL_NSIWINDOWWATCHER                                                 \
  NS_IMETHOD GetNewPrompter(nsIDOMWindow* aParent, nsIPrompt** aResult) override; \
  NS_IMETHOD GetNewAuthPrompter(nsIDOMWindow* aParent, nsIAuthPrompt** aResult) override; \
  NS_IMETHOD GetActiveWindow(nsIDOMWindow** aActiveWindow) override;             \
  NS_IMETHOD SetActiveWindow(nsIDOMWindow* aActiveWindow) override;

#endif  // OV_PLATFORM_NSIWINDOWWATCHER_H_
