/*
 * Makes prompters bound to a parent window and keeps one reference to the active window. Both
 * prompter getters clear the result, look up the prompt service, wrap it with the parent and
 * return the new object with a reference added. They touch no member and so take no lock; mLock
 * guards only the active window.
 */
#include "nsWindowWatcher.h"

#include <new>

#include "nsAuthPrompter.h"
#include "nsIPromptService.h"
#include "nsPlatformComponents.h"
#include "nsPrompter.h"
#include "nsServiceManagerUtils.h"

#define OV_LOG_MODULE "windowwatcher"

NS_IMPL_ISUPPORTS(nsWindowWatcher, nsIWindowWatcher)

NS_IMETHODIMP
nsWindowWatcher::GetNewPrompter(nsIDOMWindow* aParent, nsIPrompt** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsresult rv;
  nsCOMPtr<nsIPromptService> service = do_GetService(NS_PROMPTSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // nsPrompter calls through this pointer untested, so a null service is turned away even if the
  // lookup reported success.
  NS_ENSURE_TRUE(service, NS_ERROR_FAILURE);
  nsPrompter* prompter = new (std::nothrow) nsPrompter(aParent, service);
  NS_ENSURE_TRUE(prompter, NS_ERROR_OUT_OF_MEMORY);
  NS_ADDREF(*aResult = prompter);
  return NS_OK;
}

NS_IMETHODIMP
nsWindowWatcher::GetNewAuthPrompter(nsIDOMWindow* aParent, nsIAuthPrompt** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsresult rv;
  nsCOMPtr<nsIPromptService> service = do_GetService(NS_PROMPTSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(service, NS_ERROR_FAILURE);
  nsAuthPrompter* prompter = new (std::nothrow) nsAuthPrompter(aParent, service);
  NS_ENSURE_TRUE(prompter, NS_ERROR_OUT_OF_MEMORY);
  NS_ADDREF(*aResult = prompter);
  return NS_OK;
}

NS_IMETHODIMP
nsWindowWatcher::GetActiveWindow(nsIDOMWindow** aActiveWindow) {
  NS_ENSURE_ARG_POINTER(aActiveWindow);
  std::lock_guard<std::mutex> lock(mLock);
  // The caller's reference is taken under the lock, so a concurrent SetActiveWindow cannot drop
  // the last one in between.
  return mActiveWindow.CopyTo(aActiveWindow);
}

NS_IMETHODIMP
nsWindowWatcher::SetActiveWindow(nsIDOMWindow* aActiveWindow) {
  nsCOMPtr<nsIDOMWindow> old;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // This second reference keeps the assignment below from releasing the last one while mLock is
    // held.
    old = mActiveWindow;
    mActiveWindow = aActiveWindow;
  }
  // The old window is released outside the lock: its destructor may call back.
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsWindowWatcher)
NS_PLATFORM_COMPONENT(WindowWatcher, "Window Watcher", NS_WINDOWWATCHER_CID, NS_WINDOWWATCHER_CONTRACTID,
                      nsWindowWatcherConstructor);
