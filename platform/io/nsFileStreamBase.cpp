#include "nsFileStreamBase.h"

#include <fcntl.h>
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

nsresult nsFileStreamBase::CloseFD() {
  if (!mFD) return NS_OK;
  PRFileDesc* fd = mFD;
  mFD = nullptr;
  // Some file systems report write errors only when the file is closed.
  // A failed PR_Close keeps NSPR's record (and closing it again could hit
  // a number reused meanwhile), so the error comes from closing a copy of
  // the descriptor; NSPR then closes one that cannot fail.
  nsresult rv = NS_OK;
  PROsfd osfd = PR_FileDesc2NativeHandle(fd);
  int copy = osfd >= 0 ? fcntl(osfd, F_DUPFD_CLOEXEC, 0) : -1;
  if (copy >= 0) {
    if (close(copy) != 0 && errno != EINTR) rv = NS_ErrorForErrno(errno);
    int quiet = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (quiet >= 0) {
      dup2(quiet, osfd);  // in place: the number is never free meanwhile
      close(quiet);
    }
  }
  if (PR_Close(fd) != PR_SUCCESS && NS_SUCCEEDED(rv)) rv = NS_ErrorAccordingToNSPR();
  return rv;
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
