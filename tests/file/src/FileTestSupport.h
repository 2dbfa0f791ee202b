// Shared pieces of the file-data tests: the running platform with the
// core, XML, validity and stream rows (FileTestEnvironment.cpp), a
// temporary directory, a way to read a validity map back as a list of
// runs; local file objects, the log, an owner's lock, and part streams
// whose faults a test chooses (FileTestSupport.cpp).
#ifndef OV_TESTS_FILE_SRC_FILETESTSUPPORT_H_
#define OV_TESTS_FILE_SRC_FILETESTSUPPORT_H_

#include <gtest/gtest.h>
#include <prlock.h>

#include <string>
#include <utility>
#include <vector>

#include "CoreValueTestSupport.h"
#include "LogTestSupport.h"
#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "nsILocalFile.h"
#include "nsIOutputStream.h"
#include "nsISeekableStream.h"
#include "nsISupportsImpl.h"
#include "ovIAutoLockWrapper.h"
#include "ovIDataValidity.h"

namespace filetest {

nsCOMPtr<ovIDataValidity> NewValidity();

// The map as (offset, state) runs, read through GetRanges only: the
// state of every byte, runs of equal state joined.
std::vector<std::pair<PRUint64, PRUint32>> Runs(ovIDataValidity* aValidity);

// A fresh directory, removed with its content at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return mPath; }
  std::string operator/(const std::string& aName) const { return mPath + "/" + aName; }

 private:
  std::string mPath;
};

using corevalues::ReadFile;
using corevalues::WriteFile;

std::vector<ovtest::LogLine> Logged(const std::string& aModule, const std::string& aNeedle);

nsCOMPtr<nsILocalFile> LocalFile(const std::string& aPath);
std::string PathOf(nsIFile* aFile);
// The permission bits of a path; -1 when it does not exist.
int ModeOf(const std::string& aPath);
bool Exists(const std::string& aPath);

// An NSPR lock and a wrapper handing it out, as a file cache owns them.
class OwnerLock {
 public:
  OwnerLock();
  ~OwnerLock();
  PRLock* Lock() const { return mLock; }
  ovIAutoLockWrapper* Wrapper() const { return mWrapper; }

 private:
  PRLock* mLock;
  nsCOMPtr<ovIAutoLockWrapper> mWrapper;
};

// A seekable in-memory part: reads and writes its bytes, gives
// mShortBy fewer bytes than asked, answers mFlushResult / mCloseResult,
// and counts every call that reaches it.
class FakePart final : public nsIInputStream, public nsIOutputStream, public nsISeekableStream {
 public:
  NS_DECL_ISUPPORTS
  explicit FakePart(std::string aBytes = std::string()) : mBytes(std::move(aBytes)) {}

  NS_IMETHOD Close() override;
  NS_IMETHOD Available(PRUint32* aResult) override;
  NS_IMETHOD Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) override;
  NS_IMETHOD ReadSegments(nsWriteSegmentFun, void*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsNonBlocking(PRBool* aResult) override;
  NS_IMETHOD Flush() override;
  NS_IMETHOD Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) override;
  NS_IMETHOD WriteFrom(nsIInputStream*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD WriteSegments(nsReadSegmentFun, void*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Seek(PRInt32 aWhence, PRInt64 aOffset) override;
  NS_IMETHOD Tell(PRInt64* aResult) override;
  NS_IMETHOD SetEOF() override { return NS_ERROR_NOT_IMPLEMENTED; }

  std::string mBytes;
  PRUint64 mPosition = 0;
  PRUint32 mShortBy = 0;
  nsresult mFlushResult = NS_OK;
  nsresult mCloseResult = NS_OK;
  int mCalls = 0;
  int mFlushes = 0;
  int mCloses = 0;

 private:
  ~FakePart() = default;
};

// A stream that is not seekable, as a pipe end is.
class UnseekablePart final : public nsIInputStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM

 private:
  ~UnseekablePart() = default;
};

}  // namespace filetest

#endif  // OV_TESTS_FILE_SRC_FILETESTSUPPORT_H_
