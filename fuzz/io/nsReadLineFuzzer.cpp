// The line reader over any bytes, read in chunks of any size: the lines it
// gives are those of a plain split at LF, CRLF and lone CR, and its end
// comes once, with an empty line.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsReadLine.h"

namespace {

class ChunkedStream final : public nsIInputStream {
 public:
  NS_DECL_ISUPPORTS
  ChunkedStream(const char* aData, size_t aSize, size_t aChunk) : mData(aData), mSize(aSize), mChunk(aChunk) {}
  NS_IMETHOD Close() override { return NS_OK; }
  NS_IMETHOD Available(PRUint32* aResult) override {
    *aResult = PRUint32(mSize - mPos);
    return NS_OK;
  }
  NS_IMETHOD Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) override {
    size_t n = std::min({size_t(aCount), mChunk, mSize - mPos});
    memcpy(aBuf, mData + mPos, n);
    mPos += n;
    *aResult = PRUint32(n);
    return NS_OK;
  }
  NS_IMETHOD ReadSegments(nsWriteSegmentFun, void*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsNonBlocking(PRBool* aResult) override {
    *aResult = PR_FALSE;
    return NS_OK;
  }

 private:
  ~ChunkedStream() = default;
  const char* mData;
  size_t mSize;
  size_t mChunk;
  size_t mPos = 0;
};

NS_IMPL_ISUPPORTS(ChunkedStream, nsIInputStream)

std::vector<std::string> Split(const char* aData, size_t aSize) {
  std::vector<std::string> lines;
  std::string current;
  for (size_t i = 0; i < aSize; ++i) {
    char c = aData[i];
    if (c == '\n' || c == '\r') {
      lines.push_back(current);
      current.clear();
      if (c == '\r' && i + 1 < aSize && aData[i + 1] == '\n') ++i;
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 1) return 0;
  // The first byte picks the read size (1 to 256, or the line buffer's).
  size_t chunk = aData[0] == 0xff ? nsLineBuffer::kSize : size_t(aData[0]) + 1;
  const char* text = reinterpret_cast<const char*>(aData + 1);
  size_t size = aSize - 1;

  nsCOMPtr<nsIInputStream> stream = new ChunkedStream(text, size, chunk);
  nsLineBuffer* buffer = nullptr;
  if (NS_FAILED(NS_InitLineBuffer(&buffer))) abort();
  std::vector<std::string> lines;
  nsCString line;
  PRBool more = PR_TRUE;
  while (true) {
    if (NS_FAILED(NS_ReadLine(stream, buffer, line, &more))) abort();
    if (!more) break;
    lines.emplace_back(line.get(), line.Length());
    if (lines.size() > size + 1) abort();  // more lines than bytes: a loop
  }
  if (!line.IsEmpty()) abort();
  if (NS_FAILED(NS_ReadLine(stream, buffer, line, &more)) || more || !line.IsEmpty()) abort();
  delete buffer;
  if (lines != Split(text, size)) abort();
  return 0;
}
