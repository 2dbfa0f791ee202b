// The file input stream over an NSPR descriptor.
#ifndef OV_PLATFORM_IO_NSFILEINPUTSTREAM_H_
#define OV_PLATFORM_IO_NSFILEINPUTSTREAM_H_

#include <memory>

#include "nsFileStreamBase.h"
#include "nsIFileInputStream.h"
#include "nsILineInputStream.h"
#include "nsReadLine.h"

// The base is inherited privately, so its descriptor and helpers stay out of the public interface.
class nsFileInputStream final : public nsIFileInputStream,
                                public nsISeekableStream,
                                public nsILineInputStream,
                                private nsFileStreamBase {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM
  NS_DECL_NSIFILEINPUTSTREAM
  NS_DECL_NSISEEKABLESTREAM
  NS_DECL_NSILINEINPUTSTREAM

  nsFileInputStream() = default;

 private:
  // Releasing the last reference also applies DELETE_ON_CLOSE.
  ~nsFileInputStream() { Close(); }

  // Holds the flags given to Init; Close clears DELETE_ON_CLOSE after acting on it.
  PRInt32 mBehavior = 0;
  bool mClosedAtEOF = false;  // CLOSE_ON_EOF closed it: reads give the end
  // Created by the first ReadLine and dropped by Seek.
  std::unique_ptr<nsLineBuffer> mLineBuffer;
};

#endif  // OV_PLATFORM_IO_NSFILEINPUTSTREAM_H_
