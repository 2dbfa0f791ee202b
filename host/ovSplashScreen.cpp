/*
 * Plays the update window on the terminal: its texts become host output lines, and Open keeps its
 * caller waiting in a nested event loop until Close is called. Open also starts the background
 * task, and events go on being handled on this thread meanwhile. The result code is only stored
 * for whoever asks and does not affect what Open returns. ovRegisterSplashScreen makes the class
 * available by contract ID.
 */
#include "ovSplashScreen.h"

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIComponentRegistrar.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIGenericFactory.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovHostOutput.h"
#include "plevent.h"

#define OV_LOG_MODULE "host"

NS_IMPL_ISUPPORTS(ovSplashScreen, ovISplashScreen)

NS_IMETHODIMP ovSplashScreen::SetText(const nsACString& aText) {
  mOwningThread.Assert("ovSplashScreen::SetText");
  ovHostSay("update: %s", aText.Storage());
  return NS_OK;
}

NS_IMETHODIMP ovSplashScreen::GetResult(nsresult* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  mOwningThread.Assert("ovSplashScreen::GetResult");
  *aResult = mResult;
  return NS_OK;
}

NS_IMETHODIMP ovSplashScreen::SetResult(nsresult aResult) {
  mOwningThread.Assert("ovSplashScreen::SetResult");
  mResult = aResult;
  return NS_OK;
}

NS_IMETHODIMP ovSplashScreen::Open(const nsACString& aChromeURL, ovIBackgroundProcessControl* aRunner) {
  NS_ENSURE_ARG_POINTER(aRunner);
  mOwningThread.Assert("ovSplashScreen::Open");
  // An event handled by the loop below may call Open again; a second loop inside the first is
  // refused.
  if (mOpen) return NS_ERROR_ALREADY_INITIALIZED;
  nsresult rv;
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIEventQueue> queue;
  rv = queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
  if (NS_FAILED(rv)) return rv;
  if (!queue) return NS_ERROR_NOT_AVAILABLE;

  ovHostSay("update window %s opened", aChromeURL.Storage());
  // Cleared before the task starts, so that a Close made during Start still counts: the loop is
  // then skipped and Open returns NS_OK.
  mCloseRequested = false;
  rv = aRunner->Start(OV_BACKGROUND_THREAD_EVENTQ);
  if (NS_FAILED(rv)) {
    ovHostSay("update window closed: the task did not start");
    return rv;
  }
  nsCOMPtr<ovISplashScreen> kungFuDeathGrip(this);  // a handler may drop the caller's reference
  mOpen = true;
  while (!mCloseRequested) {
    PLEvent* event = nullptr;
    rv = queue->WaitForEvent(&event);
    if (NS_FAILED(rv) || !event) {
      // A wait can succeed and yet bring no event. That becomes NS_ERROR_ABORT, so that the caller
      // does not take it for a normal close.
      rv = NS_FAILED(rv) ? rv : NS_ERROR_ABORT;
      break;
    }
    queue->HandleEvent(event);
  }
  mOpen = false;
  ovHostSay("update window closed");
  return mCloseRequested ? NS_OK : rv;
}

NS_IMETHODIMP ovSplashScreen::Close() {
  mOwningThread.Assert("ovSplashScreen::Close");
  // Only sets the flag. When an event handler calls this, the loop in Open ends after that handler
  // has returned.
  mCloseRequested = true;
  return NS_OK;
}

namespace {
// Defines ovSplashScreenConstructor, which the table below refers to.
NS_GENERIC_FACTORY_CONSTRUCTOR(ovSplashScreen)
const nsModuleComponentInfo kSplashScreenInfo = {
    "Update Splash Screen", OV_SPLASHSCREEN_CID, OV_SPLASHSCREEN_CONTRACTID, ovSplashScreenConstructor};
}  // namespace

// Needs the component runtime to be up. StartServices calls it before the host loads the modules,
// so their code can already create the splash screen.
nsresult ovRegisterSplashScreen() {
  nsresult rv;
  nsCOMPtr<nsIComponentRegistrar> registrar;
  rv = NS_GetComponentRegistrar(getter_AddRefs(registrar));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIGenericFactory> factory;
  rv = NS_NewGenericFactory(getter_AddRefs(factory), &kSplashScreenInfo);
  if (NS_FAILED(rv)) return rv;
  return registrar->RegisterFactory(kSplashScreenInfo.mCID, kSplashScreenInfo.mDescription,
                                    kSplashScreenInfo.mContractID, factory);
}
