// The segment functions every stream implementation shares.
#include <cstring>

#include "nsIInputStream.h"
#include "nsIOutputStream.h"

// aClosure is the start of the whole destination buffer and aToOffset the bytes delivered so far,
// so successive segments land one after another.
nsresult NS_CopySegmentToBuffer(nsIInputStream*, void* aClosure, const char* aFromSegment,
                                PRUint32 aToOffset, PRUint32 aCount, PRUint32* aWriteCount) {
  memcpy(static_cast<char*>(aClosure) + aToOffset, aFromSegment, aCount);
  *aWriteCount = aCount;
  return NS_OK;
}

// Reports the full count as consumed without reading the bytes, which lets a caller skip data.
nsresult NS_DiscardSegment(nsIInputStream*, void*, const char*, PRUint32, PRUint32 aCount,
                           PRUint32* aWriteCount) {
  *aWriteCount = aCount;
  return NS_OK;
}

// For writing, aClosure is the source buffer, and aFromOffset advances through it.
nsresult NS_CopySegmentFromBuffer(nsIOutputStream*, void* aClosure, char* aToSegment,
                                  PRUint32 aFromOffset, PRUint32 aCount, PRUint32* aReadCount) {
  memcpy(aToSegment, static_cast<const char*>(aClosure) + aFromOffset, aCount);
  *aReadCount = aCount;
  return NS_OK;
}
