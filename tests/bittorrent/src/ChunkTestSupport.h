// Shared by the chunk and piece selection tests: the torrent's bytes in
// memory behind seekable streams that can move few bytes per call, refuse
// writes or seeks, or end early; reproducible bytes and their SHA-1; the
// main thread's queue where checks report.
#ifndef OV_TESTS_BITTORRENT_SRC_CHUNKTESTSUPPORT_H_
#define OV_TESTS_BITTORRENT_SRC_CHUNKTESTSUPPORT_H_

#include <algorithm>
#include <cstdint>
#include <string>

#include "nsIEventQueue.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsISeekableStream.h"
#include "nsISupportsImpl.h"

namespace chunktest {

nsIEventQueue* MainQueue();

// The torrent's bytes. Streams over it move at most mMaxPerCall bytes per
// call; writes fail with mWriteFailure once set; seeks fail when asked.
struct Store {
  std::string mBytes;
  PRUint32 mMaxPerCall = PR_UINT32_MAX;
  nsresult mWriteFailure = NS_OK;
  bool mSeekFails = false;
  size_t mReadable = SIZE_MAX;  // reads end here
};

class StoreStream final : public nsIInputStream, public nsIOutputStream, public nsISeekableStream {
 public:
  NS_DECL_ISUPPORTS
  explicit StoreStream(Store* aStore) : mStore(aStore) {}

  NS_IMETHOD Close() override { return NS_OK; }
  NS_IMETHOD Available(PRUint32* aResult) override {
    *aResult = PRUint32(mStore->mBytes.size() > mPos ? mStore->mBytes.size() - mPos : 0);
    return NS_OK;
  }
  NS_IMETHOD Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) override {
    const size_t end = std::min(mStore->mBytes.size(), mStore->mReadable);
    const size_t left = end > mPos ? end - mPos : 0;
    const size_t n = std::min<size_t>({aCount, left, mStore->mMaxPerCall});
    std::copy_n(mStore->mBytes.data() + mPos, n, aBuf);
    mPos += n;
    *aResult = PRUint32(n);
    return NS_OK;
  }
  NS_IMETHOD ReadSegments(nsWriteSegmentFun, void*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsNonBlocking(PRBool* aResult) override {
    *aResult = PR_FALSE;
    return NS_OK;
  }
  NS_IMETHOD Flush() override { return NS_OK; }
  NS_IMETHOD Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) override {
    if (NS_FAILED(mStore->mWriteFailure)) return mStore->mWriteFailure;
    const size_t n = std::min<size_t>(aCount, mStore->mMaxPerCall);
    if (mStore->mBytes.size() < mPos + n) mStore->mBytes.resize(mPos + n);
    std::copy_n(aBuf, n, mStore->mBytes.begin() + ptrdiff_t(mPos));
    mPos += n;
    *aResult = PRUint32(n);
    return NS_OK;
  }
  NS_IMETHOD WriteFrom(nsIInputStream*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD WriteSegments(nsReadSegmentFun, void*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Seek(PRInt32 aWhence, PRInt64 aOffset) override {
    if (mStore->mSeekFails) return NS_ERROR_FAILURE;
    if (aWhence != NS_SEEK_SET || aOffset < 0) return NS_ERROR_INVALID_ARG;
    mPos = size_t(aOffset);
    return NS_OK;
  }
  NS_IMETHOD Tell(PRInt64* aResult) override {
    *aResult = PRInt64(mPos);
    return NS_OK;
  }
  NS_IMETHOD SetEOF() override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  ~StoreStream() = default;
  Store* mStore;
  size_t mPos = 0;
};

std::string Bytes(size_t aLength, unsigned aSeed);
std::string Sha1Of(const std::string& aBytes);

}  // namespace chunktest

#endif  // OV_TESTS_BITTORRENT_SRC_CHUNKTESTSUPPORT_H_
