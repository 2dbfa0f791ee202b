// Receives one envelope addressed to this user: verifies its payload's
// signature, then hands the payload to the namespace dispatcher as if it
// came on a session with the signer. The receiver is that substitute
// session: whatever a service sends back on it goes to the signer by
// multicast, through the hub the envelope came from. Lives for one
// envelope; the signer's verification holds it until its completion, which
// arrives on the calling thread. The envelope is acknowledged then, never
// before: a Datagram with the check's outcome (a replay of one delivered
// lately: OV_ERROR_SECURITY_NOTAUTHORIZED), an Offline envelope with
// success once its payload was delivered (a replay: success, not delivered
// again), a forged Offline envelope never.
#ifndef OV_NETWORK_SESSION_SRC_OVMULTICASTRECEIVER_H_
#define OV_NETWORK_SESSION_SRC_OVMULTICASTRECEIVER_H_

#include <memory>
#include <vector>

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovINetworkContext.h"
#include "ovIOperationListener.h"
#include "ovIPeerIdentification.h"
#include "ovISession.h"
#include "ovIXmlPacket.h"

#include "network/session/src/ovMulticastReplayCache.h"
#include "network/session/src/ovMulticastSender.h"

class ovMulticastReceiver final : public ovISession, public ovIPacketFilterRegistry, public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPACKETSENDER
  OV_DECL_OVISESSION
  OV_DECL_OVIPACKETFILTERREGISTRY
  OV_DECL_OVIOPERATIONLISTENER

  // aReplays: the service's envelopes delivered lately (null: no check).
  explicit ovMulticastReceiver(std::shared_ptr<ovMulticastReplayCache> aReplays = nullptr)
      : mReplays(std::move(aReplays)) {}
  // A Datagram: acknowledged with the outcome of its check.
  nsresult Receive(const nsACString& aImmediateSender, ovINetworkContext* aContext, ovIXmlPacket* aEnvelope);
  // An Offline envelope: acknowledged once its payload went to the dispatcher.
  nsresult ReceiveOffline(const nsACString& aImmediateSender, ovINetworkContext* aContext, ovIXmlPacket* aEnvelope);

 private:
  ~ovMulticastReceiver() = default;
  nsresult Deliver(ovIXmlPacket* aPayload, ovICertificate* aCertificate);
  // Whether the envelope was delivered here lately; notes it otherwise.
  bool IsReplay(ovICertificate* aCertificate);
  nsresult Check(ovIXmlPacket* aPayload, ovICertificate* aCertificate, nsresult aStatus);

  nsCOMPtr<ovINetworkContext> mContext;
  nsCString mImmediateSender;
  nsCOMPtr<ovIXmlPacket> mEnvelope;
  nsCOMPtr<ovIXmlPacket> mOfflineEnvelope;
  nsCString mSignerId;
  nsCOMPtr<ovIPeerIdentification> mIdentification;
  nsCOMPtr<ovMulticastSender> mReplySender;
  nsCOMPtr<ovIPacketReceiveListener> mPacketListener;
  std::vector<nsCOMPtr<ovISessionListener>> mSessionListeners;
  const std::shared_ptr<ovMulticastReplayCache> mReplays;
};

#endif  // OV_NETWORK_SESSION_SRC_OVMULTICASTRECEIVER_H_
