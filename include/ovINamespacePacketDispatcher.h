// Ties peer services to sessions by XML namespace, and the base of every
// such service. The dispatcher hangs one shared namespace filter into every
// session that opens, so each received packet reaches the listener
// registered for its root namespace; it also starts and stops services.
//
// Registration may happen on any thread; session listeners and packet
// listeners are called on the socket thread without the dispatcher's lock.
// StartService and StopService run on the caller's thread.
//
// A packet from a session that no certificate names (no peer
// identification, or one without a peer id) reaches only the listener of
// a service that declares it serves such peers (ovINetworkServiceAccess);
// for every other namespace the dispatcher answers it
// OV_ERROR_SECURITY_NOTAUTHORIZED and its listener never sees it. A
// service's listener is thus called with the sender's identification,
// unless its service declared otherwise.
#ifndef OV_INCLUDE_OVINAMESPACEPACKETDISPATCHER_H_
#define OV_INCLUDE_OVINAMESPACEPACKETDISPATCHER_H_

#include "nsString.h"
#include "ovISession.h"

class ovINetworkContext;
class ovIPacketReceiveListener;
class ovISessionService;

#define OV_INETWORKSERVICE_IID \
  { 0x11b143f7, 0x00e0, 0x4595, { 0x94, 0x03, 0x6f, 0xfc, 0xb3, 0x0c, 0x70, 0x54 } }

class ovINetworkService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_INETWORKSERVICE_IID)
  NS_IMETHOD Init(ovINetworkContext* aContext) = 0;
  NS_IMETHOD Shutdown() = 0;
  NS_IMETHOD Start() = 0;
  NS_IMETHOD Stop() = 0;
  NS_IMETHOD GetNamespace(nsACString& aResult) = 0;
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aResult) = 0;
};

#define OV_INETWORKSERVICEACCESS_IID \
  { 0x39a957e7, 0xba49, 0x4914, { 0xa1, 0x14, 0xb6, 0x95, 0xf7, 0xe1, 0x33, 0x1c } }

// Who may reach a service, declared by the service. Without it a service
// needs an authenticated peer.
class ovINetworkServiceAccess : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_INETWORKSERVICEACCESS_IID)
  // PR_FALSE: packets from unauthenticated sessions reach the service's
  // listener too, with a null peer identification. Asked by RegisterNamespace
  // on the registering thread, before the dispatcher's lock is taken.
  NS_IMETHOD GetNeedsPeer(PRBool* aNeedsPeer) = 0;
};

#define OV_INAMESPACEPACKETDISPATCHER_IID \
  { 0x6b25759b, 0x2b7c, 0x4670, { 0xbf, 0xf7, 0xc7, 0x72, 0x5c, 0xc2, 0xda, 0x15 } }

class ovINamespacePacketDispatcher : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_INAMESPACEPACKETDISPATCHER_IID)
  NS_IMETHOD Init(ovINetworkContext* aContext, ovISessionService* aSessionService) = 0;
  NS_IMETHOD Shutdown() = 0;
  // A namespace registered again replaces the earlier listener and
  // service; its session listener moves to the end of the order.
  NS_IMETHOD RegisterNamespace(const nsACString& aNamespace, ovINetworkService* aService,
                               ovIPacketReceiveListener* aListener, ovISessionListener* aSessionListener) = 0;
  NS_IMETHOD UnregisterNamespace(const nsACString& aNamespace) = 0;
  NS_IMETHOD GetService(const nsACString& aNamespace, ovINetworkService** aResult) = 0;
  NS_IMETHOD StartService(const char* aContractID) = 0;
  NS_IMETHOD StartServiceAndQuery(const char* aContractID, const nsIID& aIID, void** aResult) = 0;
  NS_IMETHOD StopService(const char* aContractID) = 0;
};

#endif  // OV_INCLUDE_OVINAMESPACEPACKETDISPATCHER_H_
