// Stream readiness delivered on a target's thread.
//
// NS_NewInputStreamReadyEvent(result, callback, target) makes a callback
// that, whenever a stream calls it (on any thread), posts one event to
// the target whose handler calls `callback` with the same stream. The
// output form is the same for nsIOutputStreamCallback. When the target
// refuses the event the notification is dropped (and logged): calling back
// on another thread than the one asked for would be worse.
#ifndef OV_PLATFORM_NSSTREAMREADYEVENTS_H_
#define OV_PLATFORM_NSSTREAMREADYEVENTS_H_

#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsIEventTarget.h"

nsresult NS_NewInputStreamReadyEvent(nsIInputStreamCallback** aResult, nsIInputStreamCallback* aCallback,
                                     nsIEventTarget* aTarget);
nsresult NS_NewOutputStreamReadyEvent(nsIOutputStreamCallback** aResult, nsIOutputStreamCallback* aCallback,
                                      nsIEventTarget* aTarget);

#endif  // OV_PLATFORM_NSSTREAMREADYEVENTS_H_
