// The relay's dictionaries as peers send them, loaded as the binary packet
// protocol loads them: a client's first packet at the hub (a relay request
// or a bind), a hub's or destination's answer, and a target's "ack" to a
// robust negotiation, whose "his" goes through the host information cache
// (Deserialize) under the rule that an entry with addresses stays as it is.
#include <cstddef>
#include <cstdint>

#include "fuzz/network/ovHubAnswerFuzzSupport.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovIIPAddress.h"
#include "nsServiceManagerUtils.h"
#include "p2p/tcp/relay/ovRelayServerProtocol.h"
#include "p2p/tcp/relay/ovRobustRelayNegotiator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  nsCOMPtr<ovIBencodedDictionary> packet = ovfuzz::LoadAnswer(aData, aSize);
  if (!packet) return 0;
  nsCString peer;
  bool bind = false;
  if (NS_SUCCEEDED(ovRelayServerProtocol::ReadRequest(packet, peer, &bind)) && bind == !peer.IsEmpty())
    __builtin_trap();  // exactly one of a destination and a bind
  PRInt32 rv = 0;
  packet->GetInt32(NS_LITERAL_CSTRING("rv"), &rv);

  // A hub already known with an address must keep it.
  nsCOMPtr<ovIHostInfoService> hosts = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID);
  nsCString name;
  packet->GetString(NS_LITERAL_CSTRING("name"), name);
  nsCString before;
  nsCOMPtr<ovIHostInfoStructure> cached;
  if (hosts && !name.IsEmpty() && NS_SUCCEEDED(hosts->GetCachedHostInfoStructure(name.get(), getter_AddRefs(cached))) &&
      cached) {
    nsCOMPtr<ovIIPAddress> address;
    if (NS_SUCCEEDED(cached->GetGlobalAddress(getter_AddRefs(address))) && address) address->ToString(before);
  }
  nsRefPtr<ovRobustRelayNegotiator> initiator = new ovRobustRelayNegotiator();
  initiator->PrepareInitiator(nullptr, NS_LITERAL_CSTRING("bob@users.fuzz"), nullptr);
  // Without a network context the relay request cannot start: the load is
  // what is looked at.
  initiator->OnAck(packet);
  if (!before.IsEmpty()) {
    nsCOMPtr<ovIHostInfoStructure> after;
    nsCOMPtr<ovIIPAddress> address;
    nsCString now;
    if (NS_SUCCEEDED(hosts->GetCachedHostInfoStructure(name.get(), getter_AddRefs(after))) && after &&
        NS_SUCCEEDED(after->GetGlobalAddress(getter_AddRefs(address))) && address)
      address->ToString(now);
    if (!now.Equals(before)) __builtin_trap();
  }
  return 0;
}
