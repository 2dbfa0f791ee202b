#include "core/src/ovFileLoaderService.h"

#include <new>

#include "core/src/ovFileLoader.h"
#include "nsCOMPtr.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "ovLog.h"
#include "plevent.h"

#define OV_LOG_MODULE "mail"

namespace {

// Holds the loader until the target thread has started it (or the queue
// dropped the event unhandled).
struct StartEvent {
  PLEvent event;
  nsRefPtr<ovFileLoader> loader;
};

void* HandleStartEvent(PLEvent* aEvent) {
  reinterpret_cast<StartEvent*>(aEvent)->loader->Start();
  return nullptr;
}

void DestroyStartEvent(PLEvent* aEvent) { delete reinterpret_cast<StartEvent*>(aEvent); }

}  // namespace

NS_IMPL_ISUPPORTS(ovFileLoaderService, ovIFileLoaderService)

NS_IMETHODIMP ovFileLoaderService::Load(const nsACString& aURI, nsIStreamLoaderObserver* aObserver,
                                        nsIEventQueue* aTargetEventQueue, ovIFileLoader** _retval) {
  // The current-thread constant is null: a queue is missing only when it
  // cannot be resolved on this thread.
  nsCOMPtr<nsIEventQueue> targetEventQueue;
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  if (queues) queues->ResolveEventQueue(aTargetEventQueue, getter_AddRefs(targetEventQueue));
  NS_ENSURE_TRUE(targetEventQueue, NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE(_retval, NS_ERROR_NULL_POINTER);
  *_retval = nullptr;

  nsRefPtr<ovFileLoader> loader = new (std::nothrow) ovFileLoader();
  NS_ENSURE_TRUE(loader, NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = loader->Setup(aURI, aObserver);
  NS_ENSURE_SUCCESS(rv, rv);

  StartEvent* loaderEvent = new (std::nothrow) StartEvent();
  NS_ENSURE_TRUE(loaderEvent, NS_ERROR_OUT_OF_MEMORY);
  loaderEvent->loader = loader;
  PL_InitEvent(&loaderEvent->event, loader.get(), &HandleStartEvent, &DestroyStartEvent);
  rv = targetEventQueue->PostEvent(&loaderEvent->event);
  if (NS_FAILED(rv)) PL_DestroyEvent(&loaderEvent->event);
  NS_ENSURE_SUCCESS(rv, rv);

  *_retval = loader.forget().take();
  return NS_OK;
}
