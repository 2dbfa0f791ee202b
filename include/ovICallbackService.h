// The callback service, `@ovelandi/network/callback-service;1` (a
// service): the pending callback requests of this host, keyed by the
// remote's peer id, and the shared-port listener for "@ovelandi/02:callback".
// A legged conversation of the callback protocol answers the same
// interface towards the leg before it (only CompleteCallback works there).
//
// RequestCallback registers aListener for the remote's peer id and asks the
// remote's hub to make the remote dial this host; the outcome comes once,
// later, as OnMechanismResult(null, status, wrapper or null) on aListener,
// unless CancelCallback came first. A failed RequestCallback registers
// nothing and reports nothing. CompleteCallback removes the pending entry
// under the service's lock and calls the listener after releasing it, so of
// a time-out and a late connection only the first reaches the listener; it
// answers NS_ERROR_NOT_AVAILABLE when nothing is pending for that peer.
// Any thread; the conversation runs on the network context's socket thread.
#ifndef OV_INCLUDE_OVICALLBACKSERVICE_H_
#define OV_INCLUDE_OVICALLBACKSERVICE_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIConnectionMechanismListener;
class ovIHostInfoStructure;
class ovINetworkContext;
class ovISocketWrapper;

#define OV_CALLBACKSERVICE_CONTRACTID "@ovelandi/network/callback-service;1"
#define OV_CALLBACK_SIGNATURE "@ovelandi/02:callback"
#define OV_ICALLBACKSERVICE_IID \
  { 0x3d0b5c61, 0x8f4e, 0x4a27, { 0x9b, 0x13, 0x6e, 0x58, 0xd2, 0x0c, 0x41, 0xa9 } }

class ovICallbackService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ICALLBACKSERVICE_IID)
  // aLocalHost is not used. NS_ERROR_NOT_AVAILABLE without the remote's
  // identification, NS_ERROR_IN_PROGRESS while one is pending for it,
  // OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE without its hub.
  NS_IMETHOD RequestCallback(ovINetworkContext* aNetworkContext, ovIHostInfoStructure* aLocalHost,
                             ovIHostInfoStructure* aRemoteHost, ovIConnectionMechanismListener* aListener) = 0;
  NS_IMETHOD CancelCallback(ovIHostInfoStructure* aRemoteHost) = 0;
  NS_IMETHOD CompleteCallback(const nsACString& aPeerId, nsresult aStatus, ovISocketWrapper* aWrapper) = 0;
};

#define OV_DECL_OVICALLBACKSERVICE                                                                      \
  NS_IMETHOD RequestCallback(ovINetworkContext* aNetworkContext, ovIHostInfoStructure* aLocalHost,      \
                             ovIHostInfoStructure* aRemoteHost, ovIConnectionMechanismListener* aListener) \
      override;                                                                                         \
  NS_IMETHOD CancelCallback(ovIHostInfoStructure* aRemoteHost) override;                                \
  NS_IMETHOD CompleteCallback(const nsACString& aPeerId, nsresult aStatus, ovISocketWrapper* aWrapper) override;

#endif  // OV_INCLUDE_OVICALLBACKSERVICE_H_
