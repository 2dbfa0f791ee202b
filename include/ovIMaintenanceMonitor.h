// The maintenance monitor the peer level registers in the network
// context's interface registry: asks the operator's network status page
// whether the network is under maintenance when hubs cannot be reached,
// and plans a dispersed reconnection once it is fine again. Any thread may
// call; the monitor's flags are under its own lock, which it never holds
// while calling out. The status request reports on the thread that
// started it.
#ifndef OV_INCLUDE_OVIMAINTENANCEMONITOR_H_
#define OV_INCLUDE_OVIMAINTENANCEMONITOR_H_

#include "nsISupports.h"

#define OV_IMAINTENANCEMONITOR_IID \
  { 0xd3d1e4e6, 0x9bb2, 0x4fe7, { 0xa0, 0x5a, 0xc5, 0x31, 0xbe, 0xc2, 0x83, 0x49 } }

class ovIMaintenanceMonitor : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IMAINTENANCEMONITOR_IID)
  // Begins a cycle of checks unless one runs (the same as CheckNow).
  NS_IMETHOD Start() = 0;
  NS_IMETHOD GetInMaintenance(PRBool* aInMaintenance) = 0;
  // Starts a status check unless one is pending or maintenance is known.
  NS_IMETHOD CheckNow() = 0;
  NS_IMETHOD Stop() = 0;
  // Leaves maintenance after a successful binding.
  NS_IMETHOD OnNetworkRecovered() = 0;
};

#define OV_DECL_OVIMAINTENANCEMONITOR                          \
  NS_IMETHOD Start() override;                                 \
  NS_IMETHOD GetInMaintenance(PRBool* aInMaintenance) override; \
  NS_IMETHOD CheckNow() override;                              \
  NS_IMETHOD Stop() override;                                  \
  NS_IMETHOD OnNetworkRecovered() override;

#endif  // OV_INCLUDE_OVIMAINTENANCEMONITOR_H_
