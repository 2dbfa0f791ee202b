// A top-level window of the host. The platform runs headless: windows are
// only identities that prompts name as their parent and the window watcher
// keeps as the active one; nothing is ever drawn.
#ifndef OV_PLATFORM_NSIDOMWINDOW_H_
#define OV_PLATFORM_NSIDOMWINDOW_H_

#include "nsISupports.h"

#define NS_IDOMWINDOW_IID \
  { 0x328f27f8, 0x9440, 0x422f, { 0xaf, 0x76, 0xb9, 0x47, 0xa4, 0x07, 0xec, 0xfe } }

class nsIDOMWindow : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IDOMWINDOW_IID)
};

#endif  // OV_PLATFORM_NSIDOMWINDOW_H_
