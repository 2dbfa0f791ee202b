// The start-up chain of the peer start-up component: Init starts its
// levels, Shutdown stops them, OnQuitApplicationRequested lets a level
// cancel a quit by setting the holder to true, GetState answers
// 0 not started, 1 started, 2 the last start failed. Main thread only.
#ifndef OV_INCLUDE_OVISTARTUP_H_
#define OV_INCLUDE_OVISTARTUP_H_

#include "nsISupports.h"

class nsISupportsPRBool;

#define OV_ISTARTUP_IID \
  { 0xa2e58af6, 0xa129, 0x4338, { 0x9c, 0xc7, 0x60, 0xfb, 0x50, 0x94, 0x1f, 0x80 } }

#define OV_STARTUP_STATE_NOT_STARTED 0
#define OV_STARTUP_STATE_STARTED 1
#define OV_STARTUP_STATE_FAILED 2

class ovIStartup : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISTARTUP_IID)

  NS_IMETHOD Init() = 0;
  NS_IMETHOD Shutdown() = 0;
  NS_IMETHOD OnQuitApplicationRequested(nsISupportsPRBool* aCancelQuit) = 0;
  NS_IMETHOD GetState(PRUint32* aState) = 0;
};

#define OV_DECL_OVISTARTUP                                                     \
  NS_IMETHOD Init() override;                                                  \
  NS_IMETHOD Shutdown() override;                                              \
  NS_IMETHOD OnQuitApplicationRequested(nsISupportsPRBool* aCancelQuit) override; \
  NS_IMETHOD GetState(PRUint32* aState) override;

#endif  // OV_INCLUDE_OVISTARTUP_H_
