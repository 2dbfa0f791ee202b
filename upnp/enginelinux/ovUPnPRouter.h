// The Internet gateway device as the engine's workers see it: one blocking
// call per mapping. The libminiupnpc implementation finds the router anew
// for every call (SSDP discovery, then the first valid IGD); tests put a
// scripted router behind the same seam.
#ifndef OV_UPNP_ENGINELINUX_OVUPNPROUTER_H_
#define OV_UPNP_ENGINELINUX_OVUPNPROUTER_H_

#include <functional>
#include <memory>
#include <string>

// One static port mapping, in the texts the router takes.
struct ovUPnPMapping {
  std::string mExternalAddress;  // empty: any
  std::string mExternalPort;     // decimal
  std::string mInternalPort;     // decimal
  std::string mProtocol;         // "TCP" or "UDP"
  std::string mInternalClient;   // the local address
  std::string mEnabled = "Yes";
  std::string mDescription;
};

class ovUPnPRouter {
 public:
  virtual ~ovUPnPRouter() = default;
  // 0 when the router made (or removed) the mapping, else its error code
  // or -1 when no router answered.
  virtual int AddPortMapping(const ovUPnPMapping& aMapping) = 0;
  virtual int DeletePortMapping(const ovUPnPMapping& aMapping) = 0;
};

using ovUPnPRouterFactory = std::function<std::unique_ptr<ovUPnPRouter>()>;

// The router found through libminiupnpc; aDiscoveryMs bounds the SSDP wait.
std::unique_ptr<ovUPnPRouter> OV_NewMiniUPnPRouter(int aDiscoveryMs);

#endif  // OV_UPNP_ENGINELINUX_OVUPNPROUTER_H_
