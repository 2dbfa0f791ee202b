// One output stream over an ordered list of parts,
// `@ovelandi/file/output-file-stream-multiplexor;1`; also
// nsISeekableStream. The layout, AddStream, Write (as Read of
// ovIInputFileStreamMultiplexor.h: a short part write fails with
// NS_ERROR_UNEXPECTED; at the total nothing is written) and Close are
// those of the input multiplexor; the part streams must answer
// nsIOutputStream and nsISeekableStream. Seek beyond the total, or to a
// negative target, answers NS_ERROR_INVALID_ARG and leaves the position.
// Flush flushes every part even after a failure; when any failed (a part
// that is no output stream counts as NS_ERROR_NOT_INITIALIZED) the answer
// is the bitwise OR of all the parts' codes. WriteFrom, WriteSegments and
// SetEOF answer NS_ERROR_NOT_IMPLEMENTED. One thread at a time.
#ifndef OV_INCLUDE_OVIOUTPUTFILESTREAMMULTIPLEXOR_H_
#define OV_INCLUDE_OVIOUTPUTFILESTREAMMULTIPLEXOR_H_

#include "nsIOutputStream.h"

#define OV_OUTPUTFILESTREAMMULTIPLEXOR_CONTRACTID "@ovelandi/file/output-file-stream-multiplexor;1"

#define OV_IOUTPUTFILESTREAMMULTIPLEXOR_IID \
  { 0x1fa3195d, 0x0a94, 0x44e2, { 0x9b, 0x33, 0xa3, 0xb3, 0xe8, 0x23, 0x09, 0x98 } }

class ovIOutputFileStreamMultiplexor : public nsIOutputStream {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IOUTPUTFILESTREAMMULTIPLEXOR_IID)

  NS_IMETHOD AddStream(nsISupports* aStream, PRUint64 aLength) = 0;
};

#define OV_DECL_OVIOUTPUTFILESTREAMMULTIPLEXOR \
  NS_IMETHOD AddStream(nsISupports* aStream, PRUint64 aLength) override;

#endif  // OV_INCLUDE_OVIOUTPUTFILESTREAMMULTIPLEXOR_H_
