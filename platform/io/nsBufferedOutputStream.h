// The buffered output stream: writes gathered into one block before they
// reach the sink.
#ifndef OV_PLATFORM_IO_NSBUFFEREDOUTPUTSTREAM_H_
#define OV_PLATFORM_IO_NSBUFFEREDOUTPUTSTREAM_H_

#include <vector>

#include "nsCOMPtr.h"
#include "nsIBufferedOutputStream.h"
#include "nsISeekableStream.h"

class nsBufferedOutputStream final : public nsIBufferedOutputStream, public nsISeekableStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOUTPUTSTREAM
  NS_DECL_NSIBUFFEREDOUTPUTSTREAM
  NS_DECL_NSISEEKABLESTREAM

  nsBufferedOutputStream() = default;

 private:
  ~nsBufferedOutputStream() { Close(); }
  // Writes the buffer to the sink; what the sink does not take stays at the
  // front of the buffer.
  nsresult WriteBuffer();
  nsresult NoSink() const { return mClosed ? NS_BASE_STREAM_CLOSED : NS_ERROR_NOT_INITIALIZED; }

  nsCOMPtr<nsIOutputStream> mSink;
  std::vector<char> mBuffer;
  PRUint32 mFill = 0;
  bool mClosed = false;
};

#endif  // OV_PLATFORM_IO_NSBUFFEREDOUTPUTSTREAM_H_
