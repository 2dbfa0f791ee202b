/*
 * Serves a run of bytes in memory as a seekable, non-blocking input stream. Each setter passes
 * through Clear and then points mData at bytes that are cloned, adopted, taken over with a string
 * or merely borrowed; reading only moves mOffset over them. mOffset stays at or below mLength, so
 * mLength - mOffset is the unread count and cannot wrap. The NS_New functions at the end build a
 * stream, fill it and hand its reference to the caller. Nothing here takes a lock, so threads
 * sharing a stream must order their calls themselves.
 */
#include "nsStringInputStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "nsCOMPtr.h"
#include "nsMemory.h"
#include "nsPlatformComponents.h"

#define OV_LOG_MODULE "stringstream"

NS_IMPL_ISUPPORTS(nsStringInputStream, nsIStringInputStream, nsIInputStream, nsISeekableStream)

void nsStringInputStream::Clear() {
  if (mOwned) nsMemory::Free(mOwned);
  mOwned = nullptr;
  // Swapping with a temporary gives up the string's storage, which clear() may keep.
  std::string().swap(mString);
  mData = nullptr;
  mLength = 0;
  mOffset = 0;
  // New data therefore makes a closed stream readable again.
  mClosed = false;
}

// Settles the length before a setter changes the stream. -1 asks for strlen, so "abc" with -1
// becomes 3. Null data is accepted with 0 or -1, both giving 0, but not with a positive length.
nsresult nsStringInputStream::CheckLength(const char* aData, PRInt32* aDataLen) {
  if (*aDataLen < -1) return NS_ERROR_INVALID_ARG;
  if (!aData) {
    if (*aDataLen > 0) return NS_ERROR_NULL_POINTER;
    *aDataLen = 0;
    return NS_OK;
  }
  if (*aDataLen == -1) *aDataLen = PRInt32(strlen(aData));
  return NS_OK;
}

NS_IMETHODIMP nsStringInputStream::SetData(const char* aData, PRInt32 aDataLen) {
  nsresult rv = CheckLength(aData, &aDataLen);
  NS_ENSURE_SUCCESS(rv, rv);
  // Cloning before Clear keeps the old contents when memory runs out, and lets aData point into
  // the stream's present bytes.
  char* copy = static_cast<char*>(nsMemory::Clone(aData, size_t(aDataLen)));
  NS_ENSURE_TRUE(copy, NS_ERROR_OUT_OF_MEMORY);
  Clear();
  mOwned = copy;
  mData = copy;
  mLength = PRUint32(aDataLen);
  return NS_OK;
}

// Ownership passes only on success: after an error the caller still has to free aData. Clear frees
// it with nsMemory::Free, so it must come from the matching allocator.
NS_IMETHODIMP nsStringInputStream::AdoptData(char* aData, PRInt32 aDataLen) {
  nsresult rv = CheckLength(aData, &aDataLen);
  NS_ENSURE_SUCCESS(rv, rv);
  Clear();
  mOwned = aData;
  mData = aData;
  mLength = PRUint32(aDataLen);
  return NS_OK;
}

void nsStringInputStream::TakeString(std::string&& aBytes) {
  Clear();
  mString = std::move(aBytes);
  // The pointer is taken after the move because a short string may keep its characters inside the
  // object itself.
  mData = mString.data();
  mLength = PRUint32(mString.size());
}

// mOwned stays null, so the bytes are not freed here; the caller must keep them alive for as long
// as the stream may read them.
NS_IMETHODIMP nsStringInputStream::ShareData(const char* aData, PRInt32 aDataLen) {
  nsresult rv = CheckLength(aData, &aDataLen);
  NS_ENSURE_SUCCESS(rv, rv);
  Clear();
  mData = aData;
  mLength = PRUint32(aDataLen);
  return NS_OK;
}

NS_IMETHODIMP nsStringInputStream::Close() {
  // Only the flag changes; the bytes are held until the next setter or the destructor.
  mClosed = true;
  return NS_OK;
}

NS_IMETHODIMP nsStringInputStream::Available(PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 0;
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  *aResult = mLength - mOffset;
  return NS_OK;
}

NS_IMETHODIMP nsStringInputStream::Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 0;
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  PRUint32 n = std::min(aCount, mLength - mOffset);
  // The end of the data is success with a count of 0. It is tested before aBuf, so a null buffer
  // is accepted when there is nothing to copy.
  if (n == 0) return NS_OK;
  NS_ENSURE_ARG_POINTER(aBuf);
  memcpy(aBuf, mData + mOffset, n);
  mOffset += n;
  *aResult = n;
  return NS_OK;
}

NS_IMETHODIMP nsStringInputStream::ReadSegments(nsWriteSegmentFun aWriter, void* aClosure,
                                                PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aWriter);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = 0;
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  PRUint32 left = std::min(aCount, mLength - mOffset);
  // With 10 bytes unread and aCount 8, a writer that takes 5 is called again with offset 5 and 3
  // bytes left.
  while (left > 0) {
    PRUint32 taken = 0;
    nsresult rv = aWriter(this, aClosure, mData + mOffset, *aResult, left, &taken);
    // A writer's error is passed on only if nothing was consumed; after earlier progress the
    // caller gets success and the partial count.
    if (NS_FAILED(rv)) return *aResult ? NS_OK : rv;
    if (taken == 0) break;
    // A writer that reports more than it was offered must not push mOffset past mLength.
    taken = std::min(taken, left);
    mOffset += taken;
    *aResult += taken;
    left -= taken;
  }
  return NS_OK;
}

NS_IMETHODIMP nsStringInputStream::IsNonBlocking(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP nsStringInputStream::Seek(PRInt32 aWhence, PRInt64 aOffset) {
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  PRInt64 base;
  switch (aWhence) {
    case NS_SEEK_SET:
      base = 0;
      break;
    case NS_SEEK_CUR:
      base = mOffset;
      break;
    case NS_SEEK_END:
      base = mLength;
      break;
    default:
      return NS_ERROR_INVALID_ARG;
  }
  PRInt64 target;
  // mLength itself is a valid position. With a length of 10, NS_SEEK_END with -3 gives 7, while +1
  // gives 11 and fails with mOffset unchanged.
  if (__builtin_add_overflow(base, aOffset, &target) || target < 0 || target > PRInt64(mLength)) return NS_ERROR_INVALID_ARG;
  mOffset = PRUint32(target);
  return NS_OK;
}

NS_IMETHODIMP nsStringInputStream::Tell(PRInt64* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  *aResult = mOffset;
  return NS_OK;
}

NS_IMETHODIMP nsStringInputStream::SetEOF() {
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  // Cuts off the unread bytes; the buffer itself is not shrunk.
  mLength = mOffset;
  return NS_OK;
}

nsresult NS_NewByteInputStream(nsIInputStream** aResult, const char* aData, PRInt32 aLength,
                               nsAssignmentType aAssignment) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsRefPtr<nsStringInputStream> stream = new nsStringInputStream();
  nsresult rv;
  switch (aAssignment) {
    case NS_ASSIGNMENT_COPY:
      rv = stream->SetData(aData, aLength);
      break;
    case NS_ASSIGNMENT_ADOPT:
      rv = stream->AdoptData(const_cast<char*>(aData), aLength);
      break;
    case NS_ASSIGNMENT_DEPEND:
      rv = stream->ShareData(aData, aLength);
      break;
    default:
      rv = NS_ERROR_INVALID_ARG;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = static_cast<nsIStringInputStream*>(stream.forget().take());
  return NS_OK;
}

nsresult NS_NewStringInputStreamTaking(nsIInputStream** aResult, std::string&& aBytes) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_TRUE(aBytes.size() <= size_t(PR_INT32_MAX), NS_ERROR_INVALID_ARG);
  nsRefPtr<nsStringInputStream> stream = new (std::nothrow) nsStringInputStream();
  NS_ENSURE_TRUE(stream, NS_ERROR_OUT_OF_MEMORY);
  stream->TakeString(std::move(aBytes));
  *aResult = static_cast<nsIStringInputStream*>(stream.forget().take());
  return NS_OK;
}

nsresult NS_NewCStringInputStream(nsIInputStream** aResult, const nsACString& aData) {
  return NS_NewByteInputStream(aResult, aData.BeginReading(), PRInt32(aData.Length()), NS_ASSIGNMENT_COPY);
}

nsresult NS_NewStringInputStream(nsIInputStream** aResult, const nsAString& aData) {
  // The converted text lives only until this function returns, which is enough because the call
  // below copies it.
  NS_ConvertUTF16toUTF8 utf8(aData);
  return NS_NewCStringInputStream(aResult, utf8);
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsStringInputStream)
NS_PLATFORM_COMPONENT(StringInputStream, "String Input Stream", NS_STRINGINPUTSTREAM_CID,
                      NS_STRINGINPUTSTREAM_CONTRACTID, nsStringInputStreamConstructor);
