// A component library that stands in for the network services the
// start-up chain calls (transport registry, network context, host
// information, hub information client, online service), for runs of the real host with the real module. Loaded
// after the module, its contract IDs take over. Every call is appended to
// the file named by OV_DOUBLES_RECORD; the calls named in OV_DOUBLES_FAIL
// (comma-separated, as recorded) answer NS_ERROR_FAILURE.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "NetworkDoubles.h"
#include "nsIGenericFactory.h"

nsresult ovtest::RecordNetworkCall(const std::string& aCall) {
  if (const char* path = getenv("OV_DOUBLES_RECORD")) {
    if (FILE* f = fopen(path, "a")) {
      fprintf(f, "%s\n", aCall.c_str());
      fclose(f);
    }
  }
  const char* failing = getenv("OV_DOUBLES_FAIL");
  if (failing && ("," + std::string(failing) + ",").find("," + aCall + ",") != std::string::npos)
    return NS_ERROR_FAILURE;
  return NS_OK;
}

namespace {

using ovtest::HostInfoDouble;
using ovtest::HubInfoDouble;
using ovtest::OnlineServiceDouble;
using ovtest::NetworkContextDouble;
using ovtest::TransportRegistryDouble;

NS_GENERIC_FACTORY_CONSTRUCTOR(TransportRegistryDouble)
NS_GENERIC_FACTORY_CONSTRUCTOR(HostInfoDouble)
NS_GENERIC_FACTORY_CONSTRUCTOR(NetworkContextDouble)
NS_GENERIC_FACTORY_CONSTRUCTOR(HubInfoDouble)
NS_GENERIC_FACTORY_CONSTRUCTOR(OnlineServiceDouble)

const nsModuleComponentInfo kComponents[] = {
    {"Transport registry double",
     {0x8e0b6f3c, 0x51d2, 0x4a47, {0x9b, 0x1e, 0x3c, 0x7a, 0x20, 0x44, 0x61, 0x01}},
     OV_TRANSPORTREGISTRY_CONTRACTID,
     TransportRegistryDoubleConstructor},
    {"Host information double",
     {0x8e0b6f3c, 0x51d2, 0x4a47, {0x9b, 0x1e, 0x3c, 0x7a, 0x20, 0x44, 0x61, 0x02}},
     OV_HOSTINFOSERVICE_CONTRACTID,
     HostInfoDoubleConstructor},
    {"Network context double",
     {0x8e0b6f3c, 0x51d2, 0x4a47, {0x9b, 0x1e, 0x3c, 0x7a, 0x20, 0x44, 0x61, 0x03}},
     OV_NETWORKCONTEXT_CONTRACTID,
     NetworkContextDoubleConstructor},
    {"Hub information client double",
     {0x8e0b6f3c, 0x51d2, 0x4a47, {0x9b, 0x1e, 0x3c, 0x7a, 0x20, 0x44, 0x61, 0x04}},
     OV_HUBINFOCLIENTSERVICE_CONTRACTID,
     HubInfoDoubleConstructor},
    {"Online service double",
     {0x8e0b6f3c, 0x51d2, 0x4a47, {0x9b, 0x1e, 0x3c, 0x7a, 0x20, 0x44, 0x61, 0x05}},
     OV_ONLINESERVICE_CONTRACTID,
     OnlineServiceDoubleConstructor},
};

}  // namespace

NS_IMPL_NSGETMODULE(ovNetworkDoubles, kComponents)
