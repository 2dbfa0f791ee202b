// The hub information client service,
// `@ovelandi/network/hub-info-client-service;1` (a service): which hubs
// exist (known hubs per list index, asked from the hub information server
// when none are known or when forced), and, while announcing, a periodic
// report to that server that this host is alive. Each exchange is one short
// connection to the built-in hub identity. Any thread may call; listeners
// are called without the service's lock, inside QueryHubs when the known
// hubs answer, else on the socket thread, exactly once per query that
// started.
#ifndef OV_INCLUDE_OVIHUBINFOCLIENTSERVICE_H_
#define OV_INCLUDE_OVIHUBINFOCLIENTSERVICE_H_

#include "nsISupports.h"

class ovINetworkContext;

#define OV_HUBINFOCLIENTSERVICE_CONTRACTID "@ovelandi/network/hub-info-client-service;1"
#define OV_IHUBINFOCLIENTSERVICE_IID \
  { 0x3d1dfa84, 0xb0c8, 0x48aa, { 0x92, 0x25, 0x79, 0x62, 0xc5, 0xb8, 0x8c, 0x64 } }
#define OV_IHUBINFOLISTENER_IID \
  { 0x68841647, 0x6ba8, 0x42fd, { 0x93, 0x15, 0x7b, 0x19, 0xdf, 0xfb, 0xc5, 0x27 } }

class ovIHubInfoListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IHUBINFOLISTENER_IID)
  // aHubs holds aCount identities, valid for the call only.
  NS_IMETHOD OnHubList(nsresult aStatus, PRUint32 aCount, const char** aHubs) = 0;
};

#define OV_DECL_OVIHUBINFOLISTENER NS_IMETHOD OnHubList(nsresult aStatus, PRUint32 aCount, const char** aHubs) override;

class ovIHubInfoClientService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IHUBINFOCLIENTSERVICE_IID)

  NS_IMETHOD Init(ovINetworkContext* aNetworkContext) = 0;
  NS_IMETHOD QueryHubs(PRBool aForce, PRInt32 aType, PRInt32 aListIndex, ovIHubInfoListener* aCallback) = 0;
  NS_IMETHOD RemoveHub(const char* aHub) = 0;
  NS_IMETHOD MarkHubFailed(const char* aHub) = 0;
  NS_IMETHOD ClearFailedHubs() = 0;
  NS_IMETHOD StartAnnouncing(PRInt32 aType) = 0;
  NS_IMETHOD StopAnnouncing(PRBool aSendRelease) = 0;
  NS_IMETHOD IsAnnouncing(PRBool* aAnnouncing) = 0;
  // Adds a hub to the known hubs of list 0 (the ones queries offer first).
  NS_IMETHOD AddHub(const char* aHub) = 0;
};

#define OV_DECL_OVIHUBINFOCLIENTSERVICE                                                                     \
  NS_IMETHOD Init(ovINetworkContext* aNetworkContext) override;                                             \
  NS_IMETHOD QueryHubs(PRBool aForce, PRInt32 aType, PRInt32 aListIndex, ovIHubInfoListener* aCallback) override; \
  NS_IMETHOD RemoveHub(const char* aHub) override;                                                          \
  NS_IMETHOD MarkHubFailed(const char* aHub) override;                                                      \
  NS_IMETHOD ClearFailedHubs() override;                                                                    \
  NS_IMETHOD StartAnnouncing(PRInt32 aType) override;                                                       \
  NS_IMETHOD StopAnnouncing(PRBool aSendRelease) override;                                                  \
  NS_IMETHOD IsAnnouncing(PRBool* aAnnouncing) override;                                                    \
  NS_IMETHOD AddHub(const char* aHub) override;

#endif  // OV_INCLUDE_OVIHUBINFOCLIENTSERVICE_H_
