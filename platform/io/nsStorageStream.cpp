/*
 * Keeps written bytes in equal-sized memory segments and hands out streams that write and read
 * them. Output streams store through Append, which checks the writer's id, and input streams fetch
 * through ReadAt; each call takes the storage's mutex only for its own duration, so readers can
 * work between the writer's appends. Init must come before any stream is asked for. Closing or
 * releasing the output stream frees the place for the next writer. Truncation may shorten the data
 * under open readers, which then simply see the end.
 */
#include "nsStorageStream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "nsCOMPtr.h"
#include "nsPlatformComponents.h"

#define OV_LOG_MODULE "storagestream"

namespace {

class nsStorageOutputStream final : public nsIOutputStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOUTPUTSTREAM

  nsStorageOutputStream(nsStorageStream* aStorage, PRUint64 aId) : mStorage(aStorage), mId(aId) {}

 private:
  // A stream released without Close must still end its write, or GetOutputStream and Init would go
  // on answering NS_ERROR_NOT_AVAILABLE.
  ~nsStorageOutputStream() { Close(); }

  nsRefPtr<nsStorageStream> mStorage;
  const PRUint64 mId;
  bool mClosed = false;
};

NS_IMPL_ISUPPORTS(nsStorageOutputStream, nsIOutputStream)

NS_IMETHODIMP nsStorageOutputStream::Close() {
  // The flag makes a second Close, or the destructor after Close, do nothing.
  if (!mClosed) {
    mClosed = true;
    mStorage->WriterClosed(mId);
  }
  return NS_OK;
}

// Bytes go to the storage within each write call, so there is nothing to push out; only the closed
// state is reported.
NS_IMETHODIMP nsStorageOutputStream::Flush() { return mClosed ? NS_BASE_STREAM_CLOSED : NS_OK; }

NS_IMETHODIMP nsStorageOutputStream::Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 0;
  if (mClosed || !mStorage->IsCurrentWriter(mId)) return NS_BASE_STREAM_CLOSED;
  if (aCount == 0) return NS_OK;
  NS_ENSURE_ARG_POINTER(aBuf);
  nsresult rv = mStorage->Append(mId, aBuf, aCount);
  // Append stores all or nothing, so the count is either aCount or the 0 set above.
  if (NS_SUCCEEDED(rv)) *aResult = aCount;
  return rv;
}

NS_IMETHODIMP nsStorageOutputStream::WriteFrom(nsIInputStream* aFromStream, PRUint32 aCount,
                                               PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aFromStream);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 0;
  if (mClosed || !mStorage->IsCurrentWriter(mId)) return NS_BASE_STREAM_CLOSED;
  // Read no more than fits, so that nothing taken from the source is lost.
  char buf[4096];
  while (*aResult < aCount) {
    // With 10000 bytes asked for and room for 5000, the passes read 4096 and then 904; the third
    // finds no room and the call returns NS_OK with 5000.
    PRUint32 want = std::min<PRUint32>({aCount - *aResult, PRUint32(sizeof(buf)), mStorage->Room()});
    // The other two limits are above zero inside the loop, so zero means the storage is full. That
    // is an error only when this call stored nothing.
    if (want == 0) return *aResult ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
    PRUint32 got = 0;
    nsresult rv = aFromStream->Read(buf, want, &got);
    // After some progress the failure is held back, so that the caller sees success with the count
    // of bytes already stored.
    if (NS_FAILED(rv)) return *aResult ? NS_OK : rv;
    if (got == 0) break;
    rv = mStorage->Append(mId, buf, got);
    if (NS_FAILED(rv)) return rv;
    *aResult += got;
  }
  return NS_OK;
}

NS_IMETHODIMP nsStorageOutputStream::WriteSegments(nsReadSegmentFun aReader, void* aClosure,
                                                   PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aReader);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 0;
  if (mClosed || !mStorage->IsCurrentWriter(mId)) return NS_BASE_STREAM_CLOSED;
  char buf[4096];
  while (*aResult < aCount) {
    PRUint32 want = std::min<PRUint32>({aCount - *aResult, PRUint32(sizeof(buf)), mStorage->Room()});
    if (want == 0) return *aResult ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
    PRUint32 got = 0;
    nsresult rv = aReader(this, aClosure, buf, *aResult, want, &got);
    if (NS_FAILED(rv)) return *aResult ? NS_OK : rv;
    if (got == 0) break;
    // A reader that reports more than it was asked for must not make Append copy from beyond buf.
    got = std::min(got, want);
    rv = mStorage->Append(mId, buf, got);
    if (NS_FAILED(rv)) return rv;
    *aResult += got;
  }
  return NS_OK;
}

NS_IMETHODIMP nsStorageOutputStream::IsNonBlocking(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  return NS_OK;
}

class nsStorageInputStream final : public nsIInputStream, public nsISeekableStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM
  NS_DECL_NSISEEKABLESTREAM

  nsStorageInputStream(nsStorageStream* aStorage, PRUint32 aStart) : mStorage(aStorage), mPos(aStart) {}

 private:
  ~nsStorageInputStream() = default;

  nsRefPtr<nsStorageStream> mStorage;
  // Each reader has its own position, and the storage's mutex does not cover it, so one input
  // stream must not be used by two threads at once.
  PRUint32 mPos;
  bool mClosed = false;
};

NS_IMPL_ISUPPORTS(nsStorageInputStream, nsIInputStream, nsISeekableStream)

NS_IMETHODIMP nsStorageInputStream::Close() {
  mClosed = true;
  return NS_OK;
}

NS_IMETHODIMP nsStorageInputStream::Available(PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 0;
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  // After a truncation mPos can lie past the length; the comparison keeps the unsigned subtraction
  // from wrapping to a huge count.
  PRUint32 length = mStorage->LengthNow();
  *aResult = length > mPos ? length - mPos : 0;
  return NS_OK;
}

NS_IMETHODIMP nsStorageInputStream::Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 0;
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  if (aCount == 0) return NS_OK;
  NS_ENSURE_ARG_POINTER(aBuf);
  *aResult = mStorage->ReadAt(mPos, aBuf, aCount);
  // A count of 0 with NS_OK means the end of the data so far; a later call can return more once
  // the writer has appended.
  mPos += *aResult;
  return NS_OK;
}

NS_IMETHODIMP nsStorageInputStream::ReadSegments(nsWriteSegmentFun aWriter, void* aClosure,
                                                 PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aWriter);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 0;
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  // The writer runs on a copy, outside the storage's lock: it may use the
  // storage itself.
  char buf[4096];
  while (*aResult < aCount) {
    PRUint32 got = mStorage->ReadAt(mPos, buf, std::min<PRUint32>(aCount - *aResult, sizeof(buf)));
    if (got == 0) break;
    PRUint32 done = 0;
    while (done < got) {
      PRUint32 taken = 0;
      nsresult rv = aWriter(this, aClosure, buf + done, *aResult, got - done, &taken);
      // The writer ends the loop by failing or by taking nothing. Its error is returned only if no
      // byte was taken in this call. Since mPos counts taken bytes only, the untaken rest of buf
      // is offered again by the next call.
      if (NS_FAILED(rv) || taken == 0) return (*aResult || NS_SUCCEEDED(rv)) ? NS_OK : rv;
      taken = std::min(taken, got - done);
      done += taken;
      mPos += taken;
      *aResult += taken;
    }
  }
  return NS_OK;
}

NS_IMETHODIMP nsStorageInputStream::IsNonBlocking(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP nsStorageInputStream::Seek(PRInt32 aWhence, PRInt64 aOffset) {
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  PRInt64 length = mStorage->LengthNow();
  PRInt64 base;
  switch (aWhence) {
    case NS_SEEK_SET:
      base = 0;
      break;
    case NS_SEEK_CUR:
      base = mPos;
      break;
    case NS_SEEK_END:
      base = length;
      break;
    default:
      return NS_ERROR_INVALID_ARG;
  }
  PRInt64 target;
  // The target must lie between 0 and the length. With length 100, NS_SEEK_END and -30 gives 70,
  // while NS_SEEK_END and 1 gives 101 and is refused. The limit also makes the cast to 32 bits
  // exact, and a refused seek leaves mPos as it was.
  if (__builtin_add_overflow(base, aOffset, &target) || target < 0 || target > length) return NS_ERROR_INVALID_ARG;
  mPos = PRUint32(target);
  return NS_OK;
}

NS_IMETHODIMP nsStorageInputStream::Tell(PRInt64* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  *aResult = mPos;
  return NS_OK;
}

NS_IMETHODIMP nsStorageInputStream::SetEOF() { return NS_ERROR_NOT_IMPLEMENTED; }

// One counter serves all storages. Only uniqueness matters, not ordering with other memory, so
// relaxed order is enough. Starting at 1 keeps real ids apart from the 0 that mWriter holds at
// first.
PRUint64 NextWriterId() {
  static std::atomic<PRUint64> sNext{1};
  return sNext.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

NS_IMPL_ISUPPORTS(nsStorageStream, nsIStorageStream)

NS_IMETHODIMP nsStorageStream::Init(PRUint32 aSegmentSize, PRUint32 aMaxSize, nsIMemory* aSegmentAllocator) {
  NS_ENSURE_TRUE(aSegmentSize > 0, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(!aSegmentAllocator, NS_ERROR_NOT_IMPLEMENTED);
  std::lock_guard<std::mutex> lock(mMutex);
  // A second Init discards the contents, so it is refused under an open writer. Open readers are
  // not refused: they keep their positions and read whatever is stored next.
  if (mWriteInProgress) return NS_ERROR_NOT_AVAILABLE;
  mSegments.clear();
  mLength = 0;
  mSegmentSize = aSegmentSize;
  mMaxSize = aMaxSize;
  mInitialized = true;
  return NS_OK;
}

NS_IMETHODIMP nsStorageStream::GetOutputStream(PRInt32 aStartPosition, nsIOutputStream** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  PRUint64 id;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
    if (mWriteInProgress) return NS_ERROR_NOT_AVAILABLE;
    // A start of -1 appends at the current end; 0 or more first cuts the data to that position. A
    // start past the end is refused, since it would leave bytes that were never written.
    if (aStartPosition < -1 || (aStartPosition >= 0 && PRUint32(aStartPosition) > mLength))
      return NS_ERROR_INVALID_ARG;
    if (aStartPosition >= 0) TruncateLocked(PRUint32(aStartPosition));
    id = NextWriterId();
    mWriter = id;
    mWriteInProgress = true;
  }
  nsCOMPtr<nsIOutputStream> out = new nsStorageOutputStream(this, id);
  *aResult = out.forget().take();
  return NS_OK;
}

NS_IMETHODIMP nsStorageStream::NewInputStream(PRInt32 aStartPosition, nsIInputStream** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
    // A start equal to the length is allowed: such a reader sees the end at first and then
    // whatever is appended later.
    if (aStartPosition < 0 || PRUint32(aStartPosition) > mLength) return NS_ERROR_INVALID_ARG;
  }
  nsCOMPtr<nsIInputStream> in = new nsStorageInputStream(this, PRUint32(aStartPosition));
  *aResult = in.forget().take();
  return NS_OK;
}

NS_IMETHODIMP nsStorageStream::GetLength(PRUint32* aLength) {
  NS_ENSURE_ARG_POINTER(aLength);
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  *aLength = mLength;
  return NS_OK;
}

NS_IMETHODIMP nsStorageStream::SetLength(PRUint32 aLength) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  // The length can only shrink. An open writer carries on at the new end, because Append takes its
  // position from mLength.
  if (aLength > mLength) return NS_ERROR_INVALID_ARG;
  TruncateLocked(aLength);
  return NS_OK;
}

NS_IMETHODIMP nsStorageStream::GetWriteInProgress(PRBool* aWriteInProgress) {
  NS_ENSURE_ARG_POINTER(aWriteInProgress);
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  *aWriteInProgress = mWriteInProgress;
  return NS_OK;
}

// The caller must hold mMutex, have checked that aLength is not above mLength, and have run Init,
// since the segment size is a divisor here.
void nsStorageStream::TruncateLocked(PRUint32 aLength) {
  mLength = aLength;
  // Rounds up to whole segments: with a segment size of 4096, a length of 4096 keeps one, 4097
  // keeps two and 0 keeps none.
  size_t keep = (size_t(aLength) + mSegmentSize - 1) / mSegmentSize;
  if (mSegments.size() > keep) mSegments.resize(keep);
}

PRUint32 nsStorageStream::ReadAt(PRUint32 aOffset, char* aBuf, PRUint32 aCount) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (aOffset >= mLength) return 0;
  PRUint32 n = std::min(aCount, mLength - aOffset);
  PRUint32 done = 0;
  while (done < n) {
    // Each pass stops at a segment border. With segments of 4 bytes, offset 3 and 6 bytes to copy,
    // the passes take 1, 4 and 1 bytes from segments 0, 1 and 2.
    PRUint32 pos = aOffset + done;
    PRUint32 inSeg = pos % mSegmentSize;
    PRUint32 chunk = std::min(n - done, mSegmentSize - inSeg);
    memcpy(aBuf + done, mSegments[pos / mSegmentSize].get() + inSeg, chunk);
    done += chunk;
  }
  return n;
}

PRUint32 nsStorageStream::LengthNow() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mLength;
}

PRUint32 nsStorageStream::Room() {
  std::lock_guard<std::mutex> lock(mMutex);
  // This cannot wrap: Init sets the length to 0, and Append refuses to grow it past mMaxSize.
  return mMaxSize - mLength;
}

bool nsStorageStream::IsCurrentWriter(PRUint64 aWriter) {
  std::lock_guard<std::mutex> lock(mMutex);
  return mWriteInProgress && mWriter == aWriter;
}

nsresult nsStorageStream::Append(PRUint64 aWriter, const char* aBuf, PRUint32 aCount) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Checked again under the lock that covers the copy, since the writer may have been closed after
  // IsCurrentWriter gave up the mutex.
  if (!mWriteInProgress || mWriter != aWriter) return NS_BASE_STREAM_CLOSED;
  // Compared by subtraction because mLength + aCount could overflow 32 bits.
  if (aCount > mMaxSize - mLength) return NS_ERROR_OUT_OF_MEMORY;
  PRUint32 done = 0;
  while (done < aCount) {
    PRUint32 pos = mLength + done;
    PRUint32 inSeg = pos % mSegmentSize;
    size_t seg = pos / mSegmentSize;
    // A segment is allocated only when the position reaches it. One added by an append that later
    // failed is still in the list and is used by the next append.
    if (seg == mSegments.size()) {
      char* fresh = new (std::nothrow) char[mSegmentSize];
      if (!fresh) return NS_ERROR_OUT_OF_MEMORY;  // the length is unchanged: nothing written
      mSegments.emplace_back(fresh);
    }
    PRUint32 chunk = std::min(aCount - done, mSegmentSize - inSeg);
    memcpy(mSegments[seg].get() + inSeg, aBuf + done, chunk);
    done += chunk;
  }
  mLength += aCount;
  return NS_OK;
}

void nsStorageStream::WriterClosed(PRUint64 aWriter) {
  std::lock_guard<std::mutex> lock(mMutex);
  // The id is compared so that a writer which is no longer current cannot end the write of its
  // successor.
  if (mWriter == aWriter) mWriteInProgress = false;
}

nsresult NS_NewStorageStream(PRUint32 aSegmentSize, PRUint32 aMaxSize, nsIStorageStream** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsIStorageStream> storage = new nsStorageStream();
  nsresult rv = storage->Init(aSegmentSize, aMaxSize, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = storage.forget().take();
  return NS_OK;
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsStorageStream)
NS_PLATFORM_COMPONENT(StorageStream, "Storage Stream", NS_STORAGESTREAM_CID, NS_STORAGESTREAM_CONTRACTID,
                      nsStorageStreamConstructor);
