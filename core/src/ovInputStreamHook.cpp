/*
 * Wraps a base input stream and copies what is read from it to a list of hooked output streams.
 * Read is the path that does the copying; Close, Available, ReadSegments and IsNonBlocking go
 * straight to the base stream. SetBaseStream has to supply a stream first, since the stream calls
 * fail without one. A hooked stream that fails is logged and does not disturb the reader.
 */
#include "ovInputStreamHook.h"

#include <algorithm>
#include <cstdio>

#include "ovLog.h"

#define OV_LOG_MODULE "inputstreamhook"

NS_IMPL_ISUPPORTS(ovInputStreamHook, ovIInputStreamHook, nsIInputStream)

NS_IMETHODIMP ovInputStreamHook::Close() {
  NS_ENSURE_TRUE(mBaseStream, NS_ERROR_NULL_POINTER);
  return mBaseStream->Close();
}

NS_IMETHODIMP ovInputStreamHook::Available(PRUint32* aResult) {
  NS_ENSURE_TRUE(mBaseStream, NS_ERROR_NULL_POINTER);
  return mBaseStream->Available(aResult);
}

NS_IMETHODIMP ovInputStreamHook::ReadSegments(nsWriteSegmentFun aWriter, void* aClosure, PRUint32 aCount,
                                              PRUint32* aResult) {
  NS_ENSURE_TRUE(mBaseStream, NS_ERROR_NULL_POINTER);
  return mBaseStream->ReadSegments(aWriter, aClosure, aCount, aResult);
}

NS_IMETHODIMP ovInputStreamHook::IsNonBlocking(PRBool* aResult) {
  NS_ENSURE_TRUE(mBaseStream, NS_ERROR_NULL_POINTER);
  return mBaseStream->IsNonBlocking(aResult);
}

// Repeats the write until the chunk is used up. With 10 bytes and a stream that takes 4 at first,
// the second round offers the remaining 6 from aBuf + 4.
nsresult ovInputStreamHook::WriteAll(nsIOutputStream* aStream, const char* aBuf, PRUint32 aCount) {
  while (aCount > 0) {
    PRUint32 written = 0;
    nsresult rv = aStream->Write(aBuf, aCount, &written);
    if (NS_FAILED(rv)) return rv;
    // A successful write of 0 bytes would loop forever, and a count above aCount would wrap the
    // unsigned remainder.
    if (written == 0 || written > aCount) return NS_ERROR_FAILURE;
    aBuf += written;
    aCount -= written;
  }
  return NS_OK;
}

NS_IMETHODIMP ovInputStreamHook::Read(char* aBuf, PRUint32 aCount, PRUint32* _retval) {
  printf(" <><><> ovInputStreamHook::Read(%d)\r\n", int(aCount));
  NS_ENSURE_TRUE(mBaseStream, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  nsresult rv = mBaseStream->Read(aBuf, aCount, _retval);
  // On failure the hooked streams are not called, as there is no valid chunk to pass on.
  if (NS_FAILED(rv)) {
    printf(" <><><> ovInputStreamHook::Read(%d), mBaseStream->Read returned %x\r\n", int(aCount), unsigned(rv));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  for (const nsCOMPtr<nsIOutputStream>& hooked : mHookedStreams) {
    // An empty chunk is offered too, as the hooked streams always saw it.
    PRUint32 none = 0;
    // The hooks get *_retval bytes, the number really read, not the aCount asked for.
    nsresult hookRv = *_retval ? WriteAll(hooked, aBuf, *_retval) : hooked->Write(aBuf, 0, &none);
    // The base read has already succeeded and its bytes are consumed, so the loop goes on to the
    // next hook and the reader still gets NS_OK.
    if (NS_FAILED(hookRv))
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_MARROW,
                   "Assertion failed: NS_SUCCEEDED(rv), \r\n\r\n *** Cannot store data to a hooked stream *** \r\n");
  }
  return NS_OK;
}

NS_IMETHODIMP ovInputStreamHook::SetBaseStream(nsIInputStream* aStream) {
  // Null is accepted too and detaches the base; the hooked streams stay in the list.
  mBaseStream = aStream;
  return NS_OK;
}

NS_IMETHODIMP ovInputStreamHook::AddHookedStream(nsIOutputStream* aStream) {
  // Keeping null out of the list lets Read call the entries without a check.
  if (!aStream) return NS_OK;
  auto same = [aStream](const nsCOMPtr<nsIOutputStream>& aHooked) { return aHooked.get() == aStream; };
  // Streams are compared by pointer. A second entry for the same stream would write each chunk to
  // it twice.
  if (std::none_of(mHookedStreams.begin(), mHookedStreams.end(), same))
    mHookedStreams.push_back(aStream);
  return NS_OK;
}

NS_IMETHODIMP ovInputStreamHook::RemoveHookedStream(nsIOutputStream* aStream) {
  auto it = std::find_if(mHookedStreams.begin(), mHookedStreams.end(),
                         [aStream](const nsCOMPtr<nsIOutputStream>& aHooked) { return aHooked.get() == aStream; });
  // Removing a stream that was not hooked is no error.
  if (it != mHookedStreams.end()) mHookedStreams.erase(it);
  return NS_OK;
}
