// The http: channel's streaming body decoder, reading a server's bytes
// after the head. Input: one byte choosing the framing (chunked, a
// Content-Length taken from the next 3 bytes, or to the close) and one
// giving the size of the pieces the bytes arrive in, then the bytes. The
// decoder must agree with the whole-answer delimiting, whatever the
// pieces: whole or not, and the same body; it never gives more than it
// was fed or than the length announced. Inputs stay under the decoder's
// cap on a chunk-size line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "nsHttpBodyDecoder.h"
#include "nsHttpChannel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 2) return 0;
  std::vector<std::pair<std::string, std::string>> headers;
  size_t at = 2;
  PRUint64 announced = ~PRUint64(0);
  switch (aData[0] % 3) {
    case 0:
      headers.emplace_back("Transfer-Encoding", "chunked");
      break;
    case 1:
      if (aSize < 5) return 0;
      announced = PRUint64(aData[2]) << 16 | PRUint64(aData[3]) << 8 | aData[4];
      headers.emplace_back("Content-Length", std::to_string(announced));
      at = 5;
      break;
    default:
      break;
  }
  // Within the decoder's cap on a chunk-size line, which the whole-answer
  // delimiting does not have.
  if (aSize - at > nsHttpBodyDecoder::kMaxSizeLine) return 0;
  const std::string received(reinterpret_cast<const char*>(aData) + at, aSize - at);
  const size_t piece = size_t(aData[1]) + 1;

  std::string delimited = received;
  const bool whole = nsHttpChannel::DelimitBody(headers, &delimited);

  nsHttpBodyDecoder decoder;
  if (!decoder.Init(headers)) __builtin_trap();  // every header here is well formed
  std::string streamed;
  bool ok = true;
  for (size_t i = 0; ok && i < received.size(); i += piece)
    ok = decoder.Feed(received.data() + i, std::min(piece, received.size() - i), &streamed);
  if ((ok && decoder.WholeAtClose()) != whole) __builtin_trap();
  if (whole && streamed != delimited) __builtin_trap();
  if (streamed.size() > received.size()) __builtin_trap();
  if (announced != ~PRUint64(0) && streamed.size() > announced) __builtin_trap();
  if (decoder.Done() && !whole) __builtin_trap();
  return 0;
}
