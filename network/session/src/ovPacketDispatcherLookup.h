// Finding the namespace dispatcher of a network context, for the services
// that register with it (the session module's and the operator's, which
// compiles this file in again). Any thread; the caller owns the reference
// handed out.
#ifndef OV_NETWORK_SESSION_SRC_OVPACKETDISPATCHERLOOKUP_H_
#define OV_NETWORK_SESSION_SRC_OVPACKETDISPATCHERLOOKUP_H_

#include "nscore.h"
#include "ovINamespacePacketDispatcher.h"
#include "ovINetworkContext.h"

// The dispatcher the network context hands out; NS_ERROR_NOT_AVAILABLE
// when it has none.
nsresult OV_GetPacketDispatcher(ovINetworkContext* aContext, ovINamespacePacketDispatcher** aResult);

// The same for a service's own context, which is null before its Init and
// after its Shutdown: NS_ERROR_NOT_INITIALIZED then.
nsresult OV_GetServiceDispatcher(ovINetworkContext* aContext, ovINamespacePacketDispatcher** aResult);

// A namespace service's Start and Stop: registers aService, also the
// listener of its packets, under aNamespace with its own context's
// dispatcher (no session listener), or takes the namespace off it. The
// errors of OV_GetServiceDispatcher, then the dispatcher's.
nsresult OV_RegisterServiceNamespace(ovINetworkContext* aContext, const nsACString& aNamespace,
                                     ovINetworkService* aService, ovIPacketReceiveListener* aListener);
nsresult OV_UnregisterServiceNamespace(ovINetworkContext* aContext, const nsACString& aNamespace);

#endif  // OV_NETWORK_SESSION_SRC_OVPACKETDISPATCHERLOOKUP_H_
