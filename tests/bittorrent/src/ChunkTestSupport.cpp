/*
 * Gives chunk tests the main event queue, the in-memory stream's reference counting, and
 * repeatable bytes with their SHA-1.
 */
#include "ChunkTestSupport.h"

#include <gtest/gtest.h>

#include "bittorrent/src/ovBTChunkChecker.h"
#include "nsCOMPtr.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"

namespace chunktest {

// The main thread's queue, where the chunks' checks report.
nsIEventQueue* MainQueue() {
  // Looked up once for whichever thread calls first, so the first call must come from the main
  // thread.
  static nsIEventQueue* const sQueue = [] {
    nsIEventQueue* queue = nullptr;
    nsresult rv;
    nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
    EXPECT_EQ(rv, NS_OK);
    if (service) {
      EXPECT_EQ(service->GetThreadEventQueue(NS_CURRENT_THREAD, &queue), NS_OK);
    }
    return queue;  // kept for the program's life
  }();
  return sQueue;
}

NS_IMPL_ISUPPORTS(StoreStream, nsIInputStream, nsIOutputStream, nsISeekableStream)

std::string Bytes(size_t aLength, unsigned aSeed) {
  std::string bytes(aLength, '\0');
  unsigned x = aSeed * 2654435761u + 1;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    // Bits 16 to 23 are used because the low bits of such a generator repeat after short periods.
    c = char(x >> 16);
  }
  return bytes;
}

std::string Sha1Of(const std::string& aBytes) {
  PRUint8 digest[ovBTChunkChecker::kDigestLength];
  EXPECT_EQ(ovBTChunkChecker::Sha1(reinterpret_cast<const PRUint8*>(aBytes.data()), PRUint32(aBytes.size()), digest),
            NS_OK);
  // Raw digest bytes, not hex; the explicit length keeps any zero bytes.
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

}  // namespace chunktest
