// One published network endpoint (`@ovelandi/ipaddress;1`). A value object
// used by one thread at a time; Clone gives an independent copy.
#ifndef OV_NETWORK_CORE_SRC_OVIPADDRESS_H_
#define OV_NETWORK_CORE_SRC_OVIPADDRESS_H_

#include "nsString.h"
#include "ovIIPAddress.h"

class ovIPAddress final : public ovIIPAddress {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIIPADDRESS

  ovIPAddress() = default;

 private:
  ~ovIPAddress() = default;

  nsCString mHost;
  PRInt32 mPort = -1;
  PRBool mAccessible = PR_TRUE;
};

#endif  // OV_NETWORK_CORE_SRC_OVIPADDRESS_H_
