// The file output stream over an NSPR descriptor.
#ifndef OV_PLATFORM_IO_NSFILEOUTPUTSTREAM_H_
#define OV_PLATFORM_IO_NSFILEOUTPUTSTREAM_H_

#include "nsFileStreamBase.h"
#include "nsIFileOutputStream.h"

// Private inheritance keeps the descriptor and its helpers out of the public interface.
class nsFileOutputStream final : public nsIFileOutputStream,
                                 public nsISeekableStream,
                                 private nsFileStreamBase {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOUTPUTSTREAM
  NS_DECL_NSIFILEOUTPUTSTREAM
  NS_DECL_NSISEEKABLESTREAM

  nsFileOutputStream() = default;

 private:
  // The status is dropped here, so a caller that needs to know of a failed close must call Close
  // itself.
  ~nsFileOutputStream() { Close(); }
};

#endif  // OV_PLATFORM_IO_NSFILEOUTPUTSTREAM_H_
