/*
 * Reads a local file through the descriptor kept by nsFileStreamBase, with options for opening
 * late, closing at the end, reopening on rewind and deleting on close. Init records the file and
 * opens it unless DEFER_OPEN is set; then the first call that needs the descriptor opens it
 * through EnsureOpen. ReadLine runs on top of Read with a line buffer kept between calls.
 * mClosedAtEOF lets reads after an automatic close report the end and not an error.
 */
#include "nsFileInputStream.h"

#include <algorithm>
#include <new>

#include "nsIOErrors.h"
#include "nsPlatformComponents.h"

#define OV_LOG_MODULE "filestream"

NS_IMPL_ISUPPORTS(nsFileInputStream, nsIFileInputStream, nsIInputStream, nsISeekableStream,
                  nsILineInputStream)

NS_IMETHODIMP nsFileInputStream::Init(nsIFile* aFile, PRInt32 aIOFlags, PRInt32 aPerm, PRInt32 aBehaviorFlags) {
  if (aIOFlags == -1) aIOFlags = PR_RDONLY;
  if (aPerm == -1) aPerm = 0;
  if (aBehaviorFlags == -1) aBehaviorFlags = 0;
  mBehavior = aBehaviorFlags;
  mClosedAtEOF = false;
  return OpenFile(aFile, aIOFlags, aPerm, (aBehaviorFlags & DEFER_OPEN) != 0);
}

NS_IMETHODIMP nsFileInputStream::Close() {
  mLineBuffer.reset();
  bool wasOpen = mFD || mDeferred;
  CloseFD();
  mDeferred = false;
  mClosed = true;
  // A deferred file that was never opened is deleted too. Clearing the bit below makes the removal
  // happen once, however often Close is called.
  if (wasOpen && (mBehavior & DELETE_ON_CLOSE) && mFile) {
    nsresult rv = mFile->Remove(PR_FALSE);
    mBehavior &= ~DELETE_ON_CLOSE;
    return rv;
  }
  return NS_OK;
}

NS_IMETHODIMP nsFileInputStream::Available(PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 0;
  if (mClosedAtEOF) return NS_OK;
  nsresult rv = EnsureOpen();
  if (NS_FAILED(rv)) return rv;
  PRInt64 avail = PR_Available64(mFD);
  if (avail < 0) return NS_ErrorAccordingToNSPR();
  *aResult = PRUint32(std::min<PRInt64>(avail, PR_UINT32_MAX));
  return NS_OK;
}

NS_IMETHODIMP nsFileInputStream::Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 0;
  if (mClosedAtEOF) return NS_OK;
  nsresult rv = EnsureOpen();
  if (NS_FAILED(rv)) return rv;
  if (aCount == 0) return NS_OK;
  NS_ENSURE_ARG_POINTER(aBuf);
  // PR_Read takes and returns a signed 32-bit count, so larger requests are cut and may come back
  // short.
  PRInt32 n = PR_Read(mFD, aBuf, PRInt32(std::min<PRUint32>(aCount, 0x7fffffff)));
  if (n < 0) return NS_ErrorAccordingToNSPR();
  *aResult = PRUint32(n);
  // A zero-byte request returned earlier, so zero here means the end of the file.
  if (n == 0 && (mBehavior & CLOSE_ON_EOF)) {
    Close();
    mClosedAtEOF = true;
  }
  return NS_OK;
}

NS_IMETHODIMP nsFileInputStream::ReadSegments(nsWriteSegmentFun, void*, PRUint32, PRUint32* aResult) {
  if (aResult) *aResult = 0;
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsFileInputStream::IsNonBlocking(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP nsFileInputStream::Seek(PRInt32 aWhence, PRInt64 aOffset) {
  // Buffered line data belongs to the old position.
  mLineBuffer.reset();
  // Only a seek to the very start reopens a closed file. Other seeks on it fail in DoSeek and
  // leave mClosedAtEOF set, so reads keep reporting the end.
  if (!mFD && !mDeferred && mClosed && (mBehavior & REOPEN_ON_REWIND) && aWhence == NS_SEEK_SET &&
      aOffset == 0 && mFile) {
    nsresult rv = Reopen();
    if (NS_FAILED(rv)) return rv;
    mClosedAtEOF = false;
    return NS_OK;
  }
  nsresult rv = DoSeek(aWhence, aOffset);
  if (NS_SUCCEEDED(rv)) mClosedAtEOF = false;
  return rv;
}

NS_IMETHODIMP nsFileInputStream::Tell(PRInt64* aResult) { return DoTell(aResult); }

NS_IMETHODIMP nsFileInputStream::SetEOF() { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP nsFileInputStream::ReadLine(nsACString& aLine, PRBool* aMore) {
  NS_ENSURE_ARG_POINTER(aMore);
  if (!mLineBuffer) {
    mLineBuffer.reset(new (std::nothrow) nsLineBuffer);
    NS_ENSURE_TRUE(mLineBuffer, NS_ERROR_OUT_OF_MEMORY);
  }
  return NS_ReadLine(this, mLineBuffer.get(), aLine, aMore);
}

// On success the caller owns the returned reference; with DEFER_OPEN, success does not yet show
// that the file can be opened.
nsresult NS_NewLocalFileInputStream(nsIInputStream** aResult, nsIFile* aFile, PRInt32 aIOFlags, PRInt32 aPerm,
                                    PRInt32 aBehaviorFlags) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsIFileInputStream> stream = new nsFileInputStream();
  nsresult rv = stream->Init(aFile, aIOFlags, aPerm, aBehaviorFlags);
  if (NS_FAILED(rv)) return rv;
  *aResult = stream.forget().take();
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsFileInputStream)
NS_PLATFORM_COMPONENT(FileInputStream, "File Input Stream", NS_LOCALFILEINPUTSTREAM_CID,
                      NS_LOCALFILEINPUTSTREAM_CONTRACTID, nsFileInputStreamConstructor);
