// A stream opener over a real file with a real lock wrapper, for the
// synchronizer tests, and a probe around the output stream it opens.
#ifndef OV_TESTS_CORE_SRC_SYNCHRONIZERTESTSUPPORT_H_
#define OV_TESTS_CORE_SRC_SYNCHRONIZERTESTSUPPORT_H_

#include <prlock.h>

#include <atomic>
#include <string>

#include "core/src/ovAutoLockWrapper.h"
#include "nsCOMPtr.h"
#include "nsIFileInputStream.h"
#include "nsIFileOutputStream.h"
#include "nsISeekableStream.h"
#include "nsISupportsImpl.h"
#include "ovIFileStreamOpener.h"

namespace synctest {

// Counts what the synchronizer asks of the file's output stream, and can
// refuse WriteFrom as some streams do.
class ProbeOutputStream final : public nsIOutputStream, public nsISeekableStream {
 public:
  NS_DECL_ISUPPORTS
  ProbeOutputStream(nsIOutputStream* aInner, bool aWriteFrom) : mInner(aInner), mWriteFromImplemented(aWriteFrom) {
    mSeekable = do_QueryInterface(aInner);
  }
  NS_IMETHOD Close() override { return mInner->Close(); }
  NS_IMETHOD Flush() override {
    ++mFlushes;
    return mInner->Flush();
  }
  NS_IMETHOD Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) override {
    return mInner->Write(aBuf, aCount, aResult);
  }
  NS_IMETHOD WriteFrom(nsIInputStream* aFrom, PRUint32 aCount, PRUint32* aResult) override {
    ++mWriteFromCalls;
    if (!mWriteFromImplemented) return NS_ERROR_NOT_IMPLEMENTED;
    return mInner->WriteFrom(aFrom, aCount, aResult);
  }
  NS_IMETHOD WriteSegments(nsReadSegmentFun, void*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsNonBlocking(PRBool* aResult) override { return mInner->IsNonBlocking(aResult); }
  NS_IMETHOD Seek(PRInt32 aWhence, PRInt64 aOffset) override { return mSeekable->Seek(aWhence, aOffset); }
  NS_IMETHOD Tell(PRInt64* aResult) override { return mSeekable->Tell(aResult); }
  NS_IMETHOD SetEOF() override { return mSeekable->SetEOF(); }

  static std::atomic<int> mFlushes;
  static std::atomic<int> mWriteFromCalls;

 private:
  ~ProbeOutputStream() = default;
  nsCOMPtr<nsIOutputStream> mInner;
  nsCOMPtr<nsISeekableStream> mSeekable;
  bool mWriteFromImplemented;
};

class FileOpener final : public ovIFileStreamOpener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIFILESTREAMOPENER

  // aWithLock false: the wrapper hands no lock. aWriteFrom false: the
  // output stream refuses WriteFrom.
  explicit FileOpener(const std::string& aPath, bool aWithLock = true, bool aWriteFrom = true);

  std::atomic<int> mInputOpens{0};
  std::atomic<int> mOutputOpens{0};

 private:
  ~FileOpener();
  std::string mPath;
  PRLock* mLock = nullptr;
  nsCOMPtr<ovIAutoLockWrapper> mWrapper;
  bool mWriteFrom;
};

}  // namespace synctest

#endif  // OV_TESTS_CORE_SRC_SYNCHRONIZERTESTSUPPORT_H_
