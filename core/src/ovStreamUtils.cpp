/*
 * Reads input streams into memory, through a growing buffer or into one of fixed size. The three
 * OV_ReadStreamToEnd overloads share the template ReadToEnd, and the nsACString one collects in a
 * std::string first and then copies. Both ways of reading take a closed stream as a normal end.
 */
#include "ovStreamUtils.h"

#include <algorithm>
#include <new>

#define OV_LOG_MODULE "streams"

namespace {

template <typename Buffer>
nsresult ReadToEnd(nsIInputStream* aStream, size_t aLimit, Buffer& aBytes) {
  aBytes.clear();
  NS_ENSURE_ARG_POINTER(aStream);
  try {
    // What is there now sizes the first read; reading goes on to the end.
    PRUint32 available = 0;
    nsresult rv = aStream->Available(&available);
    if (rv == NS_BASE_STREAM_CLOSED) return NS_OK;
    if (NS_FAILED(rv)) return rv;
    // The extra byte lets a correct estimate end without growing the chunk: with 1000 available
    // the first read asks for 1001, gets 1000, and the next one finds the end.
    size_t chunk = std::clamp<size_t>(size_t(available) + 1, 256, 1u << 20);
    while (true) {
      // With a limit of 10 and 4 bytes held, at most 7 more are asked for; getting all 7 makes 11
      // and trips the size check below.
      size_t at = aBytes.size();
      // One byte more than the limit is enough to know it is too big.
      size_t room = std::min(chunk, aLimit - std::min(aLimit, at) + 1);
      aBytes.resize(at + room);
      PRUint32 got = 0;
      rv = aStream->Read(reinterpret_cast<char*>(aBytes.data()) + at, PRUint32(room), &got);
      // Cuts off the part the read did not fill, so a failed read leaves just the earlier bytes.
      aBytes.resize(at + (NS_SUCCEEDED(rv) ? got : 0));
      if (rv == NS_BASE_STREAM_CLOSED) return NS_OK;
      if (NS_FAILED(rv)) return rv;
      if (got == 0) return NS_OK;
      if (aBytes.size() > aLimit) return NS_ERROR_FILE_TOO_BIG;
      if (got == room) chunk = std::min<size_t>(chunk * 2, 1u << 20);
    }
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
}

}  // namespace

nsresult OV_ReadStreamToEnd(nsIInputStream* aStream, size_t aLimit, std::string& aBytes) {
  return ReadToEnd(aStream, aLimit, aBytes);
}

nsresult OV_ReadStreamToEnd(nsIInputStream* aStream, size_t aLimit, std::vector<unsigned char>& aBytes) {
  return ReadToEnd(aStream, aLimit, aBytes);
}

nsresult OV_ReadStreamToEnd(nsIInputStream* aStream, size_t aLimit, nsACString& aBytes) {
  std::string bytes;
  nsresult rv = ReadToEnd(aStream, aLimit, bytes);
  aBytes.Assign(bytes.data(), bytes.size());
  return rv;
}

nsresult OV_ReadExactly(nsIInputStream* aStream, void* aBuffer, PRUint32 aCount, PRUint32* aRead) {
  NS_ENSURE_ARG_POINTER(aStream);
  NS_ENSURE_ARG_POINTER(aRead);
  *aRead = 0;
  char* bytes = static_cast<char*>(aBuffer);
  while (*aRead < aCount) {
    PRUint32 got = 0;
    nsresult rv = aStream->Read(bytes + *aRead, aCount - *aRead, &got);
    if (rv == NS_BASE_STREAM_CLOSED) return NS_OK;
    if (NS_FAILED(rv)) return rv;
    if (got == 0) return NS_OK;
    // A larger count would carry *aRead past aCount, and the unsigned subtraction above would
    // wrap.
    if (got > aCount - *aRead) return NS_ERROR_UNEXPECTED;
    *aRead += got;
  }
  return NS_OK;
}
