// Sends one envelope to its recipient (To) over an existing session, else
// to the recipient's rendezvous server as the host information service
// names it, unless that server is this user. Lives for one envelope: the
// host information query holds it until its answer.
#ifndef OV_NETWORK_SESSION_SRC_OVMULTICASTDELIVERER_H_
#define OV_NETWORK_SESSION_SRC_OVMULTICASTDELIVERER_H_

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovINetworkContext.h"
#include "ovIOperationListener.h"
#include "ovIXmlPacket.h"

class ovMulticastDeliverer final : public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIOPERATIONLISTENER

  // aUserId: this node's user id, never used as a rendezvous server.
  ovMulticastDeliverer(ovINetworkContext* aContext, ovIXmlPacket* aEnvelope, const nsACString& aUserId);

  // Over the recipient's existing session; NS_ERROR_NOT_AVAILABLE without one.
  nsresult SendDirect();
  // SendDirect, else asks for the recipient's host information and succeeds.
  nsresult Deliver();

 private:
  ~ovMulticastDeliverer() = default;
  nsCOMPtr<ovINetworkContext> mContext;
  nsCOMPtr<ovIXmlPacket> mEnvelope;
  nsCString mUserId;
};

#endif  // OV_NETWORK_SESSION_SRC_OVMULTICASTDELIVERER_H_
