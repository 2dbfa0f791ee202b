// The plain ("smux") and robust ("smux-robust") tunnel maps, and which
// tunnel serves a peer (see ovIMuxTunnelMap.h). Made and initialised by
// the TCP start-up, which registers it in the network context's interface
// registry; the maps never change after Init, so no lock is needed.
#ifndef OV_P2P_TCP_SMUX_OVMUXTUNNELMAPSET_H_
#define OV_P2P_TCP_SMUX_OVMUXTUNNELMAPSET_H_

#include "nsCOMPtr.h"
#include "ovIMuxTunnelMap.h"

class ovSMUXClock;

class ovMuxTunnelMapSet final : public ovIMuxTunnelMapSet {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIMUXTUNNELMAPSET

  ovMuxTunnelMapSet() = default;
  nsresult Init(ovSMUXClock* aClock = nullptr);
  // Closes every tunnel of both maps, chains included.
  void CloseAll();

 private:
  ~ovMuxTunnelMapSet() override = default;
  nsCOMPtr<ovIMuxTunnelMap> mUpkeepMap;
  nsCOMPtr<ovIMuxTunnelMap> mRobustMap;
};

#endif  // OV_P2P_TCP_SMUX_OVMUXTUNNELMAPSET_H_
