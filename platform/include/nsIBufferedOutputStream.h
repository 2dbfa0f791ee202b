// Collects writes into blocks of a fixed size before they reach another
// output stream, component "@mozilla.org/network/buffered-output-stream;1".
// Init(sink, size) (size 0 is 4096). A full buffer is written to the sink
// before more is taken; Flush writes the buffer and flushes the sink;
// Close flushes, then closes the sink (its result wins over a flush
// failure only when the flush succeeded). When the sink is seekable so is
// this stream: Seek, Tell and SetEOF write the buffer out first. A sink
// that takes only part of the buffer keeps the rest buffered; a sink that
// takes nothing fails the write with its error. Before Init:
// NS_ERROR_NOT_INITIALIZED.
#ifndef OV_PLATFORM_NSIBUFFEREDOUTPUTSTREAM_H_
#define OV_PLATFORM_NSIBUFFEREDOUTPUTSTREAM_H_

#include "nsIOutputStream.h"

#define NS_IBUFFEREDOUTPUTSTREAM_IID \
  { 0x9334e9e5, 0xc07f, 0x48dd, { 0xaf, 0xd6, 0x89, 0x89, 0x13, 0xa3, 0x0b, 0x03 } }

#define NS_BUFFEREDOUTPUTSTREAM_CONTRACTID "@mozilla.org/network/buffered-output-stream;1"
#define NS_BUFFEREDOUTPUTSTREAM_CID \
  { 0x30be2b32, 0x3a1b, 0x483d, { 0x97, 0xba, 0xf1, 0x20, 0x54, 0xfc, 0x29, 0x57 } }

class nsIBufferedOutputStream : public nsIOutputStream {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IBUFFEREDOUTPUTSTREAM_IID)

  NS_IMETHOD Init(nsIOutputStream* aSinkStream, PRUint32 aBufferSize) = 0;
};

#define NS_DECL_NSIBUFFEREDOUTPUTSTREAM \
  NS_IMETHOD Init(nsIOutputStream* aSinkStream, PRUint32 aBufferSize) override;

nsresult NS_NewBufferedOutputStream(nsIOutputStream** aResult, nsIOutputStream* aSink,
                                    PRUint32 aBufferSize);

#endif  // OV_PLATFORM_NSIBUFFEREDOUTPUTSTREAM_H_
