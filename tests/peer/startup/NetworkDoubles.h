// Doubles of the network services the start-up chain calls: the transport
// registry, the network context and the host information service. Each
// call is handed to RecordNetworkCall, which the program using them
// defines, as text ("context.Init(credentials,36000)"); its answer is the
// call's result.
#ifndef OV_TESTS_PEER_STARTUP_NETWORKDOUBLES_H_
#define OV_TESTS_PEER_STARTUP_NETWORKDOUBLES_H_

#include <string>

#include "nsCOMPtr.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "nsIInterfaceRequestor.h"
#include "ovINamespacePacketDispatcher.h"
#include "ovIHubInfoClientService.h"
#include "ovINetworkContext.h"
#include "ovIOnlineService.h"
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
  // Records "dispatcher.StartService(contract)" and hands out a service
  // double that records "service.Stop(contract)" and
  // "service.Shutdown(contract)".
  NS_IMETHOD StartServiceAndQuery(const char* aContractID, const nsIID& aIID, void** aResult) override;
  NS_IMETHOD StopService(const char*) override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  ~DispatcherDouble() = default;
};

class NetworkServiceDouble final : public ovINetworkService {
 public:
  NS_DECL_ISUPPORTS
  explicit NetworkServiceDouble(const char* aContractID) : mContractID(aContractID) {}
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD Start() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Stop() override;
  NS_IMETHOD GetNamespace(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetNetworkContext(ovINetworkContext**) override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  ~NetworkServiceDouble() = default;
  const std::string mContractID;
};

// Records "hubinfo.Init(context)".
class HubInfoDouble final : public ovIHubInfoClientService {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHUBINFOCLIENTSERVICE

 private:
  ~HubInfoDouble() = default;
};

// Records "online.Init(context,<hubs' identity>)", "online.Shutdown",
// "online.Restart(ms)" and "online.PlanReconnect(ms,only,force)"; its state
// is sState.
class OnlineServiceDouble final : public ovIOnlineService {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIONLINESERVICE
  static PRUint32 sState;

 private:
  ~OnlineServiceDouble() = default;
};

// Init names the credentials "credentials" when they are the user
// credentials service, as the chain must hand over. Its interface registry
// hands out only the dispatcher double; what is registered in it is
// recorded ("context.RegisterInterface(maintenance-monitor)", "...(packet-storage)"). A session
// service a test puts in sSessionService is handed out too.
class NetworkContextDouble final : public ovINetworkContext, public nsIInterfaceRequestor, public ovIInterfaceRegistry {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVINETWORKCONTEXT
  NS_DECL_NSIINTERFACEREQUESTOR
  OV_DECL_OVIINTERFACEREGISTRY
  static nsCOMPtr<nsISupports> sSessionService;
  // Handed out as the maintenance monitor when a test sets it.
  static nsCOMPtr<nsISupports> sMaintenanceMonitor;

 private:
  ~NetworkContextDouble() = default;
  // The listening port given to Init.
  PRInt32 mPort = -1;
};

}  // namespace ovtest

#endif  // OV_TESTS_PEER_STARTUP_NETWORKDOUBLES_H_
