// The connection manager, `@ovelandi/network/connection-manager;1`: the
// mechanisms the transports registered (ascending priority; 0 registers
// without joining the default list) and, per Connect, one request that
// waits for the proxy settings, resolves the peer's host information,
// waits for this host's setup when the peer needs it, and asks one
// mechanism to connect. Connect returns once the request is set up; its
// result comes exactly once through the listener's OnMechanismResult (none
// when Connect fails). A request still waiting for setup or proxies after
// 120 s ends with NS_ERROR_NET_TIMEOUT. RegisterMechanism is for start-up.
#ifndef OV_INCLUDE_OVICONNECTIONMANAGER_H_
#define OV_INCLUDE_OVICONNECTIONMANAGER_H_

#include "nsISupports.h"

class ovIConnectionMechanismListener;
class ovINetworkContext;

#define OV_CONNECTIONMANAGER_CONTRACTID "@ovelandi/network/connection-manager;1"
#define OV_ICONNECTIONMANAGER_IID \
  { 0xabf360ce, 0x9056, 0x40f9, { 0x9f, 0x01, 0x49, 0x68, 0xbf, 0xd7, 0x09, 0x5f } }

class ovIConnectionManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ICONNECTIONMANAGER_IID)
  NS_IMETHOD Init(ovINetworkContext* aNetworkContext) = 0;
  NS_IMETHOD RegisterMechanism(const char* aName, PRInt32 aPriority) = 0;
  NS_IMETHOD Connect(const char* aPeer, const char* aMechanismName, PRUint32 aFlags,
                     ovIConnectionMechanismListener* aListener, nsISupports* aContext) = 0;
};

#define OV_DECL_OVICONNECTIONMANAGER                                                    \
  NS_IMETHOD Init(ovINetworkContext* aNetworkContext) override;                         \
  NS_IMETHOD RegisterMechanism(const char* aName, PRInt32 aPriority) override;          \
  NS_IMETHOD Connect(const char* aPeer, const char* aMechanismName, PRUint32 aFlags,    \
                     ovIConnectionMechanismListener* aListener, nsISupports* aContext) override;

#endif  // OV_INCLUDE_OVICONNECTIONMANAGER_H_
