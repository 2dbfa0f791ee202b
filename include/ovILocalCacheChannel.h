// The channel over a resource's locally cached data, an nsIChannel made
// under `@ovelandi/protocol/local-cache-channel;1` (the contract is in
// ovILocalDataCacheManager.h). Init takes the resource and finds its data
// cache through the local data cache manager; a failure there is returned.
// Initialised once, by its creator's thread, before it is handed out.
#ifndef OV_INCLUDE_OVILOCALCACHECHANNEL_H_
#define OV_INCLUDE_OVILOCALCACHECHANNEL_H_

#include "nsISupports.h"

class ovIResource;

#define OV_ILOCALCACHECHANNEL_IID \
  { 0x6d1f7c0e, 0x4b2a, 0x4e5d, { 0x9c, 0x61, 0x2f, 0x0a, 0x84, 0xd3, 0x57, 0xe9 } }

class ovILocalCacheChannel : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ILOCALCACHECHANNEL_IID)

  NS_IMETHOD Init(ovIResource* aResource) = 0;
};

#define OV_DECL_OVILOCALCACHECHANNEL NS_IMETHOD Init(ovIResource* aResource) override;

#endif  // OV_INCLUDE_OVILOCALCACHECHANNEL_H_
