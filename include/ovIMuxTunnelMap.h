// The tunnels of one kind ("smux" plain, "smux-robust"), the head of each
// peer's chain by peer id, and the pair of maps that answers which tunnel
// can serve a peer (registered in the network context's interface
// registry). Any thread; each map guards its table with its own lock and
// never calls a tunnel while holding it (lock order: tunnel, map).
#ifndef OV_INCLUDE_OVIMUXTUNNELMAP_H_
#define OV_INCLUDE_OVIMUXTUNNELMAP_H_

#include "nsISupports.h"
#include "nsString.h"

class nsISimpleEnumerator;
class ovISMUXTunnel;

#define OV_IMUXTUNNELMAP_IID \
  { 0x1e9f7d52, 0x6a0b, 0x4c3e, { 0xb1, 0x58, 0x73, 0x02, 0x9d, 0xe4, 0x1a, 0x6f } }
#define OV_IMUXTUNNELMAPSET_IID \
  { 0x8c2a41f3, 0x0d7e, 0x4b95, { 0xa6, 0x1c, 0x5e, 0x93, 0x27, 0xb0, 0xc8, 0x44 } }

class ovIMuxTunnelMap : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IMUXTUNNELMAP_IID)
  // A new tunnel of this map's kind, owned by this map.
  NS_IMETHOD CreateTunnel(ovISMUXTunnel** aTunnel) = 0;
  // The peer's head tunnel and a reference that holds off its automatic
  // close; NS_ERROR_NOT_AVAILABLE without one.
  NS_IMETHOD FindTunnel(const nsACString& aPeerId, nsISupports** aReference, ovISMUXTunnel** aTunnel) = 0;
  NS_IMETHOD PutTunnel(const nsACString& aPeerId, ovISMUXTunnel* aTunnel) = 0;
  // An empty peer id changes nothing.
  NS_IMETHOD RemoveTunnel(const nsACString& aPeerId) = 0;
  // A copy of the head tunnels.
  NS_IMETHOD GetTunnels(nsISimpleEnumerator** aTunnels) = 0;
};

class ovIMuxTunnelMapSet : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IMUXTUNNELMAPSET_IID)
  // The first tunnel, plain map first, that serves the kind asked for.
  NS_IMETHOD FindTunnel(const nsACString& aPeerId, PRBool aWantRobust, nsISupports** aReference,
                        ovISMUXTunnel** aTunnel) = 0;
  NS_IMETHOD FindAnyTunnel(const nsACString& aPeerId, nsISupports** aReference, ovISMUXTunnel** aTunnel) = 0;
  NS_IMETHOD GetUpkeepMap(ovIMuxTunnelMap** aMap) = 0;
  NS_IMETHOD GetRobustMap(ovIMuxTunnelMap** aMap) = 0;
};

#define OV_DECL_OVIMUXTUNNELMAP                                                                         \
  NS_IMETHOD CreateTunnel(ovISMUXTunnel** aTunnel) override;                                           \
  NS_IMETHOD FindTunnel(const nsACString& aPeerId, nsISupports** aReference, ovISMUXTunnel** aTunnel) override; \
  NS_IMETHOD PutTunnel(const nsACString& aPeerId, ovISMUXTunnel* aTunnel) override;                    \
  NS_IMETHOD RemoveTunnel(const nsACString& aPeerId) override;                                         \
  NS_IMETHOD GetTunnels(nsISimpleEnumerator** aTunnels) override;

#define OV_DECL_OVIMUXTUNNELMAPSET                                                                     \
  NS_IMETHOD FindTunnel(const nsACString& aPeerId, PRBool aWantRobust, nsISupports** aReference,      \
                        ovISMUXTunnel** aTunnel) override;                                            \
  NS_IMETHOD FindAnyTunnel(const nsACString& aPeerId, nsISupports** aReference, ovISMUXTunnel** aTunnel) override; \
  NS_IMETHOD GetUpkeepMap(ovIMuxTunnelMap** aMap) override;                                           \
  NS_IMETHOD GetRobustMap(ovIMuxTunnelMap** aMap) override;

#endif  // OV_INCLUDE_OVIMUXTUNNELMAP_H_
