// The update splash screen, `@ovelandi/workbench/splash-screen;1`: a
// modal window of the host application that shows what a long task is
// doing while the task runs. This library does not implement it; the host
// registers one.
//
// Open(chrome URL, runner) shows the window, starts the runner and returns
// only once Close was called, handling the calling thread's events
// meanwhile (the runner's events to that thread among them); it returns
// the runner's start failure, or a failure when the thread's queue stops
// before Close. SetText shows a line; SetResult stores a result that
// GetResult answers after Open returned (NS_OK until set). Every call is
// made on the user-interface thread, Open's thread.
#ifndef OV_INCLUDE_OVISPLASHSCREEN_H_
#define OV_INCLUDE_OVISPLASHSCREEN_H_

#include "nsISupports.h"
#include "nsString.h"
#include "ovIBackgroundProcessControl.h"

#define OV_SPLASHSCREEN_CONTRACTID "@ovelandi/workbench/splash-screen;1"

#define OV_ISPLASHSCREEN_IID \
  { 0x9a973b12, 0xd5ec, 0x4551, { 0xbd, 0x41, 0xa0, 0x9d, 0x2d, 0xef, 0x03, 0x55 } }

class ovISplashScreen : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISPLASHSCREEN_IID)

  NS_IMETHOD SetText(const nsACString& aText) = 0;
  NS_IMETHOD GetResult(nsresult* aResult) = 0;
  NS_IMETHOD SetResult(nsresult aResult) = 0;
  NS_IMETHOD Open(const nsACString& aChromeURL, ovIBackgroundProcessControl* aRunner) = 0;
  NS_IMETHOD Close() = 0;
};

#define OV_DECL_OVISPLASHSCREEN                                                            \
  NS_IMETHOD SetText(const nsACString& aText) override;                                    \
  NS_IMETHOD GetResult(nsresult* aResult) override;                                        \
  NS_IMETHOD SetResult(nsresult aResult) override;                                         \
  NS_IMETHOD Open(const nsACString& aChromeURL, ovIBackgroundProcessControl* aRunner) override; \
  NS_IMETHOD Close() override;

#endif  // OV_INCLUDE_OVISPLASHSCREEN_H_
