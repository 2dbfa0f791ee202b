// The CRC-32 of the ZIP format (reflected polynomial 0xEDB88320), table
// driven eight bytes at a time in four interleaved stripes. A running
// value starts at 0xFFFFFFFF and is complemented at the end; OV_CRC32 does
// both for one buffer. Any thread.
#ifndef OV_CORE_SRC_OVCRC32_H_
#define OV_CORE_SRC_OVCRC32_H_

#include <cstddef>

#include "nscore.h"

PRUint32 OV_CRC32Update(PRUint32 aRunning, const void* aData, size_t aLength);
inline PRUint32 OV_CRC32(const void* aData, size_t aLength) {
  return ~OV_CRC32Update(0xFFFFFFFFu, aData, aLength);
}

#endif  // OV_CORE_SRC_OVCRC32_H_
