#include "nsFileStreamBase.h"

#include <sys/stat.h>
#include <unistd.h>

#include <private/pprio.h>

#include <cerrno>

#include "nsIOErrors.h"

#define OV_LOG_MODULE "filestream"

nsresult nsFileStreamBase::OpenFile(nsIFile* aFile, PRInt32 aIOFlags, PRInt32 aPerm, bool aDefer) {
  NS_ENSURE_ARG_POINTER(aFile);
  if (mFD || mDeferred) return NS_ERROR_ALREADY_INITIALIZED;
  nsresult rv = aFile->GetNativePath(mPath);
  NS_ENSURE_SUCCESS(rv, rv);
  mFile = aFile;
  mIOFlags = aIOFlags;
  mPerm = aPerm;
  mClosed = false;
  if (aDefer) {
    mDeferred = true;
    return NS_OK;
  }
  return Reopen();
}

nsresult nsFileStreamBase::Reopen() {
  CloseFD();
  mDeferred = false;
  PRFileDesc* fd = PR_Open(mPath.get(), mIOFlags, mPerm);
  if (!fd) return NS_ErrorAccordingToNSPR();
  // A directory opens read-only on this system but cannot be read.
  PRFileInfo64 info;
  if (PR_GetOpenFileInfo64(fd, &info) == PR_SUCCESS && info.type == PR_FILE_DIRECTORY) {
    PR_Close(fd);
    return NS_ERROR_FILE_IS_DIRECTORY;
  }
  mFD = fd;
  mClosed = false;
  return NS_OK;
}

nsresult nsFileStreamBase::EnsureOpen() {
  if (mFD) return NS_OK;
  if (mDeferred) return Reopen();
  return mClosed ? NS_BASE_STREAM_CLOSED : NS_ERROR_NOT_INITIALIZED;
}

void nsFileStreamBase::CloseFD() {
  if (mFD) {
    PR_Close(mFD);
    mFD = nullptr;
  }
}

nsresult nsFileStreamBase::DoSeek(PRInt32 aWhence, PRInt64 aOffset) {
  nsresult rv = EnsureOpen();
  if (NS_FAILED(rv)) return rv;
  PRSeekWhence how;
  switch (aWhence) {
    case nsISeekableStream::NS_SEEK_SET:
      how = PR_SEEK_SET;
      break;
    case nsISeekableStream::NS_SEEK_CUR:
      how = PR_SEEK_CUR;
      break;
    case nsISeekableStream::NS_SEEK_END:
      how = PR_SEEK_END;
      break;
    default:
      return NS_ERROR_INVALID_ARG;
  }
  if (PR_Seek64(mFD, aOffset, how) < 0) return NS_ErrorAccordingToNSPR();
  return NS_OK;
}

nsresult nsFileStreamBase::DoTell(PRInt64* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsresult rv = EnsureOpen();
  if (NS_FAILED(rv)) return rv;
  PRInt64 pos = PR_Seek64(mFD, 0, PR_SEEK_CUR);
  if (pos < 0) return NS_ErrorAccordingToNSPR();
  *aResult = pos;
  return NS_OK;
}

nsresult nsFileStreamBase::DoSetEOF() {
  nsresult rv = EnsureOpen();
  if (NS_FAILED(rv)) return rv;
  PRInt64 pos = PR_Seek64(mFD, 0, PR_SEEK_CUR);
  if (pos < 0) return NS_ErrorAccordingToNSPR();
  // NSPR has no truncation: go to the descriptor underneath.
  PRInt32 fd = PR_FileDesc2NativeHandle(mFD);
  if (ftruncate(int(fd), off_t(pos)) != 0) return NS_ErrorForErrno(errno);
  return NS_OK;
}
