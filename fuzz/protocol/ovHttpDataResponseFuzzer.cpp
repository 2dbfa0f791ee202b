// The requester's check of an answer as any holder may send it: the
// input's first 24 bytes give the chunk's first byte, its length (at most
// 524288) and the file's length; the rest is split at the first newline
// into "Content-range" and "Content-Length" (no newline: no
// "Content-range"). Whatever arrives, a taken answer lies inside the chunk
// and its length matches, or is the whole file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "nsString.h"
#include "protocol/src/ovHttpDataTransferProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 24) return 0;
  PRUint64 chunkFirst = 0, chunkLength = 0, fileLength = 0;
  memcpy(&chunkFirst, aData, 8);
  memcpy(&chunkLength, aData + 8, 8);
  memcpy(&fileLength, aData + 16, 8);
  chunkLength = chunkLength % ovHttpDataTransferProtocol::kChunkSize + 1;
  if (chunkFirst > ~PRUint64(0) - chunkLength) return 0;
  const PRUint64 chunkLast = chunkFirst + chunkLength - 1;
  const std::string rest(reinterpret_cast<const char*>(aData + 24), aSize - 24);
  const size_t newline = rest.find('\n');
  const nsCString range(rest.substr(0, newline).c_str());
  const nsCString length(newline == std::string::npos ? rest.c_str() : rest.substr(newline + 1).c_str());
  PRUint64 start = 0, end = 0;
  const bool haveRange = newline != std::string::npos;
  if (!ovHttpDataTransferProtocol::AcceptResponse(haveRange ? &range : nullptr, &length, chunkFirst, chunkLast,
                                                  fileLength, &start, &end))
    return 0;
  if (end < start) abort();
  if (haveRange) {
    if (start < chunkFirst || end > chunkLast) abort();
  } else if (start != 0 || end != fileLength - 1) {
    abort();
  }
  return 0;
}
