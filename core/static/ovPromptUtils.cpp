/*
 * Carries a message or question from the calling thread to the UI thread and shows it there.
 * ShowAlert drops the request if a dialog is open, otherwise PostAlert copies the texts into an
 * AlertEvent and posts it; the queue later runs HandleAlertEvent and then DestroyAlertEvent. The
 * caller does not wait, so what happens in the dialog ends in the log. The shared flag
 * gDialogShown is written on the UI thread and read from others, hence its lock.
 */
#include "core/static/ovPromptUtils.h"

#include <new>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIDOMWindow.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIPrompt.h"
#include "nsIWindowWatcher.h"
#include "nsServiceManagerUtils.h"
#include "ovLog.h"
#include "plevent.h"

#define OV_LOG_MODULE "promptutils"

namespace {

ovMutex gDialogLock;
bool gDialogShown = false;  // under gDialogLock

void SetDialogShown(bool aShown) {
  ovMutexLock lock(gDialogLock);
  gDialogShown = aShown;
}

struct AlertEvent {
  // Must stay the first member: the queue passes PLEvent pointers, which the handlers cast back to
  // AlertEvent.
  PLEvent mEvent;
  nsString mTitle;
  nsString mText;
  PRBool mConfirm;
};

nsresult ShowOnUIThread(const AlertEvent& aAlert) {
  nsresult rv;
  nsCOMPtr<nsIWindowWatcher> watcher = do_GetService(NS_WINDOWWATCHER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIDOMWindow> window;
  watcher->GetActiveWindow(getter_AddRefs(window));  // none: no parent window
  nsCOMPtr<nsIPrompt> prompter;
  watcher->GetNewPrompter(window, getter_AddRefs(prompter));
  if (!prompter) return NS_ERROR_FAILURE;

  // Set only once a prompter exists, so the early returns above cannot leave the flag on and block
  // later requests.
  SetDialogShown(true);
  if (aAlert.mConfirm) {
    PRBool confirmed = PR_FALSE;
    rv = prompter->Confirm(aAlert.mTitle.get(), aAlert.mText.get(), &confirmed);
    // A Confirm that fails keeps its own code; only an actual answer is turned into a result.
    if (NS_SUCCEEDED(rv)) rv = confirmed ? NS_ERROR_FAILURE : NS_OK;
  } else {
    rv = prompter->Alert(aAlert.mTitle.get(), aAlert.mText.get());
  }
  SetDialogShown(false);
  return rv;
}

void* HandleAlertEvent(PLEvent* aEvent) {
  const AlertEvent* alert = reinterpret_cast<AlertEvent*>(aEvent);
  nsresult rv = ShowOnUIThread(*alert);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "ShowAlert(..) failed with 0x%08x", rv);
    // A question answered with OK also arrives here as a failure, so its text is logged with
    // NS_ERROR_FAILURE.
    if (alert->mConfirm)
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Showing the alert '%s' to user failed with 0x%08x",
                   NS_ConvertUTF16toUTF8(alert->mText).get(), rv);
  }
  return nullptr;
}

void DestroyAlertEvent(PLEvent* aEvent) { delete reinterpret_cast<AlertEvent*>(aEvent); }

nsresult PostAlert(const nsAString& aTitle, const nsAString& aText, PRBool aConfirm) {
  nsresult rv;
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> uiQueue;
  rv = queues->GetSpecialEventQueue(nsIEventQueueService::UI_THREAD_EVENT_QUEUE, getter_AddRefs(uiQueue));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(uiQueue, NS_ERROR_NOT_AVAILABLE);

  AlertEvent* alertEvent = new (std::nothrow) AlertEvent();
  NS_ENSURE_TRUE(alertEvent, NS_ERROR_OUT_OF_MEMORY);
  // The texts are copied because the caller's strings may be gone when the event runs.
  alertEvent->mTitle.Assign(aTitle);
  alertEvent->mText.Assign(aText);
  alertEvent->mConfirm = aConfirm;
  PL_InitEvent(&alertEvent->mEvent, nullptr, HandleAlertEvent, DestroyAlertEvent);
  rv = uiQueue->PostEvent(&alertEvent->mEvent);
  if (NS_FAILED(rv)) {
    PL_DestroyEvent(&alertEvent->mEvent);  // a refused event stays ours
    return rv;
  }
  return NS_OK;
}

}  // namespace

nsresult ovPromptUtils::ShowAlert(const nsAString& aTitle, const nsAString& aText, PRBool aConfirm) {
  // Only an open dialog counts, not a posted one, so two quick requests can both pass this test.
  if (IsDialogShown()) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Alert dialog already shown, ignoring request for alert '%s'",
                NS_ConvertUTF16toUTF8(aText).get());
    return NS_OK;
  }
  nsresult rv = PostAlert(aTitle, aText, aConfirm);
  if (NS_FAILED(rv) && aConfirm)
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Showing the alert '%s' to user failed with 0x%08x",
                 NS_ConvertUTF16toUTF8(aText).get(), rv);
  return rv;
}

bool ovPromptUtils::IsDialogShown() {
  ovMutexLock lock(gDialogLock);
  return gDialogShown;
}
