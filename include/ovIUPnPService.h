// The UPnP control point service, `@ovelandi/upnp/upnp-control-service;1`:
// asks the home router to forward one external TCP and one external UDP
// port to this host's listening ports. openPorts and the topics run on the
// main thread; its one completion, OnAsyncResult(this service, null,
// "ovIUPnPService.openPorts", status), arrives on the thread that called
// it. An external port is -1 unless its own mapping is in place.
#ifndef OV_INCLUDE_OVIUPNPSERVICE_H_
#define OV_INCLUDE_OVIUPNPSERVICE_H_

#include "nsISupports.h"

class ovINetworkContext;
class ovIOperationListener;

// No local port to forward (the COM code this service has always answered).
#ifndef CLASS_E_CLASSNOTAVAILABLE
#define CLASS_E_CLASSNOTAVAILABLE ((nsresult)0x80040111)
#endif

#define OV_UPNPSERVICE_CONTRACTID "@ovelandi/upnp/upnp-control-service;1"
#define OV_IUPNPSERVICE_IID \
  { 0x4d1c7e25, 0x9b3a, 0x4f62, { 0x8a, 0x17, 0xc3, 0x5e, 0x90, 0x2b, 0x6d, 0x41 } }

class ovIUPnPService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IUPNPSERVICE_IID)
  // NS_ERROR_INVALID_POINTER without a context or a callback (then no
  // completion follows); otherwise exactly one completion.
  NS_IMETHOD OpenPorts(ovINetworkContext* aNetworkContext, ovIOperationListener* aCallback) = 0;
  NS_IMETHOD GetUDPExternalPort(PRInt32* aPort) = 0;
  NS_IMETHOD GetTCPExternalPort(PRInt32* aPort) = 0;
};

#define OV_DECL_OVIUPNPSERVICE                                                                     \
  NS_IMETHOD OpenPorts(ovINetworkContext* aNetworkContext, ovIOperationListener* aCallback) override; \
  NS_IMETHOD GetUDPExternalPort(PRInt32* aPort) override;                                          \
  NS_IMETHOD GetTCPExternalPort(PRInt32* aPort) override;

#endif  // OV_INCLUDE_OVIUPNPSERVICE_H_
