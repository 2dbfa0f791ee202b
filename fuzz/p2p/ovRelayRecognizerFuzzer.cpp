// The shared-port recognisers of the relay: whatever the first bytes, each
// answers need-more-data exactly while they are a proper beginning of its
// identifier, accepts exactly when they begin with it, refuses otherwise.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "NetworkPlatform.h"
#include "p2p/tcp/relay/ovRelayClientProtocol.h"
#include "p2p/tcp/relay/ovRelayServerService.h"
#include "p2p/tcp/relay/ovRobustRelayNegotiator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  ovtest::StartNetworkPlatform();
  static nsCOMPtr<ovIProtocolServerListener> sServer = new ovRelayServerService();
  static nsCOMPtr<ovIProtocolServerListener> sClient = new ovRelayClientProtocol();
  static nsCOMPtr<ovIProtocolServerListener> sRobust = new ovRobustRelayNegotiator();
  struct Entry {
    ovIProtocolServerListener* listener;
    const char* identifier;
  };
  const Entry entries[] = {{sServer, OV_RELAY_SERVER_SIGNATURE},
                           {sClient, OV_RELAY_CLIENT_SIGNATURE},
                           {sRobust, OV_ROBUST_NEGOTIATION_SIGNATURE}};
  const char* bytes = reinterpret_cast<const char*>(aData);
  for (const Entry& e : entries) {
    PRUint32 verdict = 99;
    if (NS_FAILED(e.listener->Recognize(bytes, PRUint32(aSize), &verdict))) __builtin_trap();
    const size_t length = strlen(e.identifier);
    const size_t compared = aSize < length ? aSize : length;
    PRUint32 expected = memcmp(bytes, e.identifier, compared) != 0 ? OV_PROTOCOL_REFUSE
                        : compared < length                         ? OV_PROTOCOL_NEED_MORE
                                                                    : OV_PROTOCOL_ACCEPT;
    if (verdict != expected) __builtin_trap();
  }
  return 0;
}
