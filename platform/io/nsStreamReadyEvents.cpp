/*
 * Wraps a stream callback so that its readiness notice travels through an event target instead of
 * coming straight from the stream. The stream calls the proxy, PostReady packs the real callback
 * and the stream into an event, and Handle makes the real call when the target runs that event.
 * The input and output sides differ only in their interfaces. A notice that cannot be posted is
 * dropped with a warning, and the proxy still returns NS_OK.
 */
#include "nsStreamReadyEvents.h"

#include <new>

#include "nsCOMPtr.h"
#include "nsDebug.h"
#include "nsISupportsImpl.h"
#include "plevent.h"

#define OV_LOG_MODULE "platform"

namespace {

template <class Callback, class Stream>
struct ReadyEvent {
  // Must stay the first member, as Handle and Destroy cast the PLEvent pointer back to the whole
  // struct.
  PLEvent mEvent;
  nsCOMPtr<Callback> mCallback;
  nsCOMPtr<Stream> mStream;

  static void* Handle(PLEvent* aEvent);
  // Deleting the event also releases its references to the callback and the stream.
  static void Destroy(PLEvent* aEvent) { delete reinterpret_cast<ReadyEvent*>(aEvent); }
};

// The two callback interfaces name their method differently, so each pair has its own Handle. Both
// specializations must stand before PostReady, which would otherwise instantiate the template
// first.
template <>
void* ReadyEvent<nsIInputStreamCallback, nsIAsyncInputStream>::Handle(PLEvent* aEvent) {
  auto* self = reinterpret_cast<ReadyEvent*>(aEvent);
  self->mCallback->OnInputStreamReady(self->mStream);
  return nullptr;
}

template <>
void* ReadyEvent<nsIOutputStreamCallback, nsIAsyncOutputStream>::Handle(PLEvent* aEvent) {
  auto* self = reinterpret_cast<ReadyEvent*>(aEvent);
  self->mCallback->OnOutputStreamReady(self->mStream);
  return nullptr;
}

template <class Callback, class Stream>
void PostReady(nsIEventTarget* aTarget, Callback* aCallback, Stream* aStream) {
  auto* ev = new (std::nothrow) ReadyEvent<Callback, Stream>;
  if (!ev) {
    NS_WARNING("no memory for a stream readiness event; the notification is dropped");
    return;
  }
  // The event takes its own references, so the callback and the stream stay alive until it is
  // destroyed, even if the proxy goes away first.
  ev->mCallback = aCallback;
  ev->mStream = aStream;
  PL_InitEvent(&ev->mEvent, aStream, ReadyEvent<Callback, Stream>::Handle, ReadyEvent<Callback, Stream>::Destroy);
  if (NS_FAILED(aTarget->PostEvent(&ev->mEvent))) {
    NS_WARNING("the readiness target refused the event; the notification is dropped");
    // The target did not take the event, so it is destroyed here; otherwise it would leak along
    // with both references.
    PL_DestroyEvent(&ev->mEvent);
  }
}

class InputReadyProxy final : public nsIInputStreamCallback {
 public:
  NS_DECL_ISUPPORTS
  InputReadyProxy(nsIInputStreamCallback* aCallback, nsIEventTarget* aTarget)
      : mCallback(aCallback), mTarget(aTarget) {}
  NS_IMETHOD OnInputStreamReady(nsIAsyncInputStream* aStream) override {
    // Each notice gets a new event, so one proxy can be called repeatedly.
    PostReady(mTarget.get(), mCallback.get(), aStream);
    return NS_OK;
  }

 private:
  ~InputReadyProxy() = default;
  nsCOMPtr<nsIInputStreamCallback> mCallback;
  nsCOMPtr<nsIEventTarget> mTarget;
};
NS_IMPL_ISUPPORTS(InputReadyProxy, nsIInputStreamCallback)

class OutputReadyProxy final : public nsIOutputStreamCallback {
 public:
  NS_DECL_ISUPPORTS
  OutputReadyProxy(nsIOutputStreamCallback* aCallback, nsIEventTarget* aTarget)
      : mCallback(aCallback), mTarget(aTarget) {}
  NS_IMETHOD OnOutputStreamReady(nsIAsyncOutputStream* aStream) override {
    PostReady(mTarget.get(), mCallback.get(), aStream);
    return NS_OK;
  }

 private:
  ~OutputReadyProxy() = default;
  nsCOMPtr<nsIOutputStreamCallback> mCallback;
  nsCOMPtr<nsIEventTarget> mTarget;
};
NS_IMPL_ISUPPORTS(OutputReadyProxy, nsIOutputStreamCallback)

}  // namespace

nsresult NS_NewInputStreamReadyEvent(nsIInputStreamCallback** aResult, nsIInputStreamCallback* aCallback,
                                     nsIEventTarget* aTarget) {
  // Null pointers are stopped here because PostReady and Handle call through the target and the
  // callback without checking them.
  NS_ENSURE_TRUE(aResult && aCallback && aTarget, NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsIInputStreamCallback> proxy = new (std::nothrow) InputReadyProxy(aCallback, aTarget);
  NS_ENSURE_TRUE(proxy, NS_ERROR_OUT_OF_MEMORY);
  *aResult = proxy.forget().take();
  return NS_OK;
}

nsresult NS_NewOutputStreamReadyEvent(nsIOutputStreamCallback** aResult, nsIOutputStreamCallback* aCallback,
                                      nsIEventTarget* aTarget) {
  NS_ENSURE_TRUE(aResult && aCallback && aTarget, NS_ERROR_INVALID_ARG);
  // The proxy holds the callback and the target for as long as it lives; the caller owns the
  // reference returned in aResult.
  nsCOMPtr<nsIOutputStreamCallback> proxy = new (std::nothrow) OutputReadyProxy(aCallback, aTarget);
  NS_ENSURE_TRUE(proxy, NS_ERROR_OUT_OF_MEMORY);
  *aResult = proxy.forget().take();
  return NS_OK;
}
