// A sink of bytes. Write takes at most aCount bytes and reports how many
// it took (a short count is not an error); a non-blocking stream that can
// take nothing now answers NS_BASE_STREAM_WOULD_BLOCK, a closed one
// NS_BASE_STREAM_CLOSED. WriteFrom reads up to aCount bytes from a source
// stream into this one. WriteSegments lets aReader fill the stream's own
// buffers (NS_ERROR_NOT_IMPLEMENTED for streams without any); a reader
// failure ends the call and is passed on only when nothing was taken.
#ifndef OV_PLATFORM_NSIOUTPUTSTREAM_H_
#define OV_PLATFORM_NSIOUTPUTSTREAM_H_

#include "nsISupports.h"

class nsIInputStream;
class nsIOutputStream;

typedef nsresult (*nsReadSegmentFun)(nsIOutputStream* aOutStream, void* aClosure,
                                     char* aToSegment, PRUint32 aFromOffset, PRUint32 aCount,
                                     PRUint32* aReadCount);

#define NS_IOUTPUTSTREAM_IID \
  { 0x0d0acd2a, 0x61b4, 0x11d4, { 0x98, 0x77, 0x00, 0xc0, 0x4f, 0xa0, 0xcf, 0x4a } }

class nsIOutputStream : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IOUTPUTSTREAM_IID)

  NS_IMETHOD Close() = 0;
  NS_IMETHOD Flush() = 0;
  NS_IMETHOD Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) = 0;
  NS_IMETHOD WriteFrom(nsIInputStream* aFromStream, PRUint32 aCount, PRUint32* aResult) = 0;
  NS_IMETHOD WriteSegments(nsReadSegmentFun aReader, void* aClosure, PRUint32 aCount,
                           PRUint32* aResult) = 0;
  NS_IMETHOD IsNonBlocking(PRBool* aResult) = 0;
};

#define NS_DECL_NSIOUTPUTSTREAM                                                           \
  NS_IMETHOD Close() override;                                                            \
  NS_IMETHOD Flush() override;                                                            \
  NS_IMETHOD Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) override;        \
  NS_IMETHOD WriteFrom(nsIInputStream* aFromStream, PRUint32 aCount, PRUint32* aResult)   \
      override;                                                                           \
  NS_IMETHOD WriteSegments(nsReadSegmentFun aReader, void* aClosure, PRUint32 aCount,     \
                           PRUint32* aResult) override;                                   \
  NS_IMETHOD IsNonBlocking(PRBool* aResult) override;

// A segment reader that copies from the char buffer given as closure
// (advanced by aFromOffset), for Write implemented over WriteSegments.
nsresult NS_CopySegmentFromBuffer(nsIOutputStream* aOutStream, void* aClosure, char* aToSegment,
                                  PRUint32 aFromOffset, PRUint32 aCount, PRUint32* aReadCount);

#endif  // OV_PLATFORM_NSIOUTPUTSTREAM_H_
