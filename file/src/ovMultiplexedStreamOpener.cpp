/*
 * Keeps pairs of input and output streams with their lengths, and on each open builds a new
 * multiplexor over one side of the pairs. An open works on a copy of the list, so a part added
 * later does not appear in a stream opened before. The multiplexors of two opens are given the
 * same part streams.
 */
#include "ovMultiplexedStreamOpener.h"

#include <new>

#include "nsComponentManagerUtils.h"
#include "ovIInputFileStreamMultiplexor.h"
#include "ovIOutputFileStreamMultiplexor.h"

#define OV_LOG_MODULE "datacache"

NS_IMPL_ISUPPORTS(ovMultiplexedStreamOpener, ovIMultiplexedStreamOpener, ovIFileStreamOpener)

std::vector<ovMultiplexedStreamOpener::Part> ovMultiplexedStreamOpener::Snapshot() {
  // The copy holds its own references to the streams, so the lock is dropped before a multiplexor
  // is called with them.
  ovMutexLock guard(mLock);
  return mParts;
}

NS_IMETHODIMP ovMultiplexedStreamOpener::GetLockWrapper(ovIAutoLockWrapper** aWrapper) {
  NS_ENSURE_ARG_POINTER(aWrapper);
  ovMutexLock guard(mLock);
  if (!mLockWrapper) return NS_ERROR_NOT_AVAILABLE;
  NS_ADDREF(*aWrapper = mLockWrapper);
  return NS_OK;
}

NS_IMETHODIMP ovMultiplexedStreamOpener::SetLockWrapper(ovIAutoLockWrapper* aWrapper) {
  PRLock* lock = nullptr;
  if (aWrapper) {
    // GetLock runs before mLock is taken, and its failure leaves the old wrapper and lock in
    // place. A null wrapper clears both.
    nsresult rv = aWrapper->GetLock(&lock);
    if (NS_FAILED(rv)) return rv;
  }
  ovMutexLock guard(mLock);
  mLockWrapper = aWrapper;
  mOwnerLock = lock;
  return NS_OK;
}

NS_IMETHODIMP ovMultiplexedStreamOpener::OpenInputStream(nsIInputStream** aStream) {
  NS_ENSURE_ARG_POINTER(aStream);
  nsresult rv = NS_OK;
  nsCOMPtr<ovIInputFileStreamMultiplexor> mux = do_CreateInstance(OV_INPUTFILESTREAMMULTIPLEXOR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const Part& part : Snapshot()) {
    rv = mux->AddStream(part.mInput, part.mLength);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  *aStream = nsCOMPtr<nsIInputStream>(mux.get()).forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovMultiplexedStreamOpener::OpenOutputStream(nsIOutputStream** aStream) {
  NS_ENSURE_ARG_POINTER(aStream);
  nsresult rv = NS_OK;
  nsCOMPtr<ovIOutputFileStreamMultiplexor> mux = do_CreateInstance(OV_OUTPUTFILESTREAMMULTIPLEXOR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const Part& part : Snapshot()) {
    rv = mux->AddStream(part.mOutput, part.mLength);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  *aStream = nsCOMPtr<nsIOutputStream>(mux.get()).forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovMultiplexedStreamOpener::AddPart(nsIInputStream* aInput, nsIOutputStream* aOutput,
                                                 PRUint64 aLength) {
  NS_ENSURE_TRUE(aInput, NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE(aOutput, NS_ERROR_NULL_POINTER);
  ovMutexLock guard(mLock);
  // push_back may throw when the vector grows. The exception becomes a result code here, and
  // mParts keeps what it had.
  try {
    mParts.push_back(Part{aInput, aOutput, aLength});
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}
