// The online service, `@ovelandi/peer/online-service;1` (a service): brings
// this peer onto the network through a hub and keeps it there, planning
// reconnections after failures, sleep and maintenance. Any thread may call;
// the connectivity topics below are notified on the main thread, except
// "ovelandi-network-discovered", which comes on the thread that found the
// hub (its subject is this host's host information).
#ifndef OV_INCLUDE_OVIONLINESERVICE_H_
#define OV_INCLUDE_OVIONLINESERVICE_H_

#include "nsISupports.h"
#include "nsString.h"

class ovINetworkContext;

#define OV_ONLINESERVICE_CONTRACTID "@ovelandi/peer/online-service;1"
#define OV_IONLINESERVICE_IID \
  { 0x624146bc, 0x7a9d, 0x40b6, { 0xb0, 0x95, 0x15, 0xc9, 0xf6, 0xac, 0x3c, 0x0c } }
#define OV_IHUBTIEHANDLE_IID \
  { 0x8ba79729, 0x7ef7, 0x434f, { 0x80, 0x04, 0xae, 0x3d, 0x5e, 0x72, 0x0e, 0xa7 } }

// Connectivity topics (no subject unless stated).
#define OV_TOPIC_NETWORK_CONNECTING "ovelandi-network-connecting"
#define OV_TOPIC_NETWORK_DISCOVERED "ovelandi-network-discovered"
#define OV_TOPIC_NETWORK_UP "ovelandi-network-up"
#define OV_TOPIC_NETWORK_DOWN "ovelandi-network-down"
#define OV_TOPIC_NETWORK_MAINTENANCE "ovelandi-network-maintenance"

// A binding with a hub; Untie ends it.
class ovIHubTieHandle : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IHUBTIEHANDLE_IID)
  NS_IMETHOD Untie(nsresult aReason) = 0;
};

#define OV_DECL_OVIHUBTIEHANDLE NS_IMETHOD Untie(nsresult aReason) override;

class ovIOnlineService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IONLINESERVICE_IID)

  // Connection states of GetState.
  enum : PRUint32 {
    STATE_IDLE = 0,
    STATE_CONNECTING = 1,
    STATE_BOUND = 2,
    STATE_GOING_OFFLINE = 3,
    STATE_MAINTENANCE = 127,
    STATE_NOT_WORKING_ONLINE = 255,
  };
  // PlanReconnect's dispersion that plans nothing.
  static constexpr PRInt32 DISABLE_RECONNECT_INTERVAL = -1;

  NS_IMETHOD Init(ovINetworkContext* aNetworkContext, const char* aHubsIdentity) = 0;
  NS_IMETHOD Shutdown() = 0;
  // Fails with 0x866A0002 while the user has no certificate.
  NS_IMETHOD Restart(PRUint32 aDelayMs) = 0;
  NS_IMETHOD PlanReconnect(PRInt32 aDispersionMs, PRBool aDispersionOnly, PRBool aForcePlan) = 0;
  NS_IMETHOD GetState(PRUint32* aState) = 0;
  // The bound hub, else empty.
  NS_IMETHOD GetHubName(nsACString& aHubName) = 0;
};

#define OV_DECL_OVIONLINESERVICE                                                                    \
  NS_IMETHOD Init(ovINetworkContext* aNetworkContext, const char* aHubsIdentity) override;          \
  NS_IMETHOD Shutdown() override;                                                                   \
  NS_IMETHOD Restart(PRUint32 aDelayMs) override;                                                   \
  NS_IMETHOD PlanReconnect(PRInt32 aDispersionMs, PRBool aDispersionOnly, PRBool aForcePlan) override; \
  NS_IMETHOD GetState(PRUint32* aState) override;                                                   \
  NS_IMETHOD GetHubName(nsACString& aHubName) override;

#endif  // OV_INCLUDE_OVIONLINESERVICE_H_
