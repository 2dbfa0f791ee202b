// The TCP listen socket, `@ovelandi/network/tcp-listen-socket;1`: the
// listening sockets of the shared port (one per address family bound),
// watched by the polling socket service. Every accepted connection becomes
// a descriptor wrapper with fashion "direct" and is handed to the accepted
// socket listener (the protocol server), on the given event queue when
// there is one; a connection it refuses is closed. Init, Listen and
// CloseAll run on the main thread; SetProtocolServer on any thread.
#ifndef OV_INCLUDE_OVITCPLISTENSOCKET_H_
#define OV_INCLUDE_OVITCPLISTENSOCKET_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIEventQueue;
class ovIAcceptedSocketListener;
class ovINetworkContext;

#define OV_TCPLISTENSOCKET_CONTRACTID "@ovelandi/network/tcp-listen-socket;1"
#define OV_ITCPLISTENSOCKET_IID \
  { 0xff97683d, 0x0650, 0x4a9f, { 0x9e, 0xa0, 0x46, 0x15, 0x8c, 0x1b, 0xb2, 0xe3 } }

class ovITcpListenSocket : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ITCPLISTENSOCKET_IID)
  // Either may be null.
  NS_IMETHOD SetProtocolServer(ovIAcceptedSocketListener* aServer, nsIEventQueue* aEventQueue) = 0;
  // Takes the polling socket service from the context's registry.
  NS_IMETHOD Init(ovINetworkContext* aContext) = 0;
  // Closes every listening socket and forgets the polling service.
  NS_IMETHOD CloseAll() = 0;
  // An empty address listens on IPv4 and IPv6 any-addresses and fails
  // only when both fail (with the first failure): NS_ERROR_FAILURE (no
  // socket, listen failed), NS_ERROR_NOT_AVAILABLE (bind failed).
  NS_IMETHOD Listen(const nsACString& aAddress, PRInt32 aPort, PRInt32 aReuseAddress) = 0;
};

#define OV_DECL_OVITCPLISTENSOCKET                                                                \
  NS_IMETHOD SetProtocolServer(ovIAcceptedSocketListener* aServer, nsIEventQueue* aEventQueue) override; \
  NS_IMETHOD Init(ovINetworkContext* aContext) override;                                         \
  NS_IMETHOD CloseAll() override;                                                                \
  NS_IMETHOD Listen(const nsACString& aAddress, PRInt32 aPort, PRInt32 aReuseAddress) override;

#endif  // OV_INCLUDE_OVITCPLISTENSOCKET_H_
