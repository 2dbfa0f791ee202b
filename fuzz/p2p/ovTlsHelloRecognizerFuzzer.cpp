// The SSL server's recogniser on any first bytes of a connection: a
// verdict is one of the three, and a verdict of accept or refuse on a
// prefix never changes when more bytes arrive (the protocol server stops
// asking once a listener decided).
#include <cstddef>
#include <cstdint>

#include "ovIProtocolServer.h"
#include "p2p/tcp/ssl/ovSSLServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  PRUint32 whole = ovSSLServer::RecognizeHello(aData, PRUint32(aSize));
  if (whole > OV_PROTOCOL_ACCEPT) __builtin_trap();
  for (size_t cut = 0; cut < aSize && cut < 64; ++cut) {
    PRUint32 prefix = ovSSLServer::RecognizeHello(aData, PRUint32(cut));
    if (prefix != OV_PROTOCOL_NEED_MORE && prefix != whole) __builtin_trap();
  }
  return 0;
}
