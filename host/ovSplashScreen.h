// The headless update splash screen of ovhost (see ovISplashScreen.h):
// instead of a window it writes each text as a line of the host's output
// and handles the user-interface queue until the task closes it.
#ifndef OV_HOST_OVSPLASHSCREEN_H_
#define OV_HOST_OVSPLASHSCREEN_H_

#include "include/ovISplashScreen.h"
#include "nsOwningThread.h"

#define OV_SPLASHSCREEN_CID \
  { 0x40847aef, 0x87e8, 0x409c, { 0x8e, 0xa9, 0xf6, 0xfa, 0x50, 0xa9, 0x2e, 0xf3 } }

class ovSplashScreen final : public ovISplashScreen {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVISPLASHSCREEN

  ovSplashScreen() = default;

 private:
  ~ovSplashScreen() = default;

  // All on the user-interface thread.
  nsresult mResult = NS_OK;
  bool mOpen = false;
  bool mCloseRequested = false;
  nsOwningThread mOwningThread;
};

// Registers the splash screen's contract with the component manager.
nsresult ovRegisterSplashScreen();

#endif  // OV_HOST_OVSPLASHSCREEN_H_
