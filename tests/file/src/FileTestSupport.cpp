/*
 * Helpers for stream tests: file queries by path, a lock with its wrapper, and stream doubles that
 * need no disk. FakePart keeps its bytes in memory behind one position shared by reading, writing
 * and seeking, counts calls, and can be told to fall short or to return chosen results from Close
 * and Flush. UnseekablePart is an empty input stream without seeking.
 */
#include "FileTestSupport.h"

#include <sys/stat.h>

#include <cstring>

#include "core/src/ovAutoLockWrapper.h"
#include "nsString.h"

namespace filetest {

nsCOMPtr<nsILocalFile> LocalFile(const std::string& aPath) {
  nsCOMPtr<nsILocalFile> file;
  EXPECT_EQ(NS_NewNativeLocalFile(nsCString(aPath.c_str()), PR_TRUE, getter_AddRefs(file)), NS_OK) << aPath;
  return file;
}

std::string PathOf(nsIFile* aFile) {
  nsCString path;
  if (!aFile || NS_FAILED(aFile->GetNativePath(path))) return "<none>";
  return path.get();
}

int ModeOf(const std::string& aPath) {
  struct stat st;
  if (stat(aPath.c_str(), &st) != 0) return -1;
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644
  // becomes 0644.
  return int(st.st_mode & 07777);
}

bool Exists(const std::string& aPath) {
  struct stat st;
  // lstat looks at the link itself, so a dangling symbolic link exists here, while ModeOf follows
  // it and gives -1.
  return lstat(aPath.c_str(), &st) == 0;
}

OwnerLock::OwnerLock() : mLock(PR_NewLock()) {
  mWrapper = new ovAutoLockWrapper();
  EXPECT_EQ(mWrapper->SetLock(mLock), NS_OK);
}

OwnerLock::~OwnerLock() {
  // The wrapper refers to the lock, so it is let go before the lock is destroyed.
  mWrapper = nullptr;
  PR_DestroyLock(mLock);
}

NS_IMPL_ISUPPORTS(FakePart, nsIInputStream, nsIOutputStream, nsISeekableStream)

NS_IMETHODIMP FakePart::Close() {
  ++mCalls;
  ++mCloses;
  return mCloseResult;
}

NS_IMETHODIMP FakePart::Available(PRUint32* aResult) {
  ++mCalls;
  *aResult = PRUint32(mBytes.size() - std::min<PRUint64>(mPosition, mBytes.size()));
  return NS_OK;
}

NS_IMETHODIMP FakePart::Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  ++mCalls;
  PRUint64 left = mPosition < mBytes.size() ? mBytes.size() - mPosition : 0;
  PRUint32 n = PRUint32(std::min<PRUint64>(aCount, left));
  // Simulates a short read: with 10 bytes left, a request for 8 and mShortBy at 3, 5 bytes are
  // delivered. The subtraction can't wrap below 0.
  n = n > mShortBy ? n - mShortBy : 0;
  memcpy(aBuf, mBytes.data() + mPosition, n);
  mPosition += n;
  *aResult = n;
  return NS_OK;
}

NS_IMETHODIMP FakePart::IsNonBlocking(PRBool* aResult) {
  *aResult = PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP FakePart::Flush() {
  ++mCalls;
  ++mFlushes;
  return mFlushResult;
}

NS_IMETHODIMP FakePart::Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  ++mCalls;
  PRUint32 n = aCount > mShortBy ? aCount - mShortBy : 0;
  // Grows only when the write passes the end, so overwriting in the middle keeps the tail. A gap
  // left by seeking beyond the end is filled with zeros.
  if (mBytes.size() < mPosition + n) mBytes.resize(mPosition + n);
  memcpy(mBytes.data() + mPosition, aBuf, n);
  mPosition += n;
  *aResult = n;
  return NS_OK;
}

NS_IMETHODIMP FakePart::Seek(PRInt32 aWhence, PRInt64 aOffset) {
  ++mCalls;
  // Only absolute positions are accepted, and they may lie beyond the end.
  if (aWhence != NS_SEEK_SET || aOffset < 0) return NS_ERROR_INVALID_ARG;
  mPosition = PRUint64(aOffset);
  return NS_OK;
}

NS_IMETHODIMP FakePart::Tell(PRInt64* aResult) {
  *aResult = PRInt64(mPosition);
  return NS_OK;
}

// nsISeekableStream is left out of the list, so QueryInterface for it fails.
NS_IMPL_ISUPPORTS(UnseekablePart, nsIInputStream)

NS_IMETHODIMP UnseekablePart::Close() { return NS_OK; }
NS_IMETHODIMP UnseekablePart::Available(PRUint32* aResult) {
  *aResult = 0;
  return NS_OK;
}
NS_IMETHODIMP UnseekablePart::Read(char*, PRUint32, PRUint32* aResult) {
  *aResult = 0;
  return NS_OK;
}
NS_IMETHODIMP UnseekablePart::ReadSegments(nsWriteSegmentFun, void*, PRUint32, PRUint32*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP UnseekablePart::IsNonBlocking(PRBool* aResult) {
  *aResult = PR_FALSE;
  return NS_OK;
}

}  // namespace filetest
