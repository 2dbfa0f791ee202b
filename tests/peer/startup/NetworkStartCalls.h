// What the network doubles record for a start with the default
// preferences, in order.
#ifndef OV_TESTS_PEER_STARTUP_NETWORKSTARTCALLS_H_
#define OV_TESTS_PEER_STARTUP_NETWORKSTARTCALLS_H_

#include <string>
#include <vector>

#include "ovDeploymentSettings.h"

namespace ovtest {

inline const std::vector<std::string> kDefaultNetworkStartCalls = {
    "registry.Init",
    "context.SetBufferLevel(2)",
    "context.SetLocalAddress()",
    "context.SetHttpsTunnellingPort(443)",
    "context.SetReuseAddress(false)",
    "context.Init(credentials,36000)",
};

// The peer level's host information set-up that follows, with the default
// super hub address.
inline const std::vector<std::string> kDefaultHostInfoStartCalls = {
    "hostinfo.Init(context,true)",
    "hostinfo.Edit(" OV_BUILTIN_HUB_IDENTITY ")",
    "hub.SetGlobalAddress(" OV_SUPERHUB_ADDRESS ")",
    "hub.SetLocalAddress(" OV_SUPERHUB_ADDRESS ")",
    "hub.SetServerHost(true)",
    "hub.SetHttpsTunneling(true)",
    "hub.SetPersistent(true)",
    "hostinfo.RegisterResolver(" OV_BUILTIN_HUB_IDENTITY ")",
    "hostinfo.Edit(" OV_REGISTRAR_IDENTITY ")",
    "hub.SetGlobalAddress(" OV_REGISTRAR_ADDRESS ")",
    "hub.SetLocalAddress(" OV_REGISTRAR_ADDRESS ")",
    "hub.SetServerHost(true)",
    "hub.SetHttpsTunneling(true)",
    "hub.SetPersistent(true)",
};

// The namespace services built so far, in their order of start.
inline const std::vector<std::string> kPeerServices = {
    "@ovelandi/session/packet-channel-service;1",   "@ovelandi/peer/invite-service;1",
    "@ovelandi/protocol/resource-share-service;1",  "@ovelandi/peer/share-confirmation-service;1",
    "@ovelandi/peer/add-contact-service;1",         "@ovelandi/peer/presence-service;1",
    "@ovelandi/peer/relation-service;1",            "@ovelandi/network/offline-client-service",
    "@ovelandi/network/multicast-service;1",        "@ovelandi/mail/client-service;1",
    "@ovelandi/chat/service;1",
    "@ovelandi/protocol/source-service;1",          "@ovelandi/peer/registration-client-service;1",
    "@ovelandi/peer/account-restore-service;1",     "@ovelandi/netresource/resource-distribution-service;1",
};

// Started after the online service, stopped first.
inline const std::string kS3ManagerClient = "@ovelandi/externalstorage/s3-manager-client-service;1";

// The peer services it starts, in order: the local packet storage, the
// maintenance monitor, the hub information client, the namespace services
// through the dispatcher, the online service and last the S3 manager
// client.
inline const std::vector<std::string> kDefaultPeerServiceStartCalls = [] {
  std::vector<std::string> calls = {"context.RegisterInterface(packet-storage)",
                                    "context.RegisterInterface(maintenance-monitor)", "hubinfo.Init(context)"};
  for (const std::string& service : kPeerServices) calls.push_back("dispatcher.StartService(" + service + ")");
  calls.push_back("online.Init(context," OV_BUILTIN_HUB_IDENTITY ")");
  calls.push_back("dispatcher.StartService(" + kS3ManagerClient + ")");
  return calls;
}();

// The services stopped again, the last started first (each stopped, then
// shut down), from the one before aFailedIndex (all: the count).
inline std::vector<std::string> PeerServiceStopCalls(size_t aFailedIndex) {
  std::vector<std::string> calls;
  for (size_t i = aFailedIndex; i-- > 0;) {
    calls.push_back("service.Stop(" + kPeerServices[i] + ")");
    calls.push_back("service.Shutdown(" + kPeerServices[i] + ")");
  }
  return calls;
}

}  // namespace ovtest

#endif  // OV_TESTS_PEER_STARTUP_NETWORKSTARTCALLS_H_
