// The relay server service as other services see it: found in the network
// context's interface registry under this interface, it tells how many
// connections it relays right now. Any thread.
#ifndef OV_INCLUDE_OVIRELAYSERVERSERVICE_H_
#define OV_INCLUDE_OVIRELAYSERVERSERVICE_H_

#include "nsISupports.h"

#define OV_IRELAYSERVERSERVICE_IID \
  { 0x21333b25, 0xf9ee, 0x40d3, { 0x9f, 0x02, 0x1c, 0xb5, 0x5e, 0x2f, 0x03, 0x03 } }

class ovIRelayServerService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAYSERVERSERVICE_IID)
  NS_IMETHOD GetReferenceCount(PRUint32* aCount) = 0;
};

#define OV_DECL_OVIRELAYSERVERSERVICE NS_IMETHOD GetReferenceCount(PRUint32* aCount) override;

#endif  // OV_INCLUDE_OVIRELAYSERVERSERVICE_H_
