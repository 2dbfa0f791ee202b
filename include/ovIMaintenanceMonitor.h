// The maintenance monitor the peer level registers in the network
// context's interface registry: checks the operator's network status page.
// Only the operation the network foundation calls is declared here.
#ifndef OV_INCLUDE_OVIMAINTENANCEMONITOR_H_
#define OV_INCLUDE_OVIMAINTENANCEMONITOR_H_

#include "nsISupports.h"

#define OV_IMAINTENANCEMONITOR_IID \
  { 0xd3d1e4e6, 0x9bb2, 0x4fe7, { 0xa0, 0x5a, 0xc5, 0x31, 0xbe, 0xc2, 0x83, 0x49 } }

class ovIMaintenanceMonitor : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IMAINTENANCEMONITOR_IID)
  // Begins a cycle of checks unless one runs.
  NS_IMETHOD Start() = 0;
};

#endif  // OV_INCLUDE_OVIMAINTENANCEMONITOR_H_
