// The hub's relay server as other services see it: found in the network
// context's interface registry under this interface. GetRelayCount is the
// number of relays copying bytes right now, GetBoundUserCount the number
// of users whose bound channel is open; GetReferenceCount, which the hub
// information announcements read, is the relay count. Each answers
// NS_ERROR_NOT_AVAILABLE when its counter could not be made. Any thread.
#ifndef OV_INCLUDE_OVIRELAYSERVERSERVICE_H_
#define OV_INCLUDE_OVIRELAYSERVERSERVICE_H_

#include "nsISupports.h"

#define OV_RELAYSERVERSERVICE_CONTRACTID "@ovelandi/tcp/relay-service;1"
#define OV_IRELAYSERVERSERVICE_IID \
  { 0x21333b25, 0xf9ee, 0x40d3, { 0x9f, 0x02, 0x1c, 0xb5, 0x5e, 0x2f, 0x03, 0x03 } }

class ovIRelayServerService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRELAYSERVERSERVICE_IID)
  NS_IMETHOD GetReferenceCount(PRUint32* aCount) = 0;
  NS_IMETHOD GetRelayCount(PRUint32* aCount) = 0;
  NS_IMETHOD GetBoundUserCount(PRUint32* aCount) = 0;
};

#define OV_DECL_OVIRELAYSERVERSERVICE                         \
  NS_IMETHOD GetReferenceCount(PRUint32* aCount) override;    \
  NS_IMETHOD GetRelayCount(PRUint32* aCount) override;        \
  NS_IMETHOD GetBoundUserCount(PRUint32* aCount) override;

#endif  // OV_INCLUDE_OVIRELAYSERVERSERVICE_H_
