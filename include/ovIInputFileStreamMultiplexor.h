// One input stream over an ordered list of parts, each a stream of a
// given length, `@ovelandi/file/input-file-stream-multiplexor;1`; also
// nsISeekableStream. Part k covers the logical bytes [S, S + length) where
// S sums the lengths before it; parts of length 0 cover nothing.
//
// AddStream(stream, length) appends a part (NS_ERROR_INVALID_ARG for a
// null stream, or when the total would pass 2^63 - 1). The stream must
// answer nsIInputStream and nsISeekableStream; that is checked when it is
// read (NS_ERROR_NO_INTERFACE). The multiplexor keeps a reference to it.
//
// Read moves across part borders, seeking each part first, so several
// multiplexors may take turns on the same parts. A part that gives fewer
// bytes than its length promises fails the read with NS_ERROR_UNEXPECTED
// (the position has moved over what it gave). At or past the total, Read
// gives 0 bytes. Seek refuses a negative target (NS_ERROR_INVALID_ARG) and
// one beyond the total (NS_ERROR_NOT_IMPLEMENTED), leaving the position;
// the total itself is allowed. Available, ReadSegments and SetEOF answer
// NS_ERROR_NOT_IMPLEMENTED; Close closes every part and returns the first
// failure. One thread at a time.
#ifndef OV_INCLUDE_OVIINPUTFILESTREAMMULTIPLEXOR_H_
#define OV_INCLUDE_OVIINPUTFILESTREAMMULTIPLEXOR_H_

#include "nsIInputStream.h"

#define OV_INPUTFILESTREAMMULTIPLEXOR_CONTRACTID "@ovelandi/file/input-file-stream-multiplexor;1"

#define OV_IINPUTFILESTREAMMULTIPLEXOR_IID \
  { 0xc5dc8a24, 0xfef4, 0x48b2, { 0xa5, 0xe5, 0x78, 0xa6, 0xb7, 0xe4, 0x8b, 0x3c } }

class ovIInputFileStreamMultiplexor : public nsIInputStream {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IINPUTFILESTREAMMULTIPLEXOR_IID)

  NS_IMETHOD AddStream(nsISupports* aStream, PRUint64 aLength) = 0;
};

#define OV_DECL_OVIINPUTFILESTREAMMULTIPLEXOR \
  NS_IMETHOD AddStream(nsISupports* aStream, PRUint64 aLength) override;

#endif  // OV_INCLUDE_OVIINPUTFILESTREAMMULTIPLEXOR_H_
