// An engine instance's receive path on any datagram, from session lookup
// through opening, the header and the chunk walk to the answer to an
// initiator hello. The first input byte says how the rest is sent: bit 0
// set, as a plain body sealed under tag 0 with the test callback's
// identity cipher (so the chunks are reached); clear, as the raw datagram.
// Answers go to a socket of the fuzzer's own, never to another port.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ovMFPTestCallback.h"
#include "p2p/mfp/engine/ovMFPInstance.h"
#include "p2p/mfp/engine/ovMFPPacket.h"

namespace {

struct Setup {
  ovMFPTestCallback callback{"fuzz"};
  MFP_instance_h instance = nullptr;
  MFP_session_key_h key = nullptr;
  struct sockaddr_in sink = {};
  Setup() {
    instance = MFP_instance_create(0, callback.Function(), callback.Context());
    MFP_defaultSessionKey_params p = {};
    ovMFPTestCallback::Dispatch(MFP_selector_defaultSessionKey, &p, callback.Context());
    key = p.outSessionKey;
    // Answers land here and are dropped once its buffer is full.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sink.sin_family = AF_INET;
    sink.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sink;
    if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr*>(&sink), sizeof sink) != 0 ||
        getsockname(fd, reinterpret_cast<struct sockaddr*>(&sink), &length) != 0 || !instance) {
      __builtin_trap();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 1) return 0;
  static Setup setup;
  std::vector<uint8_t> datagram(aData + 1, aData + aSize);
  if (aData[0] & 1) {
    size_t capacity = ovMFPPacket::kMaxCipher;
    size_t length = aSize - 1;
    if (length < ovMFPPacket::kHeaderSize || length > ovMFPPacket::kHeaderSize + ovMFPPacket::kAnonymousCapacity) {
      return 0;
    }
    std::vector<uint8_t> body(capacity);
    memcpy(body.data(), aData + 1, length);
    datagram.assign(ovMFPPacket::kTagSize + ovMFPPacket::kMaxCipher, 0);
    int sealed = ovMFPPacket::Seal(setup.callback.Function(), setup.callback.Context(), setup.key, 0, body.data(),
                                   length, capacity, datagram.data(), datagram.size());
    if (sealed < 0) return 0;
    datagram.resize(size_t(sealed));
  }
  ovMFPInstance_receive(setup.instance, datagram.data(), datagram.size(), setup.sink);
  return 0;
}
