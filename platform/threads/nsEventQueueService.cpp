/*
 * Creates, finds and destroys the event queue of a thread. CreateQueue records a new queue twice,
 * in the thread's own slot and in a process-wide table, and ForgetQueue takes it out of both
 * before shutting it down. The public methods turn the special thread and queue constants into a
 * thread, then QueueOfThread answers from the slot for the calling thread, without a lock, and
 * from the table for others. Each queue handed out carries a reference for the caller, so it may
 * outlive its registration.
 */
#include "nsEventQueueService.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "nsIGenericFactory.h"
#include "nsPlatformComponents.h"
#include "nsThreadUtils.h"

#define OV_LOG_MODULE "threads"

namespace {

// Never destroyed: threads may still drop their queues while the process
// exits.
struct QueueTable {
  std::mutex mutex;
  std::unordered_map<PRThread*, nsRefPtr<nsEventQueue>> queues;
};
QueueTable& Table() {
  static QueueTable* table = new QueueTable();
  return *table;
}

// Pointer values this low are never objects: constants of some caller
// (the process runner's 10, say) that reached us by mistake.
bool IsBogusPointer(const void* aPtr) { return reinterpret_cast<uintptr_t>(aPtr) < 0x1000; }

void ForgetQueue(nsRefPtr<nsEventQueue>& aQueue) {
  // Empties the caller's slot first, so destroy functions that Shutdown runs find this thread
  // without a queue.
  nsRefPtr<nsEventQueue> queue = std::move(aQueue);
  // Outlives the lock, so the table's reference is dropped with the mutex free.
  nsRefPtr<nsEventQueue> tableRef;
  {
    QueueTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.queues.find(queue->Owner());
    // The entry may by now belong to a newer thread with the same PRThread address; that one must
    // stay.
    if (it != table.queues.end() && it->second.get() == queue.get()) {
      tableRef = std::move(it->second);
      table.queues.erase(it);
    }
  }
  // Runs after unlocking, because event destroy functions may look up queues and need the same
  // mutex.
  queue->Shutdown();
}

// The calling thread's queue. A thread that ends with its queue still
// made has it destroyed here, as the thread exits.
struct ThreadSlot {
  nsRefPtr<nsEventQueue> queue;
  ~ThreadSlot() {
    if (queue) ForgetQueue(queue);
  }
};
thread_local ThreadSlot tSlot;

nsresult CreateQueue(bool aNative) {
  // A second call keeps the existing queue, whichever kind it asks for.
  if (tSlot.queue) return NS_OK;
  PRThread* self = PR_GetCurrentThread();
  nsRefPtr<nsEventQueue> queue = new nsEventQueue(self, aNative);
  {
    QueueTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    // An entry left under this PRThread belongs to a thread that ended
    // (NSPR reuses the memory); ours replaces it.
    table.queues[self] = queue;
  }
  tSlot.queue = queue;
  return NS_OK;
}

nsresult QueueOfThread(PRThread* aThread, nsIEventQueue** aResult) {
  *aResult = nullptr;
  if (aThread == NS_CURRENT_THREAD || aThread == PR_GetCurrentThread()) {
    NS_ENSURE_TRUE(tSlot.queue, NS_ERROR_NOT_AVAILABLE);
    NS_ADDREF(*aResult = tSlot.queue);
    return NS_OK;
  }
  QueueTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.queues.find(aThread);
  NS_ENSURE_TRUE(it != table.queues.end(), NS_ERROR_NOT_AVAILABLE);
  // The reference is taken under the lock, before another thread can drop the table's.
  NS_ADDREF(*aResult = it->second);
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(nsEventQueueService, nsIEventQueueService)

already_AddRefed<nsEventQueue> nsEventQueueService::CurrentThreadQueue() {
  nsRefPtr<nsEventQueue> queue = tSlot.queue;
  return queue.forget();
}

NS_IMETHODIMP nsEventQueueService::CreateThreadEventQueue() { return CreateQueue(true); }

NS_IMETHODIMP nsEventQueueService::CreateMonitoredThreadEventQueue() { return CreateQueue(false); }

NS_IMETHODIMP nsEventQueueService::DestroyThreadEventQueue() {
  NS_ENSURE_TRUE(tSlot.queue, NS_ERROR_NOT_AVAILABLE);
  ForgetQueue(tSlot.queue);
  return NS_OK;
}

NS_IMETHODIMP nsEventQueueService::GetThreadEventQueue(PRThread* aThread, nsIEventQueue** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (aThread == NS_UI_THREAD) {
    aThread = NS_GetMainThread();
    // Null until NS_SetMainThread has been called.
    NS_ENSURE_TRUE(aThread, NS_ERROR_NOT_AVAILABLE);
  } else if (aThread != NS_CURRENT_THREAD) {
    NS_ENSURE_FALSE(IsBogusPointer(aThread), NS_ERROR_INVALID_ARG);
  }
  return QueueOfThread(aThread, aResult);
}

NS_IMETHODIMP nsEventQueueService::ResolveEventQueue(nsIEventQueue* aQueueOrConstant,
                                                     nsIEventQueue** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  if (aQueueOrConstant == NS_CURRENT_EVENTQ) return GetThreadEventQueue(NS_CURRENT_THREAD, aResult);
  if (aQueueOrConstant == NS_UI_THREAD_EVENTQ) return GetThreadEventQueue(NS_UI_THREAD, aResult);
  NS_ENSURE_FALSE(IsBogusPointer(aQueueOrConstant), NS_ERROR_INVALID_ARG);
  // A real queue gets a reference too, so callers release the result the same way in all cases.
  NS_ADDREF(*aResult = aQueueOrConstant);
  return NS_OK;
}

NS_IMETHODIMP nsEventQueueService::GetSpecialEventQueue(PRInt32 aQueue, nsIEventQueue** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  switch (aQueue) {
    case CURRENT_THREAD_EVENT_QUEUE:
      return GetThreadEventQueue(NS_CURRENT_THREAD, aResult);
    case UI_THREAD_EVENT_QUEUE:
      return GetThreadEventQueue(NS_UI_THREAD, aResult);
    default:
      NS_LOG_FAILED_CHECK("unknown special event queue %d", int(aQueue));
      return NS_ERROR_ILLEGAL_VALUE;
  }
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsEventQueueService)
NS_PLATFORM_COMPONENT(EventQueueService, "Event Queue Service", NS_EVENTQUEUESERVICE_CID,
                      NS_EVENTQUEUESERVICE_CONTRACTID, nsEventQueueServiceConstructor);
