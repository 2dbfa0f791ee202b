/*
 * Opens streams on one real file for the synchronizer and counts the opens. Output streams come
 * wrapped in a probe whose flush and WriteFrom counters are static, so they add up across streams
 * until a test resets them.
 */
#include "SynchronizerTestSupport.h"

#include "StreamsTestSupport.h"
#include "nsILocalFile.h"

namespace synctest {

std::atomic<int> ProbeOutputStream::mFlushes{0};
std::atomic<int> ProbeOutputStream::mWriteFromCalls{0};

NS_IMPL_ISUPPORTS(ProbeOutputStream, nsIOutputStream, nsISeekableStream)
NS_IMPL_ISUPPORTS(FileOpener, ovIFileStreamOpener)

FileOpener::FileOpener(const std::string& aPath, bool aWithLock, bool aWriteFrom)
    : mPath(aPath), mWriteFrom(aWriteFrom) {
  mWrapper = new ovAutoLockWrapper();
  if (aWithLock) {
    mLock = PR_NewLock();
    mWrapper->SetLock(mLock);
  }
}

FileOpener::~FileOpener() {
  // Our wrapper reference goes first, so a wrapper not held elsewhere is gone before its lock is
  // destroyed.
  mWrapper = nullptr;
  if (mLock) PR_DestroyLock(mLock);
}

NS_IMETHODIMP FileOpener::GetLockWrapper(ovIAutoLockWrapper** aWrapper) {
  *aWrapper = mWrapper;
  NS_IF_ADDREF(*aWrapper);
  return NS_OK;
}

NS_IMETHODIMP FileOpener::SetLockWrapper(ovIAutoLockWrapper* aWrapper) {
  mWrapper = aWrapper;
  return NS_OK;
}

NS_IMETHODIMP FileOpener::OpenInputStream(nsIInputStream** aStream) {
  ++mInputOpens;
  return NS_NewLocalFileInputStream(aStream, streamstest::LocalFile(mPath), PR_RDONLY, 0700);
}

NS_IMETHODIMP FileOpener::OpenOutputStream(nsIOutputStream** aStream) {
  ++mOutputOpens;
  nsCOMPtr<nsIOutputStream> inner;
  // Without PR_TRUNCATE an existing file keeps its bytes, so shorter content needs SetEOF to cut
  // off the old tail.
  nsresult rv = NS_NewLocalFileOutputStream(getter_AddRefs(inner), streamstest::LocalFile(mPath),
                                            PR_WRONLY | PR_CREATE_FILE, 0700);
  if (NS_FAILED(rv)) return rv;
  NS_ADDREF(*aStream = new ProbeOutputStream(inner, mWriteFrom));
  return NS_OK;
}

}  // namespace synctest
