/*
 * Wraps a function in a heap-allocated PLEvent that the target's thread runs and then deletes.
 */
#include "network/core/src/ovPostedFunction.h"

#include <new>

#include "nsDebug.h"
#include "plevent.h"

#define OV_LOG_MODULE "networkcontext"

namespace {

struct FunctionEvent {
  // Must stay the first member: Handle and Destroy cast the PLEvent pointer back to the whole
  // struct.
  PLEvent mEvent;
  std::function<void()> mWork;
  static void* Handle(PLEvent* aEvent) {
    reinterpret_cast<FunctionEvent*>(aEvent)->mWork();
    return nullptr;
  }
  static void Destroy(PLEvent* aEvent) { delete reinterpret_cast<FunctionEvent*>(aEvent); }
};

}  // namespace

nsresult OV_PostFunction(nsIEventTarget* aTarget, std::function<void()> aWork) {
  NS_ENSURE_TRUE(aTarget, NS_ERROR_INVALID_ARG);
  auto* event = new (std::nothrow) FunctionEvent;
  NS_ENSURE_TRUE(event, NS_ERROR_OUT_OF_MEMORY);
  event->mWork = std::move(aWork);
  PL_InitEvent(&event->mEvent, event, &FunctionEvent::Handle, &FunctionEvent::Destroy);
  nsresult rv = aTarget->PostEvent(&event->mEvent);
  // An event that was not queued is still owned here; this frees it through Destroy.
  if (NS_FAILED(rv)) PL_DestroyEvent(&event->mEvent);
  return rv;
}
