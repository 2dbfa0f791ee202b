// Control of a staged process (see ovIBackgroundProcessRunner). Users
// usually implement it themselves by forwarding to their runner. Every
// operation may be called from any thread.
#ifndef OV_INCLUDE_OVIBACKGROUNDPROCESSCONTROL_H_
#define OV_INCLUDE_OVIBACKGROUNDPROCESSCONTROL_H_

#include "nsIEventQueue.h"
#include "nsISupports.h"
#include "ovIBackgroundProcessProgressSink.h"

#define OV_IBACKGROUNDPROCESSCONTROL_IID \
  { 0xd94ac0a0, 0xbb18, 0x46b8, { 0x84, 0x4e, 0x84, 0x15, 0x90, 0x64, 0xb0, 0xbd } }

// Start's queue value for the pool thread "ovelandi.background".
#define OV_BACKGROUND_THREAD_EVENTQ ((nsIEventQueue*)10)

class ovIBackgroundProcessControl : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBACKGROUNDPROCESSCONTROL_IID)

  // Ends the run at its next step with aResult as condition (at once when
  // paused). A cancelled runner cannot be started.
  NS_IMETHOD Cancel(nsresult aResult) = 0;
  // Steps already queued do nothing until Resume.
  NS_IMETHOD Pause() = 0;
  // Continues a paused run where it stopped; never starts a second chain of
  // steps. Returns the condition when it is a failure.
  NS_IMETHOD Resume() = 0;
  NS_IMETHOD AddProgressSink(ovIBackgroundProcessProgressSink* aSink) = 0;
  // NS_ERROR_UNEXPECTED when the sink is not there.
  NS_IMETHOD RemoveProgressSink(ovIBackgroundProcessProgressSink* aSink) = 0;
  // Posts the first step to aQueue: a real queue, NS_CURRENT_EVENTQ,
  // NS_UI_THREAD_EVENTQ or OV_BACKGROUND_THREAD_EVENTQ.
  NS_IMETHOD Start(nsIEventQueue* aQueue) = 0;
};

#define OV_DECL_OVIBACKGROUNDPROCESSCONTROL                                          \
  NS_IMETHOD Cancel(nsresult aResult) override;                                      \
  NS_IMETHOD Pause() override;                                                       \
  NS_IMETHOD Resume() override;                                                      \
  NS_IMETHOD AddProgressSink(ovIBackgroundProcessProgressSink* aSink) override;      \
  NS_IMETHOD RemoveProgressSink(ovIBackgroundProcessProgressSink* aSink) override;   \
  NS_IMETHOD Start(nsIEventQueue* aQueue) override;

// Defines the six operations of _class as calls on its member _to (a runner
// or another control); while _to is null each returns _unset.
#define OV_IMPL_OVIBACKGROUNDPROCESSCONTROL_FORWARD(_class, _to, _unset)                 \
  NS_IMETHODIMP _class::Cancel(nsresult aResult) {                                        \
    if (!(_to)) return _unset;                                                            \
    return (_to)->Cancel(aResult);                                                        \
  }                                                                                       \
  NS_IMETHODIMP _class::Pause() {                                                         \
    if (!(_to)) return _unset;                                                            \
    return (_to)->Pause();                                                                \
  }                                                                                       \
  NS_IMETHODIMP _class::Resume() {                                                        \
    if (!(_to)) return _unset;                                                            \
    return (_to)->Resume();                                                               \
  }                                                                                       \
  NS_IMETHODIMP _class::AddProgressSink(ovIBackgroundProcessProgressSink* aSink) {        \
    if (!(_to)) return _unset;                                                            \
    return (_to)->AddProgressSink(aSink);                                                 \
  }                                                                                       \
  NS_IMETHODIMP _class::RemoveProgressSink(ovIBackgroundProcessProgressSink* aSink) {     \
    if (!(_to)) return _unset;                                                            \
    return (_to)->RemoveProgressSink(aSink);                                              \
  }                                                                                       \
  NS_IMETHODIMP _class::Start(nsIEventQueue* aQueue) {                                    \
    if (!(_to)) return _unset;                                                            \
    return (_to)->Start(aQueue);                                                          \
  }

#endif  // OV_INCLUDE_OVIBACKGROUNDPROCESSCONTROL_H_
