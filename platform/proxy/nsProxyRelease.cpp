/*
 * Gives up one reference to an object on the thread of an event target, by posting an event whose
 * destruction, not its handling, does the release.
 */
#include "nsProxyRelease.h"

namespace {

struct ReleaseEvent {
  // Must stay the first member: Destroy casts the PLEvent pointer straight back to the whole
  // ReleaseEvent.
  PLEvent mEvent;
  nsISupports* mDoomed;

  static void* Handle(PLEvent*) { return nullptr; }
  // Also runs when the event is dropped unhandled: the reference goes either way.
  static void Destroy(PLEvent* aEvent) {
    ReleaseEvent* self = reinterpret_cast<ReleaseEvent*>(aEvent);
    self->mDoomed->Release();
    delete self;
  }
};

}  // namespace

nsresult NS_ProxyRelease(nsIEventTarget* aTarget, nsISupports* aDoomed, PRBool aAlwaysProxy) {
  if (!aDoomed) return NS_OK;
  if (!aTarget) {
    aDoomed->Release();
    return NS_OK;
  }
  if (!aAlwaysProxy) {
    PRBool onTarget = PR_FALSE;
    nsresult rv = aTarget->IsOnCurrentThread(&onTarget);
    if (NS_FAILED(rv) || onTarget) {
      aDoomed->Release();
      return rv;
    }
  }
  ReleaseEvent* event = new ReleaseEvent;
  event->mDoomed = aDoomed;
  PL_InitEvent(&event->mEvent, event, &ReleaseEvent::Handle, &ReleaseEvent::Destroy);
  nsresult rv = aTarget->PostEvent(&event->mEvent);
  // The unposted event still owns the reference; destroying it releases mDoomed on the calling
  // thread.
  if (NS_FAILED(rv)) PL_DestroyEvent(&event->mEvent);
  return rv;
}
