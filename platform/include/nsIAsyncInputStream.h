// An input stream that can tell when it becomes readable.
//
// AsyncWait(callback, flags, requestedCount, target) arms one notification:
// OnInputStreamReady is called once, when the stream has data (or at least
// requestedCount bytes, when it can tell) or is closed; with
// WAIT_CLOSURE_ONLY only when it is closed. With a target the call is an
// event handled on the target's thread; without one it is made on the
// thread that makes the stream ready (at once, inside AsyncWait, when it is
// ready already). A new AsyncWait replaces the armed one; a null callback
// cancels it. The callback is released after it has been called.
//
// CloseWithStatus closes the stream with a reason that the other side of
// the stream (a pipe's writer) sees; NS_OK means NS_BASE_STREAM_CLOSED.
#ifndef OV_PLATFORM_NSIASYNCINPUTSTREAM_H_
#define OV_PLATFORM_NSIASYNCINPUTSTREAM_H_

#include "nsIInputStream.h"
#include "nsIInputStreamCallback.h"

class nsIEventTarget;

#define NS_IASYNCINPUTSTREAM_IID \
  { 0x1629324d, 0x3d01, 0x49ed, { 0x8b, 0xc2, 0x1a, 0x46, 0x22, 0x77, 0x28, 0x02 } }

class nsIAsyncInputStream : public nsIInputStream {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IASYNCINPUTSTREAM_IID)

  enum : PRUint32 { WAIT_CLOSURE_ONLY = 1 };

  NS_IMETHOD CloseWithStatus(nsresult aStatus) = 0;
  NS_IMETHOD AsyncWait(nsIInputStreamCallback* aCallback, PRUint32 aFlags,
                       PRUint32 aRequestedCount, nsIEventTarget* aEventTarget) = 0;
};

#define NS_DECL_NSIASYNCINPUTSTREAM                                                     \
  NS_IMETHOD CloseWithStatus(nsresult aStatus) override;                                \
  NS_IMETHOD AsyncWait(nsIInputStreamCallback* aCallback, PRUint32 aFlags,              \
                       PRUint32 aRequestedCount, nsIEventTarget* aEventTarget) override;

#endif  // OV_PLATFORM_NSIASYNCINPUTSTREAM_H_
