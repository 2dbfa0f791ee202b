/*
 * Gathers bytes from a base stream until a requested count is buffered, then calls the waiting
 * callback once, so the reader finds a whole unit in memory. AsyncWait records the count and
 * callback and makes room, the base stream reports through OnInputStreamReady, and Fill reads just
 * the missing bytes. Read, LendUnread and TakeBuffered then consume the unread range between
 * mReadPos and mFilled. A base stream must be set before waiting, and one wait is held at a time,
 * a later one replacing it. Nothing here takes a lock.
 */
#include "network/core/src/ovBufferedAsyncInputStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "nsStreamReadyEvents.h"

#define OV_LOG_MODULE "bufferedinputstream"

// Innermost delivery running on this thread. The frames live on the stack of OnInputStreamReady
// and link outwards.
thread_local ovBufferedAsyncInputStream::Delivery* ovBufferedAsyncInputStream::tDeliveries = nullptr;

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
  // Closes only the base stream; bytes already buffered stay readable.
  NS_ENSURE_TRUE(mBaseStream, NS_ERROR_NOT_INITIALIZED);
  return mBaseStream->Close();
}

NS_IMETHODIMP ovBufferedAsyncInputStream::CloseWithStatus(nsresult aStatus) {
  NS_ENSURE_TRUE(mBaseStream, NS_ERROR_NOT_INITIALIZED);
  return mBaseStream->CloseWithStatus(aStatus);
}

NS_IMETHODIMP ovBufferedAsyncInputStream::Available(PRUint32* aResult) {
  // Counts buffered bytes only, so 0 does not mean that the base stream is empty or ended.
  NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
  *aResult = Unread();
  return NS_OK;
}

NS_IMETHODIMP ovBufferedAsyncInputStream::Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
  *aResult = 0;
  // Buffered bytes go out before any stored failure or end is reported. A read may be short: with
  // 3 bytes unread, asking for 10 returns 3 without touching the base stream.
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

nsresult ovBufferedAsyncInputStream::LendUnread(nsIInputStream* aReader, nsWriteSegmentFun aWriter, void* aClosure,
                                                PRUint32 aCount, PRUint32* aResult) {
  // The writer sees the bytes in place, so it must not read from or wait on this stream meanwhile:
  // that could move or replace the buffer. If it fails, nothing is consumed.
  NS_ENSURE_TRUE(aWriter && aResult, NS_ERROR_NULL_POINTER);
  *aResult = 0;
  PRUint32 lent = std::min(aCount, Unread());
  if (lent == 0) return NS_OK;
  PRUint32 taken = 0;
  nsresult rv = aWriter(aReader, aClosure, mBuffer.get() + mReadPos, 0, lent, &taken);
  if (NS_FAILED(rv)) return rv;
  taken = std::min(taken, lent);
  mReadPos += taken;
  if (mReadPos == mFilled) mReadPos = mFilled = 0;
  *aResult = taken;
  return NS_OK;
}

bool ovBufferedAsyncInputStream::TakeBuffered(char* aBuf, PRUint32 aCount) {
  // All or nothing: a partly buffered unit stays untouched for a later call.
  if (aCount == 0 || Unread() < aCount) return false;
  memcpy(aBuf, mBuffer.get() + mReadPos, aCount);
  mReadPos += aCount;
  if (mReadPos == mFilled) mReadPos = mFilled = 0;
  return true;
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

ovBufferedAsyncInputStream::Delivery* ovBufferedAsyncInputStream::OwnDelivery() const {
  // Searches outwards because another stream's delivery may be nested inside ours.
  for (Delivery* frame = tDeliveries; frame; frame = frame->mOuter)
    if (frame->mStream == this) return frame;
  return nullptr;
}

nsresult ovBufferedAsyncInputStream::WaitOnBase() { return mBaseStream->AsyncWait(this, 0, 0, mTarget); }

NS_IMETHODIMP ovBufferedAsyncInputStream::AsyncWait(nsIInputStreamCallback* aCallback, PRUint32 aFlags,
                                                    PRUint32 aRequestedCount, nsIEventTarget* aEventTarget) {
  NS_ENSURE_TRUE(mBaseStream, NS_ERROR_NOT_INITIALIZED);
  Delivery* frame = OwnDelivery();
  // This call overrides a repeat asked for earlier in the same callback; with a null callback it
  // cancels the wait.
  if (frame) frame->mAgain = false;
  mCallback = aCallback;
  if (!aCallback) return NS_OK;
  if (Unread() > 0 && aRequestedCount <= Unread()) {
    if (frame && !aEventTarget) {
      // Called back by the delivering loop once this callback returns.
      mRequested = aRequestedCount;
      frame->mAgain = true;
      return NS_OK;
    }
    // Cleared first, since the callback may run right here and register the next wait.
    mCallback = nullptr;
    return CallBack(aCallback, aEventTarget);
  }
  mRequested = aRequestedCount;
  if (aRequestedCount == 0) {
    mCallback = nullptr;
    return mBaseStream->AsyncWait(aCallback, aFlags, 0, aEventTarget);
  }
  // Fill appends at mFilled, so the whole unit must fit from mReadPos on. With capacity 8,
  // mReadPos 6 and 2 bytes unread, a request for 4 needs 10, so the 2 bytes move to the front of a
  // new 4-byte buffer. The 64-bit sum cannot wrap.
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
  // Asked again from inside our own callback: the unit is most likely in
  // the socket already, so the delivering loop reads it without a poll.
  if (frame && !aEventTarget) {
    frame->mAgain = true;
    return NS_OK;
  }
  return WaitOnBase();
}

NS_IMETHODIMP ovBufferedAsyncInputStream::OnInputStreamReady(nsIAsyncInputStream* aStream) {
  // A base wait cannot be withdrawn by a null callback, so its late notification is dropped here.
  if (!mBaseStream || !mCallback) return NS_OK;
  // The callback may drop the owner's last reference to us.
  nsCOMPtr<nsIInputStreamCallback> grip(this);
  Delivery frame{this, tDeliveries};
  tDeliveries = &frame;
  nsresult rv = Fill(aStream);
  // Units the caller asked for while being called back are read here, one
  // after the other, instead of each costing a poll of the base stream; a
  // loop, so a full socket does not deepen the stack.
  while (frame.mAgain && mCallback && mBaseStream) {
    frame.mAgain = false;
    rv = Fill(mBaseStream);
  }
  tDeliveries = frame.mOuter;
  return rv;
}

nsresult ovBufferedAsyncInputStream::Fill(nsIAsyncInputStream* aStream) {
  if (mRequested > 0) {
    // Never reads past the unit; bytes beyond it stay in the base stream.
    PRUint32 missing = mRequested > Unread() ? mRequested - Unread() : 0;
    PRUint32 read = 0;
    nsresult rv = NS_OK;
    if (missing > 0) rv = aStream->Read(mBuffer.get() + mFilled, missing, &read);
    if (rv == NS_BASE_STREAM_WOULD_BLOCK) return WaitOnBase();
    // Failure or end also completes the wait, with fewer bytes than requested. If 4 of 10 bytes
    // arrive before the end, Read gives 4, then 0, then NS_BASE_STREAM_CLOSED.
    if (NS_FAILED(rv) || (missing > 0 && read == 0)) {
      if (NS_SUCCEEDED(mStatus)) mStatus = rv;
      if (NS_SUCCEEDED(rv)) mEndOfStream = true;
    } else {
      mFilled += read;
      if (Unread() < mRequested) return WaitOnBase();
    }
  }
  // Moved out before the call so that an AsyncWait made inside it can store its own callback.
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
  // Buffered bytes and stored status are kept, so leftovers from the previous base stream are read
  // first.
  mBaseStream = aBaseStream;
  return NS_OK;
}
