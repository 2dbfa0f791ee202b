// One channel of the hub's relay server: the request leg (accepted from a
// requester or a binder) or the target leg (opened through the tunnel to
// the destination and speaking to its relay client). All callbacks run on
// the network context's socket thread; no lock. A target leg whose request
// leg has finished (the requester went away while the hub waited) closes
// the destination's channel and answers nobody; a request leg that has
// finished closes a destination handed to it late.
#ifndef OV_P2P_TCP_RELAY_OVRELAYSERVERPROTOCOL_H_
#define OV_P2P_TCP_RELAY_OVRELAYSERVERPROTOCOL_H_

#include <atomic>

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIBinaryPacketProtocol.h"
#include "ovIConnectionMechanism.h"
#include "ovINetworkContext.h"
#include "ovISocketConfigurator.h"
#include "ovISocketTransport.h"
#include "ovISocketWrapper.h"
#include "p2p/tcp/relay/ovRelayServerService.h"

class ovRelayServerProtocol final : public ovIBinaryPacketProtocolListener,
                                    public ovISocketConfigurator,
                                    public ovIConnectionMechanismListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBINARYPACKETPROTOCOLLISTENER
  OV_DECL_OVISOCKETCONFIGURATOR
  OV_DECL_OVICONNECTIONMECHANISMLISTENER

  enum Role : PRInt32 { kNone = 0, kRequest = 1, kTarget = 2, kBound = 3 };

  explicit ovRelayServerProtocol(ovRelayServerService* aService) : mService(aService) {}
  nsresult StartRequestLeg(ovINetworkContext* aNetworkContext, ovISocketTransport* aTransport);
  // Looks for the destination's tunnel and asks it for a channel.
  nsresult ConnectTarget(ovINetworkContext* aNetworkContext, const nsACString& aDestination,
                         ovRelayServerProtocol* aRequestLeg);
  // The target leg's outcome on a request leg.
  void Reply(nsresult aStatus, ovISocketWrapper* aDestination);
  // A client's first packet: a relay request (aPeer set) or a bind; the
  // read failure of "bind" when it is neither.
  static nsresult ReadRequest(ovIBencodedDictionary* aPacket, nsACString& aPeer, bool* aBind);
  bool Finished() const { return mFinished.load(); }
  // Whether the requester has gone: finished, or its connection ended
  // (looked at without reading, so no relayed byte is taken). A request
  // leg found gone finishes.
  bool Gone();
  Role GetRole() const { return mRole; }

 private:
  ~ovRelayServerProtocol() override = default;
  void Finish(nsresult aStatus);
  nsresult SendAnswer(PRInt32 aResult);
  nsresult StartRelay();
  // The wrapper detached from mTransport.
  nsresult TakeWrapper(ovISocketWrapper** aWrapper);

  Role mRole = kNone;
  nsRefPtr<ovRelayServerService> mService;
  nsCOMPtr<ovINetworkContext> mNetworkContext;
  nsRefPtr<ovRelayServerProtocol> mPartner;
  nsCOMPtr<ovISocketWrapper> mDestination;
  nsCOMPtr<nsISupports> mBindReference;
  nsCOMPtr<ovISocketTransport> mTransport;
  nsCOMPtr<ovIBinaryPacketProtocol> mProtocol;
  nsCString mDestinationId;
  bool mRequested = false;
  std::atomic<bool> mFinished{false};
};

// The authenticated remote of a transport's connection, empty when none.
nsresult OV_RelayAuthenticatedPeer(ovISocketTransport* aTransport, nsACString& aPeerId);
// A transport on the context's socket thread with aWrapper attached.
nsresult OV_RelayAttachTransport(ovINetworkContext* aNetworkContext, ovISocketWrapper* aWrapper,
                                 ovISocketTransport** aTransport);
// A one-key dictionary {aKey: aValue} ready for SendPacket.
nsresult OV_RelayIntPacket(const char* aKey, PRInt32 aValue, ovIBencodedDictionary** aPacket);

#endif  // OV_P2P_TCP_RELAY_OVRELAYSERVERPROTOCOL_H_
