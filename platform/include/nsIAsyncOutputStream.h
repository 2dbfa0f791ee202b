// An output stream that can tell when it becomes writable.
//
// AsyncWait(callback, flags, requestedCount, target) arms one notification:
// OnOutputStreamReady is called once, when the stream can take bytes (or at
// least requestedCount bytes, when it can tell) or is closed; with
// WAIT_CLOSURE_ONLY only when it is closed. Delivery, replacement and
// cancelling are as for nsIAsyncInputStream.
//
// CloseWithStatus closes the stream with a reason that the reader sees
// once it has read what was written before; NS_OK is a normal end
// (NS_BASE_STREAM_CLOSED), which readers see as the end of the stream.
#ifndef OV_PLATFORM_NSIASYNCOUTPUTSTREAM_H_
#define OV_PLATFORM_NSIASYNCOUTPUTSTREAM_H_

#include "nsIOutputStream.h"
#include "nsIOutputStreamCallback.h"

class nsIEventTarget;

#define NS_IASYNCOUTPUTSTREAM_IID \
  { 0xbdc70377, 0xa4b1, 0x4593, { 0x89, 0xb3, 0x04, 0x27, 0x5f, 0xf8, 0xa1, 0x87 } }

class nsIAsyncOutputStream : public nsIOutputStream {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IASYNCOUTPUTSTREAM_IID)

  enum : PRUint32 { WAIT_CLOSURE_ONLY = 1 };

  NS_IMETHOD CloseWithStatus(nsresult aStatus) = 0;
  NS_IMETHOD AsyncWait(nsIOutputStreamCallback* aCallback, PRUint32 aFlags,
                       PRUint32 aRequestedCount, nsIEventTarget* aEventTarget) = 0;
};

#define NS_DECL_NSIASYNCOUTPUTSTREAM                                                    \
  NS_IMETHOD CloseWithStatus(nsresult aStatus) override;                                \
  NS_IMETHOD AsyncWait(nsIOutputStreamCallback* aCallback, PRUint32 aFlags,             \
                       PRUint32 aRequestedCount, nsIEventTarget* aEventTarget) override;

#endif  // OV_PLATFORM_NSIASYNCOUTPUTSTREAM_H_
