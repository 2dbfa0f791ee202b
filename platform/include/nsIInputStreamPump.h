// Reads an input stream on behalf of a listener, without blocking the
// caller's event loop, component "@mozilla.org/network/input-stream-pump;1".
//
// Init(stream, pos, len, segsize, segcount, closeWhenDone): pos -1 reads
// from where the stream stands (else it seeks there: the stream must then
// be seekable), len -1 reads to the end; segsize 0 is 4096 (segcount is
// accepted for its shape and unused). AsyncRead(listener, context) starts:
// every listener call is an event on the event queue of the thread that
// called AsyncRead (which must have one), OnStartRequest first, then
// OnDataAvailable with at most segsize bytes each, then OnStopRequest once
// with the final status (a read failure or a Cancel status; the normal end
// of the stream is NS_OK). An asynchronous stream is waited on with
// AsyncWait; any other stream is read one block per event. The stream is
// closed at the end when closeWhenDone. A pump reads once.
#ifndef OV_PLATFORM_NSIINPUTSTREAMPUMP_H_
#define OV_PLATFORM_NSIINPUTSTREAMPUMP_H_

#include "nsIRequest.h"

class nsIInputStream;
class nsIStreamListener;

#define NS_IINPUTSTREAMPUMP_IID \
  { 0x47a532a1, 0xee73, 0x44cf, { 0xa3, 0x99, 0x0f, 0xbc, 0xde, 0x25, 0x71, 0xd8 } }

#define NS_INPUTSTREAMPUMP_CONTRACTID "@mozilla.org/network/input-stream-pump;1"
#define NS_INPUTSTREAMPUMP_CID \
  { 0x60bc215d, 0x984d, 0x4002, { 0xb1, 0x1b, 0x8a, 0x29, 0x13, 0x77, 0xe6, 0x8f } }

class nsIInputStreamPump : public nsIRequest {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IINPUTSTREAMPUMP_IID)

  NS_IMETHOD Init(nsIInputStream* aStream, PRInt64 aStreamPos, PRInt64 aStreamLen,
                  PRUint32 aSegmentSize, PRUint32 aSegmentCount, PRBool aCloseWhenDone) = 0;
  NS_IMETHOD AsyncRead(nsIStreamListener* aListener, nsISupports* aContext) = 0;
};

#define NS_DECL_NSIINPUTSTREAMPUMP                                                         \
  NS_IMETHOD Init(nsIInputStream* aStream, PRInt64 aStreamPos, PRInt64 aStreamLen,         \
                  PRUint32 aSegmentSize, PRUint32 aSegmentCount, PRBool aCloseWhenDone)    \
      override;                                                                            \
  NS_IMETHOD AsyncRead(nsIStreamListener* aListener, nsISupports* aContext) override;

nsresult NS_NewInputStreamPump(nsIInputStreamPump** aResult, nsIInputStream* aStream,
                               PRInt64 aStreamPos = -1, PRInt64 aStreamLen = -1,
                               PRUint32 aSegmentSize = 0, PRUint32 aSegmentCount = 0,
                               PRBool aCloseWhenDone = PR_FALSE);

#endif  // OV_PLATFORM_NSIINPUTSTREAMPUMP_H_
