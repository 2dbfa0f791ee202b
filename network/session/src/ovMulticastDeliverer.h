// Sends one envelope to its recipient (To) over an existing session, else
// to the recipient's rendezvous server as the host information service
// names it, unless that server is this user. Lives for one envelope: the
// host information query holds it until its answer, which acknowledges the
// envelope as received with the outcome (nowhere to send it:
// OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE).
#ifndef OV_NETWORK_SESSION_SRC_OVMULTICASTDELIVERER_H_
#define OV_NETWORK_SESSION_SRC_OVMULTICASTDELIVERER_H_

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovINetworkContext.h"
#include "ovIOperationListener.h"

class ovIHostInfoStructure;
#include "ovIXmlPacket.h"

class ovMulticastDeliverer final : public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIOPERATIONLISTENER

  // aUserId: this node's user id, never used as a rendezvous server.
  // aReceived: the envelope as it came, acknowledged once the road is
  // known (null: nothing to acknowledge).
  ovMulticastDeliverer(ovINetworkContext* aContext, ovIXmlPacket* aEnvelope, const nsACString& aUserId,
                       ovIXmlPacket* aReceived = nullptr);

  // Over the recipient's existing session; NS_ERROR_NOT_AVAILABLE without one.
  nsresult SendDirect();
  // SendDirect (success), else asks for the recipient's host information
  // and answers OV_SUCCESS_PACKET_POSTED: the answer acknowledges later.
  nsresult Deliver();

 private:
  ~ovMulticastDeliverer() = default;
  nsresult SendToServer(ovIHostInfoStructure* aInfo, nsresult aStatus);
  nsCOMPtr<ovINetworkContext> mContext;
  nsCOMPtr<ovIXmlPacket> mEnvelope;
  nsCOMPtr<ovIXmlPacket> mReceived;
  nsCString mUserId;
};

#endif  // OV_NETWORK_SESSION_SRC_OVMULTICASTDELIVERER_H_
