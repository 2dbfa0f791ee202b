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
};

// The peer services it starts through the dispatcher, in order.
inline const std::vector<std::string> kDefaultPeerServiceStartCalls = {
    "dispatcher.StartService(@ovelandi/session/packet-channel-service;1)",
    "dispatcher.StartService(@ovelandi/network/multicast-service;1)",
};

}  // namespace ovtest

#endif  // OV_TESTS_PEER_STARTUP_NETWORKSTARTCALLS_H_
