/*
 * Keeps the process's main thread in one atomic pointer; until it is set, no thread counts as
 * main.
 */
#include "nsThreadUtils.h"

#include <atomic>

namespace {
std::atomic<PRThread*> gMainThread{nullptr};
}

void NS_SetMainThread(PRThread* aThread) { gMainThread.store(aThread, std::memory_order_release); }

PRThread* NS_GetMainThread() { return gMainThread.load(std::memory_order_acquire); }

bool NS_IsMainThread() {
  PRThread* main = NS_GetMainThread();
  return main && main == PR_GetCurrentThread();
}
