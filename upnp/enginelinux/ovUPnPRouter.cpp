/*
 * Talks to the Internet gateway device through libminiupnpc with blocking calls. Each add or
 * delete first goes through Open, which discovers the gateway and keeps its control URL and
 * service type for the request; the destructor frees what Open kept.
 */
#include "upnp/enginelinux/ovUPnPRouter.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <cstring>

#include "ovLog.h"

#define OV_LOG_MODULE "upnp"

namespace {

// An object that has found its gateway reuses it for later calls. mOpen is true exactly while
// mUrls holds strings that Release must free.
class ovMiniUPnPRouter final : public ovUPnPRouter {
 public:
  explicit ovMiniUPnPRouter(int aDiscoveryMs) : mDiscoveryMs(aDiscoveryMs) {}
  ~ovMiniUPnPRouter() override { Release(); }

  // The null remote host admits any peer. mExternalAddress and mEnabled are not sent.
  int AddPortMapping(const ovUPnPMapping& aMapping) override {
    if (!Open()) return -1;
    // Lease 0: the mapping stays until it is deleted.
    int result = UPNP_AddPortMapping(mUrls.controlURL, mData.first.servicetype, aMapping.mExternalPort.c_str(),
                                     aMapping.mInternalPort.c_str(), aMapping.mInternalClient.c_str(),
                                     aMapping.mDescription.c_str(), aMapping.mProtocol.c_str(), nullptr, "0");
    // UPNPCOMMAND_SUCCESS is 0, the value the engine's workers test for.
    if (result != UPNPCOMMAND_SUCCESS)
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "UPNP_AddPortMapping %s %s failed with %d (%s)",
                     aMapping.mProtocol.c_str(), aMapping.mExternalPort.c_str(), result, strupnperror(result));
    return result;
  }

  // The router finds the mapping by external port, protocol and remote host, so these must match
  // what AddPortMapping sent, the null host included.
  int DeletePortMapping(const ovUPnPMapping& aMapping) override {
    if (!Open()) return -1;
    int result = UPNP_DeletePortMapping(mUrls.controlURL, mData.first.servicetype, aMapping.mExternalPort.c_str(),
                                        aMapping.mProtocol.c_str(), nullptr);
    if (result != UPNPCOMMAND_SUCCESS)
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "UPNP_DeletePortMapping %s %s failed with %d (%s)",
                     aMapping.mProtocol.c_str(), aMapping.mExternalPort.c_str(), result, strupnperror(result));
    return result;
  }

 private:
  bool Open() {
    if (mOpen) return true;
    int error = 0;
    // Blocks while answers are collected, for about mDiscoveryMs. The 0 selects IPv4 and the 2 is
    // the TTL of the search packets.
    UPNPDev* devices = upnpDiscover(mDiscoveryMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    if (!devices) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "No UPnP device answered (error %d)", error);
      return false;
    }
    char lanAddress[64] = {};
    int found = UPNP_GetValidIGD(devices, &mUrls, &mData, lanAddress, sizeof(lanAddress));
    // The list can go at once, since mUrls and mData hold their own copies.
    freeUPNPDevlist(devices);
    // 2: an IGD that calls itself disconnected still takes mappings.
    if (found != 1 && found != 2) {
      // A nonzero result can come with URLs filled in even when the device is not usable. Release
      // would skip them while mOpen is false, so they are freed here, and clearing the struct lets
      // a later call start over.
      if (found != 0) FreeUPNPUrls(&mUrls);
      memset(&mUrls, 0, sizeof(mUrls));
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "No Internet gateway device found (%d)", found);
      return false;
    }
    mOpen = true;
    return true;
  }
  void Release() {
    if (mOpen) FreeUPNPUrls(&mUrls);
    mOpen = false;
  }

  int mDiscoveryMs;
  bool mOpen = false;
  UPNPUrls mUrls{};
  IGDdatas mData{};
};

}  // namespace

std::unique_ptr<ovUPnPRouter> OV_NewMiniUPnPRouter(int aDiscoveryMs) {
  return std::make_unique<ovMiniUPnPRouter>(aDiscoveryMs);
}
