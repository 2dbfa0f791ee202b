// Random access on a stream. Seek moves to aOffset from the start
// (NS_SEEK_SET), the current position (NS_SEEK_CUR) or the end
// (NS_SEEK_END); a target before the start is NS_ERROR_INVALID_ARG.
// SetEOF makes the current position the stream's end (where the stream
// can change its length; NS_ERROR_NOT_IMPLEMENTED elsewhere).
#ifndef OV_PLATFORM_NSISEEKABLESTREAM_H_
#define OV_PLATFORM_NSISEEKABLESTREAM_H_

#include "nsISupports.h"

#define NS_ISEEKABLESTREAM_IID \
  { 0x3f774b0f, 0x7754, 0x4f5d, { 0x8e, 0xb5, 0xa3, 0x3d, 0x49, 0x0b, 0xe7, 0x79 } }

class nsISeekableStream : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISEEKABLESTREAM_IID)

  enum { NS_SEEK_SET = 0, NS_SEEK_CUR = 1, NS_SEEK_END = 2 };

  NS_IMETHOD Seek(PRInt32 aWhence, PRInt64 aOffset) = 0;
  NS_IMETHOD Tell(PRInt64* aResult) = 0;
  NS_IMETHOD SetEOF() = 0;
};

#define NS_DECL_NSISEEKABLESTREAM                              \
  NS_IMETHOD Seek(PRInt32 aWhence, PRInt64 aOffset) override; \
  NS_IMETHOD Tell(PRInt64* aResult) override;                 \
  NS_IMETHOD SetEOF() override;

#endif  // OV_PLATFORM_NSISEEKABLESTREAM_H_
