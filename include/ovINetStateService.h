// How this host is reached from outside, found against servers whose names
// were added: the netstate reachability test
// (`@ovelandi/network/net-state-service;1`) and the STUN NAT discovery
// (`@ovelandi/network/stun-client-service;1`). Call from one thread (the
// main thread in practice); the callback comes back on it.
//
// STUN: Discover fails with NS_ERROR_IN_PROGRESS while a run is under way
// and NS_ERROR_FAILURE without names; with a result kept from the last
// "ovelandi-network-discovered" it calls OnDiscover(0) at once. A run finds
// no usable server: CLASS_E_CLASSNOTAVAILABLE; no server answered:
// OnDiscover(NS_ERROR_NET_TIMEOUT).
#ifndef OV_INCLUDE_OVINETSTATESERVICE_H_
#define OV_INCLUDE_OVINETSTATESERVICE_H_

#include "nsError.h"
#include "nsISupports.h"

class ovINetStateCallback;

#define OV_NETSTATESERVICE_CONTRACTID "@ovelandi/network/net-state-service;1"
#define OV_STUNCLIENTSERVICE_CONTRACTID "@ovelandi/network/stun-client-service;1"

// No socket could be bound or no server resolved (the COM code the
// discovery has always answered).
#ifndef CLASS_E_CLASSNOTAVAILABLE
#define CLASS_E_CLASSNOTAVAILABLE ((nsresult)0x80040111)
#endif

#define OV_INETSTATESERVICE_IID \
  { 0x2f7d9a61, 0x4c3e, 0x4b8f, { 0xa1, 0x07, 0x5e, 0x93, 0xd2, 0x6c, 0x18, 0xf4 } }

class ovINetStateService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_INETSTATESERVICE_IID)
  NS_IMETHOD Discover(nsISupports* aNetworkContext, ovINetStateCallback* aCallback) = 0;
  NS_IMETHOD AddServerName(const char* aName) = 0;
  NS_IMETHOD ClearServerNames() = 0;
};

#define OV_DECL_OVINETSTATESERVICE                                                          \
  NS_IMETHOD Discover(nsISupports* aNetworkContext, ovINetStateCallback* aCallback) override; \
  NS_IMETHOD AddServerName(const char* aName) override;                                     \
  NS_IMETHOD ClearServerNames() override;

#endif  // OV_INCLUDE_OVINETSTATESERVICE_H_
