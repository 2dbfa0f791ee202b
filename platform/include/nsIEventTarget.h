// Something events can be posted to, to be handled on its thread.
#ifndef OV_PLATFORM_NSIEVENTTARGET_H_
#define OV_PLATFORM_NSIEVENTTARGET_H_

#include "nsISupports.h"
#include "plevent.h"

#define NS_IEVENTTARGET_IID \
  { 0xc54f4236, 0x4564, 0x47ce, { 0x83, 0x45, 0x48, 0xbc, 0x1a, 0xe1, 0x6c, 0x56 } }

class nsIEventTarget : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IEVENTTARGET_IID)

  // Takes the event over on success: it will be handled once, or destroyed
  // unhandled. On failure the caller keeps it (and usually destroys it).
  // Callable from any thread.
  NS_IMETHOD PostEvent(PLEvent* aEvent) = 0;
  // Whether events posted here run on the calling thread.
  NS_IMETHOD IsOnCurrentThread(PRBool* aResult) = 0;
};

#define NS_DECL_NSIEVENTTARGET                         \
  NS_IMETHOD PostEvent(PLEvent* aEvent) override; \
  NS_IMETHOD IsOnCurrentThread(PRBool* aResult) override;

#endif  // OV_PLATFORM_NSIEVENTTARGET_H_
