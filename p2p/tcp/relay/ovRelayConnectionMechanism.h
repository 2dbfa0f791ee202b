// The "relay" mechanism: reaches a peer that accepts no connections
// through a hub copying bytes between two channels. Upkeep: the hub is the
// target's rendezvous server (the target keeps a tie to it). Robust: the
// target is first asked, over a "mux" channel, to tie itself to a hub of
// its choosing (ovRobustRelayNegotiator); when that fails the attempt
// falls back once to an upkeep request. The finished channel gets fashion
// "relay", the hub as relay host, and is configured like any connection
// (TLS level 6 to the target); a channel whose configuration fails is
// closed and reported as a failure. A target without peer identification
// cannot be named: Connect fails with NS_ERROR_NOT_AVAILABLE.
//
// The same class is the hub-tie provider (ovIHubTie) that TCP start-up
// registers; Init, on the instance the connection manager makes when
// "relay" is registered, makes this host answer relay-client and
// robust-negotiation calls. One object serves one attempt; its steps run
// on the socket thread and it reports exactly one outcome.
#ifndef OV_P2P_TCP_RELAY_OVRELAYCONNECTIONMECHANISM_H_
#define OV_P2P_TCP_RELAY_OVRELAYCONNECTIONMECHANISM_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIConnectionMechanism.h"
#include "ovIHostInfoStructure.h"
#include "ovIHubTie.h"
#include "ovINetworkContext.h"
#include "ovIPeerIdentification.h"
#include "ovISocketConfigurator.h"

class ovRelayConnectionMechanism final : public ovIConnectionMechanism, public ovIHubTie {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICONNECTIONMECHANISM
  OV_DECL_OVIHUBTIE

  ovRelayConnectionMechanism() = default;
  // Keeps what the attempt's outcome needs (Connect's step before the
  // request leaves); a null configurator takes the default one.
  nsresult Prepare(ovINetworkContext* aNetworkContext, ovIHostInfoStructure* aPeerHostInfo,
                   ovISocketConfigurator* aConfigurator, ovIConnectionMechanismListener* aListener);
  // The outcome of the attempt's relay request or negotiation.
  void OnAttemptResult(nsresult aStatus, ovISocketWrapper* aWrapper);

 private:
  ~ovRelayConnectionMechanism() override = default;
  const char* Kind();

  ovMutex mLock;
  nsCOMPtr<ovIConnectionMechanismListener> mListener OV_GUARDED_BY(mLock);
  nsCOMPtr<ovISocketConfigurator> mConfigurator;
  nsCOMPtr<ovINetworkContext> mNetworkContext;
  nsCOMPtr<ovIPeerIdentification> mPeerIdentification;
  nsCOMPtr<ovIHostInfoStructure> mRemoteHost;
  nsCString mTargetId;
  nsCString mHub;
  PRInt32 mRobust = 0;
};

#endif  // OV_P2P_TCP_RELAY_OVRELAYCONNECTIONMECHANISM_H_
