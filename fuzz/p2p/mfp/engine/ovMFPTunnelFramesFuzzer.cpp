// Frames from a tunnel server: the bytes arrive in slices of any size, and
// taking frames as they come must hand out exactly the datagrams (and the
// ready mark) of taking them all at once, each within its frame, and stop
// at the same malformed frame.
#include <netinet/in.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "p2p/mfp/engine/ovMFPTunnel.h"

namespace {

struct Taken {
  std::vector<std::string> datagrams;
  bool ready = false;
  bool sound = true;
};

void Take(std::vector<uint8_t>& aBuffer, Taken* aTaken) {
  if (!aTaken->sound) return;
  aTaken->sound = ovMFPTunnel::TakeFrames(
      aBuffer,
      [&](const struct sockaddr_in& aFrom, const uint8_t* aData, size_t aLength) {
        if (aLength > ovMFPTunnel::kLengthMask - ovMFPTunnel::kHeaderSize) abort();
        std::string datagram(reinterpret_cast<const char*>(&aFrom.sin_addr), 4);
        datagram.append(reinterpret_cast<const char*>(&aFrom.sin_port), 2);
        datagram.append(reinterpret_cast<const char*>(aData), aLength);
        aTaken->datagrams.push_back(datagram);
      },
      &aTaken->ready);
  // What stays is at most one partial frame.
  if (aTaken->sound && aBuffer.size() >= 2) {
    size_t length = size_t((aBuffer[0] << 8) | aBuffer[1]) & ovMFPTunnel::kLengthMask;
    if (aBuffer.size() >= length) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 1) return 0;
  size_t slice = size_t(aData[0] % 61) + 1;
  const uint8_t* stream = aData + 1;
  size_t length = aSize - 1;

  Taken whole;
  std::vector<uint8_t> all(stream, stream + length);
  Take(all, &whole);

  Taken sliced;
  std::vector<uint8_t> buffer;
  for (size_t at = 0; at < length && sliced.sound; at += slice) {
    size_t n = std::min(slice, length - at);
    buffer.insert(buffer.end(), stream + at, stream + at + n);
    Take(buffer, &sliced);
  }
  if (whole.sound != sliced.sound || whole.ready != sliced.ready) abort();
  if (whole.datagrams != sliced.datagrams) abort();
  if (whole.sound && all != buffer) abort();
  return 0;
}
