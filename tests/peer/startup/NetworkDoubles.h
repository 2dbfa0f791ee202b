// Doubles of the network services the start-up chain calls: the transport
// registry, the network context and the host information service. Each
// call is handed to RecordNetworkCall, which the program using them
// defines, as text ("context.Init(credentials,36000)"); its answer is the
// call's result.
#ifndef OV_TESTS_PEER_STARTUP_NETWORKDOUBLES_H_
#define OV_TESTS_PEER_STARTUP_NETWORKDOUBLES_H_

#include <string>

#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovINetworkContext.h"
#include "ovISocketTransportRegistry.h"

namespace ovtest {

nsresult RecordNetworkCall(const std::string& aCall);

class TransportRegistryDouble final : public ovISocketTransportRegistry {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVISOCKETTRANSPORTREGISTRY

 private:
  ~TransportRegistryDouble() = default;
};

// The hub's entry as the start-up edits it: every setter is recorded
// ("hub.SetServerHost(true)").
class HostInfoMutableDouble final : public ovIHostInfoStructureMutable {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHOSTINFOSTRUCTUREMUTABLE

 private:
  ~HostInfoMutableDouble() = default;
};

class HostInfoDouble final : public ovIHostInfoService {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHOSTINFOSERVICE

 private:
  ~HostInfoDouble() = default;
};

// Init names the credentials "credentials" when they are the user
// credentials service, as the chain must hand over.
class NetworkContextDouble final : public ovINetworkContext {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVINETWORKCONTEXT

 private:
  ~NetworkContextDouble() = default;
};

}  // namespace ovtest

#endif  // OV_TESTS_PEER_STARTUP_NETWORKDOUBLES_H_
