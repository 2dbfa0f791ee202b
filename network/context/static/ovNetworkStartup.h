// Network level of the start-up chain: the transport registry, the user
// credentials and the network context, set from the fields the level
// above fills in before Init.
#ifndef OV_NETWORK_CONTEXT_STATIC_OVNETWORKSTARTUP_H_
#define OV_NETWORK_CONTEXT_STATIC_OVNETWORKSTARTUP_H_

#include "nsString.h"
#include "security/static/ovSecurityStartup.h"

class ovNetworkStartup : public ovSecurityStartup {
 public:
  NS_IMETHOD Init() override;
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD GetState(PRUint32* aState) override;

 protected:
  ~ovNetworkStartup() override = default;

  nsCString mLocalAddress;
  PRInt32 mPort = 0;
  PRInt32 mHttpsTunnellingPort = 0;
  PRBool mReuseAddress = PR_FALSE;
  PRInt32 mBufferLevel = 0;

 private:
  nsresult StartNetwork();
};

#endif  // OV_NETWORK_CONTEXT_STATIC_OVNETWORKSTARTUP_H_
