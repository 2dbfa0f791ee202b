/*
 * Starts and stops the application's core in step with the platform's profile notifications. The
 * constructor binds three topics, whose static callbacks cast the owner back and call the matching
 * member. At start an optional condition is asked, Init provides the background thread, and a
 * posted event sends the start-up topics later. At a persisting teardown the shutdown topics go
 * out first, then Shutdown stops the timer and the thread pool. mStarted and mLastStartResult
 * carry the outcome between these steps and are what GetState reports.
 */
#include "core/static/ovStartup.h"

#include <cstdio>
#include <new>

#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIObserverService.h"
#include "nsISupportsPrimitives.h"
#include "nsServiceManagerUtils.h"
#include "ovIBackgroundThreadPool.h"
#include "ovITimer.h"
#include "ovLog.h"
#include "plevent.h"

#define OV_LOG_MODULE "core_startup"

#define OV_STARTUP_RULE "''''''''''''''''''''''''''''''''''''''''''''''''''''''''''''''\r\n"

const char ovStartup::kStartBanner[] =
    OV_STARTUP_RULE "                 Ovelandi initiated successfully\r\n" OV_STARTUP_RULE;
const char ovStartup::kStopBanner[] =
    OV_STARTUP_RULE "              Ovelandi shutdown successfully\r\n" OV_STARTUP_RULE;

namespace {

const char kShutdownPersist[] = "shutdown-persist";

// The PRThreadPriority values the pool takes.
constexpr PRUint32 kLowPriority = 0;
constexpr PRUint32 kNormalPriority = 1;

void PrintBanner(const char* aBanner) {
  fputs(aBanner, stdout);
  // Output to a file or pipe is buffered; the flush makes the banner appear at once.
  fflush(stdout);
}

// Compares the wide text with the narrow constant unit by unit. A shorter text such as "shutdown"
// stops at its terminator, which differs from '-', so nothing behind it is read. A longer one such
// as "shutdown-persistent" passes the loop but fails the final test, where aData points at 'e'.
bool IsShutdownPersist(const PRUnichar* aData) {
  if (!aData) return false;
  const char* expected = kShutdownPersist;
  for (; *expected; ++expected, ++aData)
    if (*aData != PRUnichar(static_cast<unsigned char>(*expected))) return false;
  return *aData == 0;
}

// The start-up topics go out from the main thread's queue so that their
// observers run after the platform's "profile-after-change" has returned.
struct StartupEvent {
  // Must stay the first member, because the handlers cast the PLEvent pointer back to
  // StartupEvent.
  PLEvent mEvent;
  // A counted reference, taken in PostStartupEvent and released by the event's destroy handler.
  ovStartup* mOwner;
};

}  // namespace

ovStartup::ovStartup() {
  // The owner travels as a void pointer, so it must be passed as ovStartup*, the very type the
  // callbacks cast back to; a pointer to one of the bases could have a different address.
  Subscribe("profile-after-change", this, &ovStartup::ProfileAfterChange);
  Subscribe("profile-change-teardown", this, &ovStartup::ProfileChangeTeardown);
  Subscribe("quit-application-requested", this, &ovStartup::QuitApplicationRequested);
}

NS_IMPL_ADDREF(ovStartup)
NS_IMPL_RELEASE(ovStartup)
NS_INTERFACE_MAP_BEGIN(ovStartup)
  NS_INTERFACE_MAP_ENTRY(ovIStartup)
  NS_INTERFACE_MAP_ENTRY(nsIObserver)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, ovIStartup)
NS_INTERFACE_MAP_END

nsresult ovStartup::ProfileAfterChange(void* aOwner, nsISupports*, const char*, const PRUnichar*) {
  return static_cast<ovStartup*>(aOwner)->OnProfileAfterChange();
}

nsresult ovStartup::ProfileChangeTeardown(void* aOwner, nsISupports*, const char*, const PRUnichar* aData) {
  return static_cast<ovStartup*>(aOwner)->OnProfileChangeTeardown(aData);
}

nsresult ovStartup::QuitApplicationRequested(void* aOwner, nsISupports* aSubject, const char*, const PRUnichar*) {
  return static_cast<ovStartup*>(aOwner)->OnQuitRequested(aSubject);
}

nsresult ovStartup::OnProfileAfterChange() {
  // A repeated notification does nothing once started. After a failed start mStarted is still
  // false, so another notification tries again.
  if (mStarted) return NS_OK;
  nsresult rv;
  // The query goes through the whole object: only a top level that
  // declines to start answers it.
  nsCOMPtr<ovIStartupCondition> condition;
  if (NS_SUCCEEDED(QueryInterface(NS_GET_IID(ovIStartupCondition), getter_AddRefs(condition))) && condition) {
    PRBool canStart = PR_FALSE;
    rv = condition->CanStart(&canStart);
    NS_ENSURE_SUCCESS(rv, rv);
    // Declining is not an error: no topic is sent and the recorded start result stays as it was.
    if (!canStart) return NS_OK;
  }
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Sent before Init, so observers hear it even when the start then fails.
  rv = observers->NotifyObservers(nullptr, "ovelandi-loaded", nullptr);
  NS_ENSURE_SUCCESS(rv, rv);

  mLastStartResult = Init();
  // A failed start is announced by its own topic and kept for GetState; returning NS_OK keeps the
  // subscriber from logging it as a failed callback.
  if (NS_FAILED(mLastStartResult)) {
    rv = observers->NotifyObservers(nullptr, "ovelandi-startup-failure", nullptr);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  // Set before the event is posted, so GetState can already report started while the start-up
  // topics are still waiting in the queue.
  mStarted = true;
  PrintBanner(kStartBanner);
  return PostStartupEvent();
}

nsresult ovStartup::PostStartupEvent() {
  nsresult rv;
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> queue;
  // NS_UI_THREAD_EVENTQ is a marker, not a queue; this call turns it into the real one.
  rv = queues->ResolveEventQueue(NS_UI_THREAD_EVENTQ, getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);

  StartupEvent* event = new (std::nothrow) StartupEvent;
  NS_ENSURE_TRUE(event, NS_ERROR_OUT_OF_MEMORY);
  event->mOwner = this;
  NS_ADDREF(event->mOwner);  // the topics may be sent after the last other reference went
  PL_InitEvent(
      &event->mEvent, this,
      [](PLEvent* aEvent) -> void* {
        // The handler has no way to pass a result on, so a failure in sending the topics ends
        // here.
        reinterpret_cast<StartupEvent*>(aEvent)->mOwner->NotifyStartupTopics();
        return nullptr;
      },
      [](PLEvent* aEvent) {
        StartupEvent* self = reinterpret_cast<StartupEvent*>(aEvent);
        NS_RELEASE(self->mOwner);
        delete self;
      });
  rv = queue->PostEvent(&event->mEvent);
  // The queue did not take the event, so the destroy handler is run here to release the extra
  // reference and free the memory.
  if (NS_FAILED(rv)) PL_DestroyEvent(&event->mEvent);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovStartup::NotifyStartupTopics() {
  nsresult rv;
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  static const char* const kTopics[] = {"ovelandi-pre-startup", "ovelandi-startup", "ovelandi-post-startup"};
  // The topics go out in this order, and the first failure keeps the later ones from being sent.
  for (const char* topic : kTopics) {
    rv = observers->NotifyObservers(nullptr, topic, nullptr);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ovStartup::OnProfileChangeTeardown(const PRUnichar* aData) {
  // Any other teardown reason, or none at all, leaves the object as it is, without even the
  // unloaded topic.
  if (!IsShutdownPersist(aData)) return NS_OK;
  nsresult rv;
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // An object that was not started skips the stop and sends only "ovelandi-unloaded".
  if (mStarted) {
    static const char* const kTopics[] = {"ovelandi-pre-shutdown", "ovelandi-shutdown", "ovelandi-post-shutdown"};
    for (const char* topic : kTopics) {
      // Observers are told before Shutdown runs, so the timer and the background thread have not
      // been stopped from here yet.
      rv = observers->NotifyObservers(nullptr, topic, nullptr);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    // A failed stop keeps the object started: nothing is reported as
    // stopped that may still run.
    if (NS_FAILED(Shutdown())) return NS_OK;
    mStarted = false;
    mLastStartResult = NS_OK;
    PrintBanner(kStopBanner);
  }
  rv = observers->NotifyObservers(nullptr, "ovelandi-unloaded", nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovStartup::OnQuitRequested(nsISupports* aSubject) {
  nsresult rv;
  // A null subject, or one without this interface, gives an error here, so the handler below gets
  // a valid flag object.
  nsCOMPtr<nsISupportsPRBool> cancelQuit = do_QueryInterface(aSubject, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return OnQuitApplicationRequested(cancelQuit);
}

NS_IMETHODIMP ovStartup::Init() {
  nsresult rv;
  nsCOMPtr<ovIBackgroundThreadPool> pool = do_GetService(OV_BACKGROUNDTHREADPOOL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> queue;
  // Low priority is tried first. An existing thread is accepted as it is, and any other failure
  // leads to one more try with normal priority; if that fails too, so does the start.
  rv = pool->CreateThread(OV_BACKGROUND_THREAD_NAME, kLowPriority, PR_TRUE, getter_AddRefs(queue));
  if (rv == NS_ERROR_ALREADY_INITIALIZED) {
    // Made before the start by an early user (the steps of a database
    // update run on it): the start goes on with that thread.
    rv = pool->GetEventQueue(OV_BACKGROUND_THREAD_NAME, getter_AddRefs(queue));
    NS_ENSURE_SUCCESS(rv, rv);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "The background thread runs already, with the priority it was made with");
    return NS_OK;
  }
  if (NS_FAILED(rv)) {
    rv = pool->CreateThread(OV_BACKGROUND_THREAD_NAME, kNormalPriority, PR_TRUE, getter_AddRefs(queue));
    NS_ENSURE_SUCCESS(rv, rv);
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "The background thread was created with normal priority");
  }
  return NS_OK;
}

NS_IMETHODIMP ovStartup::Shutdown() {
  nsresult rv;
  nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The timer is stopped before the pool. If it cannot be, the pool is left running and the
  // teardown handler keeps the object started.
  rv = timer->Stop();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBackgroundThreadPool> pool = do_GetService(OV_BACKGROUNDTHREADPOOL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = pool->Shutdown();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Leaves the cancel flag untouched, so this implementation does not hold up quitting.
NS_IMETHODIMP ovStartup::OnQuitApplicationRequested(nsISupportsPRBool*) { return NS_OK; }

NS_IMETHODIMP ovStartup::GetState(PRUint32* aState) {
  NS_ENSURE_ARG_POINTER(aState);
  // mStarted is tested first; a recorded failure counts only while not started, and a declined
  // start, which records nothing, shows as not started if no earlier one failed.
  if (mStarted)
    *aState = OV_STARTUP_STATE_STARTED;
  else if (NS_FAILED(mLastStartResult))
    *aState = OV_STARTUP_STATE_FAILED;
  else
    *aState = OV_STARTUP_STATE_NOT_STARTED;
  return NS_OK;
}
