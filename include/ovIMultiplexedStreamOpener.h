// A stream opener over several files seen as one run of bytes, in the
// order added, `@ovelandi/file/mux-stream-opener;1` (see
// ovIFileStreamOpener.h). AddPart(input, output, length) appends a file
// by its two streams and its length (NS_ERROR_NULL_POINTER for a null
// stream). Each Open* makes a fresh multiplexor
// (ovIInputFileStreamMultiplexor.h, ovIOutputFileStreamMultiplexor.h) over
// the parts added so far, with its own position over the same part
// streams: users that share them across multiplexors serialise their
// transfers with the opener's lock, which the opener itself never takes.
// GetLockWrapper without a wrapper answers NS_ERROR_NOT_AVAILABLE without
// logging. Any thread may call.
#ifndef OV_INCLUDE_OVIMULTIPLEXEDSTREAMOPENER_H_
#define OV_INCLUDE_OVIMULTIPLEXEDSTREAMOPENER_H_

#include "ovIFileStreamOpener.h"

#define OV_IMULTIPLEXEDSTREAMOPENER_IID \
  { 0xcd11b612, 0xc05e, 0x42f8, { 0x9f, 0xd2, 0xf8, 0x94, 0xde, 0xc8, 0xdf, 0xa8 } }

class ovIMultiplexedStreamOpener : public ovIFileStreamOpener {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IMULTIPLEXEDSTREAMOPENER_IID)

  NS_IMETHOD AddPart(nsIInputStream* aInput, nsIOutputStream* aOutput, PRUint64 aLength) = 0;
};

#define OV_DECL_OVIMULTIPLEXEDSTREAMOPENER \
  NS_IMETHOD AddPart(nsIInputStream* aInput, nsIOutputStream* aOutput, PRUint64 aLength) override;

#endif  // OV_INCLUDE_OVIMULTIPLEXEDSTREAMOPENER_H_
