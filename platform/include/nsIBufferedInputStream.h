// Reads another input stream in blocks of a fixed size, component
// "@mozilla.org/network/buffered-input-stream;1". Init(source, size) (size
// 0 is 4096). Read and ReadSegments serve from the buffer and refill it
// with one read of the source when it is empty; Available is the buffered
// bytes plus the source's. When the source is seekable so is this stream:
// Seek drops the buffer and seeks the source, Tell accounts for what is
// buffered. Close closes the source. Before Init: NS_ERROR_NOT_INITIALIZED.
#ifndef OV_PLATFORM_NSIBUFFEREDINPUTSTREAM_H_
#define OV_PLATFORM_NSIBUFFEREDINPUTSTREAM_H_

#include "nsIInputStream.h"

#define NS_IBUFFEREDINPUTSTREAM_IID \
  { 0x108b6969, 0x676c, 0x4baf, { 0xbd, 0x05, 0xd7, 0x0e, 0x84, 0x56, 0x99, 0xe3 } }

#define NS_BUFFEREDINPUTSTREAM_CONTRACTID "@mozilla.org/network/buffered-input-stream;1"
#define NS_BUFFEREDINPUTSTREAM_CID \
  { 0x160f3ded, 0xc23d, 0x4985, { 0x98, 0x75, 0x2d, 0x65, 0x00, 0xdf, 0x83, 0x59 } }

class nsIBufferedInputStream : public nsIInputStream {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IBUFFEREDINPUTSTREAM_IID)

  NS_IMETHOD Init(nsIInputStream* aFillFromStream, PRUint32 aBufferSize) = 0;
};

#define NS_DECL_NSIBUFFEREDINPUTSTREAM \
  NS_IMETHOD Init(nsIInputStream* aFillFromStream, PRUint32 aBufferSize) override;

nsresult NS_NewBufferedInputStream(nsIInputStream** aResult, nsIInputStream* aSource,
                                   PRUint32 aBufferSize);

#endif  // OV_PLATFORM_NSIBUFFEREDINPUTSTREAM_H_
