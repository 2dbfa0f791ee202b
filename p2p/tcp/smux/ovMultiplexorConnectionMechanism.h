// The "mux" mechanism: a connection to a peer as a channel of a tunnel,
// reusing one that runs to the peer (plain or, when asked for and allowed,
// robust) or establishing a new one and putting it into its map. The
// robust kind is asked for only when the "robust_relay" feature is not
// disabled and the peer's version is 0.60 or later. ConnectPooled never
// makes a tunnel. A peer without identification cannot be keyed: both
// fail with NS_ERROR_NOT_AVAILABLE. The answer comes once through the
// listener (from the tunnel, on the socket thread); the channel is then
// configured like any connection (the default configurator raises it to
// TLS level 6 inside the tunnel). Init, on the instance made when "mux" is
// registered, connects both maps to the shared port.
//
// One object serves one request; Connect runs on the caller's thread. No
// lock: the members are set before the request leaves and read once in
// OnMechanismResult.
#ifndef OV_P2P_TCP_SMUX_OVMULTIPLEXORCONNECTIONMECHANISM_H_
#define OV_P2P_TCP_SMUX_OVMULTIPLEXORCONNECTIONMECHANISM_H_

#include "nsCOMPtr.h"
#include "ovIConnectionMechanism.h"
#include "ovIHostInfoStructure.h"
#include "ovIMuxTunnelMap.h"
#include "ovINetworkContext.h"
#include "ovISocketConfigurator.h"

class ovMultiplexorConnectionMechanism final : public ovIConnectionMechanism,
                                               public ovIPooledConnectionMechanism,
                                               public ovIConnectionMechanismListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICONNECTIONMECHANISM
  OV_DECL_OVIPOOLEDCONNECTIONMECHANISM
  OV_DECL_OVICONNECTIONMECHANISMLISTENER

  ovMultiplexorConnectionMechanism() = default;

 private:
  ~ovMultiplexorConnectionMechanism() override = default;
  // Steps shared by both ways in: the peer id, the robust flag after the
  // feature (and, with aCheckVersion, the version) check, the map set and
  // the configurator.
  nsresult Prepare(ovINetworkContext* aNetworkContext, ovIHostInfoStructure* aPeerHostInfo, nsISupports* aContext,
                   PRUint32 aFlags, ovIConnectionMechanismListener* aListener, bool aCheckVersion,
                   const char* aDisabledText, nsCString& aPeerId, bool* aRobust,
                   nsCOMPtr<ovIMuxTunnelMapSet>& aMapSet);

  nsCOMPtr<ovINetworkContext> mNetworkContext;
  nsCOMPtr<ovIConnectionMechanismListener> mListener;
  nsCOMPtr<ovISocketConfigurator> mConfigurator;
  nsCOMPtr<ovIHostInfoStructure> mRemoteHost;
  nsCString mPeerName;
};

#endif  // OV_P2P_TCP_SMUX_OVMULTIPLEXORCONNECTIONMECHANISM_H_
