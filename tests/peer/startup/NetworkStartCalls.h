// What the network doubles record for a start with the default
// preferences, in order.
#ifndef OV_TESTS_PEER_STARTUP_NETWORKSTARTCALLS_H_
#define OV_TESTS_PEER_STARTUP_NETWORKSTARTCALLS_H_

#include <string>
#include <vector>

namespace ovtest {

inline const std::vector<std::string> kDefaultNetworkStartCalls = {
    "registry.Init",
    "context.SetBufferLevel(2)",
    "context.SetLocalAddress()",
    "context.SetHttpsTunnellingPort(443)",
    "context.SetReuseAddress(false)",
    "context.Init(credentials,36000)",
};

}  // namespace ovtest

#endif  // OV_TESTS_PEER_STARTUP_NETWORKSTARTCALLS_H_
