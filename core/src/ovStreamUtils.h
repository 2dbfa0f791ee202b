// Reading a whole stream: the one helper for signing, hashing, certificate
// readers and bencoded loads.
//
// Reads until the stream says end of stream (Read gives 0 bytes with NS_OK)
// or reports closed. A non-blocking stream that has nothing yet answers
// NS_BASE_STREAM_WOULD_BLOCK: that is refused and passed up, never taken as
// the end, so a caller never signs or hashes part of what it was given.
// More than aLimit bytes answers NS_ERROR_FILE_TOO_BIG. On failure aBytes
// holds what was read so far. Any thread the stream allows.
#ifndef OV_CORE_SRC_OVSTREAMUTILS_H_
#define OV_CORE_SRC_OVSTREAMUTILS_H_

#include <cstddef>
#include <string>
#include <vector>

#include "nsIInputStream.h"
#include "nsString.h"

// No size limit of its own beyond this (callers pass a tighter one where the
// input comes from outside).
constexpr size_t kOvStreamNoLimit = size_t(PR_UINT32_MAX);

nsresult OV_ReadStreamToEnd(nsIInputStream* aStream, size_t aLimit, std::string& aBytes);
nsresult OV_ReadStreamToEnd(nsIInputStream* aStream, size_t aLimit, std::vector<unsigned char>& aBytes);
nsresult OV_ReadStreamToEnd(nsIInputStream* aStream, size_t aLimit, nsACString& aBytes);

// Reads aCount bytes into aBuffer across short reads, stopping early only
// at the end of the stream (a read of 0 bytes, or closed); *aRead is the
// count read. NS_BASE_STREAM_WOULD_BLOCK and other failures are passed up.
nsresult OV_ReadExactly(nsIInputStream* aStream, void* aBuffer, PRUint32 aCount, PRUint32* aRead);

#endif  // OV_CORE_SRC_OVSTREAMUTILS_H_
