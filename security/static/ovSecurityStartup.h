// Security level of the start-up chain: logs in to the default key slot,
// prompting for the master password when one is set.
#ifndef OV_SECURITY_STATIC_OVSECURITYSTARTUP_H_
#define OV_SECURITY_STATIC_OVSECURITYSTARTUP_H_

#include "core/static/ovStartup.h"

class ovSecurityStartup : public ovStartup {
 public:
  NS_IMETHOD Init() override;
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD GetState(PRUint32* aState) override;

 protected:
  ~ovSecurityStartup() override = default;

 private:
  nsresult LoginToKeySlot();
};

#endif  // OV_SECURITY_STATIC_OVSECURITYSTARTUP_H_
