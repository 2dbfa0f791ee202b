// The transport registry, `@ovelandi/network/transport-registry;1` (a
// service): Init prepares its tables once (NS_ERROR_ALREADY_INITIALIZED
// the second time). Only what the start-up chain calls is declared so far.
#ifndef OV_INCLUDE_OVISOCKETTRANSPORTREGISTRY_H_
#define OV_INCLUDE_OVISOCKETTRANSPORTREGISTRY_H_

#include "nsISupports.h"

#define OV_TRANSPORTREGISTRY_CONTRACTID "@ovelandi/network/transport-registry;1"
#define OV_ISOCKETTRANSPORTREGISTRY_IID \
  { 0x7084a58e, 0x66f3, 0x4503, { 0x84, 0x8f, 0x36, 0xf5, 0x4f, 0x6f, 0x72, 0x42 } }

class ovISocketTransportRegistry : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISOCKETTRANSPORTREGISTRY_IID)

  NS_IMETHOD Init() = 0;
};

#define OV_DECL_OVISOCKETTRANSPORTREGISTRY NS_IMETHOD Init() override;

#endif  // OV_INCLUDE_OVISOCKETTRANSPORTREGISTRY_H_
