// An asynchronous output stream that takes a whole unit into its buffer,
// hands it to the base stream in as few writes as that allows and calls
// back once everything has left
// (`@ovelandi/network/buffered-async-output-stream;1`). The count given to
// AsyncWait sizes the buffer the following writes may fill; between
// HoldWrites and ReleaseWrites writes only fill the buffer, so the pieces
// of one unit leave together. No lock: one owner serialises its calls.
#ifndef OV_INCLUDE_OVIBUFFEREDASYNCOUTPUTSTREAM_H_
#define OV_INCLUDE_OVIBUFFEREDASYNCOUTPUTSTREAM_H_

#include "nsIAsyncOutputStream.h"

#define OV_BUFFEREDASYNCOUTPUTSTREAM_CONTRACTID "@ovelandi/network/buffered-async-output-stream;1"
#define OV_IBUFFEREDASYNCOUTPUTSTREAM_IID \
  { 0x842a7c8e, 0xfb06, 0x4c1f, { 0xa7, 0x11, 0x05, 0x01, 0xb3, 0x07, 0xc8, 0xf7 } }

class ovIBufferedAsyncOutputStream : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBUFFEREDASYNCOUTPUTSTREAM_IID)
  // NS_ERROR_NOT_AVAILABLE without a base stream.
  NS_IMETHOD GetBaseStream(nsIAsyncOutputStream** aBaseStream) = 0;
  NS_IMETHOD SetBaseStream(nsIAsyncOutputStream* aBaseStream) = 0;
  NS_IMETHOD HoldWrites() = 0;
  // NS_ERROR_UNEXPECTED when not holding; flushes what was held.
  NS_IMETHOD ReleaseWrites() = 0;
};

#define OV_DECL_OVIBUFFEREDASYNCOUTPUTSTREAM                             \
  NS_IMETHOD GetBaseStream(nsIAsyncOutputStream** aBaseStream) override; \
  NS_IMETHOD SetBaseStream(nsIAsyncOutputStream* aBaseStream) override;  \
  NS_IMETHOD HoldWrites() override;                                      \
  NS_IMETHOD ReleaseWrites() override;

#endif  // OV_INCLUDE_OVIBUFFEREDASYNCOUTPUTSTREAM_H_
