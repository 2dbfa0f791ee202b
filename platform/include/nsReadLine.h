// The line reader: lines out of any input stream, through a buffer that the
// caller keeps between calls.
//
//   nsLineBuffer buffer;             // or NS_InitLineBuffer(&heapBuffer)
//   PRBool more = PR_TRUE;
//   nsCString line;
//   while (more && NS_SUCCEEDED(NS_ReadLine(stream, &buffer, line, &more)))
//     if (more) Use(line);
//
// A line ends at LF, CRLF or a lone CR (also when the CR and the LF come in
// different reads); the end is not part of the line. The last line counts
// even without an end: it comes with aMore true. aMore false comes only once
// the stream is exhausted, always with an empty line, so a caller that drops
// the line given with aMore false loses nothing. NUL bytes are kept.
// A read failure is returned as it is; NS_BASE_STREAM_WOULD_BLOCK keeps the
// part of the line read so far in the buffer, and the next call continues
// it. One buffer serves one stream.
#ifndef OV_PLATFORM_NSREADLINE_H_
#define OV_PLATFORM_NSREADLINE_H_

#include "nsIInputStream.h"
#include "nsString.h"

struct nsLineBuffer {
  static constexpr PRUint32 kSize = 4096;
  char mBuf[kSize];
  PRUint32 mStart = 0;
  PRUint32 mEnd = 0;
  nsCString mPartial;   // the line so far, when a read would block
  bool mAfterCR = false;  // the last end was a CR: a following LF belongs to it
  bool mAtEnd = false;
};

// A new buffer for `delete`.
nsresult NS_InitLineBuffer(nsLineBuffer** aBufferPtr);
nsresult NS_ReadLine(nsIInputStream* aStream, nsLineBuffer* aBuffer, nsACString& aLine, PRBool* aMore);

#endif  // OV_PLATFORM_NSREADLINE_H_
