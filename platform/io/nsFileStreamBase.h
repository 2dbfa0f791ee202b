// What the file input and output streams share: the NSPR descriptor, its
// opening (now or deferred) and seeking.
#ifndef OV_PLATFORM_IO_NSFILESTREAMBASE_H_
#define OV_PLATFORM_IO_NSFILESTREAMBASE_H_

#include <prio.h>

#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "nsISeekableStream.h"
#include "nsString.h"

class nsFileStreamBase {
 public:
  nsFileStreamBase() = default;
  ~nsFileStreamBase() { CloseFD(); }

 protected:
  // Records the file and opens it unless aDefer.
  nsresult OpenFile(nsIFile* aFile, PRInt32 aIOFlags, PRInt32 aPerm, bool aDefer);
  // Opens a deferred file; NS_BASE_STREAM_CLOSED once closed.
  nsresult EnsureOpen();
  nsresult Reopen();
  // The NSPR error of the close, if any: some file systems report write
  // errors only then.
  nsresult CloseFD();
  nsresult DoSeek(PRInt32 aWhence, PRInt64 aOffset);
  nsresult DoTell(PRInt64* aResult);
  nsresult DoSetEOF();

  PRFileDesc* mFD = nullptr;
  nsCOMPtr<nsIFile> mFile;
  nsCString mPath;
  PRInt32 mIOFlags = 0;
  PRInt32 mPerm = 0;
  bool mDeferred = false;  // Init recorded the file; it is not open yet
  bool mClosed = false;
};

#endif  // OV_PLATFORM_IO_NSFILESTREAMBASE_H_
