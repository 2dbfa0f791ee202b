// The pop-up that tells the user the operator's network is under
// maintenance, and the peer bundle's texts it shows. Main thread.
#ifndef OV_PEER_ONLINE_OVMAINTENANCEALERT_H_
#define OV_PEER_ONLINE_OVMAINTENANCEALERT_H_

#include "nsString.h"

// The peer bundle's text of aKey without arguments.
nsresult OV_PeerText(const char* aKey, nsAString& aText);
// Shown through `@ovelandi/alert;1`; without it only logged.
void OV_ShowMaintenanceAlert();

#endif  // OV_PEER_ONLINE_OVMAINTENANCEALERT_H_
