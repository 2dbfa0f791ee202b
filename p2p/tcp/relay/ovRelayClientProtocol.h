// The client side of a conversation with a hub's relay server, in three
// roles: the requester asks the hub to relay to a target peer and hands
// the channel to its mechanism once the hub answers "rv" 0; the binder
// ties this user to the hub (the channel stays open as the tie, an
// ovIHubTieHandle; its owner hears "ovIHubTie.tieHub" once with the hub's
// answer and once more when the tie ends, nothing after Untie); the target
// accepts the hub's "@ovelandi/02:relay-client" call, answers "rv" 0 and
// gives the relayed channel to the protocol server as a fresh connection,
// with fashion "relay", the hub as its relay host and no identity until
// its own TLS names the caller. A call whose remote is not authenticated
// is closed. Conversations run on the socket thread; Untie may come from
// any thread.
#ifndef OV_P2P_TCP_RELAY_OVRELAYCLIENTPROTOCOL_H_
#define OV_P2P_TCP_RELAY_OVRELAYCLIENTPROTOCOL_H_

#include <atomic>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIBinaryPacketProtocol.h"
#include "ovINetworkContext.h"
#include "ovIOnlineService.h"
#include "ovIOperationListener.h"
#include "ovIProtocolServer.h"
#include "ovISocketConfigurator.h"
#include "ovISocketTransport.h"

#include "p2p/tcp/relay/ovRelayConnectionMechanism.h"

class ovRelayClientProtocol final : public ovIBinaryPacketProtocolListener,
                                    public ovISocketConfigurator,
                                    public ovIProtocolServerListener,
                                    public ovIHubTieHandle {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBINARYPACKETPROTOCOLLISTENER
  OV_DECL_OVISOCKETCONFIGURATOR
  OV_DECL_OVIPROTOCOLSERVERLISTENER
  OV_DECL_OVIHUBTIEHANDLE

  enum Role : PRInt32 { kNone = 0, kRequester = 1, kTarget = 2, kBinder = 3 };

  ovRelayClientProtocol() = default;
  // NS_ERROR_NULL_POINTER without a mechanism.
  nsresult Request(ovINetworkContext* aNetworkContext, const nsACString& aHub, const nsACString& aTargetPeerId,
                   ovRelayConnectionMechanism* aMechanism);
  nsresult Bind(ovINetworkContext* aNetworkContext, const nsACString& aHub, ovIOperationListener* aTieListener);
  nsresult Start(ovISocketTransport* aTransport, ovIProtocolServer* aServer, const nsACString& aHub);
  // Request and Bind over a channel to the hub that is already there.
  nsresult RequestOn(ovISocketTransport* aTransport, const nsACString& aHub, const nsACString& aTargetPeerId,
                     ovRelayConnectionMechanism* aMechanism);
  nsresult BindOn(ovISocketTransport* aTransport, const nsACString& aHub, ovIOperationListener* aTieListener);
  Role GetRole() const { return mRole; }

 private:
  ~ovRelayClientProtocol() override = default;
  // Connects to the hub (or takes aTransport) and sends the first packet.
  nsresult Open(ovINetworkContext* aNetworkContext, ovISocketTransport* aTransport, const nsACString& aHub,
                const char* aKey, const nsACString& aValue);
  nsresult StartRequest(ovINetworkContext* aNetworkContext, ovISocketTransport* aTransport, const nsACString& aHub,
                        const nsACString& aTargetPeerId, ovRelayConnectionMechanism* aMechanism);
  nsresult StartBind(ovINetworkContext* aNetworkContext, ovISocketTransport* aTransport, const nsACString& aHub,
                     ovIOperationListener* aTieListener);
  void Finish(nsresult aStatus);
  void TellTie(nsresult aStatus);
  nsresult TakeWrapper(ovISocketWrapper** aWrapper);
  nsresult HandOverLocally();

  Role mRole = kNone;
  ovMutex mLock;
  nsRefPtr<ovRelayConnectionMechanism> mMechanism OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIOperationListener> mTieListener OV_GUARDED_BY(mLock);
  nsresult mResult = NS_ERROR_NOT_CONNECTED;
  nsCOMPtr<ovIBinaryPacketProtocol> mProtocol OV_GUARDED_BY(mLock);
  nsCOMPtr<ovISocketTransport> mTransport OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIProtocolServer> mProtocolServer;
  nsCString mHub;
  std::atomic<bool> mFinished{false};
};

// The accepting half the relay's listeners at a target share: the accepted
// connection on a transport of the socket thread, and its authenticated
// peer. A connection nobody authenticated is closed, aRefusal logged, and
// *aTransport left null (still NS_OK: the shared port is done with it).
nsresult OV_RelayAcceptAuthenticated(ovIProtocolServer* aServer, ovISocketWrapper* aSocketWrapper,
                                     const char* aRefusal, ovINetworkContext** aContext,
                                     ovISocketTransport** aTransport, nsACString& aPeerId);

#endif  // OV_P2P_TCP_RELAY_OVRELAYCLIENTPROTOCOL_H_
