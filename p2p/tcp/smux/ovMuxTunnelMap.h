// The tunnels of one kind by peer id (see ovIMuxTunnelMap.h), and the
// shared-port listener for that kind's signature: a recognised master
// connection becomes an accepting tunnel, the head of the peer's chain or
// appended to it. A master without a peer identification gives a tunnel
// with an empty peer id, which stays outside the map. mLock guards the
// table only; tunnels are called after it is released.
#ifndef OV_P2P_TCP_SMUX_OVMUXTUNNELMAP_H_
#define OV_P2P_TCP_SMUX_OVMUXTUNNELMAP_H_

#include <map>
#include <string>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "ovIMuxTunnelMap.h"
#include "ovIProtocolServer.h"
#include "ovISMUXTunnel.h"

class ovSMUXClock;

class ovMuxTunnelMap final : public ovIMuxTunnelMap, public ovIProtocolServerListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIMUXTUNNELMAP
  OV_DECL_OVIPROTOCOLSERVERLISTENER

  explicit ovMuxTunnelMap(bool aRobust, ovSMUXClock* aClock = nullptr) : mRobust(aRobust), mClock(aClock) {}
  bool IsRobust() const { return mRobust; }
  // The peer's entry becomes aReplacement (null: goes) only while it is
  // aExpected: a tunnel leaving never removes a newer one of the peer.
  void ReplaceIf(const nsACString& aPeerId, ovISMUXTunnel* aExpected, ovISMUXTunnel* aReplacement);
  // Empties the map and returns what it held (a network cut).
  std::vector<nsCOMPtr<ovISMUXTunnel>> TakeAll();
  // The peer id of a master connection: empty when it identifies nobody.
  static void PeerIdOf(ovISocketWrapper* aMaster, nsACString& aPeerId);

 private:
  ~ovMuxTunnelMap() override = default;

  ovMutex mLock;
  std::map<std::string, nsCOMPtr<ovISMUXTunnel>> mTunnels OV_GUARDED_BY(mLock);
  const bool mRobust;
  // The tunnels' clock; null: the system's.
  ovSMUXClock* const mClock;
};

#endif  // OV_P2P_TCP_SMUX_OVMUXTUNNELMAP_H_
