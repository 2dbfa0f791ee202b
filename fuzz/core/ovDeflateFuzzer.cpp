// The deflate converter: any data, fed in any chunks at any level, inflates
// back (raw, window bits -15) to exactly that data, in blocks of at most
// 4095 bytes at consecutive offsets.
#include <zlib.h>

#include <cstdlib>
#include <string>

#include "core/src/ovDeflateConverter.h"
#include "nsIInputStream.h"
#include "nsIStringInputStream.h"
#include "nsISupportsImpl.h"

namespace {

class Sink final : public nsIStreamListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports*) override { return NS_OK; }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports*, nsresult) override { return NS_OK; }
  NS_IMETHOD OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* aStream, PRUint32 aOffset,
                             PRUint32 aCount) override {
    // The offset must equal what has been collected so far: after a first block of 4095 bytes the
    // next must say 4095. Empty blocks are refused.
    if (aOffset != mBytes.size() || aCount == 0 || aCount > 4095) abort();
    std::string block(aCount, '\0');
    PRUint32 n = 0;
    // One Read has to deliver the whole announced count; a short read counts as a failure.
    if (NS_FAILED(aStream->Read(block.data(), aCount, &n)) || n != aCount) abort();
    mBytes += block;
    return NS_OK;
  }
  std::string mBytes;

 private:
  ~Sink() = default;
};
NS_IMPL_ISUPPORTS(Sink, nsIStreamListener, nsIRequestObserver)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 2 || aSize > (1 << 18)) return 0;
  // Maps the byte to -1 through 9, where -1 is zlib's default level: 21 % 11 is 10, giving level
  // 9.
  PRInt32 level = PRInt32(aData[0] % 11) - 1;
  // From 1 byte (second byte 0) up to 16321 (255 * 64 + 1).
  size_t chunk = 1 + aData[1] * 64;
  std::string data(reinterpret_cast<const char*>(aData) + 2, aSize - 2);
  nsRefPtr<ovDeflateConverter> conv = new ovDeflateConverter();
  conv->SetLevel(level);
  nsRefPtr<Sink> sink = new Sink();
  if (NS_FAILED(conv->AsyncConvertData("uncompressed", "deflate", sink, nullptr))) abort();
  // With no data the loop does not run, and OnStopRequest alone must produce a complete, empty
  // deflate stream.
  for (size_t at = 0; at < data.size(); at += chunk) {
    size_t n = std::min(chunk, data.size() - at);
    nsCOMPtr<nsIInputStream> in;
    // The stream borrows the bytes from data, which stays unchanged until after the call that
    // reads them.
    NS_NewByteInputStream(getter_AddRefs(in), data.data() + at, PRInt32(n), NS_ASSIGNMENT_DEPEND);
    if (NS_FAILED(conv->OnDataAvailable(nullptr, nullptr, in, PRUint32(at), PRUint32(n)))) abort();
  }
  // Ends the deflate stream. The sink is read straight afterwards, so the last block must have
  // arrived by the time this returns.
  if (NS_FAILED(conv->OnStopRequest(nullptr, nullptr, NS_OK))) abort();
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) abort();
  // The spare byte gives inflate room even when data is empty, and lets output that is one byte
  // too long show up as a wrong size.
  std::string out(data.size() + 1, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(sink->mBytes.data());
  zs.avail_in = uInt(sink->mBytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = uInt(out.size());
  // A single call with Z_FINISH suffices because all input and enough output space are there;
  // anything but Z_STREAM_END means a cut-off, damaged or overlong stream.
  int zerr = inflate(&zs, Z_FINISH);
  size_t got = out.size() - zs.avail_out;
  inflateEnd(&zs);
  if (zerr != Z_STREAM_END || got != data.size() || out.compare(0, got, data) != 0) abort();
  return 0;
}
