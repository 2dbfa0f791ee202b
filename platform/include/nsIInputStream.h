// A source of bytes. Read gives at most aCount bytes; 0 bytes with NS_OK is
// the end of the stream. A non-blocking stream with nothing to give yet
// answers NS_BASE_STREAM_WOULD_BLOCK; a closed one NS_BASE_STREAM_CLOSED.
// Available counts the bytes that can be read now without blocking (a
// stream at its end may answer 0 or NS_BASE_STREAM_CLOSED).
//
// ReadSegments hands the stream's own buffers to aWriter, avoiding a copy.
// The writer reports how much it consumed; a writer failure ends the call.
// Such a failure is not passed on once some bytes were consumed (the call
// then succeeds with the count consumed), so that no consumed byte is lost.
// Streams that have no buffers of their own answer NS_ERROR_NOT_IMPLEMENTED.
#ifndef OV_PLATFORM_NSIINPUTSTREAM_H_
#define OV_PLATFORM_NSIINPUTSTREAM_H_

#include "nsISupports.h"

class nsIInputStream;

typedef nsresult (*nsWriteSegmentFun)(nsIInputStream* aInStream, void* aClosure,
                                      const char* aFromSegment, PRUint32 aToOffset,
                                      PRUint32 aCount, PRUint32* aWriteCount);

#define NS_IINPUTSTREAM_IID \
  { 0x75809ab6, 0x1487, 0x4a46, { 0xa2, 0x07, 0x49, 0x10, 0x61, 0xa4, 0x90, 0x74 } }

class nsIInputStream : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IINPUTSTREAM_IID)

  NS_IMETHOD Close() = 0;
  NS_IMETHOD Available(PRUint32* aResult) = 0;
  NS_IMETHOD Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) = 0;
  NS_IMETHOD ReadSegments(nsWriteSegmentFun aWriter, void* aClosure, PRUint32 aCount,
                          PRUint32* aResult) = 0;
  NS_IMETHOD IsNonBlocking(PRBool* aResult) = 0;
};

#define NS_DECL_NSIINPUTSTREAM                                                         \
  NS_IMETHOD Close() override;                                                         \
  NS_IMETHOD Available(PRUint32* aResult) override;                                    \
  NS_IMETHOD Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) override;            \
  NS_IMETHOD ReadSegments(nsWriteSegmentFun aWriter, void* aClosure, PRUint32 aCount,  \
                          PRUint32* aResult) override;                                 \
  NS_IMETHOD IsNonBlocking(PRBool* aResult) override;

// A segment writer that copies into the char buffer given as closure
// (advanced by aToOffset), for Read implemented over ReadSegments.
nsresult NS_CopySegmentToBuffer(nsIInputStream* aInStream, void* aClosure, const char* aFromSegment,
                                PRUint32 aToOffset, PRUint32 aCount, PRUint32* aWriteCount);
// A segment writer that drops what it is given.
nsresult NS_DiscardSegment(nsIInputStream* aInStream, void* aClosure, const char* aFromSegment,
                           PRUint32 aToOffset, PRUint32 aCount, PRUint32* aWriteCount);

#endif  // OV_PLATFORM_NSIINPUTSTREAM_H_
