// The registrar process's service: the accounts and the binary-packet
// handlers of the registrar's protocols. Made and started by the operator
// start-up (registrar role) once the network context is up, before the
// context goes online, and stopped at its Shutdown; main thread only. It
// holds the network context between Start and Stop.
#ifndef OV_OPERATOR_OVREGISTRARSERVICE_H_
#define OV_OPERATOR_OVREGISTRARSERVICE_H_

#include "nsCOMPtr.h"
#include "nsISupports.h"

class ovINetworkContext;
class ovIProtocolServer;

class ovRegistrarService final : public nsISupports {
 public:
  NS_DECL_ISUPPORTS

  ovRegistrarService() = default;

  // Registers the registrar's protocol listeners with aServer, the
  // context's protocol server.
  nsresult Start(ovINetworkContext* aContext, ovIProtocolServer* aServer);
  nsresult Stop();

 private:
  ~ovRegistrarService() = default;

  nsCOMPtr<ovINetworkContext> mContext;
};

#endif  // OV_OPERATOR_OVREGISTRARSERVICE_H_
