/*
 * Puts a unit buffer in front of a base output stream. Write copies into mBuffer, and the private
 * Flush passes on what the base will take. A rest stays between mWritten and mFilled until the
 * base calls OnOutputStreamReady, which flushes again and calls the caller back once nothing is
 * left. AsyncWait sets the unit size and the callback; with size 0, Write goes straight to the
 * base. Between HoldWrites and ReleaseWrites bytes only gather. The first failure stays in mStatus
 * and ends later writes.
 */
#include "network/core/src/ovBufferedAsyncOutputStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "nsIInputStream.h"
#include "nsStreamReadyEvents.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bufferedoutputstream"

NS_IMPL_ADDREF(ovBufferedAsyncOutputStream)
NS_IMPL_RELEASE(ovBufferedAsyncOutputStream)
NS_INTERFACE_MAP_BEGIN(ovBufferedAsyncOutputStream)
  NS_INTERFACE_MAP_ENTRY(nsIOutputStream)
  NS_INTERFACE_MAP_ENTRY(nsIAsyncOutputStream)
  NS_INTERFACE_MAP_ENTRY(ovIBufferedAsyncOutputStream)
  NS_INTERFACE_MAP_ENTRY(nsIOutputStreamCallback)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, nsIAsyncOutputStream)
NS_INTERFACE_MAP_END

nsresult ovBufferedAsyncOutputStream::Record(nsresult aStatus) {
  // Only the first failure is kept, so a Close that follows a base error does not hide the cause.
  // The argument comes back unchanged so callers can return it in the same statement.
  if (NS_FAILED(aStatus) && NS_SUCCEEDED(mStatus)) mStatus = aStatus;
  return aStatus;
}

NS_IMETHODIMP ovBufferedAsyncOutputStream::Close() {
  CloseWithStatus(NS_BASE_STREAM_CLOSED);
  return NS_OK;
}

NS_IMETHODIMP ovBufferedAsyncOutputStream::CloseWithStatus(nsresult aStatus) {
  // mStatus must hold a failure for Write to refuse, so a success code is recorded as
  // NS_BASE_STREAM_CLOSED. The base still gets the code as passed. Unwritten bytes are not flushed
  // first.
  Record(NS_SUCCEEDED(aStatus) ? NS_BASE_STREAM_CLOSED : aStatus);
  if (!mBaseStream) return NS_OK;
  return mBaseStream->CloseWithStatus(aStatus);
}

NS_IMETHODIMP ovBufferedAsyncOutputStream::Flush() { return NS_OK; }

// Tries one base write. When it fails, aLeft tells which step did: false for the write, true for
// the wait on the base. If 100 bytes are unwritten and the base takes 60, mWritten moves up by 60
// and the other 40 wait.
nsresult ovBufferedAsyncOutputStream::Flush(bool* aLeft) {
  *aLeft = false;
  if (Unwritten() == 0) return NS_OK;
  PRUint32 taken = 0;
  nsresult rv = mBaseStream->Write(mBuffer.get() + mWritten, Unwritten(), &taken);
  // A full base is no error here: it counts as zero bytes taken, so the code goes on to the wait.
  if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
    rv = NS_OK;
    taken = 0;
  }
  if (NS_FAILED(rv)) return rv;
  mWritten += taken;
  if (Unwritten() == 0) {
    // Back to the start, or the next unit would find only the room behind the bytes already sent.
    mWritten = mFilled = 0;
    return NS_OK;
  }
  *aLeft = true;
  // The stream waits in its own name; mCallback is kept for when the buffer has drained.
  return mBaseStream->AsyncWait(this, 0, 0, mTarget);
}

nsresult ovBufferedAsyncOutputStream::Reserve() {
  // The buffer never shrinks, so a unit smaller than an earlier one still has the larger capacity.
  if (mBuffer && mCapacity >= mRequested) return NS_OK;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[mRequested]);
  NS_ENSURE_TRUE_LOGGED(buffer, "mBuffer", NS_ERROR_OUT_OF_MEMORY);
  PRUint32 unwritten = Unwritten();
  // This fits, since the unwritten bytes are at most the old mCapacity, which is below mRequested.
  // With capacity 10, mFilled 8, mWritten 5 and a request of 20, 3 bytes move to the front and 17
  // are free.
  if (unwritten) memcpy(buffer.get(), mBuffer.get() + mWritten, unwritten);
  mBuffer = std::move(buffer);
  mCapacity = mRequested;
  mWritten = 0;
  mFilled = unwritten;
  return NS_OK;
}

NS_IMETHODIMP ovBufferedAsyncOutputStream::Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
  *aResult = 0;
  if (NS_FAILED(mStatus)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Condition fail: 0x%08x", unsigned(mStatus));
    return mStatus;
  }
  NS_ENSURE_TRUE(mBaseStream, NS_ERROR_NOT_INITIALIZED);
  if (mRequested == 0) return mBaseStream->Write(aBuf, aCount, aResult);
  nsresult reserved = Reserve();
  NS_ENSURE_SUCCESS(reserved, reserved);
  PRUint32 room = mCapacity - mFilled;
  // Nothing was taken; the caller has to wait with AsyncWait. A partly full buffer gives a short
  // count instead: with 2 bytes free and aCount 5, aResult is 2.
  if (room == 0) return NS_BASE_STREAM_WOULD_BLOCK;
  PRUint32 copied = std::min(aCount, room);
  memcpy(mBuffer.get() + mFilled, aBuf, copied);
  mFilled += copied;
  *aResult = copied;
  if (mHold) return NS_OK;
  // The value is not needed afterwards: for a rest, Flush has already asked the base to call back.
  bool left = false;
  nsresult rv = Flush(&left);
  if (NS_FAILED(rv)) return Record(rv);
  return NS_OK;
}

NS_IMETHODIMP ovBufferedAsyncOutputStream::WriteFrom(nsIInputStream* aFromStream, PRUint32 aCount,
                                                     PRUint32* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
  *aResult = 0;
  NS_ENSURE_TRUE(mBaseStream, NS_ERROR_NOT_INITIALIZED);
  // Only held bytes go through the buffer; otherwise the base reads the source itself.
  if (!mHold) return mBaseStream->WriteFrom(aFromStream, aCount, aResult);
  NS_ENSURE_TRUE(aFromStream, NS_ERROR_NULL_POINTER);
  if (NS_FAILED(mStatus)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Condition fail: 0x%08x", unsigned(mStatus));
    return mStatus;
  }
  if (mRequested == 0) return mBaseStream->WriteFrom(aFromStream, aCount, aResult);
  // Held bytes only fill the buffer, so the source is read straight into
  // it: no chunk buffer, one copy less for every unit.
  nsresult rv = Reserve();
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 done = 0;
  while (done < aCount) {
    PRUint32 room = mCapacity - mFilled;
    if (room == 0) {
      *aResult = done;
      // Would-block is returned only when nothing was taken; a partial fill is a success with its
      // count.
      return done ? NS_OK : NS_BASE_STREAM_WOULD_BLOCK;
    }
    PRUint32 read = 0;
    rv = aFromStream->Read(mBuffer.get() + mFilled, std::min(room, aCount - done), &read);
    if (NS_FAILED(rv)) {
      *aResult = done;
      // Bytes read before the failure stay in the buffer, and aResult counts them beside the error
      // code.
      return rv;
    }
    // A successful read of zero bytes is the end of the source, so the count may be below aCount,
    // even 0, with NS_OK.
    if (read == 0) break;
    mFilled += read;
    done += read;
  }
  *aResult = done;
  return NS_OK;
}

NS_IMETHODIMP ovBufferedAsyncOutputStream::WriteSegments(nsReadSegmentFun aReader, void* aClosure, PRUint32 aCount,
                                                         PRUint32* aResult) {
  NS_ENSURE_TRUE(mBaseStream, NS_ERROR_NOT_INITIALIZED);
  return mBaseStream->WriteSegments(aReader, aClosure, aCount, aResult);
}

NS_IMETHODIMP ovBufferedAsyncOutputStream::IsNonBlocking(PRBool* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
  *aResult = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP ovBufferedAsyncOutputStream::AsyncWait(nsIOutputStreamCallback* aCallback, PRUint32 aFlags,
                                                     PRUint32 aRequestedCount, nsIEventTarget* aEventTarget) {
  NS_ENSURE_TRUE(mBaseStream, NS_ERROR_NOT_INITIALIZED);
  if (!aCallback) {
    // This drops only the caller's callback. A wait on the base stays, so unwritten bytes still
    // leave.
    mCallback = nullptr;
    return NS_OK;
  }
  // A failed stream will not become ready, so the caller is called back at once, directly or
  // through an event on its target, and meets the error in its next Write.
  if (NS_FAILED(mStatus)) {
    mCallback = nullptr;
    if (!aEventTarget) return aCallback->OnOutputStreamReady(this);
    nsCOMPtr<nsIOutputStreamCallback> event;
    nsresult rv = NS_NewOutputStreamReadyEvent(getter_AddRefs(event), aCallback, aEventTarget);
    NS_ENSURE_SUCCESS(rv, rv);
    return event->OnOutputStreamReady(this);
  }
  if (aRequestedCount == 0 && Unwritten() == 0) {
    mRequested = 0;
    mCallback = nullptr;
    // With no unit and nothing unwritten, the base calls the caller directly and
    // OnOutputStreamReady here takes no part.
    return mBaseStream->AsyncWait(aCallback, aFlags, 0, aEventTarget);
  }
  mRequested = aRequestedCount;
  mCallback = aCallback;
  mTarget = aEventTarget;
  if (Unwritten() > 0) return NS_OK;  // a wait on the base is pending already
  nsresult rv = mBaseStream->AsyncWait(this, 0, 0, aEventTarget);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovBufferedAsyncOutputStream::OnOutputStreamReady(nsIAsyncOutputStream*) {
  nsresult rv = NS_OK;
  if (Unwritten() > 0 && mBaseStream) {
    bool left = false;
    rv = Flush(&left);
    // A failure with left set means the write went through but the wait did not, so no further
    // call from the base would come; the status is recorded and the caller called back.
    if (NS_FAILED(rv) && left) OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Cannot wait for the base stream");
    if (NS_SUCCEEDED(rv) && left) return NS_OK;
    Record(rv);
  }
  // Moved out before the call, because the callback may call AsyncWait and set a new mCallback
  // that must survive.
  nsCOMPtr<nsIOutputStreamCallback> callback = std::move(mCallback);
  if (callback) callback->OnOutputStreamReady(this);
  return NS_OK;
}

bool ovBufferedAsyncOutputStream::TakeNextUnit(PRUint32 aCount) {
  if (NS_FAILED(mStatus) || !mBaseStream || mHold || mCallback || Unwritten() > 0) return false;
  // Only the size changes here; Reserve in the next buffered write grows the buffer if needed.
  if (aCount) mRequested = aCount;
  return true;
}

NS_IMETHODIMP ovBufferedAsyncOutputStream::GetBaseStream(nsIAsyncOutputStream** aBaseStream) {
  NS_ENSURE_TRUE_LOGGED(aBaseStream, "aBaseStream", NS_ERROR_INVALID_ARG);
  *aBaseStream = mBaseStream;
  NS_ENSURE_TRUE_LOGGED(mBaseStream, "mBaseStream", NS_ERROR_NOT_AVAILABLE);
  NS_ADDREF(*aBaseStream);
  return NS_OK;
}

NS_IMETHODIMP ovBufferedAsyncOutputStream::SetBaseStream(nsIAsyncOutputStream* aBaseStream) {
  NS_ENSURE_TRUE_LOGGED(aBaseStream, "aBaseStream", NS_ERROR_NULL_POINTER);
  mBaseStream = aBaseStream;
  return NS_OK;
}

NS_IMETHODIMP ovBufferedAsyncOutputStream::HoldWrites() {
  if (NS_FAILED(mStatus)) return mStatus;
  // Held bytes gather up to the capacity, then writes get would-block. With mRequested 0 there is
  // no unit to fill, and writes go to the base even under a hold.
  mHold = true;
  return NS_OK;
}

NS_IMETHODIMP ovBufferedAsyncOutputStream::ReleaseWrites() {
  NS_ENSURE_TRUE(mHold, NS_ERROR_UNEXPECTED);
  if (NS_FAILED(mStatus)) return mStatus;
  mHold = false;
  NS_ENSURE_TRUE(mBaseStream, NS_ERROR_NOT_INITIALIZED);
  bool left = false;
  // All held bytes are offered to the base in a single write; a rest follows through
  // OnOutputStreamReady.
  nsresult rv = Flush(&left);
  if (NS_FAILED(rv)) return Record(rv);
  return NS_OK;
}
