/*
 * Writes a local file through the descriptor kept by nsFileStreamBase, with no buffer of its own.
 * Init opens the file at once, and the writing methods then check it through EnsureOpen. WriteFrom
 * copies from an input stream by way of Write, while seeking, telling and truncating go directly
 * to the base class.
 */
#include "nsFileOutputStream.h"

#include <algorithm>

#include "nsIInputStream.h"
#include "nsIOErrors.h"
#include "nsPlatformComponents.h"

#define OV_LOG_MODULE "filestream"

NS_IMPL_ISUPPORTS(nsFileOutputStream, nsIFileOutputStream, nsIOutputStream, nsISeekableStream)

NS_IMETHODIMP nsFileOutputStream::Init(nsIFile* aFile, PRInt32 aIOFlags, PRInt32 aPerm, PRInt32) {
  if (aIOFlags == -1) aIOFlags = PR_WRONLY | PR_CREATE_FILE | PR_TRUNCATE;
  if (aPerm == -1) aPerm = 0664;
  return OpenFile(aFile, aIOFlags, aPerm, false);
}

// The result matters to callers, since a write error may first appear when the descriptor is
// closed.
NS_IMETHODIMP nsFileOutputStream::Close() {
  nsresult rv = CloseFD();
  mClosed = true;
  return rv;
}

NS_IMETHODIMP nsFileOutputStream::Flush() {
  // Writes go straight to the system; there is nothing of ours to flush.
  return mFD ? NS_OK : EnsureOpen();
}

// Loops over partial writes. An error after some bytes were written returns NS_OK with the short
// count, so callers must compare *aResult with aCount.
NS_IMETHODIMP nsFileOutputStream::Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 0;
  nsresult rv = EnsureOpen();
  if (NS_FAILED(rv)) return rv;
  if (aCount == 0) return NS_OK;
  NS_ENSURE_ARG_POINTER(aBuf);
  while (*aResult < aCount) {
    // Each request is capped to fit PR_Write's signed count: 0x50000000 bytes go out as 0x40000000
    // and then 0x10000000 if both are taken whole.
    PRInt32 n = PR_Write(mFD, aBuf + *aResult, PRInt32(std::min<PRUint32>(aCount - *aResult, 0x40000000)));
    if (n < 0) return *aResult ? NS_OK : NS_ErrorAccordingToNSPR();
    // Stops a write that makes no progress from looping forever.
    if (n == 0) break;
    *aResult += PRUint32(n);
  }
  return NS_OK;
}

// Moves up to 8192 bytes at a time through a stack buffer. A source error is returned only if
// nothing has been copied yet; a failed Write is returned at once, with *aResult still counting
// the earlier blocks.
NS_IMETHODIMP nsFileOutputStream::WriteFrom(nsIInputStream* aFromStream, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aFromStream);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 0;
  nsresult rv = EnsureOpen();
  if (NS_FAILED(rv)) return rv;
  char buf[8192];
  while (*aResult < aCount) {
    PRUint32 got = 0;
    rv = aFromStream->Read(buf, std::min<PRUint32>(aCount - *aResult, sizeof(buf)), &got);
    if (NS_FAILED(rv)) return *aResult ? NS_OK : rv;
    if (got == 0) break;
    PRUint32 written = 0;
    rv = Write(buf, got, &written);
    if (NS_FAILED(rv)) return rv;
    *aResult += written;
    // The bytes read but not written cannot be given back to the source.
    if (written < got) return NS_ERROR_FILE_NO_DEVICE_SPACE;
  }
  return NS_OK;
}

NS_IMETHODIMP nsFileOutputStream::WriteSegments(nsReadSegmentFun, void*, PRUint32, PRUint32* aResult) {
  if (aResult) *aResult = 0;
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsFileOutputStream::IsNonBlocking(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP nsFileOutputStream::Seek(PRInt32 aWhence, PRInt64 aOffset) { return DoSeek(aWhence, aOffset); }

NS_IMETHODIMP nsFileOutputStream::Tell(PRInt64* aResult) { return DoTell(aResult); }

NS_IMETHODIMP nsFileOutputStream::SetEOF() { return DoSetEOF(); }

// On success the file is already open, and the caller owns the returned reference.
nsresult NS_NewLocalFileOutputStream(nsIOutputStream** aResult, nsIFile* aFile, PRInt32 aIOFlags, PRInt32 aPerm,
                                     PRInt32 aBehaviorFlags) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsIFileOutputStream> stream = new nsFileOutputStream();
  nsresult rv = stream->Init(aFile, aIOFlags, aPerm, aBehaviorFlags);
  if (NS_FAILED(rv)) return rv;
  *aResult = stream.forget().take();
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsFileOutputStream)
NS_PLATFORM_COMPONENT(FileOutputStream, "File Output Stream", NS_LOCALFILEOUTPUTSTREAM_CID,
                      NS_LOCALFILEOUTPUTSTREAM_CONTRACTID, nsFileOutputStreamConstructor);
