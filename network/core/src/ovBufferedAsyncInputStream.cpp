#include "network/core/src/ovBufferedAsyncInputStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "nsStreamReadyEvents.h"

#define OV_LOG_MODULE "bufferedinputstream"

NS_IMPL_ADDREF(ovBufferedAsyncInputStream)
NS_IMPL_RELEASE(ovBufferedAsyncInputStream)
NS_INTERFACE_MAP_BEGIN(ovBufferedAsyncInputStream)
  NS_INTERFACE_MAP_ENTRY(nsIInputStream)
  NS_INTERFACE_MAP_ENTRY(nsIAsyncInputStream)
  NS_INTERFACE_MAP_ENTRY(ovIBufferedAsyncInputStream)
  NS_INTERFACE_MAP_ENTRY(nsIInputStreamCallback)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, nsIAsyncInputStream)
NS_INTERFACE_MAP_END

NS_IMETHODIMP ovBufferedAsyncInputStream::Close() {
  NS_ENSURE_TRUE(mBaseStream, NS_ERROR_NOT_INITIALIZED);
  return mBaseStream->Close();
}

NS_IMETHODIMP ovBufferedAsyncInputStream::CloseWithStatus(nsresult aStatus) {
  NS_ENSURE_TRUE(mBaseStream, NS_ERROR_NOT_INITIALIZED);
  return mBaseStream->CloseWithStatus(aStatus);
}

NS_IMETHODIMP ovBufferedAsyncInputStream::Available(PRUint32* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
  *aResult = Unread();
  return NS_OK;
}

NS_IMETHODIMP ovBufferedAsyncInputStream::Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
  *aResult = 0;
  if (Unread() > 0) {
    PRUint32 n = std::min(aCount, Unread());
    memcpy(aBuf, mBuffer.get() + mReadPos, n);
    mReadPos += n;
    if (mReadPos == mFilled) mReadPos = mFilled = 0;
    *aResult = n;
    return NS_OK;
  }
  if (NS_FAILED(mStatus)) return mStatus;
  if (!mEndOfStream) {
    NS_ENSURE_TRUE(mBaseStream, NS_ERROR_NOT_INITIALIZED);
    return mBaseStream->Read(aBuf, aCount, aResult);
  }
  // The end is reported once as 0 bytes, then as a closed stream.
  mEndOfStream = false;
  mStatus = NS_BASE_STREAM_CLOSED;
  return NS_OK;
}

NS_IMETHODIMP ovBufferedAsyncInputStream::ReadSegments(nsWriteSegmentFun, void*, PRUint32, PRUint32*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovBufferedAsyncInputStream::IsNonBlocking(PRBool* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
  *aResult = PR_TRUE;
  return NS_OK;
}

nsresult ovBufferedAsyncInputStream::CallBack(nsIInputStreamCallback* aCallback, nsIEventTarget* aTarget) {
  if (!aTarget) return aCallback->OnInputStreamReady(this);
  nsCOMPtr<nsIInputStreamCallback> event;
  nsresult rv = NS_NewInputStreamReadyEvent(getter_AddRefs(event), aCallback, aTarget);
  NS_ENSURE_SUCCESS(rv, rv);
  return event->OnInputStreamReady(this);
}

nsresult ovBufferedAsyncInputStream::WaitOnBase() { return mBaseStream->AsyncWait(this, 0, 0, mTarget); }

NS_IMETHODIMP ovBufferedAsyncInputStream::AsyncWait(nsIInputStreamCallback* aCallback, PRUint32 aFlags,
                                                    PRUint32 aRequestedCount, nsIEventTarget* aEventTarget) {
  NS_ENSURE_TRUE(mBaseStream, NS_ERROR_NOT_INITIALIZED);
  mCallback = aCallback;
  if (!aCallback) return NS_OK;
  if (Unread() > 0 && aRequestedCount <= Unread()) {
    mCallback = nullptr;
    return CallBack(aCallback, aEventTarget);
  }
  mRequested = aRequestedCount;
  if (aRequestedCount == 0) {
    mCallback = nullptr;
    return mBaseStream->AsyncWait(aCallback, aFlags, 0, aEventTarget);
  }
  if (PRUint64(mReadPos) + aRequestedCount > mCapacity) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[aRequestedCount]);
    NS_ENSURE_TRUE(buffer, NS_ERROR_OUT_OF_MEMORY);
    if (Unread() > 0) memcpy(buffer.get(), mBuffer.get() + mReadPos, Unread());
    mFilled = Unread();
    mReadPos = 0;
    mBuffer = std::move(buffer);
    mCapacity = aRequestedCount;
  }
  mStatus = NS_OK;
  mTarget = aEventTarget;
  return WaitOnBase();
}

NS_IMETHODIMP ovBufferedAsyncInputStream::OnInputStreamReady(nsIAsyncInputStream* aStream) {
  if (!mBaseStream || !mCallback) return NS_OK;
  if (mRequested > 0) {
    PRUint32 missing = mRequested > Unread() ? mRequested - Unread() : 0;
    PRUint32 read = 0;
    nsresult rv = NS_OK;
    if (missing > 0) rv = aStream->Read(mBuffer.get() + mFilled, missing, &read);
    if (rv == NS_BASE_STREAM_WOULD_BLOCK) return WaitOnBase();
    if (NS_FAILED(rv) || (missing > 0 && read == 0)) {
      if (NS_SUCCEEDED(mStatus)) mStatus = rv;
      if (NS_SUCCEEDED(rv)) mEndOfStream = true;
    } else {
      mFilled += read;
      if (Unread() < mRequested) return WaitOnBase();
    }
  }
  nsCOMPtr<nsIInputStreamCallback> callback = std::move(mCallback);
  return callback->OnInputStreamReady(this);
}

NS_IMETHODIMP ovBufferedAsyncInputStream::GetBaseStream(nsIAsyncInputStream** aBaseStream) {
  NS_ENSURE_TRUE(aBaseStream, NS_ERROR_NULL_POINTER);
  *aBaseStream = mBaseStream;
  NS_ENSURE_TRUE(mBaseStream, NS_ERROR_NOT_INITIALIZED);
  NS_ADDREF(*aBaseStream);
  return NS_OK;
}

NS_IMETHODIMP ovBufferedAsyncInputStream::SetBaseStream(nsIAsyncInputStream* aBaseStream) {
  mBaseStream = aBaseStream;
  return NS_OK;
}
