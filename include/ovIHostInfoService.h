// The host information service, `@ovelandi/network/host-info-service;1`
// (a service): GetHostInfo looks up a peer's cached host information
// (a failure when none is usable); Shutdown drops its caches, resolvers,
// pending queries and timers and always succeeds.
#ifndef OV_INCLUDE_OVIHOSTINFOSERVICE_H_
#define OV_INCLUDE_OVIHOSTINFOSERVICE_H_

#include "nsISupports.h"

#define OV_HOSTINFOSERVICE_CONTRACTID "@ovelandi/network/host-info-service;1"
#define OV_IHOSTINFOSERVICE_IID \
  { 0xddfe9d2f, 0x1989, 0x4f5e, { 0x9f, 0xdf, 0x61, 0x29, 0x93, 0x09, 0xc1, 0x2c } }

class ovIHostInfoService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IHOSTINFOSERVICE_IID)

  NS_IMETHOD GetHostInfo(const char* aPeerId, nsISupports** aResult) = 0;
  NS_IMETHOD Shutdown() = 0;
};

#define OV_DECL_OVIHOSTINFOSERVICE                                        \
  NS_IMETHOD GetHostInfo(const char* aPeerId, nsISupports** aResult) override; \
  NS_IMETHOD Shutdown() override;

#endif  // OV_INCLUDE_OVIHOSTINFOSERVICE_H_
