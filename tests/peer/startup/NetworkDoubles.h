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
#include "nsIInterfaceRequestor.h"
#include "ovINamespacePacketDispatcher.h"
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

// The namespace dispatcher the peer level starts its services through:
// records "dispatcher.StartService(contract)".
class DispatcherDouble final : public ovINamespacePacketDispatcher {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext*, ovISessionService*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Shutdown() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD RegisterNamespace(const nsACString&, ovINetworkService*, ovIPacketReceiveListener*,
                               ovISessionListener*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD UnregisterNamespace(const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetService(const nsACString&, ovINetworkService**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD StartService(const char* aContractID) override;
  NS_IMETHOD StartServiceAndQuery(const char*, const nsIID&, void**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD StopService(const char*) override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  ~DispatcherDouble() = default;
};

// Init names the credentials "credentials" when they are the user
// credentials service, as the chain must hand over. Its interface registry
// holds only the dispatcher double.
class NetworkContextDouble final : public ovINetworkContext, public nsIInterfaceRequestor {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVINETWORKCONTEXT
  NS_DECL_NSIINTERFACEREQUESTOR

 private:
  ~NetworkContextDouble() = default;
};

}  // namespace ovtest

#endif  // OV_TESTS_PEER_STARTUP_NETWORKDOUBLES_H_
