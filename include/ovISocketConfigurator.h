// Prepares a new connection before its mechanism reports it: whoever asks
// for a connection may pass one to the mechanism (the default TCP
// configurator raises the connection to TLS). Called once per connection,
// on the thread that finished the TCP connect; returns the failure that
// ends the attempt.
#ifndef OV_INCLUDE_OVISOCKETCONFIGURATOR_H_
#define OV_INCLUDE_OVISOCKETCONFIGURATOR_H_

#include "nsISupports.h"

class ovIHostInfoStructure;
class ovISocketWrapper;

#define OV_DEFAULT_TCP_CONFIGURATOR_CONTRACTID "@ovelandi/tcp/deafault-tcp-configurator;1"

#define OV_ISOCKETCONFIGURATOR_IID \
  { 0x0d4f1c3a, 0x6b0e, 0x4f7e, { 0x9a, 0x51, 0x3c, 0x8e, 0x27, 0x41, 0xd2, 0x6b } }

class ovISocketConfigurator : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISOCKETCONFIGURATOR_IID)
  // aCallbacks is the network context.
  NS_IMETHOD Configure(nsISupports* aCallbacks, ovISocketWrapper* aConnection, ovIHostInfoStructure* aRemoteHost) = 0;
};

#define OV_DECL_OVISOCKETCONFIGURATOR \
  NS_IMETHOD Configure(nsISupports* aCallbacks, ovISocketWrapper* aConnection, ovIHostInfoStructure* aRemoteHost) override;

#endif  // OV_INCLUDE_OVISOCKETCONFIGURATOR_H_
