// The buffered input stream: one block read ahead from its source.
#ifndef OV_PLATFORM_IO_NSBUFFEREDINPUTSTREAM_H_
#define OV_PLATFORM_IO_NSBUFFEREDINPUTSTREAM_H_

#include <vector>

#include "nsCOMPtr.h"
#include "nsIBufferedInputStream.h"
#include "nsISeekableStream.h"

class nsBufferedInputStream final : public nsIBufferedInputStream, public nsISeekableStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM
  NS_DECL_NSIBUFFEREDINPUTSTREAM
  NS_DECL_NSISEEKABLESTREAM

  nsBufferedInputStream() = default;

 private:
  ~nsBufferedInputStream() = default;
  // One read of the source into the emptied buffer.
  nsresult Fill();
  nsresult NoSource() const { return mClosed ? NS_BASE_STREAM_CLOSED : NS_ERROR_NOT_INITIALIZED; }

  nsCOMPtr<nsIInputStream> mSource;
  std::vector<char> mBuffer;
  PRUint32 mCursor = 0;
  PRUint32 mFill = 0;
  bool mClosed = false;
};

#endif  // OV_PLATFORM_IO_NSBUFFEREDINPUTSTREAM_H_
