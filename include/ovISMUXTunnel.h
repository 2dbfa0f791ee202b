// A multiplexed tunnel to one peer (see p2p/tcp/smux/ovSMUXTunnel.h for
// the frames and the roles). RequestChannel answers later, once, through
// the listener's OnMechanismResult (no mechanism, the status, the
// channel's socket wrapper on success). Every operation may be called from
// any thread; the tunnel's work runs on the network context's socket
// thread.
#ifndef OV_INCLUDE_OVISMUXTUNNEL_H_
#define OV_INCLUDE_OVISMUXTUNNEL_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIConnectionMechanismListener;
class ovINetworkContext;

#define OV_ISMUXTUNNEL_IID \
  { 0x5b0c6e0e, 0x38a2, 0x4d1f, { 0x9e, 0x44, 0x2d, 0x71, 0x0a, 0x6c, 0x83, 0x19 } }

class ovISMUXTunnel : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISMUXTUNNEL_IID)
  // A reference that keeps the tunnel from closing by itself while held;
  // NS_ERROR_FAILURE once the tunnel closed.
  NS_IMETHOD HoldReference(nsISupports** aReference) = 0;
  // Opens the master connection to aPeerId through the context ("tcpauto").
  NS_IMETHOD Establish(ovINetworkContext* aNetworkContext, const nsACString& aPeerId) = 0;
  // Closes once every queued frame left; aCloseChain closes the tunnels
  // chained with this one as well.
  NS_IMETHOD Close(PRBool aCloseChain) = 0;
  NS_IMETHOD RequestChannel(ovIConnectionMechanismListener* aListener) = 0;
  // Joins a tunnel to the end of this one's chain; null unlinks the next.
  NS_IMETHOD SetNextTunnel(ovISMUXTunnel* aTunnel) = 0;
  NS_IMETHOD SetPrevTunnel(ovISMUXTunnel* aTunnel) = 0;
  NS_IMETHOD GetServesPlain(PRBool* aServes) = 0;
  NS_IMETHOD GetServesRobust(PRBool* aServes) = 0;
};

#define OV_DECL_OVISMUXTUNNEL                                                                  \
  NS_IMETHOD HoldReference(nsISupports** aReference) override;                               \
  NS_IMETHOD Establish(ovINetworkContext* aNetworkContext, const nsACString& aPeerId) override; \
  NS_IMETHOD Close(PRBool aCloseChain) override;                                              \
  NS_IMETHOD RequestChannel(ovIConnectionMechanismListener* aListener) override;              \
  NS_IMETHOD SetNextTunnel(ovISMUXTunnel* aTunnel) override;                                  \
  NS_IMETHOD SetPrevTunnel(ovISMUXTunnel* aTunnel) override;                                  \
  NS_IMETHOD GetServesPlain(PRBool* aServes) override;                                        \
  NS_IMETHOD GetServesRobust(PRBool* aServes) override;

#endif  // OV_INCLUDE_OVISMUXTUNNEL_H_
