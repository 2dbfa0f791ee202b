/*
 * Cuts an input stream into lines, one per call, ending at LF, CR or CRLF. The caller's buffer
 * object carries everything between calls: bytes read but not used, the start of an unfinished
 * line, and flags for the end and for a CR just seen. One buffer must therefore stay with one
 * stream.
 */
#include "nsReadLine.h"

#include <cstring>
#include <new>

#define OV_LOG_MODULE "readline"

nsresult NS_InitLineBuffer(nsLineBuffer** aBufferPtr) {
  NS_ENSURE_ARG_POINTER(aBufferPtr);
  *aBufferPtr = new (std::nothrow) nsLineBuffer;
  return *aBufferPtr ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

nsresult NS_ReadLine(nsIInputStream* aStream, nsLineBuffer* aBuffer, nsACString& aLine, PRBool* aMore) {
  NS_ENSURE_ARG_POINTER(aStream);
  NS_ENSURE_ARG_POINTER(aBuffer);
  NS_ENSURE_ARG_POINTER(aMore);
  aLine.Truncate();
  if (aBuffer->mAtEnd) {
    *aMore = PR_FALSE;
    return NS_OK;
  }
  nsCString line;
  // Takes over the text kept by an earlier failed read and leaves mPartial empty, so it cannot be
  // added twice.
  line.Storage().swap(aBuffer->mPartial.Storage());
  while (true) {
    if (aBuffer->mStart == aBuffer->mEnd) {
      PRUint32 got = 0;
      nsresult rv = aStream->Read(aBuffer->mBuf, nsLineBuffer::kSize, &got);
      if (NS_FAILED(rv)) {
        // Kept for the next call: a stream that would block goes on later.
        aBuffer->mPartial.Storage().swap(line.Storage());
        return rv;
      }
      if (got == 0) {
        // A last line without a terminator is still returned with aMore true; the next call then
        // reports the end without reading.
        aBuffer->mAtEnd = true;
        aBuffer->mAfterCR = false;
        if (!line.IsEmpty()) {
          aLine.Assign(line);
          *aMore = PR_TRUE;
        } else {
          *aMore = PR_FALSE;
        }
        return NS_OK;
      }
      aBuffer->mStart = 0;
      aBuffer->mEnd = got;
    }
    // If one read ends in "a\r" and the next begins with "\nb", the first call returns "a" and the
    // second drops the "\n" here instead of returning an empty line.
    if (aBuffer->mAfterCR) {
      aBuffer->mAfterCR = false;
      if (aBuffer->mBuf[aBuffer->mStart] == '\n') {
        ++aBuffer->mStart;
        continue;
      }
    }
    const char* begin = aBuffer->mBuf + aBuffer->mStart;
    const char* end = aBuffer->mBuf + aBuffer->mEnd;
    const char* eol = begin;
    while (eol < end && *eol != '\n' && *eol != '\r') ++eol;
    line.Append(begin, PRUint32(eol - begin));
    if (eol == end) {
      aBuffer->mStart = aBuffer->mEnd;
      continue;
    }
    aBuffer->mStart = PRUint32(eol - aBuffer->mBuf) + 1;
    // A CR may be the first half of a CRLF whose LF is not read yet.
    if (*eol == '\r') aBuffer->mAfterCR = true;
    aLine.Assign(line);
    *aMore = PR_TRUE;
    return NS_OK;
  }
}
