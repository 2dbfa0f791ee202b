// An asynchronous input stream that calls back only when a requested
// number of bytes is buffered, so that one Read returns a whole unit
// (`@ovelandi/network/buffered-async-input-stream;1`). It never reads more
// than was requested. No lock: one owner serialises its calls and has at
// most one wait pending; callbacks come on the wait's target, or on the
// base stream's signalling thread without one. A wait without a target
// asked from inside its own callback is served once that callback returns,
// on the same thread: the bytes are read at once and only a base stream
// that has none yet is polled.
#ifndef OV_INCLUDE_OVIBUFFEREDASYNCINPUTSTREAM_H_
#define OV_INCLUDE_OVIBUFFEREDASYNCINPUTSTREAM_H_

#include "nsIAsyncInputStream.h"

#define OV_BUFFEREDASYNCINPUTSTREAM_CONTRACTID "@ovelandi/network/buffered-async-input-stream;1"
#define OV_IBUFFEREDASYNCINPUTSTREAM_IID \
  { 0x3f82daa2, 0x82cd, 0x47bf, { 0x85, 0x4a, 0x6b, 0xb6, 0x0e, 0x21, 0xfa, 0xc1 } }

class ovIBufferedAsyncInputStream : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBUFFEREDASYNCINPUTSTREAM_IID)
  // NS_ERROR_NOT_INITIALIZED without a base stream.
  NS_IMETHOD GetBaseStream(nsIAsyncInputStream** aBaseStream) = 0;
  NS_IMETHOD SetBaseStream(nsIAsyncInputStream* aBaseStream) = 0;
};

#define OV_DECL_OVIBUFFEREDASYNCINPUTSTREAM                             \
  NS_IMETHOD GetBaseStream(nsIAsyncInputStream** aBaseStream) override; \
  NS_IMETHOD SetBaseStream(nsIAsyncInputStream* aBaseStream) override;

#endif  // OV_INCLUDE_OVIBUFFEREDASYNCINPUTSTREAM_H_
