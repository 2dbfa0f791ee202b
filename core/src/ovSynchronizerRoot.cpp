/*
 * Keeps one stream open for several synchronizers, each of which brings its own aOpened flag and
 * its own position. Before a transfer OpenAt counts the caller, opens the stream if needed and
 * seeks to the caller's position, because another user may have moved it. Uncount takes the caller
 * off again and closes the stream when the count reaches zero. The stream can then be opened anew
 * by the next OpenOnDemand.
 */
#include "ovSynchronizerRoot.h"

#include <new>

#include "ovIAutoLockWrapper.h"

#define OV_LOG_MODULE "datacache"

template <class StreamT>
ovSynchronizerRoot<StreamT>::~ovSynchronizerRoot() {
  OV_LOG_DISPOSE(OV_LOG_MODULE, OV_LOG_BONE);
}

template <class StreamT>
nsresult ovSynchronizerRoot<StreamT>::OpenOnDemand(bool& aOpened) {
  // The caller is counted before the open is tried, so it stays counted when opening fails and
  // still has to go through Uncount.
  if (!aOpened) {
    aOpened = true;
    ++mOpenCount;
  }
  if (mRootStream) return NS_OK;
  NS_ENSURE_TRUE(mOpener, NS_ERROR_FAILURE);
  nsresult rv;
  // The branch is chosen at compile time, since mRootStream fits just one of the two calls.
  if constexpr (std::is_same_v<StreamT, nsIOutputStream>)
    rv = mOpener->OpenOutputStream(getter_AddRefs(mRootStream));
  else
    rv = mOpener->OpenInputStream(getter_AddRefs(mRootStream));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(mRootStream, NS_ERROR_FAILURE);
  // Null for a stream that cannot seek: SeekTo then succeeds without moving, and EndPosition
  // refuses.
  mSeekableStream = do_QueryInterface(mRootStream);
  return NS_OK;
}

template <class StreamT>
nsresult ovSynchronizerRoot<StreamT>::SeekTo(PRUint64 aPosition) {
  if (!mSeekableStream) return NS_OK;
  return mSeekableStream->Seek(nsISeekableStream::NS_SEEK_SET, PRInt64(aPosition));
}

template <class StreamT>
nsresult ovSynchronizerRoot<StreamT>::OpenAt(bool& aOpened, PRUint64 aPosition) {
  nsresult rv = OpenOnDemand(aOpened);
  NS_ENSURE_SUCCESS(rv, rv);
  return SeekTo(aPosition);
}

template <class StreamT>
nsresult ovSynchronizerRoot<StreamT>::EndPosition(PRInt64 aOffset, PRUint64& aPosition) {
  if (!mSeekableStream) return NS_ERROR_NOT_AVAILABLE;
  // This moves the shared stream to the end, so a transfer after it has to seek first.
  nsresult rv = mSeekableStream->Seek(nsISeekableStream::NS_SEEK_END, aOffset);
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt64 end = 0;
  rv = mSeekableStream->Tell(&end);
  NS_ENSURE_SUCCESS(rv, rv);
  aPosition = PRUint64(end);
  return NS_OK;
}

template <class StreamT>
nsresult ovSynchronizerRoot<StreamT>::Uncount(bool& aOpened, bool& aClosed) {
  aClosed = false;
  if (!aOpened) return NS_OK;
  // Uncounted also after CloseRoot, so the reopened file closes with the
  // last synchronizer that used it.
  aOpened = false;
  if (mOpenCount > 0) --mOpenCount;
  if (mOpenCount == 0 && mRootStream) {
    // If closing fails the caller is already uncounted, aClosed stays false and the stream is
    // kept.
    nsresult rv = CloseStream();
    NS_ENSURE_SUCCESS(rv, rv);
    aClosed = true;
  }
  return NS_OK;
}

template <class StreamT>
nsresult ovSynchronizerRoot<StreamT>::CloseStream() {
  nsresult rv = mRootStream->Close();
  NS_ENSURE_SUCCESS(rv, rv);
  mRootStream = nullptr;
  mSeekableStream = nullptr;
  mWriteFromSupported = true;
  return NS_OK;
}

// The member definitions are in this source, so users of the header link against these two
// instances.
template class ovSynchronizerRoot<nsIInputStream>;
template class ovSynchronizerRoot<nsIOutputStream>;

template <class StreamT>
nsresult OV_NewSynchronizerRoot(ovIFileStreamOpener* aOpener, nsRefPtr<ovSynchronizerRoot<StreamT>>& aRoot) {
  nsRefPtr<ovSynchronizerRoot<StreamT>> root = new (std::nothrow) ovSynchronizerRoot<StreamT>();
  NS_ENSURE_TRUE(root, NS_ERROR_OUT_OF_MEMORY);
  root->mOpener = aOpener;
  nsCOMPtr<ovIAutoLockWrapper> wrapper;
  nsresult rv = aOpener->GetLockWrapper(getter_AddRefs(wrapper));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(wrapper, NS_ERROR_NOT_AVAILABLE);
  PRLock* lock = nullptr;
  if (NS_SUCCEEDED(wrapper->GetLock(&lock))) root->mLock = lock;
  aRoot = root;
  return NS_OK;
}

template nsresult OV_NewSynchronizerRoot<nsIInputStream>(ovIFileStreamOpener*, nsRefPtr<ovInputSynchronizerRoot>&);
template nsresult OV_NewSynchronizerRoot<nsIOutputStream>(ovIFileStreamOpener*, nsRefPtr<ovOutputSynchronizerRoot>&);
