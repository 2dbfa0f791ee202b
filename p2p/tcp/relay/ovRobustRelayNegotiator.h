// The robust relay negotiation, both sides. The initiator (the relay
// mechanism's robust attempt) asks the target over a "mux" channel
// ({"cmd":"listen"} after "@ovelandi/01:robust-neg") to tie itself to a
// dedicated relay hub; the responder (accepted on the shared port, for an
// authenticated caller only) asks its dedicated relay pool and answers
// {"cmd":"ack","his":<hub host information>,"name":<hub>} or closes. On
// "ack" the initiator loads "his" into the hub's cached host information
// only when that entry has no addresses yet and the name is not this
// user's own, then sends an ordinary relay request to that hub, which
// reports the outcome from then on. A failure before that reaches the
// mechanism once, which falls back to its upkeep request. A pool answer
// after the negotiation closed sends nothing. Callbacks run on the socket
// thread; no lock.
#ifndef OV_P2P_TCP_RELAY_OVROBUSTRELAYNEGOTIATOR_H_
#define OV_P2P_TCP_RELAY_OVROBUSTRELAYNEGOTIATOR_H_

#include <atomic>

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIBinaryPacketProtocol.h"
#include "ovINetworkContext.h"
#include "ovIOperationListener.h"
#include "ovIProtocolServer.h"
#include "ovISocketTransport.h"
#include "p2p/tcp/relay/ovDedicatedRelayPool.h"

#define OV_ROBUST_NEGOTIATION_SIGNATURE "@ovelandi/01:robust-neg"

#include "p2p/tcp/relay/ovRelayConnectionMechanism.h"

class ovRobustRelayNegotiator final : public ovIOperationListener,
                                      public ovIBinaryPacketProtocolListener,
                                      public ovIProtocolServerListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIOPERATIONLISTENER
  OV_DECL_OVIBINARYPACKETPROTOCOLLISTENER
  OV_DECL_OVIPROTOCOLSERVERLISTENER

  enum Role : PRInt32 { kNone = 0, kInitiator = 1, kResponder = 2 };

  ovRobustRelayNegotiator() = default;
  nsresult Start(ovINetworkContext* aNetworkContext, const nsACString& aTargetPeerId,
                 ovRelayConnectionMechanism* aMechanism);
  nsresult Start(ovINetworkContext* aNetworkContext, ovISocketTransport* aTransport, const nsACString& aCaller);
  // Connect's keeping step, before anything is sent.
  void PrepareInitiator(ovINetworkContext* aNetworkContext, const nsACString& aTargetPeerId,
                        ovRelayConnectionMechanism* aMechanism);
  // Loads an "ack" into the host information cache under the rule above
  // and starts the relay request; what the initiator does with one.
  nsresult OnAck(ovIBencodedDictionary* aPacket);

 private:
  ~ovRobustRelayNegotiator() override = default;
  void CloseInternal(nsresult aStatus);
  nsresult Answer(nsISupports* aHost);

  Role mRole = kNone;
  nsCString mPeerId;
  nsCOMPtr<ovIDedicatedRelayPool> mPool;
  nsRefPtr<ovRelayConnectionMechanism> mMechanism;
  nsCOMPtr<ovINetworkContext> mNetworkContext;
  nsCOMPtr<ovIBinaryPacketProtocol> mProtocol;
  nsCOMPtr<ovISocketTransport> mTransport;
  bool mListening = false;
  std::atomic<bool> mClosed{false};
};

#endif  // OV_P2P_TCP_RELAY_OVROBUSTRELAYNEGOTIATOR_H_
